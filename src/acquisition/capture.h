// Filling the frame from the ADC and preparing it for the transform.
#pragma once
#include <cstdint>

extern int32_t wait_ticks;  // clocks waited so far for the current sample

// Reads window_size paced samples from the ADC port into real.
void capture_frame();
// Zeroes imag.
void clear_imag();
// Divides real and imag by window_size.
void normalise_frame();
