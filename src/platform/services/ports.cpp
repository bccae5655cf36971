#include "platform/services/ports.h"

#include "platform/hardware/adc/adc.h"
#include "platform/machine.h"
#include "platform/hardware/pit.h"

// The timer owns 40h-43h; the ADC card answers everywhere else.
static bool is_timer_port(uint16_t port) { return port >= 0x40 && port <= 0x43; }

uint8_t port_in(uint16_t port) {
    devices_on();
    if (is_timer_port(port)) return pit_read(port);
    return adc_read(port);
}

void port_out(uint16_t port, uint8_t value) {
    devices_on();
    if (is_timer_port(port)) pit_write(port, value);
}
