// The process's handle table: one fixed array of object pointers indexed by handle value.
// Lookups sit on the frame path (every ReadFile, WriteFile, DeviceIoControl), so each slot has
// its own tiny spin lock held for a pointer load and a reference increment, and nothing is
// allocated per call. Values are (index + 1) * 4: never 0, never INVALID_HANDLE_VALUE, below 2^31.
// Allocation walks the table from a rotating cursor, so a closed value is not handed out again
// soon and a stale handle fails with ERROR_INVALID_HANDLE instead of reaching a newer object.
#include "objects.h"

#include <cstdlib>
#include <sys/mman.h>
#include <type_traits>

namespace {

constexpr size_t kMaxHandles = 1u << 16;

// One cache line each, so that threads working on different handles do not share one.
// Zero bytes are the free, unlocked state: the table comes from zero-filled pages that are
// only touched as handles are used.
struct alignas(64) Slot {
    std::atomic<uint32_t> busy;
    SxObject *obj;
};
static_assert(std::is_trivially_default_constructible<Slot>::value, "zero pages are a valid table");

struct Table {
    std::mutex alloc;
    size_t cursor = 0;
    std::atomic<size_t> live{0};
    Slot *slots = nullptr;
};

Table &table()
{
    // Never destroyed: handles may be closed from other libraries' destructors at exit.
    static Table *t = [] {
        Table *tb = new Table();
        void *mem = mmap(nullptr, sizeof(Slot) * kMaxHandles, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (mem == MAP_FAILED)
            abort();
        tb->slots = static_cast<Slot *>(mem); // a trivial type: zero pages are its objects
        return tb;
    }();
    return *t;
}

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

inline void lock_slot(Slot &s)
{
    while (s.busy.exchange(1, std::memory_order_acquire)) {
        while (s.busy.load(std::memory_order_relaxed))
            cpu_relax();
    }
}

inline void unlock_slot(Slot &s) { s.busy.store(0, std::memory_order_release); }

inline Slot *slot_of(HANDLE h)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || (v & 3u) != 0)
        return nullptr;
    size_t index = v / 4 - 1;
    if (index >= kMaxHandles)
        return nullptr;
    return &table().slots[index];
}

} // namespace

HANDLE sx_handle_insert(SxObject *obj)
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.alloc);
    for (size_t n = 0; n < kMaxHandles; ++n) {
        size_t i = (t.cursor + n) % kMaxHandles;
        Slot &s = t.slots[i];
        lock_slot(s);
        bool freeSlot = s.obj == nullptr;
        if (freeSlot)
            s.obj = obj;
        unlock_slot(s);
        if (freeSlot) {
            t.cursor = (i + 1) % kMaxHandles;
            t.live.fetch_add(1, std::memory_order_relaxed);
            return reinterpret_cast<HANDLE>(static_cast<uintptr_t>((i + 1) * 4));
        }
    }
    return nullptr;
}

SxObject *sx_handle_ref(HANDLE h)
{
    Slot *s = slot_of(h);
    if (!s)
        return nullptr;
    lock_slot(*s);
    SxObject *obj = s->obj;
    if (obj)
        obj->refs.fetch_add(1, std::memory_order_relaxed);
    unlock_slot(*s);
    return obj;
}

void sx_ref(SxObject *obj) { obj->refs.fetch_add(1, std::memory_order_relaxed); }

void sx_unref(SxObject *obj)
{
    if (!obj)
        return;
    if (obj->kind == ObjKind::Mutex && static_cast<MutexObj *>(obj)->named) {
        sx_named_mutex_unref(static_cast<MutexObj *>(obj));
        return;
    }
    if (obj->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete obj;
}

extern "C" BOOL WINAPI CloseHandle(HANDLE h)
{
    Slot *s = slot_of(h);
    SxObject *obj = nullptr;
    if (s) {
        lock_slot(*s);
        obj = s->obj;
        s->obj = nullptr;
        unlock_slot(*s);
    }
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    table().live.fetch_sub(1, std::memory_order_relaxed);
    sx_unref(obj);
    return TRUE;
}

extern "C" SxObject *sxplat_ref_object(HANDLE h) { return sx_handle_ref(h); }

extern "C" void sxplat_unref_object(SxObject *obj) { sx_unref(obj); }

extern "C" size_t sxplat_live_handles(void)
{
    return table().live.load(std::memory_order_relaxed) + sx_registry_open_keys();
}
