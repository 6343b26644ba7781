// Threads made by CreateThread: detached pthreads with a thread object that is signalled when
// the thread ends. The object lives while the thread runs or a handle refers to it.
//
// ExitThread ends the caller with pthread_exit. glibc implements that as a forced unwind, so
// the destructors of the frames it leaves do run, and the bookkeeping of the end of the
// thread (abandoned mutexes, the exit code, waking waiters) runs from a guard object in the
// thread's first frame. Code between must let the unwind pass: a catch (...) that does not
// rethrow, or a noexcept frame, would end the process instead. Use it only on threads made by
// CreateThread.
#include "objects.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<size_t> liveThreads{0};
thread_local DWORD tlsExitCode = 0;

constexpr size_t kMinStack = 256 * 1024; // room for the sanitizers' frames as well

void finish_thread(ThreadObj *t)
{
    // Mutexes first, so that whoever sees the thread ended also sees them abandoned.
    sx_abandon_owned(sx_current_owner());
    t->exitCode = tlsExitCode;
    // Counted out before anyone can see the thread ended.
    liveThreads.fetch_sub(1, std::memory_order_relaxed);
    t->ended.store(true, std::memory_order_release);
    {
        std::lock_guard<std::mutex> g(t->lock);
        sx_release_all_waiters(t);
    }
    sx_unref(t);
}

struct EndGuard {
    ThreadObj *t;
    ~EndGuard() { finish_thread(t); }
};

void *trampoline(void *p)
{
    ThreadObj *t = static_cast<ThreadObj *>(p);
    // Sets up the thread's owner record now: its first use registers a thread-exit destructor,
    // which takes the dynamic loader's lock. Left to the thread's end, that can wait on a
    // dlclose that is itself waiting for this thread.
    (void)sx_current_owner();
    {
        std::unique_lock<std::mutex> lk(t->lock);
        t->tid = sx_current_tid();
        t->started = true;
        t->startCv.notify_all();
        t->startCv.wait(lk, [t] { return t->suspend == 0; });
    }
    EndGuard guard{t};
    tlsExitCode = t->start(t->arg);
    return nullptr;
}

} // namespace

// Not cached: a forked child must not report its parent's id.
DWORD sx_current_tid() { return static_cast<DWORD>(syscall(SYS_gettid)); }

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                      LPVOID arg, DWORD flags, LPDWORD threadId)
{
    (void)sa;
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ThreadObj *t = new ThreadObj();
    t->start = start;
    t->arg = arg;
    t->suspend = (flags & CREATE_SUSPENDED) ? 1 : 0;
    HANDLE h = sx_handle_insert(t);
    if (!h) {
        delete t;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    sx_ref(t); // the thread's own reference, dropped when it ends
    liveThreads.fetch_add(1, std::memory_order_relaxed);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = stack < kMinStack ? kMinStack : stack;
        pthread_attr_setstacksize(&attr, (size + page - 1) / page * page);
    }
    pthread_t pt;
    int rc = pthread_create(&pt, &attr, trampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        liveThreads.fetch_sub(1, std::memory_order_relaxed);
        sx_unref(t);
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The identifier is the kernel's thread id, known once the thread runs.
    DWORD tid;
    {
        std::unique_lock<std::mutex> lk(t->lock);
        t->startCv.wait(lk, [t] { return t->started; });
        tid = t->tid;
    }
    if (threadId)
        *threadId = tid;
    return h;
}

extern "C" DWORD WINAPI ResumeThread(HANDLE thread)
{
    PinnedHandle pin(thread);
    ThreadObj *t = pin.as<ThreadObj>(ObjKind::Thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard<std::mutex> g(t->lock);
    DWORD previous = t->suspend;
    if (t->suspend > 0 && --t->suspend == 0)
        t->startCv.notify_all();
    return previous;
}

extern "C" BOOL WINAPI SetThreadPriority(HANDLE thread, int priority)
{
    PinnedHandle pin(thread);
    ThreadObj *t = pin.as<ThreadObj>(ObjKind::Thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    bool valid = priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
                 (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
    if (valid) {
        // Recorded only: scheduling classes need privileges a test run does not have.
        std::lock_guard<std::mutex> g(t->lock);
        t->priority = priority;
    }
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

extern "C" void WINAPI ExitThread(DWORD code)
{
    tlsExitCode = code;
    pthread_exit(nullptr);
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD code)
{
    PinnedHandle pin(thread);
    ThreadObj *t = pin.as<ThreadObj>(ObjKind::Thread);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!code) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *code = t->ended.load(std::memory_order_acquire) ? t->exitCode : STILL_ACTIVE;
    return TRUE;
}

extern "C" DWORD WINAPI GetCurrentThreadId(void) { return sx_current_tid(); }

extern "C" DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

extern "C" size_t sxplat_live_threads(void) { return liveThreads.load(std::memory_order_relaxed); }
