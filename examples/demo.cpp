/* A host program as a host bus library would be: load the driver library, find its exports
 * by name, start it, list its channels, unload it.
 *
 *     demo [path-to-libsxlinkw2.so] */
#include <dlfcn.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sxlinkw2.h"

namespace {

struct Exports {
    PFN_DllGetVersion DllGetVersion;
    PFN_canifGetVersion canifGetVersion;
    PFN_canifProbeVersion canifProbeVersion;
    PFN_canifEnumHardwareEx canifEnumHardwareEx;
    PFN_canifEnumHardware canifEnumHardware;
    PFN_canifUnloadLibrary canifUnloadLibrary;
};

bool resolve(void *lib, const char *name, void **out)
{
    *out = dlsym(lib, name);
    if (*out == nullptr) {
        fprintf(stderr, "demo: the library has no export %s\n", name);
        return false;
    }
    return true;
}

#define RESOLVE(lib, ex, name) resolve(lib, #name, reinterpret_cast<void **>(&(ex).name))

/* Channel capabilities the library names, for display. */
void printCapabilities(uint32_t caps)
{
    static const struct {
        uint32_t bit;
        const char *name;
    } kNames[] = {
        {canCHANNEL_CAP_CAN_FD, "CAN FD"},       {canCHANNEL_CAP_CAN_FD_NONISO, "CAN FD non-ISO"},
        {canCHANNEL_CAP_LIN, "LIN"},             {canCHANNEL_CAP_VIRTUAL, "virtual"},
        {canCHANNEL_CAP_IO_PINS, "I/O pins"},    {canCHANNEL_CAP_TX_ONLY_FLAG, "transmit-only flag"},
    };
    printf("0x%08" PRIx32, caps);
    const char *sep = " (";
    for (const auto &n : kNames) {
        if (caps & n.bit) {
            printf("%s%s", sep, n.name);
            sep = ", ";
        }
    }
    if (strcmp(sep, ", ") == 0) {
        printf(")");
    }
}

/* The library reports each channel's hardware type and capabilities in its enumeration
 * trace ("enum[%d]: hwt=..." then "CCap '<name>' = %x"). The trace goes to the debugger
 * output, which on this platform the system library keeps in a buffer we can read. */
struct ChannelFacts {
    bool known;
    uint32_t hwType;
    uint32_t caps;
};

typedef size_t (*DebugCopyFn)(char *buf, size_t cap);

ChannelFacts factsFromTrace(const char *trace, const char *name)
{
    ChannelFacts f = {false, 0, 0};
    if (trace == nullptr) {
        return f;
    }
    char needle[96];
    snprintf(needle, sizeof(needle), "CCap '%s' = ", name);
    /* The last enumeration is the one the list came from. */
    const char *hit = nullptr;
    for (const char *p = strstr(trace, needle); p != nullptr; p = strstr(p + 1, needle)) {
        hit = p;
    }
    if (hit == nullptr) {
        return f;
    }
    f.caps = (uint32_t)strtoul(hit + strlen(needle), nullptr, 16);
    /* The enum line of the same channel is the last one before its CCap line. */
    const char *hwt = nullptr;
    for (const char *p = strstr(trace, "hwt="); p != nullptr && p < hit; p = strstr(p + 1, "hwt=")) {
        hwt = p;
    }
    if (hwt != nullptr) {
        f.hwType = (uint32_t)strtoul(hwt + 4, nullptr, 10);
        f.known = true;
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : SXLINK_LIBRARY_PATH;
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        fprintf(stderr, "demo: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    Exports ex;
    memset(&ex, 0, sizeof(ex));
    bool ok = RESOLVE(lib, ex, DllGetVersion) && RESOLVE(lib, ex, canifGetVersion) &&
              RESOLVE(lib, ex, canifProbeVersion) && RESOLVE(lib, ex, canifEnumHardwareEx) &&
              RESOLVE(lib, ex, canifEnumHardware) && RESOLVE(lib, ex, canifUnloadLibrary);
    if (!ok) {
        dlclose(lib);
        return 1;
    }
    /* Found in the system library the driver library runs on, when there is one. */
    DebugCopyFn debugCopy = reinterpret_cast<DebugCopyFn>(dlsym(lib, "sxplat_debug_copy"));

    SxlinkDllVersionInfo dllVersion;
    memset(&dllVersion, 0, sizeof(dllVersion));
    dllVersion.cbSize = sizeof(dllVersion);
    uint32_t words[5] = {0, 0, 0, 0, 0};
    ex.canifGetVersion(words);
    printf("library: %s\n", path);
    if (ex.DllGetVersion(&dllVersion) == 0) {
        printf("file version %" PRIu32 ".%" PRIu32 ".%" PRIu32 ", platform %" PRIu32 "\n",
               dllVersion.dwMajorVersion, dllVersion.dwMinorVersion, dllVersion.dwBuildNumber,
               dllVersion.dwPlatformID);
    }
    printf("interface %" PRIu32 ".%" PRIu32 ", version %" PRIu32 ".%" PRIu32 ".%" PRIu32 "\n", words[0], words[1],
           words[2], words[3], words[4]);

    uint32_t count = 0;
    int32_t r = ex.canifEnumHardwareEx(&count);
    if (r != canOK) {
        fprintf(stderr, "demo: canifEnumHardwareEx failed: %" PRId32 "\n", r);
        ex.canifUnloadLibrary();
        dlclose(lib);
        return 1;
    }

    char *trace = nullptr;
    if (debugCopy != nullptr) {
        size_t length = debugCopy(nullptr, 0);
        trace = static_cast<char *>(malloc(length + 1));
        if (trace != nullptr) {
            debugCopy(trace, length + 1);
        }
    }

    printf("%" PRIu32 " channel%s\n", count, count == 1 ? "" : "s");
    for (uint32_t i = 0; i < count; i++) {
        char name[64];
        uint32_t typeCode = 0;
        r = ex.canifEnumHardware((int32_t)i, 0, nullptr, name, sizeof(name) - 1, &typeCode, nullptr);
        if (r != canOK) {
            printf("  %2" PRIu32 ": canifEnumHardware failed: %" PRId32 "\n", i, r);
            continue;
        }
        name[sizeof(name) - 1] = '\0'; /* the library does not terminate a name that fills the buffer */
        printf("  %2" PRIu32 ": %-40s host type %" PRIu32, i, name, typeCode);
        ChannelFacts f = factsFromTrace(trace, name);
        if (f.known) {
            printf(", hardware type %" PRIu32 ", capabilities ", f.hwType);
            printCapabilities(f.caps);
        }
        printf("\n");
    }
    free(trace);

    ex.canifUnloadLibrary();
    dlclose(lib);
    return 0;
}
