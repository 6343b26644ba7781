/* What the platform layer offers beyond the Win32 subset: the seam where a (simulated) card
 * driver registers its device objects and registry entries, and the hooks tests read.
 * Only platform/, carddrv/ and tests include this; the library never does. */
#ifndef SXPLAT_H
#define SXPLAT_H

#include "sxwin32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device namespace ------------------------------------------------------------------
 * A driver claims every "\\.\NAME" whose NAME starts with its prefix (compared without regard
 * to case, as device names are; the longest matching prefix wins). Each callback returns 0
 * for success or the Win32 error code that the calling thread's last error becomes.
 * control: in and out may be the same buffer (METHOD_BUFFERED); a request may fail and still
 * have written its reply into out. *returned is what DeviceIoControl reports back. */
/* A callback may return this to fail the call while the caller's last error stays 0, as a driver
 * that reports a failure without a status does. */
#define SXPLAT_FAIL_WITHOUT_ERROR 0xFFFFFFFFu

typedef struct SxDeviceOps {
    DWORD (*open)(void *ctx, const char *name, DWORD access, void **file);
    void (*close)(void *ctx, void *file);
    DWORD (*control)(void *ctx, void *file, DWORD code, const void *in, DWORD inLen, void *out, DWORD outLen,
                     DWORD *returned);
    DWORD (*read)(void *ctx, void *file, void *buf, DWORD len, DWORD *got);
    DWORD (*write)(void *ctx, void *file, const void *buf, DWORD len, DWORD *put);
} SxDeviceOps;

/* Returns 0, or -1 when the prefix is taken already. */
int sxplat_register_driver(const char *prefix, const SxDeviceOps *ops, void *ctx);
/* Further opens fail with ERROR_FILE_NOT_FOUND; files already open stay with the driver until closed. */
int sxplat_unregister_driver(const char *prefix);

/* ---- Kernel references to objects ----------------------------------------------------
 * A driver keeps its own reference to an event it is handed, independent of the caller's handle. */
typedef struct SxObject SxObject;
SxObject *sxplat_ref_object(HANDLE h); /* NULL when h is not a live handle */
BOOL sxplat_object_set_event(SxObject *obj); /* FALSE when obj is not an event */
void sxplat_unref_object(SxObject *obj);

/* ---- Registry (in memory, HKEY_LOCAL_MACHINE only; paths use backslashes) --------------- */
int sxplat_reg_create_key(const char *path);                      /* creates missing parents */
/* Creates the key when missing; a NULL name is the key's default value; data is kept as given. */
int sxplat_reg_set_value(const char *path, const char *name, DWORD type, const void *data, DWORD len);
int sxplat_reg_delete_key(const char *path);                      /* with everything below it */
void sxplat_reg_clear(void);

/* ---- Debug output sink -------------------------------------------------------------------
 * Everything given to OutputDebugStringA, in order. copy returns the full length and copies at
 * most cap - 1 bytes plus a terminator. */
size_t sxplat_debug_copy(char *buf, size_t cap);
void sxplat_debug_clear(void);
/* The mirror to standard error follows SXLINK_DEBUG (on unless unset, empty or "0") as it was at
 * the first debug line; this makes the next line read it again. */
void sxplat_debug_reload_mirror(void);

/* ---- Windows and posted messages ---------------------------------------------------------
 * PostMessageA to no window (NULL) succeeds and keeps nothing: it would go to the posting
 * thread's own queue. The queue holds at most 10000 messages (then ERROR_NOT_ENOUGH_QUOTA). */
HWND sxplat_window_create(void);
void sxplat_window_destroy(HWND wnd);
typedef struct SxPostedMessage {
    HWND wnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
} SxPostedMessage;
/* Takes the oldest posted message; waits up to ms for one. Returns 1 when one was taken, else 0. */
int sxplat_take_message(SxPostedMessage *out, DWORD ms);
size_t sxplat_pending_messages(void);
void sxplat_clear_messages(void);

/* ---- Accounting, for leak checks in tests --------------------------------------------------- */
size_t sxplat_live_handles(void); /* handles open in this process, opened registry keys included */
size_t sxplat_live_threads(void); /* threads made by CreateThread that have not ended */

#ifdef __cplusplus
}
#endif

#endif
