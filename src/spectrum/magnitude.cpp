/*
 * Maps a bin to its bit-reversed slot in the transformed frame and takes its magnitude there; the
 * peak is a scan over the window.
 */
#include "spectrum/magnitude.h"

#include <cmath>

#include "control/frame.h"
#include "control/settings.h"
#include "spectrum/fft.h"

float bin_magnitude(int16_t b) {
    const uint8_t m = bit_reverse_index(b);
    return float(std::hypot(double(real[m]), double(imag[m])));
}

float max_magnitude() {
    float max = 0.0f;
    for (uint16_t b = 0; b < analyzer_settings.window_size; ++b) {
        const float v = bin_magnitude(int16_t(b));
        if (v > max) max = v;
    }
    return max;
}
