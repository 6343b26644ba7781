/* Kernel objects of the platform: the handle table, reference counts and the wait core that
 * events, mutexes and threads share. Internal to platform/src.
 *
 * Every object keeps its own state; nothing is shared between objects on the way of a call:
 * - A handle's slot is one generation-tagged word; a call pins the slot for its duration
 *   (handles.cpp), so a close racing the call takes effect when the last call on it returns.
 * - Signal state lives in one atomic word per object, changed without a lock when nobody waits.
 * - Each waitable object has its own lock for its list of waiters. A waiting thread links one
 *   WaitLink into the list of every object it waits on and parks on a futex word of its own
 *   (its WaitBlock), so a wait on several objects is woken by any of them.
 * - A signalled event or an ended thread is handed to waiters directly (claimed in their block
 *   under the object's lock), as Win32 releases the threads that wait at the moment of the
 *   signal. A released mutex is not handed over: its first waiter is woken and competes with
 *   whoever else wants it, so the releasing thread may take it straight back (no convoy).
 * Lock order: the table of named mutexes, then the handle table's allocation lock. An object's
 * own lock is always taken alone: never two objects' locks together, never a table's under it. */
#ifndef SXPLAT_OBJECTS_H
#define SXPLAT_OBJECTS_H

#include "sxplat.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// Functions shared between the files of platform/ only: not exported, called without the PLT.
#define SX_INTERNAL __attribute__((visibility("hidden")))

enum class ObjKind : uint8_t { Event, Mutex, Thread, File };

struct WaitBlock;
struct OwnerRec;

// One (waiter, object) pair; lives on the waiting thread's stack while it waits.
struct WaitLink {
    WaitLink *prev = nullptr;
    WaitLink *next = nullptr;
    WaitBlock *block = nullptr;
    uint32_t index = 0;
};

struct SxObject {
    explicit SxObject(ObjKind k) : kind(k) {}
    virtual ~SxObject() = default;
    SxObject(const SxObject &) = delete;
    SxObject &operator=(const SxObject &) = delete;

    std::atomic<long> refs{1};
    const ObjKind kind;
};

// An object that can be waited on.
struct Waitable : SxObject {
    explicit Waitable(ObjKind k) : SxObject(k) {}
    std::mutex lock;
    // Waiters in arrival order; guarded by lock.
    WaitLink *waitHead = nullptr;
    WaitLink *waitTail = nullptr;
};

// Bits of an event's state word.
constexpr uint32_t kEventSignalled = 1u;
constexpr uint32_t kEventWaiters = 2u; // the waiter list may be non-empty: a signal takes the lock

struct EventObj : Waitable {
    EventObj(bool manualReset, bool initial)
        : Waitable(ObjKind::Event), manual(manualReset), state(initial ? kEventSignalled : 0u)
    {
    }
    const bool manual;
    std::atomic<uint32_t> state;
};

struct NamedMutex; // the cross-process part, named_mutex.cpp

// A mutex's state word: the owner's OwnerRec address, or 0 when free, with two flag bits.
constexpr uintptr_t kMutexWaiters = 1u;   // the waiter list may be non-empty: a release takes the lock
constexpr uintptr_t kMutexAbandoned = 2u; // free, and the last owner ended without releasing it
constexpr uintptr_t kMutexFlags = kMutexWaiters | kMutexAbandoned;

struct MutexObj : Waitable {
    MutexObj() : Waitable(ObjKind::Mutex) {}
    ~MutexObj() override;
    std::atomic<uintptr_t> state{0};
    // Touched only by the owner's thread while it owns the mutex.
    uint32_t count = 0;
    MutexObj *ownedPrev = nullptr; // links in the owner's list of held mutexes
    MutexObj *ownedNext = nullptr;
    bool sharedHeld = false; // this process holds the cross-process lock
    NamedMutex *named = nullptr; // set before the object is published, never changed
    std::string name;            // the key in the process's table of named mutexes
};

// Per thread: the mutexes it owns, abandoned when the thread ends. Only its own thread uses it.
struct alignas(8) OwnerRec {
    MutexObj *head = nullptr;
    ~OwnerRec();
};

struct ThreadObj : Waitable {
    ThreadObj() : Waitable(ObjKind::Thread) {}
    LPTHREAD_START_ROUTINE start = nullptr;
    void *arg = nullptr;
    // Guarded by lock.
    DWORD tid = 0;
    bool started = false; // the thread published its id
    DWORD suspend = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    std::condition_variable startCv;
    // exitCode is written before ended is set and never after.
    DWORD exitCode = STILL_ACTIVE;
    std::atomic<bool> ended{false};
};

struct FileObj : SxObject {
    FileObj(const SxDeviceOps &o, void *c, void *f) : SxObject(ObjKind::File), ops(o), ctx(c), file(f) {}
    ~FileObj() override
    {
        if (ops.close)
            ops.close(ctx, file);
    }
    const SxDeviceOps ops;
    void *const ctx;
    void *const file;
};

/* ---- handles.cpp ---- */
// Puts obj into the table, taking over the caller's reference. NULL when the table is full
// (the reference stays with the caller).
SX_INTERNAL HANDLE sx_handle_insert(SxObject *obj);
SX_INTERNAL void sx_ref(SxObject *obj);
// Never call with an object's lock held: the last reference may run a destructor that locks.
SX_INTERNAL void sx_unref(SxObject *obj);

// The object behind a handle for the length of one call. While pinned, the object stays, even
// when another thread closes the handle meanwhile; the close then finishes at the unpin.
// Filled by sx_handle_pin (obj NULL when it fails), so arrays of them cost nothing to set up.
struct HandlePin {
    SxObject *obj;
    uint32_t slot;
};
SX_INTERNAL bool sx_handle_pin(HANDLE h, HandlePin *pin);
SX_INTERNAL void sx_handle_unpin(const HandlePin &pin);

class PinnedHandle {
public:
    explicit PinnedHandle(HANDLE h) { sx_handle_pin(h, &pin_); }
    ~PinnedHandle()
    {
        if (pin_.obj)
            sx_handle_unpin(pin_);
    }
    PinnedHandle(const PinnedHandle &) = delete;
    PinnedHandle &operator=(const PinnedHandle &) = delete;
    SxObject *get() const { return pin_.obj; }
    // The object when it is of that kind, else NULL.
    template <typename T> T *as(ObjKind k) const
    {
        return pin_.obj && pin_.obj->kind == k ? static_cast<T *>(pin_.obj) : nullptr;
    }

private:
    HandlePin pin_;
};

/* ---- wait.cpp ---- */
// Under w->lock: hands the object's signal to every waiter that can take it (a manual-reset
// event just set, an ended thread) and wakes the others to look again.
SX_INTERNAL void sx_release_all_waiters(Waitable *w);
// Under m->lock: the mutex is free; its first waiter is woken to compete for it.
SX_INTERNAL void sx_wake_first_waiter(Waitable *w);

/* ---- event.cpp ---- */
SX_INTERNAL void sx_event_set(EventObj *e);
// Takes the event's signal if it has one (an auto-reset event loses it).
inline bool sx_event_try_take(EventObj *e)
{
    uint32_t s = e->state.load(std::memory_order_acquire);
    if (e->manual)
        return (s & kEventSignalled) != 0;
    while (s & kEventSignalled) {
        if (e->state.compare_exchange_weak(s, s & ~kEventSignalled, std::memory_order_acquire))
            return true;
    }
    return false;
}

/* ---- mutex.cpp ---- */
SX_INTERNAL OwnerRec *sx_current_owner();
// Takes the mutex for owner if it is free or owner's already. fresh: the count went 0 -> 1;
// abandoned: the previous owner ended holding it.
SX_INTERNAL bool sx_mutex_try_acquire(MutexObj *m, OwnerRec *owner, bool *abandoned, bool *fresh);
// Second stage of a fresh acquisition of a named mutex: the cross-process lock. Returns
// WAIT_OBJECT_0, WAIT_ABANDONED_0, WAIT_TIMEOUT or WAIT_FAILED (local ownership undone).
SX_INTERNAL DWORD sx_mutex_finish_named(MutexObj *m, bool abandoned, DWORD ms,
                                        std::chrono::steady_clock::time_point deadline);
// Abandons every mutex the owner still holds (the owner's thread is ending).
SX_INTERNAL void sx_abandon_owned(OwnerRec *owner);
SX_INTERNAL void sx_named_mutex_unref(MutexObj *m);

/* ---- named_mutex.cpp ---- */
enum class NamedResult { Created, Existed, Missing, Failed };
// Opens or creates the cross-process object for name; err is the Win32 error on Failed.
SX_INTERNAL NamedMutex *sx_named_open(const char *name, bool create, NamedResult *result, DWORD *err);
SX_INTERNAL void sx_named_close(NamedMutex *n);
SX_INTERNAL void sx_named_exit(NamedMutex *n); // at process exit, for names still open
// 0 owned, 1 owned and abandoned, -1 timed out, -2 failed. deadline NULL: no limit.
SX_INTERNAL int sx_named_lock(NamedMutex *n, const struct timespec *deadline);
SX_INTERNAL bool sx_named_trylock(NamedMutex *n, bool *abandoned);
SX_INTERNAL void sx_named_unlock(NamedMutex *n, bool abandon);

/* ---- registry.cpp ---- */
SX_INTERNAL size_t sx_registry_open_keys();

/* ---- thread.cpp ---- */
SX_INTERNAL DWORD sx_current_tid();

#endif
