// The fixed 256-point radix-2 transform: natural-order input, bit-reversed output.
#pragma once
#include <cstdint>

extern const uint8_t bit_reverse[256];
extern const float sine_table[256];

// Transforms real/imag (n points, log2(n) stages) in place.
void fft(float* real, float* imag, int16_t n, int16_t stages);
// Index in the transformed frame at which bin i sits.
uint8_t bit_reverse_index(int16_t i);
