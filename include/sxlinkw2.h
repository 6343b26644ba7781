/* sxlinkw2: the hardware driver library of the card family, as a host bus library sees it.
 *
 * The library is loaded at run time and its functions are found by name, so next to each
 * prototype there is the type of a pointer to it (PFN_<name>) for dlsym / GetProcAddress.
 * Every function returns a signed 32-bit status: 0 or a positive result for success, one of
 * the canERR_* codes below for failure. The exports are grouped by family: canif (channels),
 * sxif (device services), diagif (bus analyzer); each family keeps its own sections.
 *
 * Threads: a handle is used from one thread at a time. Different handles may be used from
 * different threads at once. A host that shares one handle between threads gets its calls one
 * after the other in some order (which frame each reader gets is then a matter of chance), and a
 * close of the handle or canifUnloadLibrary on another thread ends a call still waiting in the
 * handle (canifReadWait, canifReadSync, canifReadSyncSpecific, canifWaitForEvent, canifWriteSync)
 * at once with canERR_INVALID_HANDLE or canERR_NOT_INITIALISED. A close waits for the calls of
 * other threads on its handle to return, an unload for every call inside the library; calls that
 * come later answer canERR_INVALID_HANDLE and canERR_NOT_INITIALISED. Notification callbacks run
 * on the handle's own notification thread, which a close of that handle and an unload wait for:
 * from a callback, canifUnloadLibrary and canifClose of a handle whose own callback is running
 * (the callback's own handle included) answer canERR_PARAM and do nothing; other calls it may
 * make. */
#ifndef SXLINKW2_H
#define SXLINKW2_H

#include <stddef.h>
#include <stdint.h>

/* ---- Calling convention and visibility --------------------------------------------------- */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define SXAPI __stdcall
#else
#define SXAPI
#endif

/* On ELF the library is built with hidden visibility; the exports get theirs back here, and
 * the version script made from exports/sxlinkw2.exports decides what is finally visible.
 * Windows exports through its .def file made from the same list. */
#if !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define SXLINK_EXPORT __attribute__((visibility("default")))
#else
#define SXLINK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error codes ------------------------------------------------------------------------- */
#define canOK 0
#define canERR_PARAM (-1)
#define canERR_NO_MESSAGE (-2)
#define canERR_UNSUITABLE (-3)
#define canERR_NO_MEMORY (-4)
#define canERR_CHANNEL_IN_USE (-5)
#define canERR_TIMED_OUT (-7)
#define canERR_NOT_INITIALISED (-8)
#define canERR_NO_FREE_HANDLE (-9)
#define canERR_INVALID_HANDLE (-10)
#define canERR_UNSUPPORTED_OUTPUT (-12)
#define canERR_TX_QUEUE_FULL (-13)
#define canERR_HARDWARE (-15)
#define canERR_NOT_SUPPORTED (-17)
#define canERR_UNSUPPORTED_FEATURE (-19)
#define canERR_VERR_201 (-23)
#define canERR_DEVICE_QUERY_FAILED (-26)
#define canERR_REGISTRY_VALUE (-28)
#define canERR_NOT_AVAILABLE (-29)
#define canERR_INTERNAL_ERROR (-30)
#define canERR_ACCESS_DENIED (-31)
#define canERR_NOT_IMPLEMENTED (-32)
#define canERR_VERR_204 (-33)
#define canERR_HOST_FILE (-34)
#define canERR_VERR_206 (-35)
#define canERR_VERR_207 (-36)
#define canERR_CONFIG (-37)
#define canERR_VERR_209 (-38)
#define canERR_VERR_210 (-39)
#define canERR_VERR_211 (-40)
#define canERR_BUFFER_TOO_SMALL (-43)
#define canERR_VERR_212 (-44)
#define canERR_VERR_213 (-45)
#define canERR_VERR_214 (-46)
#define canERR_VERR_215 (-47)
#define canERR_VERR_216 (-48)

/* ---- Channel capabilities ---------------------------------------------------------------
 * The capability word of a channel as the library reports it. Only the bits the library
 * itself acts on are named; the others are passed on from the card as they are. */
#define canCHANNEL_CAP_BIT0 0x00000001u      /* asked for by canOPEN_REQUIRE_CAP_BIT0 */
#define canCHANNEL_CAP_VIRTUAL 0x00010000u   /* needs canOPEN_ALLOW_VIRTUAL to open */
#define canCHANNEL_CAP_CAN_FD 0x00080000u
#define canCHANNEL_CAP_CAN_FD_NONISO 0x00100000u
#define canCHANNEL_CAP_TX_ONLY_FLAG 0x00400000u /* frames may carry the transmit-only flag */
#define canCHANNEL_CAP_LIN 0x04000000u
#define canCHANNEL_CAP_IO_PINS 0x08000000u

/* ---- Open flags (canifOpenInternal) --------------------------------------------------------
 * Any bit outside canOPEN_VALID_FLAGS makes the open fail with canERR_PARAM. */
#define canOPEN_EXCLUSIVE 0x0008u            /* no other opener at the same time */
#define canOPEN_REQUIRE_CAP_BIT0 0x0010u     /* the channel must have canCHANNEL_CAP_BIT0 */
#define canOPEN_ALLOW_VIRTUAL 0x0020u        /* a channel with canCHANNEL_CAP_VIRTUAL may be opened */
#define canOPEN_OVERRIDE_EXCLUSIVITY 0x0040u /* open although an exclusive opener holds the channel */
#define canOPEN_INIT_ACCESS_ONLY 0x0080u     /* fail rather than open without init access */
#define canOPEN_WITHOUT_INIT_ACCESS 0x0100u  /* never ask for init access; keep the driver's open mode */
#define canOPEN_LARGE_DLC 0x0200u            /* classic frames may carry a length code above 8 */
#define canOPEN_FD 0x0400u                   /* CAN FD */
#define canOPEN_FD_NON_ISO 0x0800u           /* CAN FD, non-ISO */
#define canOPEN_LIN 0x1000u                  /* LIN */
#define canOPEN_VALID_FLAGS 0x1FF8u

/* ---- Message flags -------------------------------------------------------------------------
 * The flags word of a frame, as canifWrite takes it and the reading functions give it. */
#define canMSG_REMOTE 0x00000001u       /* remote frame */
#define canMSG_STD 0x00000002u          /* standard (11-bit) identifier */
#define canMSG_EXT 0x00000004u          /* extended (29-bit) identifier */
#define canMSG_DRV_BIT08 0x00000008u    /* the driver's frame flag 0x08, passed through */
#define canMSG_DRV_BIT04 0x00000010u    /* the driver's frame flag 0x04, passed through */
#define canMSG_ERROR_FRAME 0x00000020u
#define canMSG_TX_ACK 0x00000040u       /* received: a frame of this handle was sent */
#define canMSG_TX_ECHO 0x00000080u      /* received: echo of a transmit request */
#define canMSG_TX_DELAY 0x00000100u     /* transmit only: a delay command, the length carries the delay */
#define canMSG_HW_OVERRUN 0x00000200u   /* frames were lost in the driver or the card */
#define canMSG_SW_OVERRUN 0x00000400u   /* frames were lost in the driver or the library's queue */
#define canMSG_FD 0x00010000u           /* CAN FD frame */
#define canMSG_FD_FLAG 0x00020000u      /* CAN FD frames only: the driver's second flag 0x01 */
#define canMSG_RX_FLAG_02 0x00040000u   /* received only: the driver's second flag 0x02 */
#define canMSG_TX_ONLY 0x01000000u      /* transmit only; needs canCHANNEL_CAP_TX_ONLY_FLAG */
#define canMSG_RX_FLAG_08 0x02000000u   /* received only: the driver's second flag 0x08 */
#define canMSG_RX_FLAG_10 0x04000000u   /* received only: the driver's second flags 0x10 and 0x08 */
#define canMSG_LOCAL_TX_ACK 0x10000000u /* received: acknowledgement marked locally by the driver */

/* ---- Notifications -------------------------------------------------------------------------
 * Event bits for canifSetNotify and sxifSetNotifyCallback. The window gets message
 * canNOTIFY_MESSAGE with wParam = the host handle given at open and lParam = the event's
 * canNOTIFY_PARAM_* value; the callback gets the event's bit. */
#define canNOTIFY_RX 0x01u       /* a frame was received */
#define canNOTIFY_TX 0x02u       /* a transmission is done */
#define canNOTIFY_ERROR 0x04u
#define canNOTIFY_STATUS 0x08u
#define canNOTIFY_ENVVAR 0x10u   /* an environment variable changed */
#define canNOTIFY_BUSONOFF 0x20u /* the channel went on or off bus */
#define canNOTIFY_REMOVED 0x40u  /* the device was removed */
#define canNOTIFY_ALL 0x7Fu
#define canNOTIFY_MESSAGE 0x43E2u
#define canNOTIFY_PARAM_RX 32000
#define canNOTIFY_PARAM_TX 32001
#define canNOTIFY_PARAM_ERROR 32002
#define canNOTIFY_PARAM_STATUS 32003
#define canNOTIFY_PARAM_ENVVAR 32004
#define canNOTIFY_PARAM_BUSONOFF 32005
#define canNOTIFY_PARAM_REMOVED 32006

/* ---- Records ----------------------------------------------------------------------------- */

/* The platform's DLL version record, filled by DllGetVersion (five 32-bit words). */
typedef struct SxlinkDllVersionInfo {
    uint32_t cbSize; /* neither read nor written by the library */
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformID; /* 1: Windows NT */
} SxlinkDllVersionInfo;

/* Notification callback: runs on the handle's notification thread with the host's handle
 * value given at open, the context given with the callback, and the event's bit. */
typedef void(SXAPI *sxifNotifyCallback)(uint32_t hostHandle, uintptr_t context, uint32_t event);

/* ---- DLL entry points --------------------------------------------------------------------
 * DllMain is the loader's; DllGetVersion takes the platform's DLLVERSIONINFO, whose layout
 * SxlinkDllVersionInfo repeats. Both are declared by the platform, not here. */
typedef int32_t(SXAPI *PFN_DllGetVersion)(SxlinkDllVersionInfo *info);

/* ---- canif: versions, debug level, start-up and channel enumeration ----------------------- */

/* Writes five words: 2, 2, then the library version 8, 51, 461. */
SXLINK_EXPORT void SXAPI canifGetVersion(uint32_t *words);
typedef void(SXAPI *PFN_canifGetVersion)(uint32_t *words);

/* 1 when this library and the driver of the open channel meet version major.minor; else 0.
 * flags bit 0: the versions must be equal; bit 1: a driver reporting major 0 is checked too. */
SXLINK_EXPORT int32_t SXAPI canifProbeVersion(int32_t handle, int32_t major, int32_t minor, uint32_t reserved,
                                              uint32_t flags);
typedef int32_t(SXAPI *PFN_canifProbeVersion)(int32_t handle, int32_t major, int32_t minor, uint32_t reserved,
                                              uint32_t flags);

/* Stored only: the library's debug output is always on. */
SXLINK_EXPORT void SXAPI canifSetDebug(int32_t level);
typedef void(SXAPI *PFN_canifSetDebug)(int32_t level);

/* Writes nothing and returns 0. */
SXLINK_EXPORT int32_t SXAPI canifGetErrorText(int32_t error, char *text, uint32_t size);
typedef int32_t(SXAPI *PFN_canifGetErrorText)(int32_t error, char *text, uint32_t size);

/* Shuts the library down (every handle is released); the next enumeration starts it again. */
SXLINK_EXPORT int32_t SXAPI canifUnloadLibrary(void);
typedef int32_t(SXAPI *PFN_canifUnloadLibrary)(void);

/* Channel index: starts the library if needed; -1 for an index outside the channel list.
 * name receives at most nameLength characters and is not terminated when they are all used.
 * Each output may be NULL. */
SXLINK_EXPORT int32_t SXAPI canifEnumHardware(int32_t index, uint32_t reserved, uint32_t *indexA, char *name,
                                              uint32_t nameLength, uint32_t *typeCode, uint32_t *indexB);
typedef int32_t(SXAPI *PFN_canifEnumHardware)(int32_t index, uint32_t reserved, uint32_t *indexA, char *name,
                                              uint32_t nameLength, uint32_t *typeCode, uint32_t *indexB);

/* Starts the library if needed, finds the installed drivers again and rebuilds the channel
 * list; writes the number of channels. NULL count: -1 (after the library was started). */
SXLINK_EXPORT int32_t SXAPI canifEnumHardwareEx(uint32_t *count);
typedef int32_t(SXAPI *PFN_canifEnumHardwareEx)(uint32_t *count);

/* ---- canif: channel and handle information ---------------------------------------------------
 * Numbered items, by channel number (canifGetChannelData, no open needed) or by open handle
 * (canifGetHandleData). Each answer is written at the start of the buffer, little-endian; "two
 * u32 {a, b}" is a first. The first number in each comment is the smallest size taken (below it:
 * canERR_PARAM). A value the card gives is passed on as the driver reports it. */
#define canCHANNELDATA_CHANNEL_CAP 1u            /* 4: u32 canCHANNEL_CAP_* of the channel */
#define canCHANNELDATA_CONST_ONE 2u              /* 4: u32 1 */
#define canCHANNELDATA_CHANNEL_FLAGS 3u          /* 4: u32 flags from the channel's status bits */
#define canCHANNELDATA_CARD_TYPE 4u              /* 4: u32 hardware type */
#define canCHANNELDATA_CARD_NUMBER 5u            /* 4: u32 card number */
#define canCHANNELDATA_CHANNEL_ON_CARD 6u        /* 4: u32 channel number on the card */
#define canCHANNELDATA_CARD_SERIAL 7u            /* 4: two u32 {serial number, 0}, min(size, 8) bytes */
#define canCHANNELDATA_CHANNEL_INFO_64 8u        /* 4: two u32 of the channel, min(size, 8) bytes */
#define canCHANNELDATA_CARD_VERSION 9u           /* 4: two u32 {build, major << 16 | minor}, min(size, 8) */
#define canCHANNELDATA_CARD_REVISION 10u         /* 4: two u32 {major << 16 | minor, 0}, min(size, 8) */
#define canCHANNELDATA_CARD_IDENTITY 11u         /* 8: the card's 8 identity bytes */
#define canCHANNELDATA_TRANSCEIVER_INFO_64 12u   /* 8: 8 bytes of transceiver information */
#define canCHANNELDATA_CHANNEL_NAME 13u          /* 1: "%s #%d (Channel %d)", cut to size - 1, terminated */
#define canCHANNELDATA_DLL_FILE_VERSION 14u      /* 8: four u16 {0, build, minor, major}: 8.51.461 */
#define canCHANNELDATA_DLL_PRODUCT_VERSION 15u   /* 8: four u16 {0, 0, minor, major}: 5.51 */
#define canCHANNELDATA_CONST_TWO 16u             /* 4: u32 2 */
#define canCHANNELDATA_TRANSCEIVER_INFO_32 17u   /* 4: 4 bytes of transceiver information */
#define canCHANNELDATA_CARD_INFO2_WORD2 18u      /* 4: u32 of the card */
#define canCHANNELDATA_CARD_INFO2_WORD3 19u      /* 4: u32 of the card */
#define canCHANNELDATA_CHANNEL_STATUS_BIT0 20u   /* 1: one byte, 1 or 0 */
#define canCHANNELDATA_CARD_VERSION_2 21u        /* 8: four u16 {0, build, minor, major} */
#define canCHANNELDATA_DRIVER_VERSION 22u        /* 8: four u16 {0, build, minor, major} of the driver */
#define canCHANNELDATA_MANUFACTURER_WIDE 23u     /* 2: UTF-16 text, terminated */
#define canCHANNELDATA_MANUFACTURER_ANSI 24u     /* 2: the same in the ANSI code page, terminated */
#define canCHANNELDATA_DEVICE_DESCR_WIDE 25u     /* 2: UTF-16 text, terminated */
#define canCHANNELDATA_DEVICE_DESCR_ANSI 26u     /* 2: the same in the ANSI code page, terminated */
#define canCHANNELDATA_DEVICE_BASE_NAME 27u      /* 1: the channel's device base name; canERR_BUFFER_TOO_SMALL
                                                    when it does not fit (the buffer holds its start) */
#define canCHANNELDATA_CHANNEL_QUALITY 28u       /* 4: u32 */
#define canCHANNELDATA_ROUNDTRIP_TIME 29u        /* 4: u32 */
#define canCHANNELDATA_BUS_TYPE 30u              /* 4: u32 */
#define canCHANNELDATA_DEVICE_NAME 31u           /* 32: the device's 32 name bytes as they are (not
                                                    terminated when all 32 are used) */
#define canCHANNELDATA_LAST_SEEN 32u             /* 4: u32 */
#define canCHANNELDATA_DEVICE_QUERY_VALUE 33u    /* 4: u32 */
#define canCHANNELDATA_DEVICE_QUERY_STRING_1 34u /* 4: text, terminated (sizes 2 and 3 are refused) */
#define canCHANNELDATA_DEVICE_QUERY_STRING_2 35u /* 4: text, terminated */
#define canCHANNELDATA_DEVICE_QUERY_STRING_3 36u /* 4: text, terminated */
#define canCHANNELDATA_MAX_BITRATE 37u           /* 4: u32 */
#define canCHANNELDATA_CHANNEL_CAP_EX 38u        /* 4: u32 canCHANNEL_CAP_* of the second capability word */
#define canCHANNELDATA_CUST_CHANNEL_NAME 39u     /* 1: the customer's channel name, terminated */
#define canCHANNELDATA_MISC_INFO_1A 40u          /* 4: u32 */
#define canCHANNELDATA_MISC_INFO_1B 41u          /* 4: u32 */
#define canCHANNELDATA_MISC_INFO_2 42u           /* 4: u32 */
#define canCHANNELDATA_MISC_INFO_3 43u           /* 24: 24 bytes */
#define canCHANNELDATA_MISC_INFO_4 44u           /* 8: 8 bytes */
#define canCHANNELDATA_UNIMPLEMENTED_45 45u      /* always canERR_NOT_IMPLEMENTED */
#define canCHANNELDATA_CLOCK_INFO 46u            /* 20: five u32 of the channel's clock */
#define canCHANNELDATA_CHANNEL_BIT_PAIRS 47u     /* 16: two u32 pairs {bits & 3, 0} of two channel words */

/* channel: index of the channel list. The buffer is zeroed first (all size bytes). canERR_PARAM
 * for a NULL buffer, size 0, a channel outside the list, an unknown item or a size too small;
 * canERR_DEVICE_QUERY_FAILED when the channel's device cannot be opened or does not answer. */
SXLINK_EXPORT int32_t SXAPI canifGetChannelData(int32_t channel, uint32_t item, void *buffer, uint32_t size);
typedef int32_t(SXAPI *PFN_canifGetChannelData)(int32_t channel, uint32_t item, void *buffer, uint32_t size);

/* The same items on an open handle; the buffer is not zeroed first. */
SXLINK_EXPORT int32_t SXAPI canifGetHandleData(int32_t handle, uint32_t item, void *buffer, uint32_t size);
typedef int32_t(SXAPI *PFN_canifGetHandleData)(int32_t handle, uint32_t item, void *buffer, uint32_t size);

/* ---- canif: open and close ----------------------------------------------------------------- */

/* Opens a channel of the channel list (negative: the first channel that can be claimed) with
 * canOPEN_* flags; hostHandle comes back in notifications. Returns the handle (0..63), or
 * canERR_PARAM, _UNSUITABLE, _NO_MEMORY, _CHANNEL_IN_USE, _NO_FREE_HANDLE, _ACCESS_DENIED or the
 * error of the device open. */
SXLINK_EXPORT int32_t SXAPI canifOpenInternal(int32_t channel, uint32_t hostHandle, uint32_t reserved,
                                              uint32_t flags);
typedef int32_t(SXAPI *PFN_canifOpenInternal)(int32_t channel, uint32_t hostHandle, uint32_t reserved,
                                              uint32_t flags);

/* Releases the handle; an on-bus handle first waits up to a second for pending transmissions. */
SXLINK_EXPORT int32_t SXAPI canifClose(int32_t handle);
typedef int32_t(SXAPI *PFN_canifClose)(int32_t handle);

/* Not available: always canERR_NOT_IMPLEMENTED. */
SXLINK_EXPORT int32_t SXAPI canifOpenMultipleInternal(uint32_t first, uint32_t second);
typedef int32_t(SXAPI *PFN_canifOpenMultipleInternal)(uint32_t first, uint32_t second);

/* ---- canif, sxif: notifications --------------------------------------------------------------
 * Notifications come from a thread of the handle. A callback cannot close its own handle, nor
 * one whose callback is running, nor unload the library (canERR_PARAM, see the top of this
 * header). */

/* window: NULL or a window of the host; flags: canNOTIFY_* bits posted to it. */
SXLINK_EXPORT int32_t SXAPI canifSetNotify(int32_t handle, void *window, uint32_t flags);
typedef int32_t(SXAPI *PFN_canifSetNotify)(int32_t handle, void *window, uint32_t flags);

/* callback: NULL clears callback, context and flags; flags: canNOTIFY_* bits (others: canERR_PARAM). */
SXLINK_EXPORT int32_t SXAPI sxifSetNotifyCallback(int32_t handle, sxifNotifyCallback callback, uintptr_t context,
                                                  uint32_t flags);
typedef int32_t(SXAPI *PFN_sxifSetNotifyCallback)(int32_t handle, sxifNotifyCallback callback, uintptr_t context,
                                                  uint32_t flags);

/* Not available: always canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI canifSetNotifyEx(int32_t handle, void *target, uint32_t flags);
typedef int32_t(SXAPI *PFN_canifSetNotifyEx)(int32_t handle, void *target, uint32_t flags);

/* ---- canif: bus on and off, bus parameters, driver mode, output control, acceptance -------------
 * Bit timing, the output control and the data phase are taken by the driver only off bus: their
 * setters take an on-bus handle off bus, change the setting and put it on bus again. Every value
 * reaches the driver as it is given; the driver refuses timing its controller cannot run. */

/* Output control types: 0 and 1 select the driver's second output mode, canBUS_OUTPUT_NORMAL its
 * first (the type an open leaves); 8 is refused with canERR_UNSUPPORTED_OUTPUT, any other with
 * canERR_PARAM. */
#define canBUS_OUTPUT_NORMAL 4u

/* Kinds of canifAccept. Standard values keep their low 16 bits, extended ones get bit 31. */
#define canACCEPT_STD_CODE 3u
#define canACCEPT_STD_MASK 4u
#define canACCEPT_EXT_CODE 5u
#define canACCEPT_EXT_MASK 6u

/* Goes on bus: the receive queue, error counters and bus statistics start afresh, and so does the
 * device clock unless the handle keeps it. On a handle that is on bus: 0. */
SXLINK_EXPORT int32_t SXAPI canifBusOn(int32_t handle);
typedef int32_t(SXAPI *PFN_canifBusOn)(int32_t handle);

/* Goes off bus and discards what was received; on a handle that is off bus: 0. */
SXLINK_EXPORT int32_t SXAPI canifBusOff(int32_t handle);
typedef int32_t(SXAPI *PFN_canifBusOff)(int32_t handle);

/* Nominal bit timing: bitrate in bit/s, segments in time quanta, samples 1 or 3; reserved is not used. */
SXLINK_EXPORT int32_t SXAPI canifSetBusParams(int32_t handle, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2,
                                              uint32_t sjw, uint32_t samples, uint32_t reserved);
typedef int32_t(SXAPI *PFN_canifSetBusParams)(int32_t handle, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2,
                                              uint32_t sjw, uint32_t samples, uint32_t reserved);

/* The nominal bit timing the driver holds; each output may be NULL; sixth is always 1.
 * canERR_INTERNAL_ERROR when the driver cannot be asked. */
SXLINK_EXPORT int32_t SXAPI canifGetBusParams(int32_t handle, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2,
                                              uint32_t *sjw, uint32_t *samples, uint32_t *sixth);
typedef int32_t(SXAPI *PFN_canifGetBusParams)(int32_t handle, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2,
                                              uint32_t *sjw, uint32_t *samples, uint32_t *sixth);

/* CAN FD data phase; canERR_INVALID_HANDLE on a handle not opened for CAN FD (left off bus). */
SXLINK_EXPORT int32_t SXAPI canifSetBusParamsFd(int32_t handle, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2,
                                                uint32_t sjw);
typedef int32_t(SXAPI *PFN_canifSetBusParamsFd)(int32_t handle, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2,
                                                uint32_t sjw);
SXLINK_EXPORT int32_t SXAPI canifGetBusParamsFd(int32_t handle, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2,
                                                uint32_t *sjw);
typedef int32_t(SXAPI *PFN_canifGetBusParamsFd)(int32_t handle, uint32_t *bitrate, uint32_t *tseg1,
                                                uint32_t *tseg2, uint32_t *sjw);

/* Both phases in time quanta, six values each as the host library orders them; dataValid 0 for a
 * classic handle, non-zero (with the data-phase values) for a CAN FD handle, else
 * canERR_INVALID_HANDLE. canERR_UNSUPPORTED_FEATURE when the driver refuses the timing. */
SXLINK_EXPORT int32_t SXAPI canifSetBusParamsTq(int32_t handle, uint32_t nominal1, uint32_t nominal2,
                                                uint32_t nominal3, uint32_t nominal4, uint32_t nominal5,
                                                uint32_t nominal6, uint32_t data1, uint32_t data2, uint32_t data3,
                                                uint32_t data4, uint32_t data5, uint32_t data6, uint32_t dataValid);
typedef int32_t(SXAPI *PFN_canifSetBusParamsTq)(int32_t handle, uint32_t nominal1, uint32_t nominal2,
                                                uint32_t nominal3, uint32_t nominal4, uint32_t nominal5,
                                                uint32_t nominal6, uint32_t data1, uint32_t data2, uint32_t data3,
                                                uint32_t data4, uint32_t data5, uint32_t data6, uint32_t dataValid);

/* Reads both phases back into nominal[6] (not NULL, else canERR_PARAM) and, on a CAN FD handle,
 * data[6] (NULL on a classic handle, else canERR_INVALID_HANDLE). */
SXLINK_EXPORT int32_t SXAPI canifGetBusParamsTq(int32_t handle, uint32_t *nominal, uint32_t *data);
typedef int32_t(SXAPI *PFN_canifGetBusParamsTq)(int32_t handle, uint32_t *nominal, uint32_t *data);

/* Nominal bit timing from the two bit-timing register bytes of an 82C200-style controller on its
 * 8 MHz reference: btr0 = (sjw - 1) << 6 | (prescaler - 1), btr1 = samples-3 bit 7 |
 * (tseg2 - 1) << 4 | (tseg1 - 1). */
SXLINK_EXPORT int32_t SXAPI canifSetBusParamsC200(int32_t handle, uint8_t btr0, uint8_t btr1);
typedef int32_t(SXAPI *PFN_canifSetBusParamsC200)(int32_t handle, uint8_t btr0, uint8_t btr1);

/* Nominal bitrate in bit/s; the driver chooses the segments, canifGetBusParams tells them. */
SXLINK_EXPORT int32_t SXAPI canifSetBitrate(int32_t handle, uint32_t bitrate);
typedef int32_t(SXAPI *PFN_canifSetBitrate)(int32_t handle, uint32_t bitrate);

/* The CAN FD secondary sample point: *value (0 when value is NULL) and second go to the driver,
 * its answer comes back through value. The bus state is not touched. */
SXLINK_EXPORT int32_t SXAPI canifFdSecondarySamplePoint(int32_t handle, int32_t *value, uint32_t second);
typedef int32_t(SXAPI *PFN_canifFdSecondarySamplePoint)(int32_t handle, int32_t *value, uint32_t second);

/* Transceiver mode: two values passed to and from the driver unchanged; outputs may be NULL. */
SXLINK_EXPORT int32_t SXAPI canifSetDriverMode(int32_t handle, uint32_t first, uint32_t second);
typedef int32_t(SXAPI *PFN_canifSetDriverMode)(int32_t handle, uint32_t first, uint32_t second);
SXLINK_EXPORT int32_t SXAPI canifGetDriverMode(int32_t handle, uint32_t *first, uint32_t *second);
typedef int32_t(SXAPI *PFN_canifGetDriverMode)(int32_t handle, uint32_t *first, uint32_t *second);

/* Output control type (see canBUS_OUTPUT_NORMAL). A refused type leaves an on-bus handle off bus.
 * The getter answers 1 or canBUS_OUTPUT_NORMAL, or the type last set when the driver cannot tell;
 * NULL type: canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI canifSetBusOutputControl(int32_t handle, uint32_t type);
typedef int32_t(SXAPI *PFN_canifSetBusOutputControl)(int32_t handle, uint32_t type);
SXLINK_EXPORT int32_t SXAPI canifGetBusOutputControl(int32_t handle, uint32_t *type);
typedef int32_t(SXAPI *PFN_canifGetBusOutputControl)(int32_t handle, uint32_t *type);

/* One half of a filter (canACCEPT_* kind), the other half as last set; other kinds: canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI canifAccept(int32_t handle, int32_t value, uint32_t kind);
typedef int32_t(SXAPI *PFN_canifAccept)(int32_t handle, int32_t value, uint32_t kind);

/* A whole filter: code and mask of the standard (extended 0) or the extended filter. */
SXLINK_EXPORT int32_t SXAPI canifSetAcceptanceFilter(int32_t handle, int32_t code, int32_t mask, uint32_t extended);
typedef int32_t(SXAPI *PFN_canifSetAcceptanceFilter)(int32_t handle, int32_t code, int32_t mask,
                                                     uint32_t extended);

/* ---- canif: transmit ------------------------------------------------------------------------ */

/* Sends one frame: id with canMSG_STD / canMSG_EXT in flags (neither: the handle's default),
 * dlc a classic DLC or the CAN FD byte count (0..8, 12, 16, 20, 24, 32, 48, 64), msg the data
 * (NULL only with dlc 0, a remote frame or a delay command). flags exactly canMSG_TX_DELAY sends a
 * delay command with the delay value in dlc (1..1000). canERR_TX_QUEUE_FULL when the driver took
 * nothing. */
SXLINK_EXPORT int32_t SXAPI canifWrite(int32_t handle, uint32_t id, const void *msg, uint32_t dlc, uint32_t flags);
typedef int32_t(SXAPI *PFN_canifWrite)(int32_t handle, uint32_t id, const void *msg, uint32_t dlc, uint32_t flags);

/* Waits until every frame written on the handle is acknowledged: 0, or canERR_TIMED_OUT after
 * timeout milliseconds; canERR_PARAM when the handle does not ask for acknowledgements. */
SXLINK_EXPORT int32_t SXAPI canifWriteSync(int32_t handle, uint32_t timeout);
typedef int32_t(SXAPI *PFN_canifWriteSync)(int32_t handle, uint32_t timeout);

/* Discards the driver's transmit queue and forgets the frames waiting for acknowledgement. */
SXLINK_EXPORT int32_t SXAPI canifFlushTransmitQueue(int32_t handle);
typedef int32_t(SXAPI *PFN_canifFlushTransmitQueue)(int32_t handle);

/* ---- canif, sxif: reading, waiting and status -------------------------------------------------
 * Frames come out of the handle's receive queue, oldest first; the queue is filled from the
 * device by every export that looks at the handle. The frame outputs (id, msg, dlc, flags, time)
 * may each be NULL; msg must hold the handle's largest frame (8 bytes, 64 for CAN FD) and is not
 * written for a remote frame. time is in the handle's time unit (1 ms unless set otherwise).
 * Timeouts are milliseconds; 0xFFFFFFFF waits for ever. */

/* canifReadStatus bits. At most one of the four chip-state bits is set, the worst state first. */
#define canSTAT_ERROR_PASSIVE 0x00000001u
#define canSTAT_BUS_OFF 0x00000002u
#define canSTAT_ERROR_WARNING 0x00000004u
#define canSTAT_ERROR_ACTIVE 0x00000008u
#define canSTAT_TX_PENDING 0x00000010u /* frames written and not yet acknowledged */
#define canSTAT_RX_PENDING 0x00000020u /* the receive queue is not empty */
#define canSTAT_TX_ERR 0x00000080u     /* the transmit error counter is above 0 */
#define canSTAT_RX_ERR 0x00000100u     /* the receive error counter is above 0 */
#define canSTAT_HW_OVERRUN 0x00000200u
#define canSTAT_SW_OVERRUN 0x00000400u

/* The record of canifGetBusStatistics (28 bytes, little-endian). The words are the driver's
 * statistics as its two statistics records deliver them; the library gives them no meaning. */
typedef struct canBusStatistics {
    uint32_t part1Word0; /* first record, word at offset 8 */
    uint32_t part1Word1; /* first record, offset 12 */
    uint32_t part2Word0; /* second record, offset 8 */
    uint32_t part2Word1; /* second record, offset 12 */
    uint32_t part1Word2; /* first record, offset 16 */
    uint32_t part1Half;  /* first record, the 16-bit value at offset 20 */
    uint32_t part2Word2; /* second record, offset 16 */
} canBusStatistics;

/* The oldest frame: 0, or canERR_NO_MESSAGE when none is there (outputs untouched);
 * canERR_HARDWARE, canERR_INTERNAL_ERROR when the device fails. */
SXLINK_EXPORT int32_t SXAPI canifRead(int32_t handle, uint32_t *id, void *msg, uint32_t *dlc, uint32_t *flags,
                                      uint32_t *time);
typedef int32_t(SXAPI *PFN_canifRead)(int32_t handle, uint32_t *id, void *msg, uint32_t *dlc, uint32_t *flags,
                                      uint32_t *time);

/* canifRead that waits up to timeout for a frame; canERR_NO_MESSAGE when none came. */
SXLINK_EXPORT int32_t SXAPI canifReadWait(int32_t handle, uint32_t *id, void *msg, uint32_t *dlc, uint32_t *flags,
                                          uint32_t *time, uint32_t timeout);
typedef int32_t(SXAPI *PFN_canifReadWait)(int32_t handle, uint32_t *id, void *msg, uint32_t *dlc, uint32_t *flags,
                                          uint32_t *time, uint32_t timeout);

/* Waits up to timeout until the receive queue holds a frame (none is taken): 0 or canERR_TIMED_OUT. */
SXLINK_EXPORT int32_t SXAPI canifReadSync(int32_t handle, uint32_t timeout);
typedef int32_t(SXAPI *PFN_canifReadSync)(int32_t handle, uint32_t timeout);

/* The oldest frame with identifier id (without canMSG_EXT's bit; standard and extended frames of
 * the same number both match), wherever it is in the queue; the frames before it stay. Their
 * overrun flags are added to the flags given. canERR_NO_MESSAGE when there is none. */
SXLINK_EXPORT int32_t SXAPI canifReadSpecific(int32_t handle, uint32_t id, void *msg, uint32_t *dlc,
                                              uint32_t *flags, uint32_t *time);
typedef int32_t(SXAPI *PFN_canifReadSpecific)(int32_t handle, uint32_t id, void *msg, uint32_t *dlc,
                                              uint32_t *flags, uint32_t *time);

/* As canifReadSpecific, but every frame before it is discarded; without one the queue is emptied. */
SXLINK_EXPORT int32_t SXAPI canifReadSpecificSkip(int32_t handle, uint32_t id, void *msg, uint32_t *dlc,
                                                  uint32_t *flags, uint32_t *time);
typedef int32_t(SXAPI *PFN_canifReadSpecificSkip)(int32_t handle, uint32_t id, void *msg, uint32_t *dlc,
                                                  uint32_t *flags, uint32_t *time);

/* Waits up to timeout until a frame with identifier id is in the queue (it stays there):
 * 0 or canERR_TIMED_OUT. */
SXLINK_EXPORT int32_t SXAPI canifReadSyncSpecific(int32_t handle, uint32_t id, uint32_t timeout);
typedef int32_t(SXAPI *PFN_canifReadSyncSpecific)(int32_t handle, uint32_t id, uint32_t timeout);

/* 0 at once when anything can be read or has arrived (a frame or any other driver record),
 * else after the device signals new records; canERR_TIMED_OUT after timeout. */
SXLINK_EXPORT int32_t SXAPI canifWaitForEvent(int32_t handle, uint32_t timeout);
typedef int32_t(SXAPI *PFN_canifWaitForEvent)(int32_t handle, uint32_t timeout);

/* In raw event mode only (else canERR_PARAM): one 22-byte driver record, as the device delivers
 * it, into buffer. canERR_NO_MESSAGE when there is none; canERR_HARDWARE, canERR_INTERNAL_ERROR. */
SXLINK_EXPORT int32_t SXAPI canifReadEvent(int32_t handle, uint8_t *buffer);
typedef int32_t(SXAPI *PFN_canifReadEvent)(int32_t handle, uint8_t *buffer);

/* Discards every received frame, in the driver and in the receive queue. */
SXLINK_EXPORT int32_t SXAPI canifFlushReceiveQueue(int32_t handle);
typedef int32_t(SXAPI *PFN_canifFlushReceiveQueue)(int32_t handle);

/* canSTAT_* bits of the channel as the driver last reported it. */
SXLINK_EXPORT int32_t SXAPI canifReadStatus(int32_t handle, uint32_t *status);
typedef int32_t(SXAPI *PFN_canifReadStatus)(int32_t handle, uint32_t *status);

/* The transmit and receive error counters and the number of overruns; each may be NULL. Nothing
 * is cleared. */
SXLINK_EXPORT int32_t SXAPI canifReadErrorCounters(int32_t handle, uint32_t *txErrors, uint32_t *rxErrors,
                                                   uint32_t *overruns);
typedef int32_t(SXAPI *PFN_canifReadErrorCounters)(int32_t handle, uint32_t *txErrors, uint32_t *rxErrors,
                                                   uint32_t *overruns);

/* Asks the driver for its chip state; the answer reaches canifReadStatus and the counters. */
SXLINK_EXPORT int32_t SXAPI canifRequestChipStatus(int32_t handle);
typedef int32_t(SXAPI *PFN_canifRequestChipStatus)(int32_t handle);

/* Asks the driver for its bus statistics; the answer reaches canifGetBusStatistics. */
SXLINK_EXPORT int32_t SXAPI canifRequestBusStatistics(int32_t handle);
typedef int32_t(SXAPI *PFN_canifRequestBusStatistics)(int32_t handle);

/* Writes the 28 bytes of a canBusStatistics to buffer (size at least 28, else canERR_PARAM);
 * all zero while the channel is off bus. */
SXLINK_EXPORT int32_t SXAPI canifGetBusStatistics(int32_t handle, void *buffer, uint32_t size);
typedef int32_t(SXAPI *PFN_canifGetBusStatistics)(int32_t handle, void *buffer, uint32_t size);

/* The device clock in the handle's time unit (its low 32 bits) as the result; 0 when the clock
 * cannot be read, and canERR_NOT_INITIALISED or canERR_INVALID_HANDLE as if they were a time. */
SXLINK_EXPORT int32_t SXAPI canifReadTimer(int32_t handle);
typedef int32_t(SXAPI *PFN_canifReadTimer)(int32_t handle);

/* The device clock in the handle's time unit: its low 32 bits, or all 64. */
SXLINK_EXPORT int32_t SXAPI sxifReadTimer(int32_t handle, uint32_t *time);
typedef int32_t(SXAPI *PFN_sxifReadTimer)(int32_t handle, uint32_t *time);
SXLINK_EXPORT int32_t SXAPI sxifReadTimer64(int32_t handle, uint64_t *time);
typedef int32_t(SXAPI *PFN_sxifReadTimer64)(int32_t handle, uint64_t *time);

/* Not available: always canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI canifReadEvents(int32_t handle, uint32_t first, uint32_t second);
typedef int32_t(SXAPI *PFN_canifReadEvents)(int32_t handle, uint32_t first, uint32_t second);
SXLINK_EXPORT int32_t SXAPI canifSetTimer(int32_t handle, uint32_t first, uint32_t second);
typedef int32_t(SXAPI *PFN_canifSetTimer)(int32_t handle, uint32_t first, uint32_t second);

/* ---- sxif: time domains -------------------------------------------------------------------
 * A time domain puts the timestamps of several open handles on one time base. Its handles are
 * sorted by card: handles on cards of one hardware sync group make one group of the domain,
 * handles on one card outside any group one card of the domain. sxifTimeDomainResetTime resets
 * the clock of one handle in each group and card and gives the others of that group or card its
 * clock offset, so that from then on they stamp one moment with one time (to a tick); different
 * groups and cards keep their own time bases. A handle added to a group takes the group's clock
 * offset at once. Closing a handle does not take it out of a domain; the reset drops closed ones.
 *
 * A domain is named by an opaque pointer-sized value that the host passes back as it got it. A
 * value that names no domain alive (never made, deleted, or made before a shutdown) gives
 * canERR_PARAM and is never used. Domains still alive are deleted at shutdown. */
typedef void *TimeDomainHandle;

/* What sxifTimeDomainGetData fills (16 bytes, little-endian). */
typedef struct TimeDomainData {
    uint32_t groups;           /* sync groups in the domain */
    uint32_t syncedMembers;    /* handles over all groups */
    uint32_t cards;            /* cards outside any sync group */
    uint32_t nonsyncedMembers; /* handles over all cards */
} TimeDomainData;

/* 0; canERR_NOT_INITIALISED; canERR_PARAM for a NULL out; canERR_NO_MEMORY. */
SXLINK_EXPORT int32_t SXAPI sxifTimeDomainCreate(TimeDomainHandle *domain);
typedef int32_t(SXAPI *PFN_sxifTimeDomainCreate)(TimeDomainHandle *domain);

/* Deletes the domain with all its members: 0; canERR_NOT_INITIALISED; canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI sxifTimeDomainDelete(TimeDomainHandle domain);
typedef int32_t(SXAPI *PFN_sxifTimeDomainDelete)(TimeDomainHandle domain);

/* Adds an open handle (the same handle twice counts twice): 0; canERR_NOT_INITIALISED;
 * canERR_INVALID_HANDLE; canERR_PARAM for the domain; canERR_NO_MEMORY; canERR_INTERNAL_ERROR
 * when the card cannot tell its information. */
SXLINK_EXPORT int32_t SXAPI sxifTimeDomainAddHandle(TimeDomainHandle domain, int32_t handle);
typedef int32_t(SXAPI *PFN_sxifTimeDomainAddHandle)(TimeDomainHandle domain, int32_t handle);

/* Removes the first member of that handle number, groups before cards and the newest first in each:
 * 0, also when there is none; canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI sxifTimeDomainRemoveHandle(TimeDomainHandle domain, uint32_t handle);
typedef int32_t(SXAPI *PFN_sxifTimeDomainRemoveHandle)(TimeDomainHandle domain, uint32_t handle);

/* Resets the domain's time: 0 (whatever the cards answer); canERR_NOT_INITIALISED; canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI sxifTimeDomainResetTime(TimeDomainHandle domain);
typedef int32_t(SXAPI *PFN_sxifTimeDomainResetTime)(TimeDomainHandle domain);

/* The domain's counts; size must be exactly sizeof(TimeDomainData): 0 or canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI sxifTimeDomainGetData(TimeDomainHandle domain, TimeDomainData *data, int32_t size);
typedef int32_t(SXAPI *PFN_sxifTimeDomainGetData)(TimeDomainHandle domain, TimeDomainData *data, int32_t size);

/* ---- canif: control codes (canifIoCtl) -------------------------------------------------------
 * One entry for what has no export of its own: code selects the action, buffer and length carry
 * its argument. A value word is a little-endian u32; "byte" means only the first byte of the
 * buffer is read or written (length at least 1). A buffer that does not fit the code's rule, a
 * code outside 1..48 and codes 3, 4 and 18 give canERR_PARAM and change nothing.
 *  1, 2  frames sent without canMSG_STD / canMSG_EXT are extended (1) or standard (2)
 *  5     clears the error counters, the overrun count and the overrun flags
 *  6     in: microseconds per time unit (0: 1000); 12 out: the same
 *  7     byte: 0 acknowledgements asked but not delivered, 1 asked and delivered (canMSG_TX_ACK),
 *        2 not asked; 31 out: 0, 1, 2 as set (3: the driver disagrees)
 *  8, 9  out: frames waiting to be read (queue and driver), frames waiting for acknowledgement
 *  10    discards received frames and device texts; 11 discards the transmit queue
 *  13    byte: transmit-request echoes delivered (canMSG_TX_ECHO)
 *  14, 17 out: the receive event and the device handle
 *  15    byte: raw event mode (canifReadEvent; transmits are not counted)
 *  16, 19 in: card feature bits; out: the card's feature word when any is there, else 0 and
 *        canERR_NOT_AVAILABLE (canERR_DEVICE_QUERY_FAILED when the card cannot be asked)
 *  20, 21 byte: driver access refusals reported as canERR_ACCESS_DENIED (20 sets, 21 reads)
 *  22..26, 43, 45 requests passed to the card (22, 23, 43 the buffer as it is, 24, 25 up to
 *        256 bytes, 26 in: a value, 45 in: bits 0x20 and 0x40 only); canERR_PARAM when it refuses
 *  27    in: receive queue size in frames (2 .. 51130563); the queue is emptied
 *  28    in: USB throttle; 41 in: scaled throttle 0..100; 42 out: the scaled throttle
 *  29    out: a word of the card's second information record
 *  30    in: 0 keeps the clocks across bus on, else bus on resets them (the default)
 *  32    byte: the device's transmit echo; 33 byte: receive mode (0: the driver's mode 1)
 *  34, 35, 36, 38 out: channel quality, round-trip time, bus type, last seen
 *  37    out (at least 32 bytes): the device's name, 32 bytes as it gives them
 *  39    out (at least 256 bytes): the device's treflist
 *  40    in and out: the transmit interval
 *  44    clears the overrun count and flags only
 *  46    byte: 0 or 1, acknowledgements marked locally (canMSG_LOCAL_TX_ACK)
 *  47    in: microseconds per driver tick (0: 10), told to the driver; 48 out: the driver's */
#define canIOCTL_SET_EXT_DEFAULT 1u
#define canIOCTL_SET_STD_DEFAULT 2u
#define canIOCTL_RESET_ERROR_STATE 5u
#define canIOCTL_SET_TIME_UNIT 6u
#define canIOCTL_SET_TXACK 7u
#define canIOCTL_GET_RX_COUNT 8u
#define canIOCTL_GET_TX_COUNT 9u
#define canIOCTL_DISCARD_RX 10u
#define canIOCTL_DISCARD_TX 11u
#define canIOCTL_GET_TIME_UNIT 12u
#define canIOCTL_SET_ECHO_DELIVERY 13u
#define canIOCTL_GET_RX_EVENT_HANDLE 14u
#define canIOCTL_SET_RAW_EVENTS 15u
#define canIOCTL_TEST_CARD_FEATURES 16u
#define canIOCTL_GET_DEVICE_HANDLE 17u
#define canIOCTL_TEST_CARD_FEATURES_2 19u
#define canIOCTL_SET_ACCESS_ERROR_REPORT 20u
#define canIOCTL_GET_ACCESS_ERROR_REPORT 21u
#define canIOCTL_PASS_A0E 22u
#define canIOCTL_PASS_A0F 23u
#define canIOCTL_PASS_A10 24u
#define canIOCTL_PASS_A11 25u
#define canIOCTL_PASS_A15 26u
#define canIOCTL_SET_RX_QUEUE_SIZE 27u
#define canIOCTL_SET_USB_THROTTLE 28u
#define canIOCTL_GET_CARD_INFO2_WORD 29u
#define canIOCTL_SET_BUS_ON_CLOCK_RESET 30u
#define canIOCTL_GET_TXACK 31u
#define canIOCTL_SET_DEVICE_ECHO 32u
#define canIOCTL_SET_RECEIVE_MODE 33u
#define canIOCTL_GET_CHANNEL_QUALITY 34u
#define canIOCTL_GET_ROUNDTRIP_TIME 35u
#define canIOCTL_GET_BUS_TYPE 36u
#define canIOCTL_GET_DEVICE_NAME 37u
#define canIOCTL_GET_LAST_SEEN 38u
#define canIOCTL_READ_TREFLIST 39u
#define canIOCTL_TX_INTERVAL 40u
#define canIOCTL_SET_USB_THROTTLE_SCALED 41u
#define canIOCTL_GET_USB_THROTTLE_SCALED 42u
#define canIOCTL_PASS_A46 43u
#define canIOCTL_RESET_OVERRUNS 44u
#define canIOCTL_PASS_A52 45u
#define canIOCTL_SET_LOCAL_TXACK 46u
#define canIOCTL_SET_DRIVER_TICK 47u
#define canIOCTL_GET_DRIVER_TICK 48u
#define canIOCTL_LAST 48u

SXLINK_EXPORT int32_t SXAPI canifIoCtl(int32_t handle, uint32_t code, void *buffer, uint32_t length);
typedef int32_t(SXAPI *PFN_canifIoCtl)(int32_t handle, uint32_t code, void *buffer, uint32_t length);

/* ---- diagif: the bus analyzer -----------------------------------------------------------------
 * One analyzer per process, attached through one open handle; the host calls these from one
 * thread at a time. */
#define diagPROGRAM_TYPE_NORMAL 0u   /* sample trigger with bit-timing settings */
#define diagPROGRAM_TYPE_AUTOBAUD 1u /* autobaud trigger */
#define diagPROGRAM_TYPE_GENERIC 3u  /* a program image supplied by the host */
#define diagPROGRAM_MAX_LENGTH 1024
#define diagSAMPLE_MAX_RUNS 8192
#define diagSAMPLE_RAW_MIN_SIZE 8196 /* the least buffer diagifReadSampleRaw takes */

/* One decoded sample packet. Identifier, data, length code and the frame flags are written only
 * for a complete frame; flags are OR-ed into what the caller left; the offsets 8, 12 and 20 are
 * not written. runLength holds runCount entries. */
typedef struct DiagSample {
    uint32_t one;       /* always 1 */
    uint32_t seq;       /* the packet's sequence number */
    uint32_t reserved8;
    uint32_t reserved12;
    uint32_t id;
    uint32_t reserved20;
    uint64_t timestamp; /* analyzer clock cycles */
    uint8_t data[64];
    uint32_t flags;     /* canMSG_REMOTE, _STD, _EXT, _FD, _FD_FLAG (BRS), _RX_FLAG_02 (ESI), _ERROR_FRAME */
    uint32_t dlc;
    int64_t start;      /* first sample of the first run */
    uint32_t sampleRate; /* samples per microsecond */
    uint32_t level;      /* bus level of the first run, 0 dominant */
    uint32_t runCount;
    uint32_t runLength[diagSAMPLE_MAX_RUNS]; /* samples of each level run, first run first */
} DiagSample;
#ifdef __cplusplus
static_assert(offsetof(DiagSample, timestamp) == 24 && offsetof(DiagSample, data) == 32 &&
                  offsetof(DiagSample, flags) == 96 && offsetof(DiagSample, dlc) == 100 &&
                  offsetof(DiagSample, start) == 104 && offsetof(DiagSample, sampleRate) == 112 &&
                  offsetof(DiagSample, runCount) == 120 && offsetof(DiagSample, runLength) == 124,
              "DiagSample is the host record of the analyzer");
#endif

SXLINK_EXPORT int32_t SXAPI diagifAttachAnalyzer(int32_t handle, uint32_t type);
typedef int32_t(SXAPI *PFN_diagifAttachAnalyzer)(int32_t handle, uint32_t type);
SXLINK_EXPORT int32_t SXAPI diagifDetachAnalyzer(int32_t handle);
typedef int32_t(SXAPI *PFN_diagifDetachAnalyzer)(int32_t handle);
SXLINK_EXPORT int32_t SXAPI diagifGetAnalyzerInfo(int32_t handle, uint8_t index, uint32_t *type, uint32_t *version);
typedef int32_t(SXAPI *PFN_diagifGetAnalyzerInfo)(int32_t handle, uint8_t index, uint32_t *type, uint32_t *version);
SXLINK_EXPORT int32_t SXAPI diagifGetNumberOfAnalyzers(int32_t handle, uint32_t *count);
typedef int32_t(SXAPI *PFN_diagifGetNumberOfAnalyzers)(int32_t handle, uint32_t *count);
SXLINK_EXPORT int32_t SXAPI diagifGetAnalyzerState(int32_t handle, uint32_t *state);
typedef int32_t(SXAPI *PFN_diagifGetAnalyzerState)(int32_t handle, uint32_t *state);
/* The six values serve the bitrate of a NORMAL program whose text gives no "brp": value 6 is
 * the prescaler, value 2 + value 5 the first segment, value 3 the second, value 4 the sjw. */
SXLINK_EXPORT int32_t SXAPI diagifCopyBusParams(int32_t handle, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4,
                                                uint32_t v5, uint32_t v6);
typedef int32_t(SXAPI *PFN_diagifCopyBusParams)(int32_t handle, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4,
                                                uint32_t v5, uint32_t v6);
/* configBuffer: a JSON object of at most 2499 characters with the keys "tseg1", "tseg2", "sjw",
 * "brp" (or "tseg1_n" ... "brp_n"), "tseg1_d", "tseg2_d", "sjw_d", "brp_d" and "nbsample". */
SXLINK_EXPORT int32_t SXAPI diagifSetProgram(int32_t handle, uint32_t type, const char *configBuffer);
typedef int32_t(SXAPI *PFN_diagifSetProgram)(int32_t handle, uint32_t type, const char *configBuffer);
SXLINK_EXPORT int32_t SXAPI diagifSetGenericProgram(int32_t handle, const uint8_t *program, int32_t length);
typedef int32_t(SXAPI *PFN_diagifSetGenericProgram)(int32_t handle, const uint8_t *program, int32_t length);
SXLINK_EXPORT int32_t SXAPI diagifStart(int32_t handle);
typedef int32_t(SXAPI *PFN_diagifStart)(int32_t handle);
SXLINK_EXPORT int32_t SXAPI diagifStop(int32_t handle);
typedef int32_t(SXAPI *PFN_diagifStop)(int32_t handle);
/* consume 0 peeks. canERR_NO_MESSAGE when nothing was captured. */
SXLINK_EXPORT int32_t SXAPI diagifReadSample(int32_t handle, DiagSample *sample, uint8_t consume);
typedef int32_t(SXAPI *PFN_diagifReadSample)(int32_t handle, DiagSample *sample, uint8_t consume);
/* One packet as the analyzer delivered it; *length 0 when nothing was captured. */
SXLINK_EXPORT int32_t SXAPI diagifReadSampleRaw(int32_t handle, uint8_t *buffer, uint32_t size, uint32_t *length);
typedef int32_t(SXAPI *PFN_diagifReadSampleRaw)(int32_t handle, uint8_t *buffer, uint32_t size, uint32_t *length);
/* timeoutMs negative: no limit. */
SXLINK_EXPORT int32_t SXAPI diagifReadSampleWait(int32_t handle, DiagSample *sample, int32_t timeoutMs);
typedef int32_t(SXAPI *PFN_diagifReadSampleWait)(int32_t handle, DiagSample *sample, int32_t timeoutMs);

/* The bitrate estimate under an autobaud program, written after every packet that
 * diagifCalculateBitrate takes from the capture; the estimate after the last one stands. */
typedef struct DiagBitrateResult {
    double bitrate;           /* kbit/s; 0.0 when no bit period qualifies */
    int32_t confidence;       /* the best period's share of all scores, in percent; 0 when none */
    uint32_t reserved;        /* not written */
    double secondBitrate;     /* always 0.0 */
    int32_t secondConfidence; /* always 0 */
} DiagBitrateResult;

/* Adds every captured packet to the run-length histogram and estimates after each:
 * canERR_NO_MESSAGE when nothing was captured (the result is left as it was). */
SXLINK_EXPORT int32_t SXAPI diagifCalculateBitrate(int32_t handle, DiagBitrateResult *result);
typedef int32_t(SXAPI *PFN_diagifCalculateBitrate)(int32_t handle, DiagBitrateResult *result);
/* Empties the histogram and restarts the acquisition. */
SXLINK_EXPORT int32_t SXAPI diagifResetBitrateCalculation(int32_t handle);
typedef int32_t(SXAPI *PFN_diagifResetBitrateCalculation)(int32_t handle);
/* Under a sample trigger: measures the next captured frame (of any identifier) into the
 * statistics of its identifier, then gives those of id: the relative deviation of the sender's
 * edges from the nominal bit time, at the farthest distance in bits that has values. */
SXLINK_EXPORT int32_t SXAPI diagifCalculateClockOffset(int32_t handle, uint32_t id, double *min, double *max,
                                                       double *mean, double *stddev, uint32_t *count);
typedef int32_t(SXAPI *PFN_diagifCalculateClockOffset)(int32_t handle, uint32_t id, double *min, double *max,
                                                       double *mean, double *stddev, uint32_t *count);
/* Empties the statistics of every identifier. */
SXLINK_EXPORT int32_t SXAPI diagifResetClockOffsetCalculation(int32_t handle);
typedef int32_t(SXAPI *PFN_diagifResetClockOffsetCalculation)(int32_t handle);

/* ---- canif: object buffers ---------------------------------------------------------------------
 * Frame slots the card keeps and sends on its own. Indices, types, buffer flags, acceptance code
 * and mask, periods, message counts and burst lengths are the card's and pass through unchanged;
 * the library keeps nothing about them. Driver refusals come back as the mapped error. */

/* The new buffer's index (0 or more), or an error. */
SXLINK_EXPORT int32_t SXAPI canifObjBufAllocate(int32_t handle, uint32_t type);
typedef int32_t(SXAPI *PFN_canifObjBufAllocate)(int32_t handle, uint32_t type);
SXLINK_EXPORT int32_t SXAPI canifObjBufFree(int32_t handle, uint32_t index);
typedef int32_t(SXAPI *PFN_canifObjBufFree)(int32_t handle, uint32_t index);
SXLINK_EXPORT int32_t SXAPI canifObjBufFreeAll(int32_t handle);
typedef int32_t(SXAPI *PFN_canifObjBufFreeAll)(int32_t handle);
/* The buffer's frame, checked as canifWrite checks one (canERR_PARAM, canERR_UNSUPPORTED_FEATURE),
 * except that only canMSG_EXT makes the identifier extended and that flags which only canifWrite
 * knows (delay command, error frame, the driver bits, receive-only flags) are ignored. */
SXLINK_EXPORT int32_t SXAPI canifObjBufWrite(int32_t handle, uint32_t index, uint32_t id, const void *msg,
                                             uint32_t dlc, uint32_t flags);
typedef int32_t(SXAPI *PFN_canifObjBufWrite)(int32_t handle, uint32_t index, uint32_t id, const void *msg,
                                             uint32_t dlc, uint32_t flags);
SXLINK_EXPORT int32_t SXAPI canifObjBufSetFilter(int32_t handle, uint32_t index, uint32_t code, uint32_t mask);
typedef int32_t(SXAPI *PFN_canifObjBufSetFilter)(int32_t handle, uint32_t index, uint32_t code, uint32_t mask);
SXLINK_EXPORT int32_t SXAPI canifObjBufSetFlags(int32_t handle, uint32_t index, uint32_t flags);
typedef int32_t(SXAPI *PFN_canifObjBufSetFlags)(int32_t handle, uint32_t index, uint32_t flags);
SXLINK_EXPORT int32_t SXAPI canifObjBufSetPeriod(int32_t handle, uint32_t index, uint32_t period);
typedef int32_t(SXAPI *PFN_canifObjBufSetPeriod)(int32_t handle, uint32_t index, uint32_t period);
SXLINK_EXPORT int32_t SXAPI canifObjBufSetMsgCount(int32_t handle, uint32_t index, uint32_t count);
typedef int32_t(SXAPI *PFN_canifObjBufSetMsgCount)(int32_t handle, uint32_t index, uint32_t count);
SXLINK_EXPORT int32_t SXAPI canifObjBufEnable(int32_t handle, uint32_t index);
typedef int32_t(SXAPI *PFN_canifObjBufEnable)(int32_t handle, uint32_t index);
SXLINK_EXPORT int32_t SXAPI canifObjBufDisable(int32_t handle, uint32_t index);
typedef int32_t(SXAPI *PFN_canifObjBufDisable)(int32_t handle, uint32_t index);
SXLINK_EXPORT int32_t SXAPI canifObjBufSendBurst(int32_t handle, uint32_t index, uint32_t length);
typedef int32_t(SXAPI *PFN_canifObjBufSendBurst)(int32_t handle, uint32_t index, uint32_t length);

/* ---- sxif: I/O pins ------------------------------------------------------------------------------
 * The pins of I/O modules attached to a device (channels with canCHANNEL_CAP_IO_PINS; others get
 * canERR_UNSUPPORTED_FEATURE). Pin numbers, pin-info items and values are the device's; a NULL
 * pointer or a size of 0 is canERR_PARAM, and the device's pin statuses map onto canERR_PARAM,
 * canERR_NOT_IMPLEMENTED, canERR_HARDWARE, canERR_VERR_213 .. _216 or canERR_INTERNAL_ERROR. */
SXLINK_EXPORT int32_t SXAPI sxifIoGetNumberOfPins(int32_t handle, uint32_t *count);
typedef int32_t(SXAPI *PFN_sxifIoGetNumberOfPins)(int32_t handle, uint32_t *count);
/* At most 20 bytes of the item reach the buffer; all size bytes are zeroed first. */
SXLINK_EXPORT int32_t SXAPI sxifIoPinGetInfo(int32_t handle, uint32_t pin, uint32_t item, void *buffer,
                                             uint32_t size);
typedef int32_t(SXAPI *PFN_sxifIoPinGetInfo)(int32_t handle, uint32_t pin, uint32_t item, void *buffer,
                                             uint32_t size);
/* size 1 to 20. */
SXLINK_EXPORT int32_t SXAPI sxifIoPinSetInfo(int32_t handle, uint32_t pin, uint32_t item, const void *buffer,
                                             uint32_t size);
typedef int32_t(SXAPI *PFN_sxifIoPinSetInfo)(int32_t handle, uint32_t pin, uint32_t item, const void *buffer,
                                             uint32_t size);
SXLINK_EXPORT int32_t SXAPI sxifIoPinGetDigital(int32_t handle, uint32_t pin, uint32_t *value);
typedef int32_t(SXAPI *PFN_sxifIoPinGetDigital)(int32_t handle, uint32_t pin, uint32_t *value);
SXLINK_EXPORT int32_t SXAPI sxifIoPinSetDigital(int32_t handle, uint32_t pin, uint32_t value);
typedef int32_t(SXAPI *PFN_sxifIoPinSetDigital)(int32_t handle, uint32_t pin, uint32_t value);
SXLINK_EXPORT int32_t SXAPI sxifIoPinGetAnalog(int32_t handle, uint32_t pin, float *value);
typedef int32_t(SXAPI *PFN_sxifIoPinGetAnalog)(int32_t handle, uint32_t pin, float *value);
SXLINK_EXPORT int32_t SXAPI sxifIoPinSetAnalog(int32_t handle, uint32_t pin, float value);
typedef int32_t(SXAPI *PFN_sxifIoPinSetAnalog)(int32_t handle, uint32_t pin, float value);
SXLINK_EXPORT int32_t SXAPI sxifIoPinSetRelay(int32_t handle, uint32_t pin, uint32_t value);
typedef int32_t(SXAPI *PFN_sxifIoPinSetRelay)(int32_t handle, uint32_t pin, uint32_t value);
SXLINK_EXPORT int32_t SXAPI sxifIoConfirmConfig(int32_t handle);
typedef int32_t(SXAPI *PFN_sxifIoConfirmConfig)(int32_t handle);
/* The outputs as set, read back. */
SXLINK_EXPORT int32_t SXAPI sxifIoPinGetOutputRelay(int32_t handle, uint32_t pin, uint32_t *value);
typedef int32_t(SXAPI *PFN_sxifIoPinGetOutputRelay)(int32_t handle, uint32_t pin, uint32_t *value);
SXLINK_EXPORT int32_t SXAPI sxifIoPinGetOutputAnalog(int32_t handle, uint32_t pin, float *value);
typedef int32_t(SXAPI *PFN_sxifIoPinGetOutputAnalog)(int32_t handle, uint32_t pin, float *value);
SXLINK_EXPORT int32_t SXAPI sxifIoPinGetOutputDigital(int32_t handle, uint32_t pin, uint32_t *value);
typedef int32_t(SXAPI *PFN_sxifIoPinGetOutputDigital)(int32_t handle, uint32_t pin, uint32_t *value);
/* A module's pin image: bytes 0..3 the device's header word (s32), then the image data. size
 * must hold the data and the 4 header bytes (else canERR_PARAM); canERR_INTERNAL_ERROR when the
 * device's blocks do not fit together. */
SXLINK_EXPORT int32_t SXAPI sxifIoGetModulePins(int32_t handle, uint32_t module, void *buffer, uint32_t size);
typedef int32_t(SXAPI *PFN_sxifIoGetModulePins)(int32_t handle, uint32_t module, void *buffer, uint32_t size);
/* buffer: one block as the device takes it (header, total length, byte offset, bytes to write,
 * 16 data bytes); at least 4 bytes, at most 20 are sent. */
SXLINK_EXPORT int32_t SXAPI sxifIoSetModulePins(int32_t handle, uint32_t module, const void *buffer, uint32_t size);
typedef int32_t(SXAPI *PFN_sxifIoSetModulePins)(int32_t handle, uint32_t module, const void *buffer,
                                                uint32_t size);

/* ---- sxif: device utilities ------------------------------------------------------------------
 * Requests to the device as a whole, on the handle's channel device. The values passed (beep
 * words, LED action and timeout, identity, device mode, self-test result, ping words) are the
 * device's own; the library passes them through. A NULL output pointer that must be written
 * gives canERR_PARAM before any request. */

SXLINK_EXPORT int32_t SXAPI sxifBeep(int32_t handle, uint32_t value1, uint32_t value2);
typedef int32_t(SXAPI *PFN_sxifBeep)(int32_t handle, uint32_t value1, uint32_t value2);

/* *result: the device's result word, written also when the request fails (then 0). */
SXLINK_EXPORT int32_t SXAPI sxifSelfTest(int32_t handle, uint32_t *result);
typedef int32_t(SXAPI *PFN_sxifSelfTest)(int32_t handle, uint32_t *result);

SXLINK_EXPORT int32_t SXAPI sxifFlashLeds(int32_t handle, uint32_t action, uint32_t timeout);
typedef int32_t(SXAPI *PFN_sxifFlashLeds)(int32_t handle, uint32_t action, uint32_t timeout);

/* The identity is a 32-bit value made of the first min(size, 4) bytes at value, the rest zero
 * (value may be NULL when size is 0). The device's answer is not reported: 0 after the checks.
 * type 0 announces it as sxifAnnounceIdentity does, type 1 in the extended request; another type
 * gives canERR_PARAM. */
SXLINK_EXPORT int32_t SXAPI sxifAnnounceIdentity(int32_t handle, const void *value, uint32_t size);
typedef int32_t(SXAPI *PFN_sxifAnnounceIdentity)(int32_t handle, const void *value, uint32_t size);
SXLINK_EXPORT int32_t SXAPI sxifAnnounceIdentityEx(int32_t handle, uint32_t type, const void *value, uint32_t size);
typedef int32_t(SXAPI *PFN_sxifAnnounceIdentityEx)(int32_t handle, uint32_t type, const void *value, uint32_t size);

SXLINK_EXPORT int32_t SXAPI sxifDeviceSetMode(int32_t handle, uint32_t mode);
typedef int32_t(SXAPI *PFN_sxifDeviceSetMode)(int32_t handle, uint32_t mode);
/* *mode is written only when the device answers. */
SXLINK_EXPORT int32_t SXAPI sxifDeviceGetMode(int32_t handle, uint32_t *mode);
typedef int32_t(SXAPI *PFN_sxifDeviceGetMode)(int32_t handle, uint32_t *mode);

/* Sends a ping; *time (when not NULL): the device's time word, 0 when the request fails. */
SXLINK_EXPORT int32_t SXAPI sxifPingRequest(int32_t handle, uint32_t *time);
typedef int32_t(SXAPI *PFN_sxifPingRequest)(int32_t handle, uint32_t *time);
/* The latest answer's two words to the pointers that are not NULL, 0 when the request fails. */
SXLINK_EXPORT int32_t SXAPI sxifPingGetLatest(int32_t handle, uint32_t *first, uint32_t *second);
typedef int32_t(SXAPI *PFN_sxifPingGetLatest)(int32_t handle, uint32_t *first, uint32_t *second);

/* Customer data of userNumber 100..200 (itemNumber 0, else canERR_PARAM): at most 8 bytes of it
 * reach data (size bytes room; the first min(size, 8) bytes are also sent). */
SXLINK_EXPORT int32_t SXAPI sxifReadDeviceCustomerData(int32_t handle, int32_t userNumber, int32_t itemNumber,
                                                       void *data, uint32_t size);
typedef int32_t(SXAPI *PFN_sxifReadDeviceCustomerData)(int32_t handle, int32_t userNumber, int32_t itemNumber,
                                                       void *data, uint32_t size);

/* Row index (0..30) of the table of supported interface families: its name (at most nameLen - 1
 * characters, padded with NULs to nameLen bytes; untouched when nameLen is 0), hardware type and
 * bus type codes. Any pointer may be NULL. Past the table: canERR_PARAM, both codes 0. Needs
 * neither the library started nor a handle. */
SXLINK_EXPORT int32_t SXAPI sxifGetSupportedInterfaceInfo(int32_t index, char *name, uint32_t nameLen,
                                                          uint32_t *hwType, uint32_t *busType);
typedef int32_t(SXAPI *PFN_sxifGetSupportedInterfaceInfo)(int32_t index, char *name, uint32_t nameLen,
                                                          uint32_t *hwType, uint32_t *busType);

/* ---- sxif: files on a logger's disk -----------------------------------------------------------
 * Device file names are 8.3 names (at most 12 characters, else canERR_PARAM with nothing sent and
 * no host file touched). A host file that cannot be opened, read, created or written gives
 * canERR_HOST_FILE; the device's own errors come through the driver status map (canERR_VERR_204
 * .. canERR_VERR_209 and others). A copy to the device replaces a file of that name. */

SXLINK_EXPORT int32_t SXAPI sxifFileCopyToDevice(int32_t handle, const char *hostPath, const char *deviceName);
typedef int32_t(SXAPI *PFN_sxifFileCopyToDevice)(int32_t handle, const char *hostPath, const char *deviceName);
/* The host file is created or truncated. */
SXLINK_EXPORT int32_t SXAPI sxifFileCopyFromDevice(int32_t handle, const char *deviceName, const char *hostPath);
typedef int32_t(SXAPI *PFN_sxifFileCopyFromDevice)(int32_t handle, const char *deviceName, const char *hostPath);
SXLINK_EXPORT int32_t SXAPI sxifFileDelete(int32_t handle, const char *deviceName);
typedef int32_t(SXAPI *PFN_sxifFileDelete)(int32_t handle, const char *deviceName);
SXLINK_EXPORT int32_t SXAPI sxifFileDiskFormat(int32_t handle);
typedef int32_t(SXAPI *PFN_sxifFileDiskFormat)(int32_t handle);
/* *count (not NULL): 0 first, the number of files when the device answers. */
SXLINK_EXPORT int32_t SXAPI sxifFileGetCount(int32_t handle, uint32_t *count);
typedef int32_t(SXAPI *PFN_sxifFileGetCount)(int32_t handle, uint32_t *count);
/* The name of file fileNo (its low 16 bits; files in the device's order from 0): 13 bytes with
 * the terminator into name, size at least 13 (else canERR_PARAM). */
SXLINK_EXPORT int32_t SXAPI sxifFileGetName(int32_t handle, int32_t fileNo, char *name, int32_t size);
typedef int32_t(SXAPI *PFN_sxifFileGetName)(int32_t handle, int32_t fileNo, char *name, int32_t size);
/* Not available: always canERR_NOT_IMPLEMENTED, also before the library is started. */
SXLINK_EXPORT int32_t SXAPI sxifFileGetSystemData(uint32_t first, uint32_t second, uint32_t third);
typedef int32_t(SXAPI *PFN_sxifFileGetSystemData)(uint32_t first, uint32_t second, uint32_t third);

/* ---- sxif: device scripts and device texts ----------------------------------------------------
 * Scripts run on the card in numbered slots; scriptNo is passed to the device as it is. Device
 * refusals come back as canERR_VERR_204 (the device refused the command), canERR_HARDWARE (the
 * slot is busy), canERR_NO_MEMORY, canERR_NOT_IMPLEMENTED, canERR_VERR_210/211 or canERR_PARAM. */

/* Downloads a host file into the slot; canERR_HOST_FILE when it cannot be read. */
SXLINK_EXPORT int32_t SXAPI sxifScriptLoadFile(int32_t handle, int32_t scriptNo, const char *filePathOnPC);
typedef int32_t(SXAPI *PFN_sxifScriptLoadFile)(int32_t handle, int32_t scriptNo, const char *filePathOnPC);
/* Loads a file of the device's own disk (at most 12 characters, else canERR_PARAM). */
SXLINK_EXPORT int32_t SXAPI sxifScriptLoadFileOnDevice(int32_t handle, int32_t scriptNo, const char *name);
typedef int32_t(SXAPI *PFN_sxifScriptLoadFileOnDevice)(int32_t handle, int32_t scriptNo, const char *name);
SXLINK_EXPORT int32_t SXAPI sxifScriptStart(int32_t handle, int32_t scriptNo);
typedef int32_t(SXAPI *PFN_sxifScriptStart)(int32_t handle, int32_t scriptNo);
/* The low byte of stopMode goes to the device. */
SXLINK_EXPORT int32_t SXAPI sxifScriptStop(int32_t handle, int32_t scriptNo, uint32_t stopMode);
typedef int32_t(SXAPI *PFN_sxifScriptStop)(int32_t handle, int32_t scriptNo, uint32_t stopMode);
SXLINK_EXPORT int32_t SXAPI sxifScriptUnload(int32_t handle, int32_t scriptNo);
typedef int32_t(SXAPI *PFN_sxifScriptUnload)(int32_t handle, int32_t scriptNo);
/* Only event type 1 (sxifSCRIPT_EVENT_KEY); others are canERR_UNSUPPORTED_FEATURE. */
#define sxifSCRIPT_EVENT_KEY 1
SXLINK_EXPORT int32_t SXAPI sxifScriptSendEvent(int32_t handle, int32_t scriptNo, int32_t eventType,
                                                int32_t eventNo, uint32_t data);
typedef int32_t(SXAPI *PFN_sxifScriptSendEvent)(int32_t handle, int32_t scriptNo, int32_t eventType,
                                                int32_t eventNo, uint32_t data);
/* The slot's status word, as the device gives it; status may be NULL. */
SXLINK_EXPORT int32_t SXAPI sxifScriptStatus(int32_t handle, int32_t scriptNo, uint32_t *status);
typedef int32_t(SXAPI *PFN_sxifScriptStatus)(int32_t handle, int32_t scriptNo, uint32_t *status);
/* request: sxifSCRIPT_TEXT_SUBSCRIBE or _UNSUBSCRIBE (others: canERR_PARAM); slot: the slot in its
 * low byte, with 0x20000000 or 0x30000000 in the top bits for the device's other forms. */
#define sxifSCRIPT_TEXT_SUBSCRIBE 1
#define sxifSCRIPT_TEXT_UNSUBSCRIBE 2
SXLINK_EXPORT int32_t SXAPI sxifScriptRequestText(int32_t handle, int32_t slot, int32_t request);
typedef int32_t(SXAPI *PFN_sxifScriptRequestText)(int32_t handle, int32_t slot, int32_t request);
/* The next text (or the next piece of it) in buffer, always terminated; canERR_NO_MESSAGE when
 * none is waiting. flags: sxifSCRIPT_TEXT_LOST (texts were lost before it), _MORE (more of this
 * text follows in the next call). */
#define sxifSCRIPT_TEXT_MORE 0x20u
#define sxifSCRIPT_TEXT_LOST 0x400u
SXLINK_EXPORT int32_t SXAPI sxifScriptGetText(int32_t handle, int32_t *slot, uint32_t *time, uint32_t *flags,
                                              char *buffer, uint32_t size);
typedef int32_t(SXAPI *PFN_sxifScriptGetText)(int32_t handle, int32_t *slot, uint32_t *time, uint32_t *flags,
                                              char *buffer, uint32_t size);

/* ---- sxif: environment variables of device scripts ---------------------------------------------
 * A variable handle: the channel handle that opened it in the low 32 bits, the library's table
 * index in the high 32 bits; a negative value is an error code. Values travel as the device
 * stores them (at most 4096 bytes; larger requests are canERR_PARAM). */
SXLINK_EXPORT int64_t SXAPI sxifScriptEnvvarOpen(int32_t handle, const char *name, uint32_t *type, uint32_t *size);
typedef int64_t(SXAPI *PFN_sxifScriptEnvvarOpen)(int32_t handle, const char *name, uint32_t *type, uint32_t *size);
SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarClose(int64_t envvar);
typedef int32_t(SXAPI *PFN_sxifScriptEnvvarClose)(int64_t envvar);
SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarSetInt(int64_t envvar, int32_t value);
typedef int32_t(SXAPI *PFN_sxifScriptEnvvarSetInt)(int64_t envvar, int32_t value);
SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarGetInt(int64_t envvar, int32_t *value);
typedef int32_t(SXAPI *PFN_sxifScriptEnvvarGetInt)(int64_t envvar, int32_t *value);
SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarSetFloat(int64_t envvar, float value);
typedef int32_t(SXAPI *PFN_sxifScriptEnvvarSetFloat)(int64_t envvar, float value);
SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarGetFloat(int64_t envvar, float *value);
typedef int32_t(SXAPI *PFN_sxifScriptEnvvarGetFloat)(int64_t envvar, float *value);
/* Sends buffer[start .. start + length) as the value's first length bytes. */
SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarSetData(int64_t envvar, const void *buffer, int32_t start, int32_t length);
typedef int32_t(SXAPI *PFN_sxifScriptEnvvarSetData)(int64_t envvar, const void *buffer, int32_t start,
                                                    int32_t length);
/* Asks for length bytes and copies bytes start .. start + length of the reply into buffer. */
SXLINK_EXPORT int32_t SXAPI sxifScriptEnvvarGetData(int64_t envvar, void *buffer, int32_t start, int32_t length);
typedef int32_t(SXAPI *PFN_sxifScriptEnvvarGetData)(int64_t envvar, void *buffer, int32_t start, int32_t length);
/* Not available: always canERR_NOT_IMPLEMENTED. */
SXLINK_EXPORT int32_t SXAPI sxifScriptGetMaxEnvvarSize(int64_t envvar);
typedef int32_t(SXAPI *PFN_sxifScriptGetMaxEnvvarSize)(int64_t envvar);

#ifdef __cplusplus
}
#endif

#endif
