/* A host program as a host bus library would be: load the driver library by path, find its
 * exports by name, start it, list its channels, then open the first two channels, set 500 kbit/s
 * with a 2 Mbit/s CAN FD data phase, go on bus, send a mix of classic and CAN FD frames from one
 * channel to the other, read them back and check every byte, while the second channel's bus
 * analyzer captures them: one decoded line per frame; close and unload.
 *
 *     demo [path-to-libsxlinkw2.so]          (default: libsxlinkw2.so, found as dlopen finds it)
 *     demo.exe [path-to-sxlinkw2.dll]        (default: sxlinkw2.dll)
 *
 * It needs nothing but the public header: c++ demo.cpp $(pkg-config --cflags sxlinkw2) -ldl */
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "sxlinkw2.h"

namespace {

/* Loading by name and waiting, on either system. */
#ifdef _WIN32
const char *const DEFAULT_LIBRARY = "sxlinkw2.dll";
void *libOpen(const char *path) { return reinterpret_cast<void *>(LoadLibraryA(path)); }
void *libSymbol(void *lib, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void libClose(void *lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
const char *libError()
{
    static char text[32];
    snprintf(text, sizeof(text), "error %lu", GetLastError());
    return text;
}
void sleepMs(unsigned ms) { Sleep(ms); }
#else
const char *const DEFAULT_LIBRARY = "libsxlinkw2.so";
void *libOpen(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void *libSymbol(void *lib, const char *name) { return dlsym(lib, name); }
void libClose(void *lib) { dlclose(lib); }
const char *libError() { return dlerror(); }
void sleepMs(unsigned ms)
{
    struct timespec t = {0, long(ms) * 1000000};
    nanosleep(&t, nullptr);
}
#endif

struct Exports {
    PFN_DllGetVersion DllGetVersion;
    PFN_canifGetVersion canifGetVersion;
    PFN_canifProbeVersion canifProbeVersion;
    PFN_canifEnumHardwareEx canifEnumHardwareEx;
    PFN_canifEnumHardware canifEnumHardware;
    PFN_canifUnloadLibrary canifUnloadLibrary;
    PFN_canifGetChannelData canifGetChannelData;
};

/* What sending and reading frames needs. */
struct FrameExports {
    PFN_canifOpenInternal canifOpenInternal;
    PFN_canifClose canifClose;
    PFN_canifSetBusParams canifSetBusParams;
    PFN_canifSetBusParamsFd canifSetBusParamsFd;
    PFN_canifGetBusParams canifGetBusParams;
    PFN_canifBusOn canifBusOn;
    PFN_canifBusOff canifBusOff;
    PFN_canifWrite canifWrite;
    PFN_canifWriteSync canifWriteSync;
    PFN_canifReadWait canifReadWait;
    PFN_canifReadStatus canifReadStatus;
    PFN_canifReadErrorCounters canifReadErrorCounters;
};

/* The bus analyzer. */
struct AnalyzerExports {
    PFN_diagifAttachAnalyzer diagifAttachAnalyzer;
    PFN_diagifDetachAnalyzer diagifDetachAnalyzer;
    PFN_diagifGetAnalyzerInfo diagifGetAnalyzerInfo;
    PFN_diagifSetProgram diagifSetProgram;
    PFN_diagifStart diagifStart;
    PFN_diagifStop diagifStop;
    PFN_diagifReadSample diagifReadSample;
    PFN_diagifReadSampleRaw diagifReadSampleRaw;
};

bool resolve(void *lib, const char *name, void **out)
{
    *out = libSymbol(lib, name);
    if (*out == nullptr) {
        fprintf(stderr, "demo: the library has no export %s\n", name);
        return false;
    }
    return true;
}

#define RESOLVE(lib, ex, name) resolve(lib, #name, reinterpret_cast<void **>(&(ex).name))

/* The channel capabilities that the header names. */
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
    const char *sep = "";
    for (const auto &n : kNames) {
        if (caps & n.bit) {
            printf("%s%s", sep, n.name);
            sep = ", ";
        }
    }
    if (*sep == '\0') {
        printf("classic CAN only");
    }
}

bool resolveFrames(void *lib, FrameExports *ex)
{
    memset(ex, 0, sizeof(*ex));
    return RESOLVE(lib, *ex, canifOpenInternal) && RESOLVE(lib, *ex, canifClose) &&
           RESOLVE(lib, *ex, canifSetBusParams) && RESOLVE(lib, *ex, canifSetBusParamsFd) &&
           RESOLVE(lib, *ex, canifGetBusParams) && RESOLVE(lib, *ex, canifBusOn) && RESOLVE(lib, *ex, canifBusOff) &&
           RESOLVE(lib, *ex, canifWrite) && RESOLVE(lib, *ex, canifWriteSync) &&
           RESOLVE(lib, *ex, canifReadWait) && RESOLVE(lib, *ex, canifReadStatus) &&
           RESOLVE(lib, *ex, canifReadErrorCounters);
}

bool resolveAnalyzer(void *lib, AnalyzerExports *ex)
{
    return RESOLVE(lib, *ex, diagifAttachAnalyzer) && RESOLVE(lib, *ex, diagifDetachAnalyzer) &&
           RESOLVE(lib, *ex, diagifGetAnalyzerInfo) && RESOLVE(lib, *ex, diagifSetProgram) &&
           RESOLVE(lib, *ex, diagifStart) && RESOLVE(lib, *ex, diagifStop) &&
           RESOLVE(lib, *ex, diagifReadSample) && RESOLVE(lib, *ex, diagifReadSampleRaw);
}

/* The analyzer's bit timing in cycles of its 80 MHz clock for the demo's bus: 160 cycles a
 * bit at 500 kbit/s, 40 in the 2 Mbit/s data phase. */
const char *const ANALYZER_PROGRAM = "{\"brp\": 2, \"tseg1\": 63, \"tseg2\": 16, \"sjw\": 16, "
                                     "\"brp_d\": 1, \"tseg1_d\": 29, \"tseg2_d\": 10, \"sjw_d\": 10}";

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The frame's bits that the analyzer sampled in one raw sample packet, from the start of frame to
 * the end of the intermission, stuff bits and the idle bus left out: its EVENT words (top bits 111) that mark a receive sample point (0x20) and no stuff
 * bit (0x1000), in a frame state other than bus idle (the last BSP word, top bits 10, state in
 * bits 5..0). *state carries the frame state from one packet of a frame to the next. */
uint32_t sampledBits(const uint8_t *packet, uint32_t length, uint32_t *state)
{
    if (length < 88) {
        return 0;
    }
    uint32_t h0 = le32(packet + 4), type = h0 >> 24;
    uint32_t typeWords = type == 2 || type == 3 ? 2 : type == 4 || type == 6 ? 3 : 0;
    uint32_t at = 88 + 4 * (typeWords + (((h0 >> 8) & 0x3F) + 1) / 2);
    uint32_t bits = 0;
    for (; type != 2 && at + 8 <= length; at += 2) {
        uint16_t w = (uint16_t)(packet[at] | (packet[at + 1] << 8));
        if ((w & 0xC000) == 0x8000) {
            *state = w & 0x3F;
        } else if ((w & 0xE000) == 0xE000 && (w & 0x20) && !(w & 0x1000) && *state != 0) {
            bits++;
        }
    }
    return bits;
}

/* Reads what the analyzer captured, one line per complete frame, until `expected` frames came or
 * none came for two seconds. Returns the number of frames. */
uint32_t printCapturedFrames(const AnalyzerExports &ax, int32_t handle, uint32_t expected)
{
    static DiagSample sample;
    static uint8_t raw[diagSAMPLE_RAW_MIN_SIZE];
    uint32_t frames = 0, bits = 0, idleMs = 0, state = 0;
    while (frames < expected) {
        sample.flags = 0;
        /* The packet decoded but left in place, then taken raw for its bit count. */
        int32_t r = ax.diagifReadSample(handle, &sample, 0);
        if (r == canERR_NO_MESSAGE && idleMs < 2000) {
            /* The analyzer's reader thread has not queued it yet. */
            sleepMs(10);
            idleMs += 10;
            continue;
        }
        if (r != canOK) {
            break;
        }
        idleMs = 0;
        uint32_t length = 0;
        if (ax.diagifReadSampleRaw(handle, raw, sizeof(raw), &length) != canOK || length == 0) {
            break;
        }
        bits += sampledBits(raw, length, &state);
        if (sample.flags == 0) {
            continue; /* the frame goes on in the next packet */
        }
        static const uint32_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
        uint32_t bytes = kLengths[sample.dlc & 15];
        const bool remote = (sample.flags & canMSG_REMOTE) != 0;
        printf("  analyzer: %s id 0x%08" PRIx32 " %-7s length %2" PRIu32 ", %3" PRIu32 " bits",
               (sample.flags & canMSG_ERROR_FRAME) ? "error" : (sample.flags & canMSG_EXT) ? "ext" : "std", sample.id,
               (sample.flags & canMSG_FD) ? ((sample.flags & canMSG_FD_FLAG) ? "FD BRS" : "FD")
               : remote                   ? "remote"
                                          : "classic",
               bytes, bits);
        if (remote) {
            printf(", a remote frame: no data\n");
        } else if (bytes == 0) {
            printf(", no data\n");
        } else {
            printf(":");
            for (uint32_t k = 0; k < bytes; k++) {
                printf(" %02x", sample.data[k]);
            }
            printf("\n");
        }
        frames++;
        bits = 0;
    }
    return frames;
}

/* One frame of the demo's mix, made from its number. */
struct DemoFrame {
    uint32_t id;
    uint32_t flags; /* canMSG_* */
    uint32_t dlc;
    uint8_t data[64];
};

constexpr uint32_t DEMO_FRAMES = 40;
/* The flags a received frame carries over from the sent one. */
constexpr uint32_t DEMO_KIND_FLAGS = canMSG_REMOTE | canMSG_STD | canMSG_EXT | canMSG_FD | canMSG_FD_FLAG;

DemoFrame demoFrame(uint32_t i)
{
    static const uint32_t kFdLengths[] = {12, 16, 20, 24, 32, 48, 64};
    DemoFrame f;
    memset(&f, 0, sizeof(f));
    switch (i % 5) {
    case 0: /* classic, standard identifier, every length */
        f.id = 0x100 + i;
        f.flags = canMSG_STD;
        f.dlc = i % 9;
        break;
    case 1: /* classic, extended identifier */
        f.id = 0x1ABC000 + i;
        f.flags = canMSG_EXT;
        f.dlc = 8;
        break;
    case 2: /* CAN FD at the nominal bitrate */
        f.id = 0x200 + i;
        f.flags = canMSG_STD | canMSG_FD;
        f.dlc = kFdLengths[i % 7];
        break;
    case 3: /* CAN FD with the data phase at 2 Mbit/s */
        f.id = 0x10000000 + i;
        f.flags = canMSG_EXT | canMSG_FD | canMSG_FD_FLAG;
        f.dlc = 64;
        break;
    default: /* remote frame: a length, no data */
        f.id = 0x300 + i;
        f.flags = canMSG_STD | canMSG_REMOTE;
        f.dlc = 4;
        break;
    }
    if (!(f.flags & canMSG_REMOTE)) {
        for (uint32_t k = 0; k < f.dlc && k < sizeof(f.data); k++) {
            f.data[k] = (uint8_t)(i * 31 + k * 7 + 1);
        }
    }
    return f;
}

const char *chipStateName(uint32_t status)
{
    if (status & canSTAT_BUS_OFF) {
        return "bus off";
    }
    if (status & canSTAT_ERROR_PASSIVE) {
        return "error passive";
    }
    if (status & canSTAT_ERROR_WARNING) {
        return "error warning";
    }
    if (status & canSTAT_ERROR_ACTIVE) {
        return "error active";
    }
    return "unknown";
}

/* Frames from the first channel of the list to the second. Returns true when every frame came
 * through intact and the analyzer captured each. */
bool sendFrames(void *lib, const char *const names[2])
{
    FrameExports ex;
    if (!resolveFrames(lib, &ex)) {
        return false;
    }
    int32_t h[2] = {-1, -1};
    bool ok = true;
    for (int c = 0; c < 2 && ok; c++) {
        h[c] = ex.canifOpenInternal(c, (uint32_t)(100 + c), 0, canOPEN_FD);
        if (h[c] < 0) {
            fprintf(stderr, "demo: canifOpenInternal(%d) failed: %" PRId32 "\n", c, h[c]);
            ok = false;
            break;
        }
        int32_t r = ex.canifSetBusParams(h[c], 500000, 13, 2, 1, 1, 0);
        if (r == canOK) {
            r = ex.canifSetBusParamsFd(h[c], 2000000, 15, 4, 4);
        }
        if (r == canOK) {
            r = ex.canifBusOn(h[c]);
        }
        if (r != canOK) {
            fprintf(stderr, "demo: setting up %s failed: %" PRId32 "\n", names[c], r);
            ok = false;
        }
    }
    AnalyzerExports ax;
    bool analyzer = ok && resolveAnalyzer(lib, &ax);
    if (analyzer) {
        uint32_t type = 0, version = 0;
        int32_t r = ax.diagifAttachAnalyzer(h[1], 0);
        if (r == canOK) {
            r = ax.diagifGetAnalyzerInfo(h[1], 0, &type, &version);
        }
        if (r == canOK) {
            r = ax.diagifSetProgram(h[1], diagPROGRAM_TYPE_NORMAL, ANALYZER_PROGRAM);
        }
        if (r == canOK) {
            r = ax.diagifStart(h[1]);
        }
        if (r != canOK) {
            fprintf(stderr, "demo: starting the analyzer of %s failed: %" PRId32 "\n", names[1], r);
            ok = analyzer = false;
        } else {
            printf("bus analyzer of %s: version %" PRIu32 ".%" PRIu32 ", capturing\n", names[1], version >> 16,
                   version & 0xFFFF);
        }
    }
    if (ok) {
        uint32_t bitrate = 0, tseg1 = 0, tseg2 = 0, sjw = 0, samples = 0;
        ex.canifGetBusParams(h[0], &bitrate, &tseg1, &tseg2, &sjw, &samples, nullptr);
        printf("frames from %s to %s: both on bus at %" PRIu32 " bit/s (tseg1 %" PRIu32 ", tseg2 %" PRIu32
               ", sjw %" PRIu32 "), CAN FD data phase at 2000000 bit/s\n",
               names[0], names[1], bitrate, tseg1, tseg2, sjw);
    }

    uint32_t classic = 0, fd = 0, bytes = 0, received = 0, mismatches = 0;
    uint32_t firstTime = 0, lastTime = 0;
    for (uint32_t i = 0; i < DEMO_FRAMES && ok; i++) {
        DemoFrame f = demoFrame(i);
        int32_t r = ex.canifWrite(h[0], f.id, f.data, f.dlc, f.flags);
        if (r != canOK) {
            fprintf(stderr, "demo: canifWrite of frame %" PRIu32 " failed: %" PRId32 "\n", i, r);
            ok = false;
            break;
        }
        if (f.flags & canMSG_FD) {
            fd++;
        } else {
            classic++;
        }
        bytes += (f.flags & canMSG_REMOTE) ? 0 : f.dlc;
    }
    if (ok) {
        int32_t r = ex.canifWriteSync(h[0], 1000);
        if (r != canOK) {
            fprintf(stderr, "demo: canifWriteSync failed: %" PRId32 " (no node acknowledged?)\n", r);
            ok = false;
        }
    }
    for (uint32_t i = 0; i < DEMO_FRAMES && ok; i++) {
        DemoFrame want = demoFrame(i);
        uint8_t msg[64];
        memset(msg, 0, sizeof(msg));
        uint32_t id = 0, dlc = 0, flags = 0, time = 0;
        int32_t r = ex.canifReadWait(h[1], &id, msg, &dlc, &flags, &time, 1000);
        if (r != canOK) {
            fprintf(stderr, "demo: frame %" PRIu32 " did not arrive: %" PRId32 "\n", i, r);
            ok = false;
            break;
        }
        received++;
        firstTime = received == 1 ? time : firstTime;
        lastTime = time;
        bool same = id == want.id && dlc == want.dlc && (flags & DEMO_KIND_FLAGS) == want.flags &&
                    ((want.flags & canMSG_REMOTE) || memcmp(msg, want.data, want.dlc) == 0);
        if (!same) {
            mismatches++;
            fprintf(stderr,
                    "demo: frame %" PRIu32 " differs: id 0x%" PRIx32 " dlc %" PRIu32 " flags 0x%" PRIx32
                    ", sent id 0x%" PRIx32 " dlc %" PRIu32 " flags 0x%" PRIx32 "\n",
                    i, id, dlc, flags, want.id, want.dlc, want.flags);
        }
    }
    if (received > 0) {
        printf("sent %" PRIu32 " frames (%" PRIu32 " classic, %" PRIu32 " CAN FD, %" PRIu32
               " data bytes), received %" PRIu32 " in order, %s, over %" PRIu32 " ms\n",
               classic + fd, classic, fd, bytes, received,
               mismatches == 0 ? "every byte as sent" : "SOME DIFFERENT", lastTime - firstTime);
    }
    uint32_t captured = 0;
    if (analyzer) {
        captured = printCapturedFrames(ax, h[1], received);
        ax.diagifStop(h[1]);
        printf("bus analyzer: %" PRIu32 " frames captured and decoded\n", captured);
        ax.diagifDetachAnalyzer(h[1]);
    }
    for (int c = 0; c < 2 && h[c] >= 0; c++) {
        uint32_t status = 0, txErr = 0, rxErr = 0, overruns = 0;
        if (ok && ex.canifReadStatus(h[c], &status) == canOK &&
            ex.canifReadErrorCounters(h[c], &txErr, &rxErr, &overruns) == canOK) {
            printf("  %s: %s, transmit errors %" PRIu32 ", receive errors %" PRIu32 ", overruns %" PRIu32 "\n",
                   names[c], chipStateName(status), txErr, rxErr, overruns);
        }
        ex.canifBusOff(h[c]);
        ex.canifClose(h[c]);
    }
    return ok && mismatches == 0 && received == DEMO_FRAMES && captured == DEMO_FRAMES;
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
    void *lib = libOpen(path);
    if (lib == nullptr) {
        fprintf(stderr, "demo: cannot load %s: %s\n", path, libError());
        return 1;
    }
    Exports ex;
    memset(&ex, 0, sizeof(ex));
    bool ok = RESOLVE(lib, ex, DllGetVersion) && RESOLVE(lib, ex, canifGetVersion) &&
              RESOLVE(lib, ex, canifProbeVersion) && RESOLVE(lib, ex, canifEnumHardwareEx) &&
              RESOLVE(lib, ex, canifEnumHardware) && RESOLVE(lib, ex, canifUnloadLibrary) &&
              RESOLVE(lib, ex, canifGetChannelData);
    if (!ok) {
        libClose(lib);
        return 1;
    }
    SxlinkDllVersionInfo dllVersion;
    memset(&dllVersion, 0, sizeof(dllVersion));
    dllVersion.cbSize = sizeof(dllVersion);
    uint32_t words[5] = {0, 0, 0, 0, 0};
    ex.canifGetVersion(words);
    printf("library: %s\n", path);
    printf("version %" PRIu32 ".%" PRIu32 ".%" PRIu32 ", interface %" PRIu32 ".%" PRIu32, words[2], words[3], words[4],
           words[0], words[1]);
    if (ex.DllGetVersion(&dllVersion) == 0) {
        printf(" (file version %" PRIu32 ".%" PRIu32 ".%" PRIu32 ")", dllVersion.dwMajorVersion,
               dllVersion.dwMinorVersion, dllVersion.dwBuildNumber);
    }
    printf("\n");

    uint32_t count = 0;
    int32_t r = ex.canifEnumHardwareEx(&count);
    if (r != canOK) {
        fprintf(stderr, "demo: canifEnumHardwareEx failed: %" PRId32 "\n", r);
        ex.canifUnloadLibrary();
        libClose(lib);
        return 1;
    }

    printf("%" PRIu32 " channel%s\n", count, count == 1 ? "" : "s");
    char frameNames[2][64] = {"channel 0", "channel 1"};
    for (uint32_t i = 0; i < count; i++) {
        char name[64];
        r = ex.canifEnumHardware((int32_t)i, 0, nullptr, name, sizeof(name) - 1, nullptr, nullptr);
        if (r != canOK) {
            printf("  %2" PRIu32 ": canifEnumHardware failed: %" PRId32 "\n", i, r);
            continue;
        }
        name[sizeof(name) - 1] = '\0'; /* the library does not terminate a name that fills the buffer */
        if (i < 2) {
            memcpy(frameNames[i], name, sizeof(name));
        }
        printf("  %2" PRIu32 ": %s", i, name);
        uint32_t caps = 0;
        if (ex.canifGetChannelData((int32_t)i, canCHANNELDATA_CHANNEL_CAP, &caps, sizeof(caps)) == canOK) {
            printf(": ");
            printCapabilities(caps);
        }
        printf("\n");
    }

    bool sent = false;
    if (count >= 2) {
        const char *const names[2] = {frameNames[0], frameNames[1]};
        sent = sendFrames(lib, names);
    } else {
        fprintf(stderr, "demo: sending frames from one channel to another needs two channels\n");
    }

    ex.canifUnloadLibrary();
    libClose(lib);
    return sent ? 0 : 1;
}
