/*
 * Defines the shared working values, null or zero until set up.
 */
#include "control/frame.h"

float* real = nullptr;
float* imag = nullptr;
int16_t fft_stages = 0;
float plot_scale = 0.0f;
int32_t ticks_per_sample = 0;
