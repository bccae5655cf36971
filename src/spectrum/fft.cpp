/*
 * Transforms complex data in place, by a scalar loop or, for 256 points on x86-64, by a vector
 * routine the processor supports. fft asks fft_current_path, which on first use settles on a path
 * through fft_use; that builds the vector twiddles before a vector routine reads them. The scalar
 * loop leaves its results in bit-reversed order.
 */
#include "spectrum/fft.h"

#include <initializer_list>

#include "spectrum/fft_paths.h"

uint8_t bit_reverse_index(int16_t i) { return bit_reverse[uint8_t(i)]; }

// n must be 1 << stages: half divides start and is halved after each stage, so one stage more
// would divide by zero. For 256 points half runs from 128 down to 1.
void fft_scalar(float* real, float* imag, int16_t n, int16_t stages) {
    uint16_t half = uint16_t(n >> 1);
    uint16_t groups = 1;
    for (int16_t stage = 0; stage < stages; ++stage) {
        uint16_t start = 0, end = half;
        for (uint16_t g = 0; g < groups; ++g) {
            // start / half is twice the group number: group 1 gives 2, which reverses to 64, a
            // quarter of the 256-step circle. Adding 64 reads the cosine from the sine table.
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

// Where half is smaller than the vector width, one vector spans several groups, so each lane gets
// its own twiddle.
void fill_late_twiddles(late_twiddles& t, int half, int width, const uint8_t* a_positions) {
    for (int b = 0; b < 128 / width; ++b)
        for (int j = 0; j < width; ++j) {
            // With half 2, width 4, block 1 and position 4, the element is 12, its group 3, and k
            // is 6 reversed, 96.
            const int group = (b * 2 * width + a_positions[j]) / (2 * half);
            const uint8_t k = bit_reverse[2 * group];
            t.wr[b * width + j] = sine_table[(k + 64) & 0xFF];
            t.wi[b * width + j] = -sine_table[k];
        }
}

namespace {
bool chosen = false;
fft_path path = fft_path_scalar;
#if defined(__x86_64__)
late_twiddles late_sse2[2], late_avx2[3], late_avx512[4];
#endif

// The late stages' twiddles, from the tables through the same lookups as the
// scalar loop: built once, no trigonometry.
void build_twiddles() {
    static bool built = false;
    if (built) return;
    built = true;
#if defined(__x86_64__)
    for (int s = 0; s < 2; ++s) fill_late_twiddles(late_sse2[s], 2 >> s, 4, sse2_positions[s]);
    for (int s = 0; s < 3; ++s) fill_late_twiddles(late_avx2[s], 4 >> s, 8, avx2_positions[s]);
    for (int s = 0; s < 4; ++s) {
        const int half = 8 >> s;
        uint8_t natural[16];
        // Lists the first element of each butterfly, skipping the partners half further on: with
        // half 4, lane 5 is 1 * 8 + 1 = 9.
        for (int j = 0; j < 16; ++j) natural[j] = uint8_t(j / half * 2 * half + j % half);
        fill_late_twiddles(late_avx512[s], half, 16, natural);
    }
#endif
}
}  // namespace

bool fft_path_supported(fft_path p) {
#if defined(__x86_64__)
    switch (p) {
        case fft_path_scalar:
        case fft_path_sse2:
            return true;
        case fft_path_avx2:
            return __builtin_cpu_supports("avx2");
        case fft_path_avx512:
            return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return p == fft_path_scalar;
#endif
}

// A path that is not supported is refused and the earlier choice stays in force.
bool fft_use(fft_path p) {
    if (!fft_path_supported(p)) return false;
    build_twiddles();
    path = p;
    chosen = true;
    return true;
}

fft_path fft_current_path() {
    // Tries the widest vectors first; the scalar path is supported everywhere, so the loop ends
    // with a choice made.
    if (!chosen)
        for (fft_path p : {fft_path_avx512, fft_path_avx2, fft_path_sse2, fft_path_scalar})
            if (fft_use(p)) break;
    return path;
}

void fft(float* real, float* imag, int16_t n, int16_t stages) {
    // The vector paths are written for the one size the analyser uses.
    const fft_path p = n == 256 && stages == 8 ? fft_current_path() : fft_path_scalar;
    switch (p) {
#if defined(__x86_64__)
        case fft_path_sse2:
            fft_sse2(real, imag, late_sse2);
            return;
        case fft_path_avx2:
            fft_avx2(real, imag, late_avx2);
            return;
        case fft_path_avx512:
            fft_avx512(real, imag, late_avx512);
            return;
#endif
        default:
            fft_scalar(real, imag, n, stages);
            return;
    }
}
