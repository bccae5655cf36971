// The processor's own instructions the program uses around the timer read:
// save the flags and disable interrupts (PUSHF, CLI), then restore them (POPF).
// A Linux process has no interrupts to mask and no emulated device interrupts
// the program, so they keep the shape of the DOS code and cost nothing.
#pragma once
#include <cstdint>

constexpr uint16_t cpu_interrupt_flag = 0x0200;

// Saves the flags register and disables interrupts; returns the saved flags.
inline uint16_t save_and_disable_interrupts() { return cpu_interrupt_flag; }
// Restores flags saved by save_and_disable_interrupts.
inline void restore_interrupts(uint16_t) {}
