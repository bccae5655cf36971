#include "acquisition/timer.h"

#include "platform/services/cpu.h"
#include "platform/services/ports.h"

uint16_t last_count = 0;

void start_interval_timer() {
    port_out(0x43, 0x34);  // channel 0, low then high byte, mode 2, binary
    port_out(0x40, 0x00);  // reload 0 means 65536: the BIOS tick keeps its rate
    port_out(0x40, 0x00);
}

int16_t elapsed_ticks() {
    port_out(0x43, 0x00);  // latch channel 0
    const uint16_t flags = save_and_disable_interrupts();
    const uint8_t low = port_in(0x40);
    const uint8_t high = port_in(0x40);
    const uint16_t count = uint16_t(low | (high << 8));
    restore_interrupts(flags);
    // The counter runs down, so the clocks passed are last - now.
    const int16_t result = int16_t(uint16_t(last_count - count));
    last_count = count;
    return result;
}
