/* calloc and free of the test program, in front of the C library's (or the sanitizer's, which
 * stands in front of the C library's in a sanitizer build). */
#include "alloc_probe.h"

#include <atomic>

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

namespace {

constexpr int kSlots = 64;
std::atomic<size_t> failCount{0};
std::atomic<size_t> watchCount{0};
std::atomic<void *> watched[kSlots];

} // namespace

void allocProbeFailNext(size_t count)
{
    failCount = count;
}

void allocProbeWatch(size_t count)
{
    watchCount = count;
    if (count == 0) {
        for (auto &slot : watched) {
            slot = nullptr;
        }
    }
}

int allocProbeLive(void)
{
    int n = 0;
    for (auto &slot : watched) {
        n += slot.load() != nullptr;
    }
    return n;
}

extern "C" void *calloc(size_t count, size_t size)
{
    if (size == 1 && count != 0) {
        size_t expected = count;
        if (failCount.load(std::memory_order_relaxed) == count && failCount.compare_exchange_strong(expected, 0)) {
            return nullptr;
        }
    }
    void *p = REAL_CALLOC(count, size);
    if (p != nullptr && size == 1 && count != 0 && watchCount.load(std::memory_order_relaxed) == count) {
        for (auto &slot : watched) {
            void *none = nullptr;
            if (slot.compare_exchange_strong(none, p)) {
                break;
            }
        }
    }
    return p;
}

extern "C" void free(void *p)
{
    if (p != nullptr && watchCount.load(std::memory_order_relaxed) != 0) {
        for (auto &slot : watched) {
            void *mine = p;
            if (slot.compare_exchange_strong(mine, nullptr)) {
                break;
            }
        }
    }
    REAL_FREE(p);
}
