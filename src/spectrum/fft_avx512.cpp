// The transform sixteen butterflies at a time, on AVX-512. Built for AVX-512F
// alone and run only where the processor has it.
#include "spectrum/fft_paths.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "spectrum/fft.h"

namespace {
// One butterfly a lane, with the scalar loop's operations in its order.
inline void butterfly(__m512& ar, __m512& ai, __m512& br, __m512& bi, __m512 wr, __m512 wi) {
    const __m512 tr = _mm512_sub_ps(_mm512_mul_ps(wr, br), _mm512_mul_ps(wi, bi));
    const __m512 ti = _mm512_add_ps(_mm512_mul_ps(wi, br), _mm512_mul_ps(wr, bi));
    br = _mm512_sub_ps(ar, tr);
    bi = _mm512_sub_ps(ai, ti);
    ar = _mm512_add_ps(ar, tr);
    ai = _mm512_add_ps(ai, ti);
}

// For butterflies `half` apart in a block of 32: where the lower and upper
// inputs come from, and how the results go back.
struct gather {
    int a[16], b[16], lo[16], hi[16];
};
constexpr gather gather_for(int half) {
    gather g{};
    for (int j = 0; j < 16; ++j) {
        g.a[j] = j / half * 2 * half + j % half;
        g.b[j] = g.a[j] + half;
    }
    for (int q = 0; q < 32; ++q) {
        const int from = q / (2 * half) * half + q % half + (q / half % 2 ? 16 : 0);
        (q < 16 ? g.lo[q] : g.hi[q - 16]) = from;
    }
    return g;
}
constexpr gather gathers[4] = {gather_for(8), gather_for(4), gather_for(2), gather_for(1)};

inline __m512i indexes(const int* i) { return _mm512_loadu_si512(i); }
}  // namespace

void fft_avx512(float* re, float* im, const late_twiddles* late) {
    unsigned half = 128, groups = 1;
    for (; half >= 16; half >>= 1, groups <<= 1) {
        for (unsigned g = 0; g < groups; ++g) {
            const uint8_t k = bit_reverse[2 * g];
            const __m512 wr = _mm512_set1_ps(sine_table[(k + 64) & 0xFF]), wi = _mm512_set1_ps(-sine_table[k]);
            for (unsigned i = 2 * g * half; i < 2 * g * half + half; i += 16) {
                __m512 ar = _mm512_loadu_ps(re + i), ai = _mm512_loadu_ps(im + i);
                __m512 br = _mm512_loadu_ps(re + i + half), bi = _mm512_loadu_ps(im + i + half);
                butterfly(ar, ai, br, bi, wr, wi);
                _mm512_storeu_ps(re + i, ar);
                _mm512_storeu_ps(im + i, ai);
                _mm512_storeu_ps(re + i + half, br);
                _mm512_storeu_ps(im + i + half, bi);
            }
        }
    }
    // The last four stages in one pass over blocks of 32, kept in registers.
    for (unsigned b = 0; b < 8; ++b) {
        float* r = re + 32 * b;
        float* m = im + 32 * b;
        __m512 r0 = _mm512_loadu_ps(r), r1 = _mm512_loadu_ps(r + 16);
        __m512 m0 = _mm512_loadu_ps(m), m1 = _mm512_loadu_ps(m + 16);
        for (int s = 0; s < 4; ++s) {
            const gather& g = gathers[s];
            __m512 ar = _mm512_permutex2var_ps(r0, indexes(g.a), r1), br = _mm512_permutex2var_ps(r0, indexes(g.b), r1);
            __m512 ai = _mm512_permutex2var_ps(m0, indexes(g.a), m1), bi = _mm512_permutex2var_ps(m0, indexes(g.b), m1);
            butterfly(ar, ai, br, bi, _mm512_load_ps(late[s].wr + 16 * b), _mm512_load_ps(late[s].wi + 16 * b));
            r0 = _mm512_permutex2var_ps(ar, indexes(g.lo), br);
            r1 = _mm512_permutex2var_ps(ar, indexes(g.hi), br);
            m0 = _mm512_permutex2var_ps(ai, indexes(g.lo), bi);
            m1 = _mm512_permutex2var_ps(ai, indexes(g.hi), bi);
        }
        _mm512_storeu_ps(r, r0);
        _mm512_storeu_ps(r + 16, r1);
        _mm512_storeu_ps(m, m0);
        _mm512_storeu_ps(m + 16, m1);
    }
}
#endif
