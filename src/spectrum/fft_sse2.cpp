// The transform four butterflies at a time, on SSE2, which every x86-64 has.
#include "spectrum/fft_paths.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include "spectrum/fft.h"

namespace {
// One butterfly a lane, with the scalar loop's operations in its order.
inline void butterfly(__m128& ar, __m128& ai, __m128& br, __m128& bi, __m128 wr, __m128 wi) {
    const __m128 tr = _mm_sub_ps(_mm_mul_ps(wr, br), _mm_mul_ps(wi, bi));
    const __m128 ti = _mm_add_ps(_mm_mul_ps(wi, br), _mm_mul_ps(wr, bi));
    br = _mm_sub_ps(ar, tr);
    bi = _mm_sub_ps(ai, ti);
    ar = _mm_add_ps(ar, tr);
    ai = _mm_add_ps(ai, ti);
}
}  // namespace

const uint8_t sse2_positions[2][4] = {{0, 1, 4, 5}, {0, 2, 4, 6}};

void fft_sse2(float* re, float* im, const late_twiddles* late) {
    // Groups at least a vector long: four butterflies of one group at once.
    unsigned half = 128, groups = 1;
    for (; half >= 4; half >>= 1, groups <<= 1) {
        for (unsigned g = 0; g < groups; ++g) {
            const uint8_t k = bit_reverse[2 * g];
            const __m128 wr = _mm_set1_ps(sine_table[(k + 64) & 0xFF]), wi = _mm_set1_ps(-sine_table[k]);
            for (unsigned i = 2 * g * half; i < 2 * g * half + half; i += 4) {
                __m128 ar = _mm_loadu_ps(re + i), ai = _mm_loadu_ps(im + i);
                __m128 br = _mm_loadu_ps(re + i + half), bi = _mm_loadu_ps(im + i + half);
                butterfly(ar, ai, br, bi, wr, wi);
                _mm_storeu_ps(re + i, ar);
                _mm_storeu_ps(im + i, ai);
                _mm_storeu_ps(re + i + half, br);
                _mm_storeu_ps(im + i + half, bi);
            }
        }
    }
    // The last two stages: four groups at once, gathered by shuffles from
    // blocks of eight.
    for (unsigned b = 0; b < 32; ++b) {
        float* r = re + 8 * b;
        float* m = im + 8 * b;
        __m128 r0 = _mm_loadu_ps(r), r1 = _mm_loadu_ps(r + 4), m0 = _mm_loadu_ps(m), m1 = _mm_loadu_ps(m + 4);
        // Butterflies two apart: [a0 a1 b0 b1] per group.
        __m128 ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0)), br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
        __m128 ai = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(1, 0, 1, 0)), bi = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 2, 3, 2));
        butterfly(ar, ai, br, bi, _mm_load_ps(late[0].wr + 4 * b), _mm_load_ps(late[0].wi + 4 * b));
        r0 = _mm_shuffle_ps(ar, br, _MM_SHUFFLE(1, 0, 1, 0));
        r1 = _mm_shuffle_ps(ar, br, _MM_SHUFFLE(3, 2, 3, 2));
        m0 = _mm_shuffle_ps(ai, bi, _MM_SHUFFLE(1, 0, 1, 0));
        m1 = _mm_shuffle_ps(ai, bi, _MM_SHUFFLE(3, 2, 3, 2));
        // Neighbours: [a b] per group.
        ar = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
        br = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
        ai = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0));
        bi = _mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1));
        butterfly(ar, ai, br, bi, _mm_load_ps(late[1].wr + 4 * b), _mm_load_ps(late[1].wi + 4 * b));
        _mm_storeu_ps(r, _mm_unpacklo_ps(ar, br));
        _mm_storeu_ps(r + 4, _mm_unpackhi_ps(ar, br));
        _mm_storeu_ps(m, _mm_unpacklo_ps(ai, bi));
        _mm_storeu_ps(m + 4, _mm_unpackhi_ps(ai, bi));
    }
}
#endif
