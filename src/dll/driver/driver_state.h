/* Process-wide state of the channel driver: the handle table, the channel list, the two locks
 * and the start-up flag, with the small helpers every export uses on them. */
#ifndef DRIVER_STATE_H
#define DRIVER_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "win32.h"
#include "sxlinkw2.h"
#include "canio.h"

/* ---- Sizes -------------------------------------------------------------------------------- */
constexpr int32_t MAX_HANDLES = 64;
constexpr uint32_t MAX_CHANNELS = 64;
constexpr size_t CHANNEL_TEXT_SIZE = 64; /* ChannelEntry and HandleRecord names, terminator included */
constexpr uint32_t NOTIFY_EVENT_COUNT = 7;
constexpr uint32_t FW_CAPS_BLOCK_SIZE = 32;

/* ---- Library version ------------------------------------------------------------------------ */
constexpr uint32_t SXLINK_VERSION_MAJOR = 8;
constexpr uint32_t SXLINK_VERSION_MINOR = 51;
constexpr uint32_t SXLINK_VERSION_BUILD = 461;
/* The version canifProbeVersion compares a request against. */
constexpr int32_t SXLINK_PROBE_MAJOR = 5;
constexpr int32_t SXLINK_PROBE_MINOR = 51;

/* ---- ChannelCaps: API capability bits of a channel ------------------------------------------ */
constexpr uint32_t CHCAP_BIT0 = canCHANNEL_CAP_BIT0;
constexpr uint32_t CHCAP_VIRTUAL = canCHANNEL_CAP_VIRTUAL;
constexpr uint32_t CHCAP_CAN_FD = canCHANNEL_CAP_CAN_FD;
constexpr uint32_t CHCAP_CAN_FD_NONISO = canCHANNEL_CAP_CAN_FD_NONISO;
constexpr uint32_t CHCAP_TX_ONLY_FLAG = canCHANNEL_CAP_TX_ONLY_FLAG;
constexpr uint32_t CHCAP_LIN = canCHANNEL_CAP_LIN;
constexpr uint32_t CHCAP_IO_PINS = canCHANNEL_CAP_IO_PINS;

/* Hardware types that enumeration lists after real hardware (virtual channels and type 44). */
constexpr uint32_t HWTYPE_VIRTUAL = 1;
constexpr uint32_t HWTYPE_LATE = 44;

/* ---- modeFlags: per-handle behaviour bits ---------------------------------------------------- */
constexpr uint32_t MODE_EXT_DEFAULT = 0x2;      /* a frame without identifier-kind flag is extended */
constexpr uint32_t MODE_NO_TX_ACK = 0x4;        /* do not ask the driver for transmit acknowledgements */
constexpr uint32_t MODE_DELIVER_TX_ACK = 0x8;   /* hand transmit acknowledgements to the reader */
constexpr uint32_t MODE_DELIVER_TX_ECHO = 0x10; /* hand transmit-request echoes to the reader */
constexpr uint32_t MODE_RAW_EVENTS = 0x20;      /* canifReadEvent allowed; transmits not counted */
constexpr uint32_t MODE_LARGE_DLC = 0x40;       /* classic frames may carry a length code above 8 */
constexpr uint32_t MODE_KEEP_CLOCKS = 0x80;     /* keep the clocks at bus on */
constexpr uint32_t MODE_CAN_FD = 0x100;         /* opened for CAN FD */
constexpr uint32_t MODE_LOCAL_TX_ACK = 0x200;   /* mark transmit acknowledgements locally */

/* ---- Records ------------------------------------------------------------------------------- */

/* The receive ring's element and a device text; their layouts belong to the receive side. */
struct RxRecord;
struct TextChunk;

/* Bus statistics as the driver's records of tag 2 and tag 3 deliver them. */
struct BusStats1 {
    uint32_t word[3];
    uint16_t half;
};
static_assert(offsetof(BusStats1, half) == 12, "BusStats1 takes the 14 bytes of a tag-2 record");
struct BusStats2 {
    uint32_t word[3];
};
static_assert(sizeof(BusStats2) == 12, "BusStats2 takes the 12 bytes of a tag-3 record");

/* Notification callback, as the host registers it. */
typedef sxifNotifyCallback NotifyCallback;

/* The cache line size of the processors the library runs on. */
constexpr size_t CACHE_LINE_SIZE = 64;

/* One open channel handle; the API handle is the record's index in handleTable. A free record
 * is all zero except fileHandle, which holds INVALID_HANDLE_VALUE. A record starts a cache line
 * of its own: the frame path writes its counters, ring indices and clock state on every frame,
 * and handles used on different threads must not share a line. */
struct alignas(CACHE_LINE_SIZE) HandleRecord {
    uint32_t inUse;
    HANDLE fileHandle;
    uint32_t busOutputControl;
    uint32_t busParams[5];   /* bitrate, tseg1, tseg2, sjw, number of samples */
    uint32_t fdBusParams[4]; /* bitrate, tseg1, tseg2, sjw of the data phase */
    uint32_t chipState;      /* 1 bus off, 2 error passive, 4 error warning, 8 error active */
    uint32_t txErrors;
    uint32_t rxErrors;
    uint32_t overrunCount;
    uint8_t hwOverrun;
    uint8_t swOverrun;
    uint8_t errorFrameSeen[2];
    uint8_t rxFrameLost; /* a frame was lost whole before the next one, which carries canMSG_SW_OVERRUN */
    uint32_t stdCode;
    uint32_t stdMask;
    uint32_t extCode;
    uint32_t extMask;
    HANDLE mutex;
    uint8_t reportAccessErrors; /* non-zero: VErr 112 is canERR_ACCESS_DENIED, else success */
    uint32_t rasomRead;
    uint32_t rasomWrite;
    RxRecord *rasomBuffer;
    uint32_t rasomCapacity;
    TextChunk *textHead;
    uint32_t textCount;
    uint32_t textLost;
    TextChunk *textPending;
    uint32_t textReceived;
    uint32_t timerScale;   /* microseconds per API time unit */
    uint32_t driverTickUs; /* microseconds per driver timestamp tick */
    double rxWraps;
    uint32_t rxLastRaw;
    double clockWraps;
    uint32_t clockLastRaw;
    uint32_t txCounter;
    BusStats1 busStats1;
    BusStats2 busStats2;
    HANDLE rxEvent;
    HWND notifyWindow;
    uint32_t notifyFlags;
    NotifyCallback callback;
    uint32_t callbackFlags;
    uintptr_t callbackContext;
    HANDLE events[NOTIFY_EVENT_COUNT];
    uint32_t signalRunning;
    uint32_t threadId;
    HANDLE thread; /* 0 or INVALID_HANDLE_VALUE: no thread */
    uint32_t state; /* bit 0: on bus */
    uint32_t capabilities;
    uint32_t hwType;
    uint32_t hwChannel;
    char deviceName[CHANNEL_TEXT_SIZE];
    uint32_t modeFlags;
    uint32_t maxDataLength;
    uint32_t hostHandle;
    uint8_t fwCaps1[FW_CAPS_BLOCK_SIZE];
    uint8_t fwCaps2[FW_CAPS_BLOCK_SIZE];
    uint32_t analyzerAttached;
};

/* One enumerated channel; the host's channel number is the entry's index. */
struct ChannelEntry {
    uint32_t index;
    char name[CHANNEL_TEXT_SIZE]; /* "%s #%d (Channel %d)", always terminated */
    uint32_t capabilities;        /* ChannelCaps */
    uint32_t hwType;
    uint32_t hwChannel;
    char deviceName[CHANNEL_TEXT_SIZE]; /* channel device base name from driver discovery */
};

struct ChannelList {
    uint32_t count;
    ChannelEntry entry[MAX_CHANNELS];
};

/* ---- Process-wide state ----------------------------------------------------------------------- */
extern uint32_t driverInitialized;
extern int32_t debugLevel;
extern HandleRecord handleTable[MAX_HANDLES];
extern ChannelList channelList;
/* The locks, and the one order in which every path takes them: a path that holds one of them
 * takes only those below it.
 *   1. the start/stop lock (library_gate.h): start-up and shutdown, one at a time;
 *   2. domainListLock: the time domains;
 *   3. a handle's hold (handle_guard.h): its record for the length of a call. A call keeps one
 *      hold; several at once only under domainListLock (a time domain's members);
 *   4. channelLock: the channel list, which records are in use, the environment-variable table;
 *   5. the analyzer's lock (diag_os.h), then the locks inside the platform and the driver.
 * One exception: the hold of a record that is free or ending is taken under channelLock (an
 * open filling the record, a close freeing it), as no call keeps such a hold while it waits.
 * Waiting for other calls to end holds nothing but the hold waited for: a close waits for its
 * handle's hold holding no lock; a shutdown holds only the start/stop lock while it waits for
 * holds and for the calls without a handle (library_gate.h). Both locks exist from start-up to
 * shutdown, which deletes them only once no call is left that could take them. */
extern CRITICAL_SECTION channelLock;
extern CRITICAL_SECTION domainListLock;

/* Whether the library has been started; written by start-up and shutdown while calls of other
 * threads read it. */
static inline bool driverStarted(void)
{
    return __atomic_load_n(&driverInitialized, __ATOMIC_ACQUIRE) != 0;
}

/* ---- DLL entry points (dllmain.cpp) -------------------------------------------------------------- */
extern "C" SXLINK_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
extern "C" SXLINK_EXPORT int32_t SXAPI DllGetVersion(DLLVERSIONINFO *info);

/* ---- Start-up, shutdown, enumeration (driver_init.cpp, enumerate.cpp) --------------------------- */
/* Each takes the start/stop lock for its run; the *Locked forms are for callers that hold it. */
int32_t InitDriver(void);
void ExitDriver(void);
int32_t InitDriverLocked(void);
void ExitDriverLocked(void);
void enumerateChannels(ChannelList *list, int32_t pass);
void channelListInit(ChannelList *list);
void channelListReset(ChannelList *list);

/* ---- Helpers ---------------------------------------------------------------------------------- */
void translateChannelCaps(uint32_t driverCaps, uint32_t *apiCaps);
void formatChannelName(char *buffer, size_t size, const char *cardName, int32_t cardNumber, int32_t hwChannel);
/* The API error for a driver status; rec is read only for VErr 112 and may be NULL (then 112
 * counts as success). */
int32_t vErrToCanError(const HandleRecord *rec, VErr v);
/* The API result of a request's driver status: canOK for success, else vErrToCanError's. */
static inline int32_t vErrResult(const HandleRecord *rec, VErr v)
{
    return v == VERR_SUCCESS ? canOK : vErrToCanError(rec, v);
}
/* The API result of a request that answers 0, or nonzero when it failed and left the system
 * error. */
static inline int32_t lastErrorResult(const HandleRecord *rec, int32_t failed)
{
    return failed == 0 ? canOK : vErrToCanError(rec, canio_map_last_error());
}
void EnterChannelCritical(void);
void LeaveChannelCritical(void);
/* Readers of channelList beside a rebuild on another thread (channel_lock.cpp): they see the old
 * list or the new one, never one half rebuilt. channelEntryGet copies entry `channel`; false
 * when there is none. Only for a call counted in (libraryEnter): they take channelLock. The
 * *Stopped forms read the list a stopped library keeps, under the start/stop lock. */
uint32_t channelListCount(void);
bool channelEntryGet(int32_t channel, ChannelEntry *out);
bool channelEntryGetStopped(int32_t channel, ChannelEntry *out);

/* ---- Steps of the shutdown that belong to other modules ----------------------------------------
 * Each lives in a file of its own, so that the module it belongs to grows there. */
/* signal_stop.cpp: ends the handle's notification thread and closes its thread and events. */
void signalThreadStop(HandleRecord *rec);
/* device_text.cpp: frees the handle's list of device texts; the second frees the text still
 * being assembled, which the list does not hold. */
void scriptTextFreeAll(HandleRecord *rec);
void scriptTextFreePending(HandleRecord *rec);
/* analyzer_release.cpp: stops and detaches an analyzer attached through the handle (called for
 * every handle at close and shutdown). */
void handleAnalyzerRelease(HandleRecord *rec);
/* analyzer_release.cpp: shutdown, with every handle ending: the analyzer's waits end now and no
 * new one waits until the analyzer is released. */
void analyzerWaitsEnd(void);
/* envvar_table.cpp: the environment-variable table's start-up and shutdown. */
void envvarTableInit(void);
void envvarTableClear(void);
/* time_domain_list.cpp: the time-domain list's start-up and shutdown. */
void timeDomainListInit(void);
void timeDomainDeleteAll(void);

#endif
