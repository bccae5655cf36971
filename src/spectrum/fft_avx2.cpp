// The transform eight butterflies at a time, on AVX2. Built for AVX2 alone and
// run only where the processor has it.
#include "spectrum/fft_paths.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "spectrum/fft.h"
#include "spectrum/fft_vector.h"

namespace {
struct avx2 {
    using v = __m256;
    static constexpr unsigned width = 8;
    static v load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, v x) { _mm256_storeu_ps(p, x); }
    static v set1(float x) { return _mm256_set1_ps(x); }
    static v add(v a, v b) { return _mm256_add_ps(a, b); }
    static v sub(v a, v b) { return _mm256_sub_ps(a, b); }
    static v mul(v a, v b) { return _mm256_mul_ps(a, b); }
};
}  // namespace

const uint8_t avx2_positions[3][8] = {
    {0, 1, 2, 3, 8, 9, 10, 11}, {0, 1, 8, 9, 4, 5, 12, 13}, {0, 2, 8, 10, 4, 6, 12, 14}};

void fft_avx2(float* re, float* im, const late_twiddles* late) {
    vector_early_stages<avx2>(re, im);
    // The last three stages in one pass over blocks of sixteen, the groups
    // gathered by shuffles and kept in registers between the stages.
    for (unsigned b = 0; b < 16; ++b) {
        float* r = re + 16 * b;
        float* m = im + 16 * b;
        __m256 r0 = _mm256_loadu_ps(r), r1 = _mm256_loadu_ps(r + 8), m0 = _mm256_loadu_ps(m), m1 = _mm256_loadu_ps(m + 8);
        // Four apart: the halves of each 128-bit lane pair.
        __m256 ar = _mm256_permute2f128_ps(r0, r1, 0x20), br = _mm256_permute2f128_ps(r0, r1, 0x31);
        __m256 ai = _mm256_permute2f128_ps(m0, m1, 0x20), bi = _mm256_permute2f128_ps(m0, m1, 0x31);
        vector_butterfly<avx2>(ar, ai, br, bi, _mm256_load_ps(late[0].wr + 8 * b), _mm256_load_ps(late[0].wi + 8 * b));
        r0 = _mm256_permute2f128_ps(ar, br, 0x20);
        r1 = _mm256_permute2f128_ps(ar, br, 0x31);
        m0 = _mm256_permute2f128_ps(ai, bi, 0x20);
        m1 = _mm256_permute2f128_ps(ai, bi, 0x31);
        // Two apart.
        ar = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0));
        br = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
        ai = _mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(1, 0, 1, 0));
        bi = _mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 2, 3, 2));
        vector_butterfly<avx2>(ar, ai, br, bi, _mm256_load_ps(late[1].wr + 8 * b), _mm256_load_ps(late[1].wi + 8 * b));
        r0 = _mm256_shuffle_ps(ar, br, _MM_SHUFFLE(1, 0, 1, 0));
        r1 = _mm256_shuffle_ps(ar, br, _MM_SHUFFLE(3, 2, 3, 2));
        m0 = _mm256_shuffle_ps(ai, bi, _MM_SHUFFLE(1, 0, 1, 0));
        m1 = _mm256_shuffle_ps(ai, bi, _MM_SHUFFLE(3, 2, 3, 2));
        // Neighbours.
        ar = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0));
        br = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1));
        ai = _mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0));
        bi = _mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1));
        vector_butterfly<avx2>(ar, ai, br, bi, _mm256_load_ps(late[2].wr + 8 * b), _mm256_load_ps(late[2].wi + 8 * b));
        _mm256_storeu_ps(r, _mm256_unpacklo_ps(ar, br));
        _mm256_storeu_ps(r + 8, _mm256_unpackhi_ps(ar, br));
        _mm256_storeu_ps(m, _mm256_unpacklo_ps(ai, bi));
        _mm256_storeu_ps(m + 8, _mm256_unpackhi_ps(ai, bi));
    }
}
#endif
