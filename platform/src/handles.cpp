// The process's handle table: one fixed array of slots indexed by handle value. Lookups sit on
// the frame path (every ReadFile, WriteFile, DeviceIoControl) and on every wait, so a slot is
// one word, read without a lock: the generation of the object in it, an open bit, and the
// number of calls that have it pinned. A call pins its slot with one compare-and-swap of that
// word and unpins it with one subtraction; nothing is allocated per call.
//
// The table's reference to the object stays with the slot until the slot is closed and no call
// pins it any more: the close itself drops it when nothing is pinned, else the last call to
// unpin does. So a close racing a call never frees the object under it, and an object's
// destructor (a file's close in its driver) runs after the last call on it has returned.
//
// Values are ((tag << 16 | index) + 1) * 4, with tag the slot's generation (modulo 1024):
// never 0, never INVALID_HANDLE_VALUE, at most 2^28, below the registry's key values. Closing
// bumps the generation and allocation walks the table from a rotating cursor, so a stale
// handle fails with ERROR_INVALID_HANDLE instead of reaching a newer object (its value comes
// back only after its slot has been used 1024 times, each after a walk round the table).
#include "objects.h"

#include <cstdlib>
#include <sys/mman.h>
#include <type_traits>

namespace {

constexpr size_t kIndexBits = 16;
constexpr size_t kMaxHandles = size_t{1} << kIndexBits;
constexpr uint32_t kGenBits = 10;
constexpr uint32_t kGenMask = (1u << kGenBits) - 1;

// The slot word.
constexpr uint64_t kPinMask = (uint64_t{1} << 30) - 1;
constexpr uint64_t kOpen = uint64_t{1} << 30;
constexpr int kGenShift = 32;

// One cache line each, so that threads working on different handles do not share one. Zero
// bytes are a free slot of generation 0: the table comes from zero-filled pages that are only
// touched as handles are used.
struct alignas(64) Slot {
    std::atomic<uint64_t> word;
    std::atomic<SxObject *> obj; // set while the slot is free, stable while it is open or pinned
};
static_assert(std::is_trivially_default_constructible<Slot>::value, "zero pages are a valid table");

struct Table {
    std::mutex alloc;
    size_t cursor = 0; // guarded by alloc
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

// The slot index and the open word a live handle of this value has, or false for a value that
// no handle ever has.
inline bool decode(HANDLE h, uint32_t *index, uint64_t *openWord)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || (v & 3u) != 0)
        return false;
    uintptr_t payload = v / 4 - 1;
    if (payload >> (kIndexBits + kGenBits))
        return false;
    *index = static_cast<uint32_t>(payload & (kMaxHandles - 1));
    *openWord = (static_cast<uint64_t>(payload >> kIndexBits) << kGenShift) | kOpen;
    return true;
}

} // namespace

HANDLE sx_handle_insert(SxObject *obj)
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.alloc);
    for (size_t n = 0; n < kMaxHandles; ++n) {
        size_t i = (t.cursor + n) % kMaxHandles;
        Slot &s = t.slots[i];
        // Free: closed and pinned by nobody. Only allocation (under this lock) changes a free
        // slot's word; the acquire pairs with the last unpin, whose call is then over.
        uint64_t w = s.word.load(std::memory_order_acquire);
        if (w & (kOpen | kPinMask))
            continue;
        s.obj.store(obj, std::memory_order_relaxed);
        s.word.store(w | kOpen, std::memory_order_release);
        t.cursor = (i + 1) % kMaxHandles;
        t.live.fetch_add(1, std::memory_order_relaxed);
        uintptr_t tag = static_cast<uintptr_t>(w >> kGenShift) & kGenMask;
        return reinterpret_cast<HANDLE>(((tag << kIndexBits | i) + 1) * 4);
    }
    return nullptr;
}

bool sx_handle_pin(HANDLE h, HandlePin *pin)
{
    pin->obj = nullptr;
    uint32_t index;
    uint64_t open;
    if (!decode(h, &index, &open))
        return false;
    Slot &s = table().slots[index];
    uint64_t w = s.word.load(std::memory_order_relaxed);
    do {
        if ((w & ~kPinMask) != open)
            return false;
    } while (!s.word.compare_exchange_weak(w, w + 1, std::memory_order_acquire, std::memory_order_relaxed));
    pin->obj = s.obj.load(std::memory_order_relaxed);
    pin->slot = index;
    return true;
}

void sx_handle_unpin(const HandlePin &pin)
{
    uint64_t w = table().slots[pin.slot].word.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // Closed while pinned, and this was the last call: the table's reference goes now. The slot
    // may already be someone else's; it is not touched again. The call has set its last error
    // already; a destructor (a driver's close) must not change it.
    if ((w & (kOpen | kPinMask)) == 0) {
        DWORD err = GetLastError();
        sx_unref(pin.obj);
        SetLastError(err);
    }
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
    uint32_t index;
    uint64_t open;
    if (decode(h, &index, &open)) {
        Table &t = table();
        Slot &s = t.slots[index];
        const uint64_t closed = (((open >> kGenShift) + 1) & kGenMask) << kGenShift;
        uint64_t w = s.word.load(std::memory_order_acquire);
        while ((w & ~kPinMask) == open) {
            SxObject *obj = s.obj.load(std::memory_order_relaxed); // stable while open
            if (s.word.compare_exchange_weak(w, closed | (w & kPinMask), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
                t.live.fetch_sub(1, std::memory_order_relaxed);
                if ((w & kPinMask) == 0)
                    sx_unref(obj);
                return TRUE;
            }
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

extern "C" SxObject *sxplat_ref_object(HANDLE h)
{
    HandlePin pin;
    if (!sx_handle_pin(h, &pin))
        return nullptr;
    sx_ref(pin.obj);
    sx_handle_unpin(pin);
    return pin.obj;
}

extern "C" void sxplat_unref_object(SxObject *obj) { sx_unref(obj); }

extern "C" size_t sxplat_live_handles(void)
{
    return table().live.load(std::memory_order_relaxed) + sx_registry_open_keys();
}
