// What the device model needs of the system it runs on, and nothing more: the lock, the steady
// clock, one sleeping thread that a deadline or a nudge wakes, and setting an event a caller
// handed in. os_posix.cpp is the build inside libsxsystem; windows/driver/ has the kernel-mode
// one that hosts the same model as a Windows driver. Object references, the registry and the
// device namespace go through the platform's driver interface (sxplat.h), which the kernel
// build implements with the kernel's own calls.
#ifndef CARDDRV_OS_H
#define CARDDRV_OS_H

#include "sxplat.h"

#include <cstdint>
#if defined(__cpp_exceptions)
#include <new>
#endif

namespace carddrv {
namespace os {

// Steady microseconds: never steps back, unrelated to the time of day.
int64_t steadyUs();

// Not recursive. Lockable, so that std::unique_lock takes it.
class Lock {
public:
    Lock();
    ~Lock();
    void lock();
    void unlock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    friend class Wakeup;
    void *impl_;
};

// Sleeps with `held` released, until a notify or steady time `dueUs` (INT64_MAX: no deadline);
// comes back with `held` taken again. Notifiers hold the same lock, and sleepers look at their
// own state again after each wait: a wake-up may be spurious.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    void wait(Lock &held, int64_t dueUs);
    void notifyOne();
    void notifyAll();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

private:
    void *impl_;
};

// Runs fn on a thread of its own that is never joined. False when no thread can be had.
bool startThread(void (*fn)());

// Sets an event the driver keeps a reference to, leaving the caller's last error as it was.
bool setEvent(SxObject *obj);

// Runs f, which grows containers; false when the memory could not be had. Without exceptions
// (the kernel build) an allocation that fails stops the system, so f always completes.
template <class F> bool allocates(F f)
{
#if defined(__cpp_exceptions)
    try {
        f();
    } catch (const std::bad_alloc &) {
        return false;
    }
#else
    f();
#endif
    return true;
}

} // namespace os
} // namespace carddrv

#endif
