// What the vector paths of the transform share, written once over a vector
// type's operations: the butterfly, and the stages whose groups are at least
// a vector long. Included only by the path files, each built for its own
// instruction set; V is a struct of that file's own (internal linkage).
//
// V gives: type v, width (floats in a v), load, store, set1, add, sub, mul.
#pragma once
#include "spectrum/fft.h"

// One butterfly a lane, with the scalar loop's operations in its order.
template <class V>
inline void vector_butterfly(typename V::v& ar, typename V::v& ai, typename V::v& br, typename V::v& bi,
                             typename V::v wr, typename V::v wi) {
    const typename V::v tr = V::sub(V::mul(wr, br), V::mul(wi, bi));
    const typename V::v ti = V::add(V::mul(wi, br), V::mul(wr, bi));
    br = V::sub(ar, tr);
    bi = V::sub(ai, ti);
    ar = V::add(ar, tr);
    ai = V::add(ai, ti);
}

// The stages from the first while a group is at least a vector long: width
// butterflies of one group at once. The late stages are each path's own.
template <class V>
inline void vector_early_stages(float* re, float* im) {
    unsigned half = 128, groups = 1;
    for (; half >= V::width; half >>= 1, groups <<= 1) {
        for (unsigned g = 0; g < groups; ++g) {
            const uint8_t k = bit_reverse[2 * g];
            const typename V::v wr = V::set1(sine_table[(k + 64) & 0xFF]), wi = V::set1(-sine_table[k]);
            for (unsigned i = 2 * g * half; i < 2 * g * half + half; i += V::width) {
                typename V::v ar = V::load(re + i), ai = V::load(im + i);
                typename V::v br = V::load(re + i + half), bi = V::load(im + i + half);
                vector_butterfly<V>(ar, ai, br, bi, wr, wi);
                V::store(re + i, ar);
                V::store(im + i, ai);
                V::store(re + i + half, br);
                V::store(im + i + half, bi);
            }
        }
    }
}
