// The device namespace of the kernel build: drivers that the model registers (sxplat.h) by
// name prefix, and the requests of irp.c routed to them, as the platform routes them in
// libsxsystem: the longest prefix that a device name starts with, in any case.
#include "kernel.h"
#include "model.h"

#include <cctype>

namespace {

struct Registered {
    std::string prefix; // lower case
    const SxDeviceOps *ops;
    void *ctx;
};

// Filled while the driver starts (DriverEntry runs the model's installation) and only read
// afterwards: no request of this build reaches the control interface that adds drivers.
std::vector<Registered> &registered()
{
    static std::vector<Registered> *r = new std::vector<Registered>();
    return *r;
}

// What a device file holds: the driver that opened it and that driver's own file.
struct OpenFile {
    const SxDeviceOps *ops;
    void *ctx;
    void *file;
};

std::vector<std::string> &deviceNames()
{
    static std::vector<std::string> *n = new std::vector<std::string>();
    return *n;
}

} // namespace

extern "C" int sxplat_register_driver(const char *prefix, const SxDeviceOps *ops, void *ctx)
{
    if (!prefix || !*prefix || !ops)
        return -1;
    std::string p = carddrv::lower(prefix);
    for (const Registered &r : registered()) {
        if (r.prefix == p)
            return -1;
    }
    registered().push_back(Registered{p, ops, ctx});
    return 0;
}

extern "C" int sxplat_unregister_driver(const char *prefix)
{
    std::string p = carddrv::lower(prefix);
    std::vector<Registered> &r = registered();
    for (size_t i = 0; i < r.size(); ++i) {
        if (r[i].prefix == p) {
            r.erase(r.begin() + long(i));
            return 0;
        }
    }
    return -1;
}

extern "C" uint32_t model_open(const char *name, uint32_t access, void **file)
{
    std::string canon = carddrv::lower(name);
    const Registered *best = nullptr;
    for (const Registered &r : registered()) {
        if (canon.compare(0, r.prefix.size(), r.prefix) == 0 && (!best || r.prefix.size() > best->prefix.size()))
            best = &r;
    }
    if (!best)
        return ERROR_FILE_NOT_FOUND;
    std::string path = "\\\\.\\" + std::string(name);
    void *f = nullptr;
    DWORD err = best->ops->open(best->ctx, path.c_str(), access, &f);
    if (err)
        return err;
    *file = new OpenFile{best->ops, best->ctx, f};
    return 0;
}

extern "C" void model_close(void *file)
{
    auto *of = static_cast<OpenFile *>(file);
    of->ops->close(of->ctx, of->file);
    delete of;
}

extern "C" uint32_t model_control(void *file, uint32_t code, const void *in, uint32_t inLen, void *out,
                                  uint32_t outLen, uint32_t *returned)
{
    auto *of = static_cast<OpenFile *>(file);
    DWORD n = 0;
    DWORD err = of->ops->control(of->ctx, of->file, code, in, inLen, out, outLen, &n);
    *returned = n;
    return err;
}

extern "C" uint32_t model_read(void *file, void *buf, uint32_t len, uint32_t *got)
{
    auto *of = static_cast<OpenFile *>(file);
    DWORD n = 0;
    DWORD err = of->ops->read(of->ctx, of->file, buf, len, &n);
    *got = n;
    return err;
}

extern "C" uint32_t model_write(void *file, const void *buf, uint32_t len, uint32_t *put)
{
    auto *of = static_cast<OpenFile *>(file);
    DWORD n = 0;
    DWORD err = of->ops->write(of->ctx, of->file, buf, len, &n);
    *put = n;
    return err;
}

// The linker's list of static constructors: -1, the constructors, 0. They run last to first,
// as the C runtime runs them for a program.
extern "C" void (*__CTOR_LIST__[])(void);

extern "C" void model_start(void)
{
    size_t n = 0;
    while (__CTOR_LIST__[n + 1])
        ++n;
    for (size_t i = n; i >= 1; --i)
        __CTOR_LIST__[i]();

    // Every name the installed cards answer to gets a device of its own.
    using namespace carddrv;
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    std::vector<std::string> &names = deviceNames();
    for (auto &d : st.drivers) {
        for (auto &c : d.second->cards) {
            std::string card = d.first + std::to_string(c.first);
            names.push_back(card + ".info");
            for (size_t ch = 0; ch < c.second->channels.size(); ++ch) {
                std::string channel = card + char('a' + ch);
                names.push_back(channel + ".init");
                for (uint32_t i = CARDDRV_INSTANCE_FIRST; i <= CARDDRV_INSTANCE_LAST; ++i)
                    names.push_back(channel + "." + std::to_string(i));
            }
        }
    }
}

extern "C" const char *model_device_name(size_t i)
{
    const std::vector<std::string> &names = deviceNames();
    return i < names.size() ? names[i].c_str() : nullptr;
}
