/* A host program that takes the library's road against a card driver and prints every answer,
 * one a line: enumeration, an exclusive open seen by another opener, bus parameters and bus on,
 * a read wait that times out, frames sent with a transmit wait and read back with a read wait,
 * and notifications by callback and by window message. Built for Windows against sxlinkw2.dll
 * with the simulated card installed as a kernel-mode driver under wine, and for Linux against
 * libsxlinkw2.so with the card of libsxsystem; scripts/wine-driver.sh compares the transcripts.
 *
 * The other opener is another process on Windows (this program, started with "other"); on
 * Linux the card lives in the process, so the same opens come from this process.
 *
 * Usage: driver_check LIBRARY   (exit status 0 when every call answered as the road expects) */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
typedef HMODULE LibHandle;
static LibHandle libOpen(const char *path) { return LoadLibraryA(path); }
static void *libSym(LibHandle h, const char *name) { return (void *)GetProcAddress(h, name); }
static void libClose(LibHandle h) { FreeLibrary(h); }
static uint32_t nowMs(void) { return GetTickCount(); }
static void sleepMs(uint32_t ms) { Sleep(ms); }
#else
#include <dlfcn.h>
#include <time.h>
#include "sxplat.h"
typedef void *LibHandle;
static LibHandle libOpen(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void *libSym(LibHandle h, const char *name) { return dlsym(h, name); }
static void libClose(LibHandle h) { dlclose(h); }
static uint32_t nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}
static void sleepMs(uint32_t ms)
{
    struct timespec t = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
#endif

#include "sxlinkw2.h"

static int failures;

static void expect(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL %s\n", what);
        failures++;
    }
}

static struct {
    PFN_canifEnumHardwareEx canifEnumHardwareEx;
    PFN_canifOpenInternal canifOpenInternal;
    PFN_canifClose canifClose;
    PFN_canifSetBusParams canifSetBusParams;
    PFN_canifSetBusParamsFd canifSetBusParamsFd;
    PFN_canifBusOn canifBusOn;
    PFN_canifWrite canifWrite;
    PFN_canifWriteSync canifWriteSync;
    PFN_canifReadWait canifReadWait;
    PFN_canifSetNotify canifSetNotify;
    PFN_canifSetBusOutputControl canifSetBusOutputControl;
    PFN_canifIoCtl canifIoCtl;
    PFN_sxifSetNotifyCallback sxifSetNotifyCallback;
    PFN_canifUnloadLibrary canifUnloadLibrary;
} lib;

static int resolveAll(LibHandle h)
{
#define R(name) ((lib.name = (PFN_##name)libSym(h, #name)) != NULL)
    return R(canifEnumHardwareEx) && R(canifOpenInternal) && R(canifClose) && R(canifSetBusParams) &&
           R(canifSetBusParamsFd) && R(canifBusOn) && R(canifWrite) && R(canifWriteSync) && R(canifReadWait) &&
           R(canifSetNotify) && R(canifSetBusOutputControl) && R(canifIoCtl) && R(sxifSetNotifyCallback) && R(canifUnloadLibrary);
#undef R
}

/* ---- the other opener ------------------------------------------------------------------------ */

/* What a second opener gets while channel 0 is held exclusively: one line. */
static void otherOpens(void)
{
    uint32_t count = 0;
    int32_t e = lib.canifEnumHardwareEx(&count);
    int32_t plain = lib.canifOpenInternal(0, 200, 0, canOPEN_FD);
    int32_t over = lib.canifOpenInternal(0, 201, 0, canOPEN_FD | canOPEN_OVERRIDE_EXCLUSIVITY);
    int32_t other = lib.canifOpenInternal(1, 202, 0, canOPEN_FD);
    printf("other opener: enumeration %d, %u channels; channel 0: %d, with override: %s; channel 1: %s\n", (int)e,
           (unsigned)count, (int)(plain < 0 ? plain : 0), over >= 0 ? "opens" : "refused",
           other >= 0 ? "opens" : "refused");
    int32_t hs[3] = {plain, over, other};
    for (int i = 0; i < 3; i++) {
        if (hs[i] >= 0)
            lib.canifClose(hs[i]);
    }
}

/* The same after the holder closed: one line. */
static void otherOpensAfterClose(void)
{
    uint32_t count = 0;
    lib.canifEnumHardwareEx(&count);
    int32_t h = lib.canifOpenInternal(0, 203, 0, canOPEN_FD | canOPEN_EXCLUSIVE);
    printf("other opener after the close: channel 0 exclusive: %s\n", h >= 0 ? "opens" : "refused");
    if (h >= 0)
        lib.canifClose(h);
}

#ifdef _WIN32
/* Runs this program as the other opener and copies its transcript line here. */
static void runOther(const char *self, const char *libPath, const char *what)
{
    fflush(stdout);
    char cmd[1024];
    snprintf(cmd, sizeof cmd, "\"%s\" \"%s\" %s", self, libPath, what);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(NULL, cmd, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
        expect(0, "the other opener's process starts");
        return;
    }
    WaitForSingleObject(pi.hProcess, 20000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    expect(code == 0, "the other opener's process ends well");
}
#endif

/* ---- notifications ----------------------------------------------------------------------------- */

static volatile uint32_t callbackEvents, callbackHost;
static volatile uintptr_t callbackContext;

static void SXAPI onNotify(uint32_t hostHandle, uintptr_t context, uint32_t event)
{
    callbackHost = hostHandle;
    callbackContext = context;
    callbackEvents |= event;
}

#ifdef _WIN32
static HWND windowNew(void) { return CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL); }
static void windowFree(HWND w) { DestroyWindow(w); }
/* The first notification message to w within ms: 1 with its parameters, else 0. */
static int windowTake(HWND w, uint32_t ms, uint32_t *wParam, uint32_t *lParam)
{
    uint32_t start = nowMs();
    do {
        MSG m;
        while (PeekMessageA(&m, w, 0, 0, PM_REMOVE)) {
            if (m.message == canNOTIFY_MESSAGE) {
                *wParam = (uint32_t)m.wParam;
                *lParam = (uint32_t)m.lParam;
                return 1;
            }
        }
        sleepMs(5);
    } while (nowMs() - start < ms);
    return 0;
}
#else
static HWND windowNew(void) { return sxplat_window_create(); }
static void windowFree(HWND w) { sxplat_window_destroy(w); }
static int windowTake(HWND w, uint32_t ms, uint32_t *wParam, uint32_t *lParam)
{
    uint32_t start = nowMs();
    SxPostedMessage m;
    while (sxplat_take_message(&m, 10) || nowMs() - start < ms) {
        if (m.wnd == w && m.msg == canNOTIFY_MESSAGE) {
            *wParam = (uint32_t)m.wParam;
            *lParam = (uint32_t)m.lParam;
            return 1;
        }
        memset(&m, 0, sizeof m);
    }
    return 0;
}
#endif

/* ---- the road ------------------------------------------------------------------------------------ */

static int32_t readOne(int32_t h, uint32_t timeout, uint32_t *id, uint8_t *msg, uint32_t *dlc, uint32_t *flags)
{
    uint32_t t = 0;
    return lib.canifReadWait(h, id, msg, dlc, flags, &t, timeout);
}

static void sendAndRead(int32_t tx, int32_t rx, uint32_t id, uint32_t dlc, uint32_t flags, const char *kind)
{
    uint8_t data[64], got[64];
    for (uint32_t i = 0; i < sizeof data; i++)
        data[i] = (uint8_t)(id + 7 * i);
    memset(got, 0, sizeof got);
    int32_t w = lib.canifWrite(tx, id, data, dlc, flags);
    int32_t s = lib.canifWriteSync(tx, 1000);
    uint32_t rid = 0, rdlc = 0, rflags = 0;
    int32_t r = readOne(rx, 1000, &rid, got, &rdlc, &rflags);
    int same = r == canOK && rid == id && rdlc == dlc && memcmp(got, data, dlc <= 64 ? dlc : 64) == 0 &&
               (rflags & (canMSG_EXT | canMSG_FD)) == (flags & (canMSG_EXT | canMSG_FD));
    printf("%s frame: write %d, transmit wait %d, read wait %d, %s\n", kind, (int)w, (int)s, (int)r,
           same ? "as sent" : "DIFFERENT");
    expect(w == canOK && s == canOK && same, kind);
}

/* A second open of a channel beside another asks for init access first, as every open does, and
 * the driver refuses that; the library then opens the channel without init access, and the second
 * handle works. Under wine the refused open still gives a handle (wine does not wait for the
 * driver's answer to the create), so the library does not fall back: the driver refuses every
 * request on that handle with access denied, which counts as success unless the handle asked for
 * access errors, and bus on, the output mode and a frame written do nothing. The script expects
 * each side's lines. */
static void secondOpen(int32_t rx)
{
    int32_t h = lib.canifOpenInternal(0, 30, 0, canOPEN_FD);
    expect(h >= 0, "a second open of a channel");
    int32_t on = lib.canifBusOn(h);
    int32_t out = lib.canifSetBusOutputControl(h, canBUS_OUTPUT_NORMAL);
    const uint8_t data[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    int32_t w = lib.canifWrite(h, 0x678, data, 8, 0);
    uint8_t got[64];
    uint32_t id = 0, dlc = 0, flags = 0;
    int32_t r = readOne(rx, 500, &id, got, &dlc, &flags);
    printf("second open of channel 0 beside another: %s; bus on %d, output mode %d, a frame written %d, "
           "the other channel reads it: %s\n",
           h >= 0 ? "opens" : "refused", (int)on, (int)out, (int)w, r == canOK && id == 0x678 ? "yes" : "no");
    expect(on == canOK && out == canOK && w == canOK, "a second opener's bus on, output mode and write answer 0");
    uint8_t yes = 1;
    int32_t report = lib.canifIoCtl(h, canIOCTL_SET_ACCESS_ERROR_REPORT, &yes, 1);
    on = lib.canifBusOn(h);
    out = lib.canifSetBusOutputControl(h, canBUS_OUTPUT_NORMAL);
    printf("second open with access errors reported (%d): bus on %d, output mode %d\n", (int)report, (int)on,
           (int)out);
    printf("close the second open: %d\n", (int)lib.canifClose(h));
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: driver_check LIBRARY\n");
        return 2;
    }
    LibHandle h = libOpen(argv[1]);
    if (!h || !resolveAll(h)) {
        fprintf(stderr, "driver_check: cannot load %s or resolve its exports\n", argv[1]);
        return 2;
    }
    if (argc > 2) { /* the other opener's process */
        if (strcmp(argv[2], "other") == 0)
            otherOpens();
        else
            otherOpensAfterClose();
        lib.canifUnloadLibrary();
        libClose(h);
        return 0;
    }

    uint32_t count = 0;
    int32_t r = lib.canifEnumHardwareEx(&count);
    printf("enumeration %d, %u channels\n", (int)r, (unsigned)count);
    expect(r == canOK && count == 2, "the card's two channels");

    /* Exclusivity, as another opener sees it. */
    int32_t held = lib.canifOpenInternal(0, 100, 0, canOPEN_FD | canOPEN_EXCLUSIVE);
    printf("exclusive open of channel 0: %s\n", held >= 0 ? "opens" : "refused");
    expect(held >= 0, "the exclusive open");
#ifdef _WIN32
    runOther(argv[0], argv[1], "other");
#else
    otherOpens();
#endif
    printf("close %d\n", (int)lib.canifClose(held));
#ifdef _WIN32
    runOther(argv[0], argv[1], "after");
#else
    otherOpensAfterClose();
#endif

    /* Both channels on bus. */
    int32_t hs[2];
    for (int c = 0; c < 2; c++) {
        hs[c] = lib.canifOpenInternal(c, 10 + (uint32_t)c, 0, canOPEN_FD);
        int32_t p = lib.canifSetBusParams(hs[c], 500000, 13, 2, 1, 1, 0);
        int32_t fd = lib.canifSetBusParamsFd(hs[c], 2000000, 15, 4, 4);
        int32_t on = lib.canifBusOn(hs[c]);
        printf("channel %d: open %s, bus parameters %d, CAN FD data phase %d, bus on %d\n", c,
               hs[c] >= 0 ? "ok" : "refused", (int)p, (int)fd, (int)on);
        expect(hs[c] >= 0 && p == canOK && fd == canOK && on == canOK, "a channel on bus");
    }

    /* A read wait with nothing to read ends at its time limit. */
    uint8_t msg[64];
    uint32_t id = 0, dlc = 0, flags = 0;
    uint32_t t0 = nowMs();
    r = readOne(hs[1], 150, &id, msg, &dlc, &flags);
    uint32_t waited = nowMs() - t0;
    printf("read wait of 150 ms with nothing sent: %d, waited at least 150 ms: %s\n", (int)r,
           waited >= 145 ? "yes" : "no");
    expect(r == canERR_NO_MESSAGE && waited >= 145, "the read wait's time limit");

    sendAndRead(hs[0], hs[1], 0x123, 8, 0, "classic");
    sendAndRead(hs[0], hs[1], 0x1abc0001, 8, canMSG_EXT, "extended");
    sendAndRead(hs[0], hs[1], 0x234, 64, canMSG_FD, "CAN FD");

    /* A read wait that a frame ends early. */
    r = lib.canifWrite(hs[0], 0x345, msg, 4, 0);
    t0 = nowMs();
    int32_t rw = readOne(hs[1], 2000, &id, msg, &dlc, &flags);
    printf("read wait of 2 s for a frame sent: %d, ended early: %s\n", (int)rw, nowMs() - t0 < 1000 ? "yes" : "no");
    expect(r == canOK && rw == canOK && id == 0x345, "a read wait that a frame ends");

    /* Notifications: the driver sets the library's events; whether they arrive is a line of
     * its own, compared by the script. */
    /* A reader told of frames reads until there are none: the driver tells of the next frame
     * once the reader has found the queue empty. */
    callbackEvents = 0;
    readOne(hs[1], 0, &id, msg, &dlc, &flags);
    r = lib.sxifSetNotifyCallback(hs[1], onNotify, 77, canNOTIFY_RX);
    lib.canifWrite(hs[0], 0x456, msg, 2, 0);
    for (uint32_t start = nowMs(); !callbackEvents && nowMs() - start < 1000;)
        sleepMs(5);
    printf("set notify callback %d\n", (int)r);
    if (callbackEvents)
        printf("notification by callback: arrives, host handle %u, context %u, events 0x%x\n",
               (unsigned)callbackHost, (unsigned)callbackContext, (unsigned)callbackEvents);
    else
        printf("notification by callback: none within 1 s\n");
    readOne(hs[1], 500, &id, msg, &dlc, &flags);
    lib.sxifSetNotifyCallback(hs[1], NULL, 0, 0);

    readOne(hs[1], 0, &id, msg, &dlc, &flags);
    HWND w = windowNew();
    r = lib.canifSetNotify(hs[1], w, canNOTIFY_RX);
    lib.canifWrite(hs[0], 0x567, msg, 2, 0);
    uint32_t wp = 0, lp = 0;
    int got = windowTake(w, 1000, &wp, &lp);
    printf("set notify window %d\n", (int)r);
    if (got)
        printf("notification by window message: arrives, host handle %u, parameter %u\n", (unsigned)wp,
               (unsigned)lp);
    else
        printf("notification by window message: none within 1 s\n");
    readOne(hs[1], 500, &id, msg, &dlc, &flags);
    lib.canifSetNotify(hs[1], NULL, 0);
    windowFree(w);

    secondOpen(hs[1]);

    for (int c = 0; c < 2; c++)
        printf("close channel %d: %d\n", c, (int)lib.canifClose(hs[c]));
    lib.canifUnloadLibrary();
    libClose(h);
    printf("%s\n", failures ? "FAILED" : "done");
    return failures ? 1 : 0;
}
