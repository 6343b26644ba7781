// The device namespace "\\.\NAME": drivers claim name prefixes and answer open, close,
// control, read and write. No path ever reaches the file system.
#include "objects.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

struct Driver {
    std::string prefix;
    SxDeviceOps ops;
    void *ctx;
    int inflight = 0; // opens running in the driver; unregister waits for them
};

struct Drivers {
    std::mutex lock;
    std::condition_variable idle;
    std::vector<Driver *> list;
};

Drivers &drivers()
{
    static Drivers *d = new Drivers();
    return *d;
}

const char kDevicePrefix[] = "\\\\.\\";

// Object names are case-insensitive, as device names are on Win32.
bool starts_with_nocase(const char *name, const std::string &prefix)
{
    return strncasecmp(name, prefix.c_str(), prefix.size()) == 0;
}

// A driver may fail a call without a status; the caller then sees last error 0.
void set_driver_error(DWORD err) { SetLastError(err == SXPLAT_FAIL_WITHOUT_ERROR ? ERROR_SUCCESS : err); }

// Common tail of the three calls: the driver's count is clamped to the buffer, written back
// whenever the caller asked for it, and a non-zero driver result becomes the last error.
BOOL finish(DWORD err, DWORD count, DWORD cap, LPDWORD out)
{
    if (count > cap)
        count = cap;
    if (out)
        *out = count;
    if (err != 0) {
        set_driver_error(err);
        return FALSE;
    }
    return TRUE;
}

} // namespace

extern "C" int sxplat_register_driver(const char *prefix, const SxDeviceOps *ops, void *ctx)
{
    if (!prefix || !*prefix || !ops)
        return -1;
    Drivers &d = drivers();
    std::lock_guard<std::mutex> g(d.lock);
    for (Driver *drv : d.list) {
        if (strcasecmp(drv->prefix.c_str(), prefix) == 0)
            return -1;
    }
    d.list.push_back(new Driver{prefix, *ops, ctx});
    return 0;
}

extern "C" int sxplat_unregister_driver(const char *prefix)
{
    if (!prefix)
        return -1;
    Drivers &d = drivers();
    std::unique_lock<std::mutex> g(d.lock);
    for (size_t i = 0; i < d.list.size(); ++i) {
        Driver *drv = d.list[i];
        if (strcasecmp(drv->prefix.c_str(), prefix) != 0)
            continue;
        d.list.erase(d.list.begin() + static_cast<long>(i));
        // An open that already entered the driver finishes before the driver may go away.
        d.idle.wait(g, [drv] { return drv->inflight == 0; });
        delete drv;
        return 0;
    }
    return -1;
}

extern "C" HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                     DWORD creation, DWORD flags, HANDLE templ)
{
    (void)share;
    (void)sa;
    (void)creation;
    (void)flags;
    (void)templ;
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (strncmp(name, kDevicePrefix, sizeof kDevicePrefix - 1) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const char *dev = name + sizeof kDevicePrefix - 1;

    Drivers &d = drivers();
    Driver *best = nullptr;
    {
        std::lock_guard<std::mutex> g(d.lock);
        for (Driver *drv : d.list) {
            if (starts_with_nocase(dev, drv->prefix) && (!best || drv->prefix.size() > best->prefix.size()))
                best = drv;
        }
        if (best)
            best->inflight++;
    }
    if (!best || !best->ops.open) {
        if (best) {
            std::lock_guard<std::mutex> g(d.lock);
            if (--best->inflight == 0)
                d.idle.notify_all();
        }
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    void *file = nullptr;
    DWORD err = best->ops.open(best->ctx, dev, access, &file);
    FileObj *f = err == 0 ? new FileObj(best->ops, best->ctx, file) : nullptr;
    {
        std::lock_guard<std::mutex> g(d.lock);
        if (--best->inflight == 0)
            d.idle.notify_all();
    }
    if (err != 0) {
        set_driver_error(err);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = sx_handle_insert(f);
    if (!h) {
        delete f; // gives the file back to its driver
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE dev, DWORD code, LPVOID in, DWORD inLen, LPVOID out, DWORD outLen,
                                       LPDWORD returned, LPOVERLAPPED ov)
{
    (void)ov; // every request completes synchronously
    if (returned)
        *returned = 0;
    PinnedHandle pin(dev);
    FileObj *f = pin.as<FileObj>(ObjKind::File);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((!in && inLen) || (!out && outLen)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!f->ops.control)
        return finish(ERROR_INVALID_FUNCTION, 0, 0, returned);
    DWORD count = 0;
    DWORD err = f->ops.control(f->ctx, f->file, code, in, inLen, out, outLen, &count);
    return finish(err, count, outLen, returned);
}

namespace {

// The checks ReadFile and WriteFile share: the file, or null with the last error set.
FileObj *transfer_file(const PinnedHandle &pin, const void *buf, DWORD len, LPDWORD done)
{
    if (done)
        *done = 0;
    FileObj *f = pin.as<FileObj>(ObjKind::File);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!buf && len) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return f;
}

} // namespace

extern "C" BOOL WINAPI ReadFile(HANDLE dev, LPVOID buf, DWORD len, LPDWORD got, LPOVERLAPPED ov)
{
    (void)ov;
    PinnedHandle pin(dev);
    FileObj *f = transfer_file(pin, buf, len, got);
    if (!f)
        return FALSE;
    if (!f->ops.read)
        return finish(ERROR_INVALID_FUNCTION, 0, 0, got);
    DWORD count = 0;
    DWORD err = f->ops.read(f->ctx, f->file, buf, len, &count);
    return finish(err, count, len, got);
}

extern "C" BOOL WINAPI WriteFile(HANDLE dev, LPCVOID buf, DWORD len, LPDWORD put, LPOVERLAPPED ov)
{
    (void)ov;
    PinnedHandle pin(dev);
    FileObj *f = transfer_file(pin, buf, len, put);
    if (!f)
        return FALSE;
    if (!f->ops.write)
        return finish(ERROR_INVALID_FUNCTION, 0, 0, put);
    DWORD count = 0;
    DWORD err = f->ops.write(f->ctx, f->file, buf, len, &count);
    return finish(err, count, len, put);
}
