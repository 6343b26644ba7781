// The device model's system needs on the platform inside libsxsystem: the standard library's
// lock, clock and threads, and the platform's events.
#include "os.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace carddrv {
namespace os {

// Backs the lock, wakeup, thread and event calls with the standard library and the platform's
// event call. Lock and Wakeup each own one heap object behind a void pointer. The clock read here
// and the deadline in Wakeup::wait share the steady_clock epoch, so a caller can add a delay to
// steadyUs() and wait for the sum.
int64_t steadyUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

Lock::Lock() : impl_(new std::mutex) {}
Lock::~Lock() { delete static_cast<std::mutex *>(impl_); }
void Lock::lock() { static_cast<std::mutex *>(impl_)->lock(); }
void Lock::unlock() { static_cast<std::mutex *>(impl_)->unlock(); }

using Cv = std::condition_variable_any;

Wakeup::Wakeup() : impl_(new Cv) {}
Wakeup::~Wakeup() { delete static_cast<Cv *>(impl_); }

void Wakeup::wait(Lock &held, int64_t dueUs)
{
    auto *cv = static_cast<Cv *>(impl_);
    // Where the clock counts nanoseconds, INT64_MAX microseconds would overflow in the conversion
    // below.
    if (dueUs == INT64_MAX)
        cv->wait(held);
    else
        cv->wait_until(held, std::chrono::steady_clock::time_point(std::chrono::microseconds(dueUs)));
}

void Wakeup::notifyOne() { static_cast<Cv *>(impl_)->notify_one(); }
void Wakeup::notifyAll() { static_cast<Cv *>(impl_)->notify_all(); }

bool startThread(void (*fn)())
{
    try {
        // Detached at once, because destroying a joinable std::thread ends the process.
        std::thread(fn).detach();
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

bool setEvent(SxObject *obj)
{
    DWORD saved = GetLastError();
    BOOL ok = sxplat_object_set_event(obj);
    SetLastError(saved);
    return ok != FALSE;
}

} // namespace os
} // namespace carddrv
