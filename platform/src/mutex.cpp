// Mutexes: an owner thread and a recursion count; a mutex whose owner ends without releasing
// it is abandoned and the next acquirer is told so. Named mutexes are one object per name in
// this process plus a cross-process part (named_mutex.cpp) that makes their existence and
// their ownership visible to other processes.
#include "objects.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

thread_local OwnerRec tlsOwner;

struct NameTable {
    std::mutex lock;
    std::map<std::string, MutexObj *> byName;
};

void release_names_at_exit();

NameTable &names()
{
    static NameTable *t = [] {
        NameTable *table = new NameTable();
        atexit(release_names_at_exit);
        return table;
    }();
    return *t;
}

// A process that ends with named mutexes open leaves no files behind for them (a process
// that is killed does; the lock, not the file, decides existence).
void release_names_at_exit()
{
    NameTable &t = names();
    std::unique_lock<std::mutex> g(t.lock, std::try_to_lock);
    if (!g.owns_lock())
        return; // another thread is inside a create or close: leave the files to the lock
    for (auto &entry : t.byName)
        sx_named_exit(entry.second->named);
}

void link_owned(MutexObj *m, OwnerRec *o)
{
    m->ownedPrev = nullptr;
    m->ownedNext = o->head;
    if (o->head)
        o->head->ownedPrev = m;
    o->head = m;
}

void unlink_owned(MutexObj *m, OwnerRec *o)
{
    if (m->ownedPrev)
        m->ownedPrev->ownedNext = m->ownedNext;
    else
        o->head = m->ownedNext;
    if (m->ownedNext)
        m->ownedNext->ownedPrev = m->ownedPrev;
    m->ownedPrev = m->ownedNext = nullptr;
}

// By the owner's thread. The owner's reference is dropped by the caller.
void drop_ownership(MutexObj *m, OwnerRec *o, bool abandon)
{
    if (m->named) {
        if (m->sharedHeld)
            sx_named_unlock(m->named, abandon);
        m->sharedHeld = false;
    }
    unlink_owned(m, o);
    m->count = 0;
    // A named mutex tells its abandonment through the cross-process lock.
    const uintptr_t mark = abandon && !m->named ? kMutexAbandoned : 0;
    uintptr_t s = m->state.load(std::memory_order_relaxed);
    while (!m->state.compare_exchange_weak(s, (s & kMutexWaiters) | mark, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
    if (s & kMutexWaiters) {
        std::lock_guard<std::mutex> g(m->lock);
        // Someone may have taken it already; its release wakes the next.
        if ((m->state.load(std::memory_order_relaxed) & ~kMutexFlags) == 0)
            sx_wake_first_waiter(m);
    }
}

// Ownership of a mutex nobody else can reach yet.
void take_new(MutexObj *m, OwnerRec *me)
{
    bool abandoned, fresh;
    sx_mutex_try_acquire(m, me, &abandoned, &fresh);
}

// Under the name table's lock: a new handle to the process's object for this name.
HANDLE handle_to_existing(MutexObj *m)
{
    m->refs.fetch_add(1, std::memory_order_relaxed);
    HANDLE h = sx_handle_insert(m);
    if (!h)
        m->refs.fetch_sub(1, std::memory_order_relaxed); // cannot reach 0: the table's entry counts
    return h;
}

} // namespace

MutexObj::~MutexObj()
{
    if (named)
        sx_named_close(named);
}

OwnerRec::~OwnerRec()
{
    if (head)
        sx_abandon_owned(this);
}

OwnerRec *sx_current_owner() { return &tlsOwner; }

bool sx_mutex_try_acquire(MutexObj *m, OwnerRec *owner, bool *abandoned, bool *fresh)
{
    const uintptr_t me = reinterpret_cast<uintptr_t>(owner);
    uintptr_t s = m->state.load(std::memory_order_relaxed);
    for (;;) {
        uintptr_t holder = s & ~kMutexFlags;
        if (holder == me) { // only this thread makes it so
            m->count++;
            return true;
        }
        if (holder)
            return false;
        if (m->state.compare_exchange_weak(s, me | (s & kMutexWaiters), std::memory_order_acquire,
                                           std::memory_order_relaxed))
            break;
    }
    m->count = 1;
    link_owned(m, owner);
    sx_ref(m); // ownership keeps the object: it must be released or abandoned later
    *abandoned = (s & kMutexAbandoned) != 0;
    *fresh = true;
    return true;
}

DWORD sx_mutex_finish_named(MutexObj *m, bool abandoned, DWORD ms, std::chrono::steady_clock::time_point deadline)
{
    int r;
    if (ms == INFINITE) {
        r = sx_named_lock(m->named, nullptr);
    } else if (ms == 0) {
        bool wasAbandoned = false;
        r = sx_named_trylock(m->named, &wasAbandoned) ? (wasAbandoned ? 1 : 0) : -1;
    } else {
        // steady_clock counts CLOCK_MONOTONIC, which the cross-process lock's deadline uses.
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        struct timespec ts;
        ts.tv_sec = static_cast<time_t>(ns / 1000000000);
        ts.tv_nsec = static_cast<long>(ns % 1000000000);
        r = sx_named_lock(m->named, &ts);
    }
    if (r < 0) {
        drop_ownership(m, sx_current_owner(), false);
        sx_unref(m);
        if (r == -2) {
            SetLastError(ERROR_GEN_FAILURE);
            return WAIT_FAILED;
        }
        return WAIT_TIMEOUT;
    }
    m->sharedHeld = true;
    return (abandoned || r == 1) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

void sx_abandon_owned(OwnerRec *owner)
{
    while (MutexObj *m = owner->head) {
        drop_ownership(m, owner, true);
        sx_unref(m);
    }
}

void sx_named_mutex_unref(MutexObj *m)
{
    // Every decrement of a named mutex happens under the table's lock, so an entry found in
    // the table always has a live count and the last close finishes its cleanup (the
    // cross-process part) before anyone in this process may create the name again.
    NameTable &t = names();
    std::lock_guard<std::mutex> g(t.lock);
    if (m->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    auto it = t.byName.find(m->name);
    if (it != t.byName.end() && it->second == m)
        t.byName.erase(it);
    delete m;
}

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name)
{
    (void)sa;
    OwnerRec *me = sx_current_owner();
    if (!name || !*name) {
        MutexObj *m = new MutexObj();
        HANDLE h = sx_handle_insert(m);
        if (!h) {
            delete m;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (initialOwner)
            take_new(m, me);
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    if (strlen(name) > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }

    NameTable &t = names();
    std::unique_lock<std::mutex> g(t.lock);
    auto it = t.byName.find(name);
    if (it != t.byName.end()) {
        // Exists already: a new handle, and no ownership even when asked for (as Win32).
        HANDLE h = handle_to_existing(it->second);
        g.unlock();
        SetLastError(h ? ERROR_ALREADY_EXISTS : ERROR_NOT_ENOUGH_MEMORY);
        return h;
    }
    NamedResult result;
    DWORD err = 0;
    NamedMutex *n = sx_named_open(name, true, &result, &err);
    if (!n) {
        g.unlock();
        SetLastError(err);
        return nullptr;
    }
    MutexObj *m = new MutexObj();
    m->named = n;
    m->name = name;
    HANDLE h = sx_handle_insert(m);
    if (!h) {
        delete m;
        g.unlock();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t.byName[m->name] = m;
    bool abandoned = false;
    if (initialOwner && result == NamedResult::Created && sx_named_trylock(n, &abandoned)) {
        take_new(m, me);
        m->sharedHeld = true;
    }
    g.unlock();
    SetLastError(result == NamedResult::Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name)
{
    (void)access;
    (void)inherit;
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (strlen(name) > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    NameTable &t = names();
    std::unique_lock<std::mutex> g(t.lock);
    auto it = t.byName.find(name);
    if (it != t.byName.end()) {
        HANDLE h = handle_to_existing(it->second);
        g.unlock();
        if (!h)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return h;
    }
    NamedResult result;
    DWORD err = 0;
    NamedMutex *n = sx_named_open(name, false, &result, &err);
    if (!n) {
        g.unlock();
        SetLastError(result == NamedResult::Missing ? ERROR_FILE_NOT_FOUND : err);
        return nullptr;
    }
    MutexObj *m = new MutexObj();
    m->named = n;
    m->name = name;
    HANDLE h = sx_handle_insert(m);
    if (!h) {
        delete m;
        g.unlock();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    t.byName[m->name] = m;
    return h;
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE h)
{
    PinnedHandle pin(h);
    MutexObj *m = pin.as<MutexObj>(ObjKind::Mutex);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    OwnerRec *me = sx_current_owner();
    if ((m->state.load(std::memory_order_relaxed) & ~kMutexFlags) != reinterpret_cast<uintptr_t>(me)) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--m->count == 0) {
        drop_ownership(m, me, false);
        sx_unref(m); // ownership's reference; the pin keeps the object until the return
    }
    return TRUE;
}
