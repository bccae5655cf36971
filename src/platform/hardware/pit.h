// Emulated 8253 programmable interval timer, channel 0, on ports 40h-43h.
#pragma once
#include <cstdint>

// Back to the state the BIOS leaves: mode 3, reload 65536, counting from now.
void pit_reset();
// A write to port 40h-43h.
void pit_write(uint16_t port, uint8_t value);
// A read from port 40h-43h.
uint8_t pit_read(uint16_t port);
