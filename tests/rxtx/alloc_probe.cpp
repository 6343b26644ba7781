/* calloc and free of the test program, in front of the C library's (or the sanitizer's, which
 * stands in front of the C library's in a sanitizer build). Both run before the sanitizer is set
 * up, so they are kept out of its instrumentation and use plain atomic builtins only. */
#include "alloc_probe.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" void *__interceptor_calloc(size_t, size_t);
extern "C" void __interceptor_free(void *);
#define REAL_CALLOC __interceptor_calloc
#define REAL_FREE __interceptor_free
#else
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void __libc_free(void *);
#define REAL_CALLOC __libc_calloc
#define REAL_FREE __libc_free
#endif

#define PROBE_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined", "thread")))

namespace {

constexpr int kSlots = 64;
size_t failCount;
size_t failSize;
size_t watchCount;
void *watched[kSlots];

} // namespace

void allocProbeFailNext(size_t count, size_t size)
{
    __atomic_store_n(&failCount, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&failSize, size, __ATOMIC_SEQ_CST);
    __atomic_store_n(&failCount, count, __ATOMIC_SEQ_CST);
}

void allocProbeWatch(size_t count)
{
    __atomic_store_n(&watchCount, count, __ATOMIC_SEQ_CST);
    if (count == 0) {
        for (void *&slot : watched) {
            __atomic_store_n(&slot, nullptr, __ATOMIC_SEQ_CST);
        }
    }
}

int allocProbeLive(void)
{
    int n = 0;
    for (void *&slot : watched) {
        n += __atomic_load_n(&slot, __ATOMIC_SEQ_CST) != nullptr;
    }
    return n;
}

extern "C" PROBE_UNINSTRUMENTED void *calloc(size_t count, size_t size)
{
    if (count != 0 && size == __atomic_load_n(&failSize, __ATOMIC_SEQ_CST)) {
        size_t expected = count;
        if (__atomic_compare_exchange_n(&failCount, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            return nullptr;
        }
    }
    void *p = REAL_CALLOC(count, size);
    if (p != nullptr && size == 1 && count != 0 && __atomic_load_n(&watchCount, __ATOMIC_SEQ_CST) == count) {
        for (int i = 0; i < kSlots; i++) {
            void *none = nullptr;
            if (__atomic_compare_exchange_n(&watched[i], &none, p, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                break;
            }
        }
    }
    return p;
}

extern "C" PROBE_UNINSTRUMENTED void free(void *p)
{
    if (p != nullptr && __atomic_load_n(&watchCount, __ATOMIC_SEQ_CST) != 0) {
        for (int i = 0; i < kSlots; i++) {
            void *mine = p;
            if (__atomic_compare_exchange_n(&watched[i], &mine, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                break;
            }
        }
    }
    REAL_FREE(p);
}
