/* The kernel calls behind kernel.h. */
#include <ntddk.h>

#include "kernel.h"

/* Wraps Windows kernel services for memory, a lock with timed wake-ups, threads, events and
   registry keys behind plain C functions. Failed allocations stop the machine, so the code here
   uses new blocks without checking them. A wake-up is used together with a lock that the caller
   holds, and its sleeper count ties waiters to notifiers. Thread and event calls report success as
   1, registry calls as 0 with -1 for failure. Registry paths and text arrive as single bytes and
   are widened one by one. */
#define POOL_TAG 0x76647853u /* "Sxdv" */

void *kern_alloc(size_t n)
{
    /* Nonpaged, because the events and semaphores placed in these blocks must stay resident. A
       request for 0 bytes takes 1, so it still yields a block of its own. */
    void *p = ExAllocatePoolWithTag(NonPagedPool, n ? n : 1, POOL_TAG);
    if (!p)
        kern_fatal(0xE0000001u);
    return p;
}

void kern_free(void *p)
{
    if (p)
        ExFreePoolWithTag(p, POOL_TAG);
}

void kern_fatal(uint32_t code) { KeBugCheckEx(code, 0, 0, 0, 0); }

int64_t kern_steady_us(void)
{
    LARGE_INTEGER freq;
    LARGE_INTEGER c = KeQueryPerformanceCounter(&freq);
    int64_t f = freq.QuadPart > 0 ? freq.QuadPart : 1;
    /* Whole seconds and the remainder are scaled apart, so that a large counter is not multiplied
       by 1000000 and overflowed. With f = 10000000 and a count of 25000000: 2000000 + 500000 =
       2500000 us. */
    return c.QuadPart / f * 1000000 + c.QuadPart % f * 1000000 / f;
}

/* ---- lock and wake-up ---------------------------------------------------------------------- */

/* A synchronization event, signalled while the lock is free: a waiter that takes it resets it. */
void *kern_lock_new(void)
{
    KEVENT *e = kern_alloc(sizeof *e);
    KeInitializeEvent(e, SynchronizationEvent, TRUE);
    return e;
}

void kern_lock_free(void *lock) { kern_free(lock); }
/* The event knows no owner: a thread that locks twice without unlocking waits for itself forever. */
void kern_lock(void *lock) { KeWaitForSingleObject(lock, Executive, KernelMode, FALSE, NULL); }
void kern_unlock(void *lock) { KeSetEvent(lock, IO_NO_INCREMENT, FALSE); }

typedef struct Wakeup {
    KSEMAPHORE sem;
    LONG sleepers; /* guarded by the caller's lock */
} Wakeup;

void *kern_wakeup_new(void)
{
    Wakeup *w = kern_alloc(sizeof *w);
    KeInitializeSemaphore(&w->sem, 0, MAXLONG);
    w->sleepers = 0;
    return w;
}

void kern_wakeup_free(void *w) { kern_free(w); }

/* Call with the lock held; it is held again on return, after a timeout too. Nothing tells a
   wake-up from a timeout, so the caller must check its condition and the time again. */
void kern_wakeup_wait(void *wv, void *lock, int64_t due_us)
{
    Wakeup *w = wv;
    LARGE_INTEGER timeout;
    PLARGE_INTEGER pt = NULL;
    if (due_us != INT64_MAX) {
        int64_t rel = due_us - kern_steady_us();
        /* Negative means relative, in units of 100 ns: 1500 us ahead becomes -15000. A due time
           already past gives 0, which only polls; INT64_MAX waits without limit. */
        timeout.QuadPart = rel > 0 ? -rel * 10 : 0;
        pt = &timeout;
    }
    /* Counted before the lock is released, so a notifier that runs before the wait below begins
       still sees this sleeper, and the semaphore keeps its count for it. */
    ++w->sleepers;
    kern_unlock(lock);
    NTSTATUS s = KeWaitForSingleObject(&w->sem, Executive, KernelMode, FALSE, pt);
    kern_lock(lock);
    /* A notifier that counted this sleeper as it timed out left a count behind: the next wait
     * returns at once, which sleepers allow. */
    if (s == STATUS_TIMEOUT && w->sleepers > 0)
        --w->sleepers;
}

void kern_wakeup_notify(void *wv, int all)
{
    Wakeup *w = wv;
    LONG n = all ? w->sleepers : (w->sleepers > 0 ? 1 : 0);
    if (n > 0) {
        /* The notifier takes the sleepers off, not the woken threads. With 3 asleep, notifying all
           releases 3 and leaves 0, so a second notify before they run releases none. */
        w->sleepers -= n;
        KeReleaseSemaphore(&w->sem, IO_NO_INCREMENT, n, FALSE);
    }
}

/* ---- threads ----------------------------------------------------------------------------------- */

typedef struct ThreadStart {
    void (*fn)(void);
} ThreadStart;

static VOID NTAPI threadMain(PVOID arg)
{
    /* Copied out first, since the block now belongs to this thread and is freed before fn runs for
       as long as it likes. */
    ThreadStart start = *(ThreadStart *)arg;
    kern_free(arg);
    start.fn();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

int kern_thread_start(void (*fn)(void))
{
    ThreadStart *start = kern_alloc(sizeof *start);
    start->fn = fn;
    HANDLE h;
    /* On failure threadMain does not run, so the block is freed here instead. */
    if (!NT_SUCCESS(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, NULL, NULL, NULL, threadMain, start))) {
        kern_free(start);
        return 0;
    }
    /* Closing the handle does not end the thread; it leaves no way to wait for it through this
       interface. */
    ZwClose(h);
    return 1;
}

/* ---- events ------------------------------------------------------------------------------------- */

/* Requests come from user programs, and the dispatch routines run in the caller's context, where
 * its handle means what it meant to the caller. */
void *kern_event_ref(void *handle)
{
    PVOID obj = NULL;
    /* UserMode has the handle checked against the caller's own access. The reference keeps the
       event alive after the caller closes its handle, until kern_object_unref. */
    NTSTATUS s = ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &obj, NULL);
    return NT_SUCCESS(s) ? obj : NULL;
}

int kern_event_set(void *event)
{
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    return 1;
}

void kern_object_unref(void *object) { ObDereferenceObject(object); }

/* ---- registry ---------------------------------------------------------------------------------- */

#define REG_PATH_MAX 512

static const WCHAR kMachine[] = L"\\Registry\\Machine\\";

/* kMachine + the first n bytes of path, widened; 0 when too long. */
static int regPath(WCHAR *out, const char *path, size_t n)
{
    size_t m = sizeof kMachine / sizeof kMachine[0] - 1;
    /* The prefix takes 18 characters and the terminator 1, so a path of 493 bytes is the longest
       that fits. */
    if (m + n + 1 > REG_PATH_MAX)
        return 0;
    memcpy(out, kMachine, m * sizeof(WCHAR));
    for (size_t i = 0; i < n; ++i)
        out[m + i] = (WCHAR)(unsigned char)path[i];
    out[m + n] = 0;
    return 1;
}

static NTSTATUS openKey(const WCHAR *path, int create, HANDLE *h)
{
    UNICODE_STRING us;
    OBJECT_ATTRIBUTES oa;
    RtlInitUnicodeString(&us, path);
    /* A kernel handle stays out of the handle table of whatever process is current. */
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    if (create)
        return ZwCreateKey(h, KEY_ALL_ACCESS, &oa, 0, NULL, REG_OPTION_NON_VOLATILE, NULL);
    return ZwOpenKey(h, KEY_ALL_ACCESS, &oa);
}

int kern_reg_create_key(const char *path)
{
    WCHAR w[REG_PATH_MAX];
    size_t n = strlen(path);
    /* Each level in turn: the kernel creates one key at a time. */
    for (size_t i = 1; i <= n; ++i) {
        /* Stops at each backslash and at the end: "a\b" creates "a" at i = 1 and "a\b" at i = 3.
           Levels that exist are simply opened. */
        if (i < n && path[i] != '\\')
            continue;
        HANDLE h;
        if (!regPath(w, path, i) || !NT_SUCCESS(openKey(w, 1, &h)))
            return -1;
        ZwClose(h);
    }
    return 0;
}

static int isText(uint32_t type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

int kern_reg_set_value(const char *path, const char *name, uint32_t type, const void *data, uint32_t len)
{
    WCHAR w[REG_PATH_MAX], wname[256];
    HANDLE h;
    if (kern_reg_create_key(path) != 0 || !regPath(w, path, strlen(path)) || !NT_SUCCESS(openKey(w, 0, &h)))
        return -1;
    /* Left empty when name is null, which addresses the key's default value. */
    UNICODE_STRING us = {0, 0, NULL};
    if (name) {
        size_t n = strlen(name);
        if (n >= sizeof wname / sizeof wname[0]) {
            ZwClose(h);
            return -1;
        }
        for (size_t i = 0; i <= n; ++i)
            wname[i] = (WCHAR)(unsigned char)name[i];
        RtlInitUnicodeString(&us, wname);
    }
    void *stored = (void *)data;
    uint32_t storedLen = len;
    if (isText(type) && len) {
        /* len counts bytes, one per character: "ab" with its terminator is 3 and is stored as 6. A
           terminator is stored only if the caller counted it. */
        WCHAR *wide = kern_alloc((size_t)len * sizeof(WCHAR));
        for (uint32_t i = 0; i < len; ++i)
            wide[i] = (WCHAR)((const unsigned char *)data)[i];
        stored = wide;
        storedLen = len * (uint32_t)sizeof(WCHAR);
    }
    NTSTATUS s = ZwSetValueKey(h, &us, 0, type, stored, storedLen);
    if (stored != data)
        kern_free(stored);
    ZwClose(h);
    return NT_SUCCESS(s) ? 0 : -1;
}

/* The kernel deletes only keys without subkeys: the deepest first. */
static NTSTATUS deleteTree(WCHAR *path)
{
    HANDLE h;
    NTSTATUS s = openKey(path, 0, &h);
    if (!NT_SUCCESS(s))
        return s;
    size_t n = wcslen(path);
    union {
        KEY_BASIC_INFORMATION info;
        UCHAR bytes[sizeof(KEY_BASIC_INFORMATION) + 256 * sizeof(WCHAR)];
    } u;
    for (;;) {
        ULONG got = 0;
        /* Index 0 each time, because the subkey found there is deleted before the next pass and
           the others move up. */
        s = ZwEnumerateKey(h, 0, KeyBasicInformation, &u, sizeof u, &got);
        if (!NT_SUCCESS(s))
            break;
        size_t len = u.info.NameLength / sizeof(WCHAR);
        if (n + 1 + len + 1 > REG_PATH_MAX) {
            s = STATUS_NAME_TOO_LONG;
            break;
        }
        /* The recursion extends the one buffer in place, so it must hold REG_PATH_MAX characters;
           cutting it at n afterwards restores this level's path. */
        path[n] = L'\\';
        memcpy(path + n + 1, u.info.Name, len * sizeof(WCHAR));
        path[n + 1 + len] = 0;
        s = deleteTree(path);
        path[n] = 0;
        if (!NT_SUCCESS(s))
            break;
    }
    /* Only a key whose subkeys have run out is deleted. After another failure it stays, while
       subkeys already deleted are gone. */
    if (s == STATUS_NO_MORE_ENTRIES)
        s = ZwDeleteKey(h);
    ZwClose(h);
    return s;
}

int kern_reg_delete_key(const char *path)
{
    WCHAR w[REG_PATH_MAX];
    if (!regPath(w, path, strlen(path)))
        return -1;
    NTSTATUS s = deleteTree(w);
    /* A key that does not exist counts as deleted. */
    return NT_SUCCESS(s) || s == STATUS_OBJECT_NAME_NOT_FOUND ? 0 : -1;
}
