/* Kernel objects of the platform: the one handle table, reference counts and the wait core
 * that events, mutexes and threads share. Internal to platform/src. */
#ifndef SXPLAT_OBJECTS_H
#define SXPLAT_OBJECTS_H

#include "sxplat.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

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
    // Waiters in arrival order; guarded by sx_wait_lock().
    WaitLink *waitHead = nullptr;
    WaitLink *waitTail = nullptr;
};

struct EventObj : SxObject {
    EventObj(bool manualReset, bool initial) : SxObject(ObjKind::Event), manual(manualReset), signalled(initial) {}
    const bool manual;
    bool signalled; // guarded by sx_wait_lock()
};

struct NamedMutex; // the cross-process part, named_mutex.cpp

struct MutexObj : SxObject {
    MutexObj() : SxObject(ObjKind::Mutex) {}
    ~MutexObj() override;
    // All guarded by sx_wait_lock().
    OwnerRec *owner = nullptr;
    uint32_t count = 0;
    bool abandoned = false; // the last owner ended without releasing; told to the next acquirer
    MutexObj *ownedPrev = nullptr; // links in the owner's list of held mutexes
    MutexObj *ownedNext = nullptr;
    NamedMutex *named = nullptr; // set before the object is published, never changed
    std::string name;            // the key in the process's table of named mutexes
    bool sharedHeld = false;     // this process holds the cross-process lock (owner's thread)
};

// Per thread: the mutexes it owns, abandoned when the thread ends.
struct OwnerRec {
    MutexObj *head = nullptr;
    ~OwnerRec();
};

struct ThreadObj : SxObject {
    ThreadObj() : SxObject(ObjKind::Thread) {}
    LPTHREAD_START_ROUTINE start = nullptr;
    void *arg = nullptr;
    // Guarded by sx_wait_lock().
    DWORD tid = 0;
    bool started = false; // the thread published its id
    DWORD suspend = 0;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    int priority = THREAD_PRIORITY_NORMAL;
    std::condition_variable startCv;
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
HANDLE sx_handle_insert(SxObject *obj);
// The object behind h with one more reference, or NULL.
SxObject *sx_handle_ref(HANDLE h);
void sx_ref(SxObject *obj);
// Never call with sx_wait_lock() held: the last reference may run a destructor that locks.
void sx_unref(SxObject *obj);

/* ---- wait.cpp ---- */
std::mutex &sx_wait_lock();
// Under sx_wait_lock(): hands the object's new state to its waiters (events, released
// mutexes, ended threads). Returns true when a waiter took it.
bool sx_wake_waiters(SxObject *obj);

/* ---- mutex.cpp ---- */
OwnerRec *sx_current_owner();
// Under sx_wait_lock(): takes the mutex for owner if it can. fresh: the count went 0 -> 1.
bool sx_mutex_try_acquire(MutexObj *m, OwnerRec *owner, bool *abandoned, bool *fresh);
// Under sx_wait_lock(): gives an unowned mutex to owner (hand-off from a release).
void sx_mutex_grant(MutexObj *m, OwnerRec *owner, bool *abandoned);
// Second stage of a fresh acquisition of a named mutex: the cross-process lock, outside
// sx_wait_lock(). Returns WAIT_OBJECT_0, WAIT_ABANDONED_0 or WAIT_TIMEOUT (local ownership undone).
DWORD sx_mutex_finish_named(MutexObj *m, bool abandoned, DWORD ms, std::chrono::steady_clock::time_point deadline);
// Abandons every mutex the owner still holds (the owner's thread is ending).
void sx_abandon_owned(OwnerRec *owner);
void sx_named_mutex_unref(MutexObj *m);

/* ---- named_mutex.cpp ---- */
enum class NamedResult { Created, Existed, Missing, Failed };
// Opens or creates the cross-process object for name; err is the Win32 error on Failed.
NamedMutex *sx_named_open(const char *name, bool create, NamedResult *result, DWORD *err);
void sx_named_close(NamedMutex *n);
void sx_named_exit(NamedMutex *n); // at process exit, for names still open
// 0 owned, 1 owned and abandoned, -1 timed out. deadline NULL: no limit.
int sx_named_lock(NamedMutex *n, const struct timespec *deadline);
bool sx_named_trylock(NamedMutex *n, bool *abandoned);
void sx_named_unlock(NamedMutex *n, bool abandon);

/* ---- registry.cpp ---- */
size_t sx_registry_open_keys();

/* ---- thread.cpp ---- */
DWORD sx_current_tid();

#endif
