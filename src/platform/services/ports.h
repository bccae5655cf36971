// x86 port I/O, carried to the devices of the emulated PC.
#pragma once
#include <cstdint>

#include "platform/hardware/pit.h"

// The ADC card's port, and every write but the timer's latch: these bring the
// PC up first, if the program has not yet; out of line.
uint8_t port_in_card(uint16_t port);
void port_out_other(uint16_t port, uint8_t value);

// Reads one byte from an I/O port; an unclaimed port reads FFh. The timer owns
// 40h-43h, and is read only after the program has set it up, which powered the
// PC on: its reads, tens of thousands a frame, are not checked again.
inline uint8_t port_in(uint16_t port) {
    if (port >= 0x40 && port <= 0x43) return pit_read(port);
    return port_in_card(port);
}

// Writes one byte to an I/O port; the latch command, as often as the reads, goes straight to the timer.
inline void port_out(uint16_t port, uint8_t value) {
    if (port == 0x43 && (value & 0xF0) == 0) return pit_write(port, value);
    port_out_other(port, value);
}
