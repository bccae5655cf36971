// The transform's vector paths, for fft.cpp and the tests. Each computes every
// butterfly with the very operations of the scalar loop, in the same order,
// so all paths give the same bits; they differ only in how many butterflies
// run at once.
#pragma once
#include <cstdint>

enum fft_path : uint8_t { fft_path_scalar, fft_path_sse2, fft_path_avx2, fft_path_avx512 };

// Twiddles of one of the last stages, where a group is shorter than a vector,
// laid out in the order the path's shuffles bring the butterflies' upper inputs in.
struct late_twiddles {
    alignas(64) float wr[128];
    alignas(64) float wi[128];
};

// Fills t for the stage whose butterflies are `half` apart, for a path that
// takes `width` butterflies at once from blocks of 2 * width elements;
// a_positions[j] is where in its block the j-th butterfly's lower input sits.
void fill_late_twiddles(late_twiddles& t, int half, int width, const uint8_t* a_positions);

// The 256-point transform as the scalar loop writes it.
void fft_scalar(float* real, float* imag, int16_t n, int16_t stages);
// The 256-point, 8-stage transform on each path, with its late stages' twiddles.
void fft_sse2(float* real, float* imag, const late_twiddles* late);
void fft_avx2(float* real, float* imag, const late_twiddles* late);
void fft_avx512(float* real, float* imag, const late_twiddles* late);

// Where each path's shuffles put the lower inputs, per late stage (half = width/2, /4, ...).
extern const uint8_t sse2_positions[2][4];
extern const uint8_t avx2_positions[3][8];

// True when this machine can run the path.
bool fft_path_supported(fft_path path);
// Makes fft use the path from now on; false (and no change) if the machine cannot run it.
bool fft_use(fft_path path);
// The path fft uses: the widest the machine runs, unless fft_use chose another.
fft_path fft_current_path();
