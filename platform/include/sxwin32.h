/* The Win32 subset that the library calls, declared for builds that are not Windows.
 * Types keep the widths the library relies on: DWORD and LONG are 32 bits, handles are
 * pointer-sized and hold small integers (never 0); INVALID_HANDLE_VALUE has all bits set. */
#ifndef SXWIN32_H
#define SXWIN32_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int INT;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef intptr_t LONG_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uint16_t WCHAR;
typedef char CHAR;
typedef void *HANDLE;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef BOOL *LPBOOL;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef const char *LPCCH;
typedef const WCHAR *LPCWSTR;
typedef const WCHAR *LPCWCH;
typedef BYTE *LPBYTE;
typedef LONG LSTATUS;
typedef struct HWND__ *HWND;
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef DWORD REGSAM;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define MAX_PATH 260

/* Last-error codes. */
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_NOT_READY 21L
#define ERROR_GEN_FAILURE 31L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOT_OWNER 288L
#define ERROR_KEY_DELETED 1018L
#define ERROR_DEVICE_REMOVED 1617L
#define ERROR_SERVICE_DISABLED 1058L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INTERNAL_ERROR 1359L
#define ERROR_NOT_ENOUGH_QUOTA 1816L

/* Access, sharing and creation for CreateFileA. */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x80u

/* Waits. */
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

/* Synchronization access rights for OpenMutexA. */
#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u

/* Threads. */
#define CREATE_SUSPENDED 0x4u
#define STILL_ACTIVE 259u
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
typedef DWORD (WINAPI *LPTHREAD_START_ROUTINE)(LPVOID);

/* Registry. */
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define KEY_READ 0x20019u
#define KEY_QUERY_VALUE 0x1u
#define KEY_ENUMERATE_SUB_KEYS 0x8u
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u

/* Code pages for WideCharToMultiByte. */
#define CP_ACP 0u

/* DllMain reasons. */
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED; /* never used: every call is synchronous */

/* Opaque storage; the platform keeps its lock inside. */
typedef struct _RTL_CRITICAL_SECTION {
    void *impl;
    uint64_t reserved[7];
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

typedef struct _DllVersionInfo {
    DWORD cbSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformID;
} DLLVERSIONINFO;

/* Objects and handles. */
BOOL WINAPI CloseHandle(HANDLE h);
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD err);

/* Devices. */
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD creation,
                          DWORD flags, HANDLE templ);
BOOL WINAPI DeviceIoControl(HANDLE dev, DWORD code, LPVOID in, DWORD inLen, LPVOID out, DWORD outLen,
                            LPDWORD returned, LPOVERLAPPED ov);
BOOL WINAPI ReadFile(HANDLE dev, LPVOID buf, DWORD len, LPDWORD got, LPOVERLAPPED ov);
BOOL WINAPI WriteFile(HANDLE dev, LPCVOID buf, DWORD len, LPDWORD put, LPOVERLAPPED ov);

/* Events and mutexes. */
/* Named events are not in the subset: NULL with ERROR_CALL_NOT_IMPLEMENTED. */
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE ev);
BOOL WINAPI ResetEvent(HANDLE ev);
HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL WINAPI ReleaseMutex(HANDLE m);

/* Critical sections (recursive). */
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);

/* Waits. */
DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms);
/* Not in the subset, both WAIT_FAILED with ERROR_INVALID_PARAMETER: waitAll TRUE with more than
 * one handle, and a named mutex together with other handles. */
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD ms);

/* Threads and time. */
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID arg,
                           DWORD flags, LPDWORD threadId);
DWORD WINAPI ResumeThread(HANDLE thread);
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
/* Ends the thread by unwinding it (pthread_exit): for threads made by CreateThread. */
void WINAPI ExitThread(DWORD code);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD code);
DWORD WINAPI GetCurrentThreadId(void);
DWORD WINAPI GetCurrentProcessId(void);
void WINAPI Sleep(DWORD ms);
DWORD WINAPI timeGetTime(void);

/* Registry under HKEY_LOCAL_MACHINE. */
LSTATUS WINAPI RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result);
LSTATUS WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameLen);
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataLen);
LSTATUS WINAPI RegCloseKey(HKEY key);

/* Debug output, windows and text. */
void WINAPI OutputDebugStringA(LPCSTR text);
BOOL WINAPI IsWindow(HWND wnd);
BOOL WINAPI PostMessageA(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
int wsprintfA(LPSTR out, LPCSTR format, ...);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLen, LPSTR out, int outLen,
                               LPCCH defaultChar, LPBOOL usedDefault);

#ifdef __cplusplus
}
#endif

#endif
