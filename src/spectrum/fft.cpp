#include "spectrum/fft.h"

uint8_t bit_reverse_index(int16_t i) { return bit_reverse[uint8_t(i)]; }

void fft(float* real, float* imag, int16_t n, int16_t stages) {
    uint16_t half = uint16_t(n >> 1);
    uint16_t groups = 1;
    for (int16_t stage = 0; stage < stages; ++stage) {
        uint16_t start = 0, end = half;
        for (uint16_t g = 0; g < groups; ++g) {
            const uint8_t k = bit_reverse[start / half];
            const float wr = sine_table[(k + 64) & 0xFF];
            const float wi = -sine_table[k];
            for (uint16_t i = start; i < end; ++i) {
                const float xr = real[i], xi = imag[i];
                const float tr = wr * real[i + half] - wi * imag[i + half];
                const float ti = wi * real[i + half] + wr * imag[i + half];
                real[i] = xr + tr;
                imag[i] = xi + ti;
                real[i + half] = xr - tr;
                imag[i + half] = xi - ti;
            }
            start = uint16_t(start + 2 * half);
            end = uint16_t(end + 2 * half);
        }
        half = uint16_t(half >> 1);
        groups = uint16_t(groups * 2);
    }
}
