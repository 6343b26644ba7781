/* The notification thread of a handle: it waits on seven events the driver signals and tells
 * the host by window message and/or callback. */
#ifndef SIGNAL_THREAD_H
#define SIGNAL_THREAD_H

#include <stdint.h>

#include "driver_state.h"

/* NotifyEvent: the thread's order of the events, the index into HandleRecord.events. */
enum NotifyEvent : uint32_t {
    NOTIFY_RX = 0,
    NOTIFY_TX = 1,
    NOTIFY_STAT = 2,
    NOTIFY_ERROR = 3,
    NOTIFY_ENVVAR = 4,
    NOTIFY_BUSONOFF = 5,
    NOTIFY_REMOVED = 6,
};
static_assert(NOTIFY_REMOVED + 1 == NOTIFY_EVENT_COUNT, "one event per NotifyEvent");

/* How long the thread waits before it looks at signalRunning again, in milliseconds. */
constexpr DWORD SIGNAL_WAIT_MS = 500;

/* A thread that has left the library's code but has not ended yet is given this much longer,
 * in milliseconds: during an unload the system may hold its end back until the unload is over,
 * so that waiting for the end would never return. */
constexpr DWORD SIGNAL_STOP_GRACE_MS = 100;

/* 0, or canERR_NO_MEMORY when the thread or its events cannot be made (then the handle has
 * neither). Makes the suspended thread and the seven events unless the handle has a thread. */
int32_t signalThreadCreate(HandleRecord *rec);
/* 0. Hands the events to the driver, marks the thread running and lets it run. */
int32_t signalThreadStart(HandleRecord *rec);
/* sxifSetNotifyCallback for a call that holds the handle (the open starts the thread with it):
 * the callback settings stored or cleared, then the thread made if needed and let run. 0, or
 * canERR_NO_MEMORY. */
int32_t notifyCallbackSetHeld(HandleRecord *rec, sxifNotifyCallback callback, uintptr_t context, uint32_t flags);
/* Ends the thread and closes its handle and the events (signal_stop.cpp). */
void signalThreadStop(HandleRecord *rec);
/* The thread procedure; the argument is the handle's record. */
DWORD WINAPI signalThread(LPVOID arg);
/* Whether the record's thread has passed its last step in the library's code. */
bool signalThreadLeftLibrary(const HandleRecord *rec);
/* The record whose notification thread is the calling thread (a host's callback runs there), or
 * NULL. Stopping that thread from itself would wait for ever, so an unload is refused there. */
const HandleRecord *signalThreadRecordOfCaller(void);
/* Whether the record's thread is inside the host's callback now. A close waits for the thread
 * to end, so a callback may not close a handle whose own callback runs: that one may be closing
 * the first one's handle (or be the caller itself), and each would wait for the other. */
bool signalThreadInCallback(const HandleRecord *rec);

/* The notification fields are read by the thread while host threads set them: one word each,
 * loaded and stored whole. */
template <typename T> inline T notifyLoad(const T *field)
{
    return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}
template <typename T> inline void notifyStore(T *field, T value)
{
    __atomic_store_n(field, value, __ATOMIC_RELEASE);
}

#endif
