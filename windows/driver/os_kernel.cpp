// The device model's system needs (carddrv/src/os.h) and the platform's driver interface
// (sxplat.h) in a kernel-mode driver, on the calls of kernel.h.
#include "kernel.h"
#include "os.h"

namespace carddrv {
namespace os {

int64_t steadyUs() { return kern_steady_us(); }

Lock::Lock() : impl_(kern_lock_new()) {}
Lock::~Lock() { kern_lock_free(impl_); }
void Lock::lock() { kern_lock(impl_); }
void Lock::unlock() { kern_unlock(impl_); }

Wakeup::Wakeup() : impl_(kern_wakeup_new()) {}
Wakeup::~Wakeup() { kern_wakeup_free(impl_); }
void Wakeup::wait(Lock &held, int64_t dueUs) { kern_wakeup_wait(impl_, held.impl_, dueUs); }
void Wakeup::notifyOne() { kern_wakeup_notify(impl_, 0); }
void Wakeup::notifyAll() { kern_wakeup_notify(impl_, 1); }

bool startThread(void (*fn)()) { return kern_thread_start(fn) != 0; }

// The kernel has no last error to keep.
bool setEvent(SxObject *obj) { return obj && kern_event_set(obj) != 0; }

} // namespace os
} // namespace carddrv

// Kernel objects stand for themselves: the reference is the object's address.
extern "C" SxObject *sxplat_ref_object(HANDLE h) { return static_cast<SxObject *>(kern_event_ref(h)); }
extern "C" BOOL sxplat_object_set_event(SxObject *obj) { return carddrv::os::setEvent(obj) ? TRUE : FALSE; }
extern "C" void sxplat_unref_object(SxObject *obj)
{
    if (obj)
        kern_object_unref(obj);
}

extern "C" int sxplat_reg_create_key(const char *path) { return path ? kern_reg_create_key(path) : -1; }
extern "C" int sxplat_reg_set_value(const char *path, const char *name, DWORD type, const void *data, DWORD len)
{
    return path && (data || !len) ? kern_reg_set_value(path, name, type, data, len) : -1;
}
extern "C" int sxplat_reg_delete_key(const char *path) { return path ? kern_reg_delete_key(path) : -1; }
