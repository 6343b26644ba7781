/* calloc of the test program, in front of the C library's (or the sanitizer's). It runs before
 * the sanitizer is set up, so it stays out of its instrumentation and uses atomic builtins only. */
#include "alloc_fail.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" void *__interceptor_calloc(size_t, size_t);
#define REAL_CALLOC __interceptor_calloc
#else
extern "C" void *__libc_calloc(size_t, size_t);
#define REAL_CALLOC __libc_calloc
#endif

namespace {
size_t failSize;
int failLeft;
} // namespace

void allocFailNth(size_t size, int n)
{
    __atomic_store_n(&failLeft, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&failSize, size, __ATOMIC_SEQ_CST);
    __atomic_store_n(&failLeft, n, __ATOMIC_SEQ_CST);
}

extern "C" __attribute__((no_sanitize("address", "undefined", "thread"))) void *calloc(size_t count, size_t size)
{
    if (count == 1 && size == __atomic_load_n(&failSize, __ATOMIC_SEQ_CST) &&
        __atomic_load_n(&failLeft, __ATOMIC_SEQ_CST) > 0 && __atomic_sub_fetch(&failLeft, 1, __ATOMIC_SEQ_CST) == 0) {
        return nullptr;
    }
    return REAL_CALLOC(count, size);
}
