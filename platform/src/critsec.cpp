// Critical sections: a recursive pthread mutex kept inside the caller's CRITICAL_SECTION.
#include "sxwin32.h"

#include <new>
#include <pthread.h>

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(((CRITICAL_SECTION *)nullptr)->reserved),
              "the lock fits the caller's storage");
static_assert(alignof(pthread_mutex_t) <= alignof(uint64_t), "the storage is aligned for the lock");

pthread_mutex_t *lock_of(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t *>(cs->reserved); }

} // namespace

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    if (!cs)
        return;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(lock_of(cs), &attr);
    pthread_mutexattr_destroy(&attr);
    cs->impl = lock_of(cs);
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    if (!cs || !cs->impl)
        return;
    pthread_mutex_destroy(lock_of(cs));
    cs->impl = nullptr;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    if (cs)
        pthread_mutex_lock(lock_of(cs));
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    // A leave by a thread that does not hold it is refused by the recursive mutex (EPERM).
    if (cs)
        pthread_mutex_unlock(lock_of(cs));
}
