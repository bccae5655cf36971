// Working values the run sequence owns, from their set-up to the exit.
#pragma once
#include <cstdint>

extern float* real;               // the sample frame, window_size floats each
extern float* imag;
extern int16_t fft_stages;        // log2(window_size)
extern float plot_scale;          // pixels per amplitude unit
extern int32_t ticks_per_sample;  // timer clocks per sampling period
