// The transform sixteen butterflies at a time, on AVX-512. Built for AVX-512F
// alone and run only where the processor has it.
#include "spectrum/fft_paths.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "spectrum/fft.h"
#include "spectrum/fft_vector.h"

namespace {
struct avx512 {
    using v = __m512;
    static constexpr unsigned width = 16;
    static v load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, v x) { _mm512_storeu_ps(p, x); }
    static v set1(float x) { return _mm512_set1_ps(x); }
    static v add(v a, v b) { return _mm512_add_ps(a, b); }
    static v sub(v a, v b) { return _mm512_sub_ps(a, b); }
    static v mul(v a, v b) { return _mm512_mul_ps(a, b); }
};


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
    vector_early_stages<avx512>(re, im);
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
            vector_butterfly<avx512>(ar, ai, br, bi, _mm512_load_ps(late[s].wr + 16 * b), _mm512_load_ps(late[s].wi + 16 * b));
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
