/* Preloaded by the tests: makes the frame's 256 x 4 byte allocation fail. */
#include <stddef.h>

extern void* __libc_calloc(size_t, size_t);

void* calloc(size_t n, size_t size) {
    if (n == 256 && size == 4) return NULL;
    return __libc_calloc(n, size);
}
