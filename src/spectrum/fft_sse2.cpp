// The transform four butterflies at a time, on SSE2, which every x86-64 has.
#include "spectrum/fft_paths.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include "spectrum/fft.h"
#include "spectrum/fft_vector.h"

namespace {
// Supplies the shared templates with operations on four floats. Loads and stores are unaligned, so
// re and im need no particular alignment.
struct sse2 {
    using v = __m128;
    static constexpr unsigned width = 4;
    static v load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, v x) { _mm_storeu_ps(p, x); }
    static v set1(float x) { return _mm_set1_ps(x); }
    static v add(v a, v b) { return _mm_add_ps(a, b); }
    static v sub(v a, v b) { return _mm_sub_ps(a, b); }
    static v mul(v a, v b) { return _mm_mul_ps(a, b); }
};
}  // namespace

// Each row must match what the shuffles below put in ar: elements 0, 1, 4, 5 of a block of eight
// for half = 2, then 0, 2, 4, 6 for half = 1.
const uint8_t sse2_positions[2][4] = {{0, 1, 4, 5}, {0, 2, 4, 6}};

void fft_sse2(float* re, float* im, const late_twiddles* late) {
    // With a width of four this covers half = 128 down to 4, six of the eight stages.
    vector_early_stages<sse2>(re, im);
    // The last two stages: four groups at once, gathered by shuffles from
    // blocks of eight.
    for (unsigned b = 0; b < 32; ++b) {
        float* r = re + 8 * b;
        float* m = im + 8 * b;
        __m128 r0 = _mm_loadu_ps(r), r1 = _mm_loadu_ps(r + 4), m0 = _mm_loadu_ps(m), m1 = _mm_loadu_ps(m + 4);
        // Butterflies two apart: [a0 a1 b0 b1] per group.
        __m128 ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)), br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
        __m128 ai = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(1, 0, 1, 0)), bi = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 2, 3, 2));
        // Block b uses twiddles 4 * b to 4 * b + 3, so 32 blocks use up all 128. Each offset is 16
        // bytes into a 64-byte aligned array, as the aligned load demands.
        vector_butterfly<sse2>(ar, ai, br, bi, _mm_load_ps(late[0].wr + 4 * b), _mm_load_ps(late[0].wi + 4 * b));
        // Back to memory order, 0 to 3 in r0 and 4 to 7 in r1, which the next shuffles expect.
        r0 = _mm_shuffle_ps(ar, br, _MM_SHUFFLE(1, 0, 1, 0));
        r1 = _mm_shuffle_ps(ar, br, _MM_SHUFFLE(3, 2, 3, 2));
        m0 = _mm_shuffle_ps(ai, bi, _MM_SHUFFLE(1, 0, 1, 0));
        m1 = _mm_shuffle_ps(ai, bi, _MM_SHUFFLE(3, 2, 3, 2));
        // Neighbours: [a b] per group.
        ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
        br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
        ai = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0));
        bi = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1));
        vector_butterfly<sse2>(ar, ai, br, bi, _mm_load_ps(late[1].wr + 4 * b), _mm_load_ps(late[1].wi + 4 * b));
        _mm_storeu_ps(r, _mm_unpacklo_ps(ar, br));
        _mm_storeu_ps(r + 4, _mm_unpackhi_ps(ar, br));
        _mm_storeu_ps(m, _mm_unpacklo_ps(ai, bi));
        _mm_storeu_ps(m + 4, _mm_unpackhi_ps(ai, bi));
    }
}
#endif
