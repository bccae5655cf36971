// The time base behind the emulated timer and the ADC: real or virtual.
#pragma once
#include <cstdint>

#include "platform/machine.h"

constexpr int32_t pit_clock_hz = 1193180;

// Starts the clock from zero.
void clock_start(clock_kind kind);
// Timer input clocks since the clock started.
int64_t clock_ticks();
// Seconds since the clock started, finer than one timer clock where the clock allows.
double clock_seconds();
// A latch command reached the timer: on the virtual clock one timer clock passes.
void clock_on_latch();
// The host's monotonic clock in seconds, whichever clock the PC runs on; for
// the real devices behind the emulated ones.
double monotonic_seconds();
