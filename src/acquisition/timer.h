// Interval timing on the 8253 timer's channel 0.
#pragma once
#include <cstdint>

extern uint16_t last_count;  // channel 0's counter at the previous elapsed_ticks

// Puts channel 0 in mode 2 with a reload of 65536.
void start_interval_timer();
// Timer clocks since the previous call, modulo 65536, as a signed value.
int16_t elapsed_ticks();
