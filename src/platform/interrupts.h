// Processor interrupt flag. Linux gives a user process nothing to mask, so
// these only keep the shape of the DOS code; no emulated device interrupts.
#pragma once
#include <cstdint>

// Saves the flags register and disables interrupts; returns the saved flags.
uint16_t save_and_disable_interrupts();
// Restores flags saved by save_and_disable_interrupts.
void restore_interrupts(uint16_t flags);
