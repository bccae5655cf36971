/*
 * Powers the PC on before reaching the card or timer; writes outside 40h-43h are dropped.
 */
#include "platform/services/ports.h"

#include "platform/hardware/adc/adc.h"
#include "platform/machine.h"

uint8_t port_in_card(uint16_t port) {
    devices_on();
    return adc_read(port);
}

void port_out_other(uint16_t port, uint8_t value) {
    devices_on();
    if (port >= 0x40 && port <= 0x43) pit_write(port, value);
}
