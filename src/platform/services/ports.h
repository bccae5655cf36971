// x86 port I/O, carried to the devices of the emulated PC.
#pragma once
#include <cstdint>

// Reads one byte from an I/O port; an unclaimed port reads FFh.
uint8_t port_in(uint16_t port);
// Writes one byte to an I/O port.
void port_out(uint16_t port, uint8_t value);
