/* The analyzer's operating-system layer over the Win32 subset. */
#include "diag_os.h"

static uint32_t analyzerBusy = 0;

void os_analyzer_lock(void)
{
    while (__atomic_exchange_n(&analyzerBusy, 1u, __ATOMIC_ACQUIRE) != 0) {
        Sleep(1);
    }
}

void os_analyzer_unlock(void)
{
    __atomic_store_n(&analyzerBusy, 0u, __ATOMIC_RELEASE);
}

int32_t os_ioctl(HANDLE device, uint32_t code, void *buffer, uint32_t length)
{
    DWORD returned = 0;
    return DeviceIoControl(device, code, buffer, length, buffer, length, &returned, NULL) ? 0 : 1;
}

int32_t os_mutex_init(os_mutex *mutex)
{
    *mutex = CreateMutexA(NULL, FALSE, NULL);
    return *mutex ? 0 : (int32_t)GetLastError();
}

int32_t os_mutex_destroy(os_mutex *mutex)
{
    if (*mutex == 0) {
        return -1;
    }
    BOOL ok = CloseHandle(*mutex);
    *mutex = 0;
    return ok ? 0 : 1;
}

int32_t os_mutex_lock(os_mutex *mutex)
{
    if (mutex == NULL) {
        return -1;
    }
    return (int32_t)WaitForSingleObject(*mutex, INFINITE);
}

int32_t os_mutex_unlock(os_mutex *mutex)
{
    if (mutex == NULL) {
        return -1;
    }
    return ReleaseMutex(*mutex) ? 0 : 1;
}

int32_t os_event_init(os_event *event)
{
    *event = CreateEventA(NULL, TRUE, FALSE, NULL);
    return *event ? 0 : (int32_t)GetLastError();
}

int32_t os_event_destroy(os_event *event)
{
    if (*event == 0) {
        return -1;
    }
    BOOL ok = CloseHandle(*event);
    *event = 0;
    return ok ? 0 : 1;
}

int32_t os_event_reset(os_event *event)
{
    if (*event == 0) {
        return -1;
    }
    return ResetEvent(*event) ? 0 : 1;
}

int32_t os_event_set(os_event *event)
{
    if (*event == 0) {
        return -1;
    }
    return SetEvent(*event) ? 0 : 1;
}

int32_t os_event_timedwait(os_event *event, int32_t ms)
{
    DWORD r = WaitForSingleObject(*event, ms < 0 ? INFINITE : (DWORD)ms);
    if (r == WAIT_OBJECT_0) {
        return 0;
    }
    if (r == WAIT_TIMEOUT) {
        return 1;
    }
    return (int32_t)GetLastError();
}

int32_t os_event_wait(os_event *event)
{
    return os_event_timedwait(event, -1);
}

int32_t os_thread_create(os_thread *thread, os_thread_routine routine, void *arg)
{
    /* Suspended, so that the cancel flag is clear before the routine can look at it. */
    thread->thread = CreateThread(NULL, 0, routine, arg, CREATE_SUSPENDED, NULL);
    if (thread->thread == 0) {
        return (int32_t)GetLastError();
    }
    os_atomic_store(&thread->cancel, 0);
    ResumeThread(thread->thread);
    return 0;
}

int32_t os_thread_cancel(os_thread *thread)
{
    os_atomic_store(&thread->cancel, 1);
    return 0;
}

void os_thread_testcancel(os_thread *thread)
{
    if (os_atomic_load(&thread->cancel)) {
        ExitThread(0);
    }
}

int32_t os_thread_join(os_thread *thread)
{
    WaitForSingleObject(thread->thread, INFINITE);
    BOOL ok = CloseHandle(thread->thread);
    thread->thread = 0;
    return ok ? 0 : 1;
}
