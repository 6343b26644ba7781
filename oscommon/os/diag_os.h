/* The analyzer's operating-system layer: its device requests, mutexes, events and the reader
 * thread, each a short function over one Win32 call. */
#ifndef DIAG_OS_H
#define DIAG_OS_H

#include <stdint.h>

#include "win32.h"

/* Handles of an unnamed mutex and of an unnamed manual-reset event; 0 when there is none. */
typedef HANDLE os_mutex;
typedef HANDLE os_event;

/* A thread with a cooperative cancel request. cancel is written by the stopping thread and
 * polled by the thread itself, so it is only touched through os_atomic_*. */
struct os_thread {
    HANDLE thread;
    uint32_t cancel;
};

typedef DWORD(WINAPI *os_thread_routine)(LPVOID);

/* Relaxed atomic access to a 32-bit word that two threads share without a lock. */
static inline uint32_t os_atomic_load(const uint32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
static inline void os_atomic_store(uint32_t *word, uint32_t value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}
static inline void os_atomic_add(uint32_t *word, uint32_t value)
{
    __atomic_fetch_add(word, value, __ATOMIC_ACQ_REL);
}

/* The analyzer's operations run one at a time: a host that reads on one thread while another
 * detaches it, closes its handle or unloads the library must not find its state freed under it.
 * Not recursive; the reader thread never takes it. */
void os_analyzer_lock(void);
void os_analyzer_unlock(void);

/* One synchronous request, the buffer as input and output of the same length: 0 or 1 (failed). */
int32_t os_ioctl(HANDLE device, uint32_t code, void *buffer, uint32_t length);

int32_t os_mutex_init(os_mutex *mutex);
int32_t os_mutex_destroy(os_mutex *mutex);
int32_t os_mutex_lock(os_mutex *mutex);
int32_t os_mutex_unlock(os_mutex *mutex);

int32_t os_event_init(os_event *event);
int32_t os_event_destroy(os_event *event);
int32_t os_event_reset(os_event *event);
int32_t os_event_set(os_event *event);
/* 0 signalled, 1 timed out, else the system error; a negative time waits without limit. */
int32_t os_event_timedwait(os_event *event, int32_t ms);
int32_t os_event_wait(os_event *event);

int32_t os_thread_create(os_thread *thread, os_thread_routine routine, void *arg);
int32_t os_thread_cancel(os_thread *thread);
/* Ends the calling thread (exit code 0) when a cancel was asked for; call it holding no lock. */
void os_thread_testcancel(os_thread *thread);
int32_t os_thread_join(os_thread *thread);

#endif
