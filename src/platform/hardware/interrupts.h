// Processor interrupt flag. Linux gives a user process nothing to mask, so
// these only keep the shape of the DOS code; no emulated device interrupts.
// And Ctrl-Break, which ends a run at once, as DOS's INT 23h did.
#pragma once
#include <cstdint>

// Saves the flags register and disables interrupts; returns the saved flags.
uint16_t save_and_disable_interrupts();
// Restores flags saved by save_and_disable_interrupts.
void restore_interrupts(uint16_t flags);

// Any thread: the user asked the run to end (a signal, the display closed, Ctrl-C).
void raise_ctrl_break();
// The machine's thread, about once a millisecond while the program reads the
// timer: once Ctrl-Break is raised, ends the run the normal way (status 0,
// snapshot written, console back), dropping the frame in progress.
void service_ctrl_break();
