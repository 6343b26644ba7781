/* Kernel-driver access: driver status codes, driver discovery, channel devices, card and
 * channel information and the channel requests of the card drivers. */
#ifndef CANIO_H
#define CANIO_H

#include <stddef.h>
#include <stdint.h>

#include "win32.h"

/* ---- Driver status codes --------------------------------------------------------------- */

/* Unsigned driver status; 0 is success. */
typedef uint32_t VErr;

constexpr VErr VERR_SUCCESS = 0;
/* Non-zero although it means success, so a plain comparison with VERR_SUCCESS misreads the result
   of the disk-format request. */
constexpr VErr VERR_FORMAT_DONE = 1;        /* success value of the disk-format request */
constexpr VErr VERR_NO_RECORD = 10;         /* no driver record to read */
constexpr VErr VERR_MORE_DATA = 11;         /* more data / nothing accepted */
constexpr VErr VERR_NOT_SUPPORTED = 15;
constexpr VErr VERR_TQ_REFUSED = 16;        /* driver refused time-quanta bus parameters */
constexpr VErr VERR_INVALID_ARGUMENT = 101;
constexpr VErr VERR_ACCESS_DENIED = 112;
constexpr VErr VERR_NOT_READY = 113;
constexpr VErr VERR_BUSY = 120;
constexpr VErr VERR_TIMEOUT = 121;
constexpr VErr CANIO_HW_NOT_PRESENT = 129;
constexpr VErr VERR_NO_MEMORY = 167;
constexpr VErr VERR_GEN_FAILURE = 203;
constexpr VErr VERR_DEVICE_REFUSED = 204;
constexpr VErr VERR_HOST_FILE = 205;
constexpr VErr VERR_LOGGER_206 = 206;
constexpr VErr VERR_LOGGER_207 = 207;
constexpr VErr VERR_LOGGER_208 = 208;
constexpr VErr VERR_LOGGER_UNKNOWN = 209;
constexpr VErr VERR_SCRIPT_UNEXPECTED = 210;
constexpr VErr VERR_SCRIPT_STATUS_22 = 211;
/* The four pin codes do not follow the driver status by a fixed offset: -11 becomes 213 but -1
   becomes 214 and -7 becomes 215. A translation therefore has to go case by case. */
constexpr VErr VERR_PIN_213 = 213;          /* I/O-pin status -11 */
constexpr VErr VERR_PIN_214 = 214;          /* I/O-pin status -1 */
constexpr VErr VERR_PIN_215 = 215;          /* I/O-pin status -7 */
constexpr VErr VERR_PIN_216 = 216;          /* I/O-pin status -2 */
constexpr VErr VERR_GENERIC = 255;

/* The calling thread's last system error as a VErr; logs the not-present and generic cases.
 * Call it right after the failed device call. */
VErr canio_map_last_error(void);

/* ---- Control codes -------------------------------------------------------------------------
 * (device type << 16) | (access << 14) | (function << 2) | method, METHOD_BUFFERED, FILE_ANY_ACCESS. */
constexpr uint32_t canio_ctl_code(uint32_t deviceType, uint32_t function)
{
    /* METHOD_BUFFERED and FILE_ANY_ACCESS are both 0, so their terms drop out. For example 0x8000
       and 0x803 give 0x80000000 | 0x200C = 0x8000200C. Nothing is masked: a function number of
       0x1000 or more would spill into the access bits, and the unsigned type keeps the shift of
       0x8000 by 16 well defined. */
    return (deviceType << 16) | (function << 2);
}

/* Basic channel requests. */
constexpr uint32_t TRNX_IOCTL_SET_BITRATE = 0x8000200Cu;
/* Consecutive function numbers lie 4 apart, because the two lowest bits hold the transfer method.
   This one is function 0x804, since 0x804 << 2 is 0x2010. */
constexpr uint32_t TRNX_IOCTL_SET_CHIP_PARAM = 0x80002010u;
constexpr uint32_t TRNX_IOCTL_GET_CHIP_PARAM = 0x80002014u;
constexpr uint32_t TRNX_IOCTL_SET_ACCEPTANCE = 0x80002018u;
constexpr uint32_t TRNX_IOCTL_RESET_ACCEPTANCE_STD = 0x8000201Cu;
constexpr uint32_t TRNX_IOCTL_RESET_ACCEPTANCE_EXT = 0x80002020u;
/* The numbering has holes: the previous code is function 0x808 and this one 0x80B. Derive a new
   code from its function number, not by adding 4 to its neighbour. */
constexpr uint32_t TRNX_IOCTL_REQUEST_STATISTIC = 0x8000202Cu;
constexpr uint32_t TRNX_IOCTL_REQUEST_CHIP_STATE = 0x80002038u;
constexpr uint32_t TRNX_IOCTL_RESET_CLOCK = 0x8000203Cu;
constexpr uint32_t TRNX_IOCTL_GET_CLOCK_OFFSET = 0x80002040u;
constexpr uint32_t TRNX_IOCTL_SET_CLOCK_OFFSET = 0x80002044u;
constexpr uint32_t TRNX_IOCTL_ACTIVATE_CHANNEL = 0x80002048u;
constexpr uint32_t TRNX_IOCTL_DEACTIVATE_CHANNEL = 0x8000204Cu;
constexpr uint32_t TRNX_IOCTL_SET_TRANSCEIVER_MODE = 0x80002050u;
constexpr uint32_t TRNX_IOCTL_GET_TRANSCEIVER_MODE = 0x80002054u;
constexpr uint32_t TRNX_IOCTL_SET_TIMER_RATE = 0x80002058u;
constexpr uint32_t TRNX_IOCTL_MAP_RX_QUEUE = 0x80002060u;
constexpr uint32_t TRNX_IOCTL_GET_RX_QUEUE = 0x80002068u;
constexpr uint32_t TRNX_IOCTL_REUSE_RX_QUEUE = 0x8000206Cu;
constexpr uint32_t TRNX_IOCTL_SET_RX_QUEUE_SIZE = 0x80002070u;
constexpr uint32_t TRNX_IOCTL_FLUSH_RX_QUEUE = 0x80002074u;
constexpr uint32_t TRNX_IOCTL_FLUSH_TX_QUEUE = 0x80002078u;
constexpr uint32_t TRNX_IOCTL_GET_RX_QUEUE_LEVEL = 0x8000207Cu;
constexpr uint32_t TRNX_IOCTL_SET_NOTIFICATION_EVENT = 0x80002084u;
constexpr uint32_t TRNX_IOCTL_SET_CHANNEL_INDEX = 0x80002090u;
constexpr uint32_t TRNX_IOCTL_SET_CLIENT_NAME = 0x80002094u;
constexpr uint32_t TRNX_IOCTL_ENUM_DEVICE = 0x80002098u;
constexpr uint32_t TRNX_IOCTL_GET_CARD_INFO = 0x8000209Cu;
constexpr uint32_t TRNX_IOCTL_GET_CHANNEL_INFO = 0x800020A0u;
constexpr uint32_t TRNX_IOCTL_GET_TRANSCEIVER_INFO = 0x800020A4u;
constexpr uint32_t TRNX_IOCTL_LOCK_QUEUE = 0x800020A8u;
constexpr uint32_t TRNX_IOCTL_UNLOCK_QUEUE = 0x800020ACu;
constexpr uint32_t TRNX_IOCTL_SET_CHANNEL_MODE = 0x800020B0u;
constexpr uint32_t TRNX_IOCTL_GET_CHANNEL_MODE = 0x800020B4u;
constexpr uint32_t TRNX_IOCTL_GET_DRIVER_STRING = 0x800020B8u;
constexpr uint32_t TRNX_IOCTL_SET_OUTPUT_MODE = 0x800020BCu;
constexpr uint32_t TRNX_IOCTL_GET_OUTPUT_MODE = 0x800020C0u;
constexpr uint32_t TRNX_IOCTL_SET_RECEIVE_MODE = 0x800020C4u;
constexpr uint32_t TRNX_IOCTL_CLEAR_FILTER_RANGE = 0x800020CCu;
constexpr uint32_t TRNX_IOCTL_SET_FILTER_RANGE = 0x800020D4u;
constexpr uint32_t TRNX_IOCTL_READ_CLOCK = 0x800020D8u;
constexpr uint32_t TRNX_IOCTL_GET_DEBUG_STRINGS = 0x800020DCu;
/* Named after its function number: 0x838 << 2 is 0x20E0. The FUNC_ names in the next family follow
   the same rule. */
constexpr uint32_t TRNX_IOCTL_FUNC_838 = 0x800020E0u;
/* The FD parameters have request codes of their own, so setting them is a separate request from
   TRNX_IOCTL_SET_CHIP_PARAM. */
constexpr uint32_t TRNX_IOCTL_SET_CHIP_PARAM_FD = 0x800020E4u;
constexpr uint32_t TRNX_IOCTL_GET_CHIP_PARAM_FD = 0x800020E8u;
constexpr uint32_t TRNX_IOCTL_SECONDARY_SAMPLE_POINT = 0x800020ECu;
constexpr uint32_t TRNX_IOCTL_GET_CLOCK_FREQ = 0x800020F0u;
constexpr uint32_t TRNX_IOCTL_GET_BUS_PARAM_LIMITS = 0x800020F4u;
constexpr uint32_t TRNX_IOCTL_SET_BUS_PARAMS_TQ = 0x800020F8u;
constexpr uint32_t TRNX_IOCTL_GET_BUS_PARAMS_TQ = 0x800020FCu;

/* Extended channel, device-service, object-buffer, script, analyzer and pin requests. */
constexpr uint32_t ZDEV_IOCTL_SET_EXT_NOTIFICATION_EVENT = 0x80002804u;
constexpr uint32_t ZDEV_IOCTL_GET_CARD_INFO_2 = 0x80002810u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_FREE_ALL = 0x80002818u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_ALLOCATE = 0x8000281Cu;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_FREE = 0x80002820u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SET_FILTER = 0x80002828u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SET_FLAGS = 0x8000282Cu;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_ENABLE = 0x80002830u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_DISABLE = 0x80002834u;
/* The suffix is again the function number: 0xA0E << 2 is 0x2838. */
constexpr uint32_t ZDEV_IOCTL_FUNC_A0E = 0x80002838u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A0F = 0x8000283Cu;
constexpr uint32_t ZDEV_IOCTL_FUNC_A10 = 0x80002840u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A11 = 0x80002844u;
constexpr uint32_t ZDEV_IOCTL_GET_MANUFACTURER_STRING = 0x8000284Cu;
constexpr uint32_t ZDEV_IOCTL_GET_DEVICE_DESCR_STRING = 0x80002850u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A15 = 0x80002854u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SET_PERIOD = 0x80002858u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SEND_BURST = 0x8000285Cu;
constexpr uint32_t ZDEV_IOCTL_LEDCTRL = 0x80002860u;
constexpr uint32_t ZDEV_IOCTL_ANNOUNCE_IDENTITY = 0x80002864u;
constexpr uint32_t ZDEV_IOCTL_USB_THROTTLE = 0x80002868u;
constexpr uint32_t ZDEV_IOCTL_BEEP = 0x8000286Cu;
constexpr uint32_t ZDEV_IOCTL_SELF_TEST = 0x80002870u;
constexpr uint32_t ZDEV_IOCTL_GET_RX_PENDING = 0x80002874u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SET_MSG_COUNT = 0x80002888u;
constexpr uint32_t ZDEV_IOCTL_DEVICE_QUERY = 0x800028A8u;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_CONTROL = 0x800028BCu;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL = 0x800028C0u;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_SET_ENVVAR = 0x800028C4u;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_GET_ENVVAR = 0x800028C8u;
constexpr uint32_t ZDEV_IOCTL_READ_USER_PARAM = 0x800028CCu;
constexpr uint32_t ZDEV_IOCTL_DEVICE_MESSAGE_SUBSCRIPTION = 0x800028D0u;
constexpr uint32_t ZDEV_IOCTL_DEVICE_SET_MODE = 0x800028D8u;
constexpr uint32_t ZDEV_IOCTL_DEVICE_GET_MODE = 0x800028DCu;
constexpr uint32_t ZDEV_IOCTL_SET_TXECHO = 0x800028E0u;
constexpr uint32_t ZDEV_IOCTL_SET_EXIT_EVENT = 0x800028E4u;
constexpr uint32_t ZDEV_IOCTL_GET_DEVICE_NAME = 0x800028E8u;
constexpr uint32_t ZDEV_IOCTL_GET_CHANNEL_QUALITY = 0x800028ECu;
constexpr uint32_t ZDEV_IOCTL_PING_REQUEST = 0x800028F0u;
constexpr uint32_t ZDEV_IOCTL_PING_GET_LATEST = 0x800028F4u;
constexpr uint32_t ZDEV_IOCTL_ANNOUNCE_IDENTITY_EX = 0x800028F8u;
constexpr uint32_t ZDEV_IOCTL_COUNT_FILES = 0x800028FCu;
/* The step from 0x28FC to 0x2900 is an ordinary step of 4, from function 0xA3F to 0xA40, and not
   the start of another family. */
constexpr uint32_t ZDEV_IOCTL_GET_FILE_NAME = 0x80002900u;
constexpr uint32_t ZDEV_IOCTL_READ_TREFLIST = 0x8000290Cu;
constexpr uint32_t ZDEV_IOCTL_TX_INTERVAL = 0x80002910u;
constexpr uint32_t ZDEV_IOCTL_OPEN_MODE = 0x80002914u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A46 = 0x80002918u;
constexpr uint32_t ZDEV_IOCTL_GET_FW_CAPABILITIES = 0x8000291Cu;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_WRITE = 0x80002920u;
constexpr uint32_t ZDEV_IOCTL_GET_CUST_CHANNEL_NAME = 0x80002924u;
constexpr uint32_t ZDEV_IOCTL_GET_MISC_INFO = 0x80002928u;
constexpr uint32_t ZDEV_IOCTL_ZDI_GET_DATA = 0x8000292Cu;
constexpr uint32_t ZDEV_IOCTL_ZDI_CONTROL = 0x80002930u;
constexpr uint32_t ZDEV_IOCTL_ZDI_FLUSH = 0x8000293Cu;
constexpr uint32_t ZDEV_IOCTL_ZDI_PUT_DATA = 0x80002940u;
constexpr uint32_t ZDEV_IOCTL_ZDI_GET_INFO = 0x80002944u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A52 = 0x80002948u;
constexpr uint32_t ZDEV_IOCTL_IO_PIN = 0x8000294Cu;
constexpr uint32_t ZDEV_IOCTL_DISK_FORMAT = 0x80002954u;
constexpr uint32_t ZDEV_IOCTL_SCRIPT_DOWNLOAD = 0x80002958u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A5F = 0x8000297Cu;
constexpr uint32_t ZDEV_IOCTL_FUNC_A60 = 0x80002980u;

/* Logger data requests. */
constexpr uint32_t ZDEVL_IOCTL_SCRB_GET_DATA = 0x80022428u;
/* The logger codes use device type 0x8002 where the two families above use 0x8000, so the upper
   half of the code differs as well as the function number: 0x80020000 | (0x90B << 2) = 0x8002242C. */
constexpr uint32_t ZDEVL_IOCTL_SCRB_PUT_DATA = 0x8002242Cu;

/* These checks compare the lowest and highest code of each family with the formula. A code added
   in between is not covered, so work it out with canio_ctl_code or give it an assertion of its
   own. */
static_assert(TRNX_IOCTL_SET_BITRATE == canio_ctl_code(0x8000, 0x803), "TRNX family layout");
static_assert(TRNX_IOCTL_GET_BUS_PARAMS_TQ == canio_ctl_code(0x8000, 0x83F), "TRNX family layout");
static_assert(ZDEV_IOCTL_SET_EXT_NOTIFICATION_EVENT == canio_ctl_code(0x8000, 0xA01), "ZDEV family layout");
static_assert(ZDEV_IOCTL_FUNC_A60 == canio_ctl_code(0x8000, 0xA60), "ZDEV family layout");
static_assert(ZDEVL_IOCTL_SCRB_GET_DATA == canio_ctl_code(0x8002, 0x90A), "ZDEVL family layout");
static_assert(ZDEVL_IOCTL_SCRB_PUT_DATA == canio_ctl_code(0x8002, 0x90B), "ZDEVL family layout");

/* ---- Wire records (little-endian, fixed layout) -------------------------------------------- */

/* Reply of TRNX_IOCTL_GET_CARD_INFO. Reserved bytes are never looked at. */
struct CardInfo {
    char cardName[32];           /* NUL-terminated by a well-behaved driver; terminate before use */
    char text2[32];
    /* Follows two 32-byte texts, hence offset 64. From here on the named fields are 4-byte words
       on 4-byte boundaries, so the compiler inserts no padding. */
    uint32_t hwType;
    uint32_t channelCount;
    uint32_t versionMajor;       /* 72 */
    uint32_t versionMinor;
    uint32_t versionBuild;
    uint32_t cardVersionMajor;   /* 84 */
    uint32_t cardVersionMinor;
    uint32_t cardVersionBuild;
    uint32_t cardRevisionMajor;  /* 96 */
    uint32_t cardRevisionMinor;
    uint32_t cardCapabilities;   /* 104 */
    /* Holds the place of one word so that cardNumber lands on 112; removing it would shift all
       later fields by 4. */
    uint32_t reserved108;
    uint32_t cardNumber;         /* 112 */
    uint32_t serialNumber;       /* 116 */
    uint32_t word120;
    /* Fills the gap up to the driver version: 124 + 64 = 188. */
    uint8_t reserved124[64];
    uint32_t driverVersionMajor; /* 188 */
    uint32_t driverVersionMinor;
    uint32_t driverVersionBuild;
    uint32_t maxBitrate;         /* 200 */
    /* Pads the record to its wire size: 204 + 172 = 376. */
    uint8_t reserved204[172];
};
/* The size and offset checks freeze the record. To name a word inside a reserved area, split the
   array around it and keep the total, so that the later offsets stay put. */
static_assert(sizeof(CardInfo) == 376, "CardInfo size");
static_assert(offsetof(CardInfo, cardName) == 0, "CardInfo layout");
static_assert(offsetof(CardInfo, text2) == 32, "CardInfo layout");
static_assert(offsetof(CardInfo, hwType) == 64, "CardInfo layout");
static_assert(offsetof(CardInfo, channelCount) == 68, "CardInfo layout");
static_assert(offsetof(CardInfo, versionMajor) == 72, "CardInfo layout");
static_assert(offsetof(CardInfo, versionMinor) == 76, "CardInfo layout");
static_assert(offsetof(CardInfo, versionBuild) == 80, "CardInfo layout");
static_assert(offsetof(CardInfo, cardVersionMajor) == 84, "CardInfo layout");
static_assert(offsetof(CardInfo, cardVersionMinor) == 88, "CardInfo layout");
static_assert(offsetof(CardInfo, cardVersionBuild) == 92, "CardInfo layout");
static_assert(offsetof(CardInfo, cardRevisionMajor) == 96, "CardInfo layout");
static_assert(offsetof(CardInfo, cardRevisionMinor) == 100, "CardInfo layout");
static_assert(offsetof(CardInfo, cardCapabilities) == 104, "CardInfo layout");
static_assert(offsetof(CardInfo, cardNumber) == 112, "CardInfo layout");
static_assert(offsetof(CardInfo, serialNumber) == 116, "CardInfo layout");
static_assert(offsetof(CardInfo, word120) == 120, "CardInfo layout");
static_assert(offsetof(CardInfo, driverVersionMajor) == 188, "CardInfo layout");
static_assert(offsetof(CardInfo, driverVersionMinor) == 192, "CardInfo layout");
static_assert(offsetof(CardInfo, driverVersionBuild) == 196, "CardInfo layout");
static_assert(offsetof(CardInfo, maxBitrate) == 200, "CardInfo layout");

/* Reply of TRNX_IOCTL_GET_CHANNEL_INFO. */
struct ChannelInfo {
    char text[32];
    uint32_t hwChannel;          /* 32 */
    uint32_t word36;
    /* Bridges bytes 40 to 51, which puts capabilities at offset 52. */
    uint8_t reserved40[12];
    uint32_t capabilities;       /* 52, driver form */
    uint32_t status;             /* 56 */
    uint32_t word60;
    uint32_t word64;
    uint32_t reserved68;
    /* Not adjacent to the first capabilities word: status, two further words and a reserved one
       lie between them, so the two cannot be read as a single 64-bit value. */
    uint32_t capabilities2;      /* 72, driver form */
    uint32_t word76;
    uint32_t word80;
    /* Pads the record to its wire size: 84 + 236 = 320. */
    uint8_t reserved84[236];
};
static_assert(sizeof(ChannelInfo) == 320, "ChannelInfo size");
static_assert(offsetof(ChannelInfo, hwChannel) == 32, "ChannelInfo layout");
static_assert(offsetof(ChannelInfo, word36) == 36, "ChannelInfo layout");
/* This offset also checks the length of reserved40, since a wrong array size there would move
   capabilities away from 52. */
static_assert(offsetof(ChannelInfo, capabilities) == 52, "ChannelInfo layout");
static_assert(offsetof(ChannelInfo, status) == 56, "ChannelInfo layout");
static_assert(offsetof(ChannelInfo, word60) == 60, "ChannelInfo layout");
static_assert(offsetof(ChannelInfo, word64) == 64, "ChannelInfo layout");
static_assert(offsetof(ChannelInfo, capabilities2) == 72, "ChannelInfo layout");
static_assert(offsetof(ChannelInfo, word76) == 76, "ChannelInfo layout");
static_assert(offsetof(ChannelInfo, word80) == 80, "ChannelInfo layout");

/* Record of ZDEV_IOCTL_OPEN_MODE. */
constexpr uint32_t CANIO_OPEN_MODE_CAN = 0;
constexpr uint32_t CANIO_OPEN_MODE_CANFD = 1;
constexpr uint32_t CANIO_OPEN_MODE_CANFD_NONISO = 2;
constexpr uint32_t CANIO_OPEN_MODE_LIN = 3;
/* Operations and modes share values: 1 is both CANIO_OPEN_MODE_OP_SET and CANIO_OPEN_MODE_CANFD.
   They belong in different fields of the record, and as both fields are uint32_t the compiler will
   not notice a swap. */
constexpr uint32_t CANIO_OPEN_MODE_OP_SET = 1;
constexpr uint32_t CANIO_OPEN_MODE_OP_GET = 2;
struct OpenModeRequest {
    uint32_t mode;
    /* One request code serves both directions; this field tells the driver whether to set the mode
       (1) or report it (2). */
    uint32_t operation;
    uint32_t reserved8;
    /* The driver's own verdict, separate from the outcome of the device call: a call can complete
       and still carry a refusal here, so both need checking. */
    uint32_t status;             /* reply: 0 accepted */
    uint8_t reserved16[32];
};
static_assert(sizeof(OpenModeRequest) == 48, "OpenModeRequest size");
static_assert(offsetof(OpenModeRequest, mode) == 0, "OpenModeRequest layout");
static_assert(offsetof(OpenModeRequest, operation) == 4, "OpenModeRequest layout");
static_assert(offsetof(OpenModeRequest, status) == 12, "OpenModeRequest layout");

/* Reply of ZDEV_IOCTL_GET_FW_CAPABILITIES. Bit 0 of the first word of a block: the firmware
 * executes the transmit delay command. */
struct FwCapabilities {
    /* Kept as bytes, so a word has to be assembled from four of them. With little-endian order,
       bit 0 of the first word is bit 0 of caps1[0]. */
    uint8_t caps1[32];
    uint8_t caps2[32];
    /* Completes the 128-byte reply: 32 + 32 + 64. */
    uint8_t further[64];
};
static_assert(sizeof(FwCapabilities) == 128, "FwCapabilities size");
static_assert(offsetof(FwCapabilities, caps2) == 32, "FwCapabilities layout");
static_assert(offsetof(FwCapabilities, further) == 64, "FwCapabilities layout");

/* Record sizes on the wire of the channel requests. */
constexpr uint32_t CANIO_CARD_INFO_SIZE = 376;
/* Must equal sizeof(ChannelInfo), just as the constant above must equal sizeof(CardInfo). They are
   separate literals, so a change of record size has to be made in both places. */
constexpr uint32_t CANIO_CHANNEL_INFO_SIZE = 320;
constexpr uint32_t CANIO_TQ_PARAM_SIZE = 56;       /* the caller's tq_param, in and out in place */
constexpr uint32_t CANIO_CLIENT_NAME_SIZE = 65;    /* 64 characters and a zero byte */
/* Length without the zero byte; use it to bound the text and CANIO_CLIENT_NAME_SIZE to size the
   record. */
constexpr uint32_t CANIO_CLIENT_NAME_MAX = 64;
constexpr uint32_t CANIO_READ_CLOCK_SIZE = 44;
constexpr uint32_t CANIO_EXIT_EVENT_SIZE = 32;
constexpr uint32_t CANIO_TRANSCEIVER_INFO_SIZE = 32;

/* ---- Driver discovery ------------------------------------------------------------------- */

#define CANIO_DRIVERS_KEY "SOFTWARE\\Sorbex\\Verdane 1.0\\Drivers"

/* Includes the terminator, leaving 31 characters. A three-digit slot number and the channel
   character take 4 of them, so a driver base name of up to 27 characters always fits uncut. */
constexpr int CANIO_NODE_NAME_SIZE = 32;
/* Counts names only; the array declared below has one element more for the empty entry that ends
   it. */
constexpr int CANIO_BUILTIN_DRIVER_COUNT = 10;
constexpr int32_t CANIO_BUILTIN_SLOTS = 64;
/* Outside input is bounded: a registry MaxCards beyond this probes this many slots, a card
 * reporting more channels than this gets nodes for this many. */
constexpr int32_t CANIO_MAX_CARD_SLOTS = 256;
/* The suffix is 'a' plus the channel index, so it runs from 97 to 224 and still fits one byte.
   Beyond index 25 it is no longer a letter, and from index 31 (97 + 31 = 128) it leaves 7-bit
   ASCII, which turns negative where char is signed. */
constexpr uint32_t CANIO_MAX_CHANNELS_PER_CARD = 128; /* letters 'a' .. 'a' + 127 */

/* Node of a singly linked list that carries its name inside itself, so a pointer to name is valid
   only as long as the node exists. */
struct CardSlotNode {
    char name[CANIO_NODE_NAME_SIZE]; /* "%s%d", always terminated */
    CardSlotNode *next;
};

struct ChannelNode {
    /* Joins driver base name, slot number and channel character: base "abc", slot 2 and channel
       index 1 give "abc2b". The same text serves as CanioPort::name when the channel is opened. */
    char name[CANIO_NODE_NAME_SIZE]; /* channel device base name "%s%d%c", always terminated */
    uint32_t timer_eligibility;
    ChannelNode *next;
};

/* The tail pointer allows appending without a walk, which preserves the order of insertion. Head
   and tail have to change together: both are null when the list is empty, and tail->next is null
   otherwise. */
struct CardSlotList {
    CardSlotNode *head;
    CardSlotNode *tail;
};

struct ChannelNodeList {
    ChannelNode *head;
    ChannelNode *tail;
};

/* Shared by the whole process. Do not keep pointers to nodes or to their names across
   canio_free_driver_lists; copy the name instead. */
extern CardSlotList canio_card_slot_list;
extern ChannelNodeList canio_channel_node_list;
/* Set by the channel enumeration after a discovery that returned 0; cleared by the free. */
extern uint32_t canio_discovered;
/* Ten driver base names, probed in order when the registry key is missing; an empty entry ends it. */
extern const char *const canio_builtin_drivers[CANIO_BUILTIN_DRIVER_COUNT + 1];

/* A return of 0 does not by itself set canio_discovered. That is left to the channel enumeration,
   so a direct caller must not expect the flag to change. */
int32_t canio_discover_drivers(void);
int32_t canio_scan_registry_drivers(const char *keyPath);
int32_t canio_probe_card_slots(const char *base, int32_t slots, uint32_t eligibility);
void canio_free_driver_lists(void);

/* ---- Channel devices -------------------------------------------------------------------------- */

constexpr int CANIO_PORT_TEXT_SIZE = 64;
constexpr int CANIO_FIRST_INSTANCE = 2;
/* Inclusive bound: instances 2 to 127 make 126 values, so a loop over them needs <= here. */
constexpr int CANIO_LAST_INSTANCE = 127;

/* One opened channel device; the caller zeroes it, puts in the name and owns it. */
struct CanioPort {
    /* Zeroing the struct leaves 0 here, which is not INVALID_HANDLE_VALUE. Before the first open,
       isOpen is therefore the field that says the port is closed. */
    HANDLE handle;                     /* INVALID_HANDLE_VALUE when closed */
    /* A name taken from a ChannelNode fits: 4 characters of prefix, up to 31 of name, 5 for
       ".init" and the terminator come to 41 of the 64 bytes. */
    char path[CANIO_PORT_TEXT_SIZE];   /* the device path last tried */
    char name[CANIO_PORT_TEXT_SIZE];   /* channel device base name, at most 63 characters */
    uint32_t isOpen;
    uint32_t initAccess;               /* opened through "\\.\%s.init" */
};

/* 0, or -1 with the last error of the failed open left for canio_map_last_error. */
int32_t canio_open_port(CanioPort *port, int32_t initAccess);
int32_t canio_close_port(CanioPort *port);

/* ---- Card and channel information ------------------------------------------------------------- */

/* Non-zero when the request succeeded; the caller passes a zeroed record. */
int32_t get_card_info(HANDLE device, CardInfo *info);
/* Success is non-zero here, the reverse of the 0 / -1 functions below, so a test copied from one
   group to the other inverts its meaning. Zeroing the record first keeps fields that the reply
   does not fill from holding stale stack data. */
int32_t get_channel_info(HANDLE device, ChannelInfo *info);

/* ---- Channel requests ------------------------------------------------------------------------
 * Results: plain 0 / -1 (the failed request's last error is left for the caller), status 0 / VErr,
 * value with a failure sentinel, and the open-mode pair's own rule. */

int32_t set_bitrate(HANDLE device, uint32_t bitrate, uint32_t second);
/* In CAN bit timing one bit lasts 1 + tseg1 + tseg2 quanta. With tseg1 = 5 and tseg2 = 2 that is 8
   quanta, and the sample point lies after 6 of them, at 75 percent. The arguments are all
   uint32_t, so a swapped pair compiles silently. */
int32_t set_chip_param(HANDLE device, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                       uint32_t samples);
/* Use the output values only after a result of 0; -1 means the request failed. */
int32_t get_chip_param(HANDLE device, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw,
                       uint32_t *samples);
/* Has no samples argument, unlike set_chip_param, so the two argument lists are not
   interchangeable. */
int32_t set_chip_param_fd(HANDLE device, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw);
int32_t get_chip_param_fd(HANDLE device, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw);
/* Status results; record is the caller's 56-byte tq_param, replaced in place by the reply. */
int32_t set_bus_params_tq(HANDLE device, void *record);
/* The void pointer carries no size, so the caller has to provide all CANIO_TQ_PARAM_SIZE bytes.
   Since the reply overwrites the input, keep a copy if the original values are still needed. */
int32_t get_bus_params_tq(HANDLE device, void *record);
int32_t secondary_sample_point(HANDLE device, uint32_t *value, uint32_t second);
int32_t set_notification_event(HANDLE device, HANDLE event, uint32_t value);
/* Six handles of one type in a fixed order: a swapped pair compiles and would tie an event to the
   wrong notification. */
int32_t set_ext_notification_event(HANDLE device, HANDLE rx, HANDLE tx, HANDLE stat, HANDLE error, HANDLE envvar,
                                   HANDLE busOnOff);
int32_t set_exit_event(HANDLE device, HANDLE event);
int32_t set_rx_queue_size(HANDLE device, uint32_t size);
int32_t set_channel_index(HANDLE device, uint32_t index);
int32_t activate_channel(HANDLE device);
int32_t deactivate_channel(HANDLE device);
int32_t request_statistic(HANDLE device);
/* There is no output parameter, so 0 says that the request went through and not what the chip
   state is. The same holds for request_statistic. */
int32_t request_chip_state(HANDLE device);
int32_t reset_clock(HANDLE device);
int32_t read_clock(HANDLE device, uint32_t *ticks);
/* The target comes first and the source second, as in memcpy; both have the same type, so a
   reversed call goes unnoticed by the compiler. */
int32_t copy_clock_offset(HANDLE target, HANDLE source);
/* Frames waiting in the driver; CANIO_RX_LEVEL_FAILED when the request failed. */
constexpr uint32_t CANIO_RX_LEVEL_FAILED = 0xFFFFFFFFu;
/* Compare with CANIO_RX_LEVEL_FAILED before using the result as a count, or a failed request reads
   as 4294967295 waiting frames. */
uint32_t get_rx_queue_level(HANDLE device);
int32_t flush_rx_queue(HANDLE device);
int32_t flush_tx_queue(HANDLE device);
int32_t set_acceptance(HANDLE device, uint32_t code, uint32_t mask);
int32_t set_output_mode(HANDLE device, uint32_t mode);
int32_t canio_get_output_mode(HANDLE device, uint32_t *mode);
int32_t set_transceiver_mode(HANDLE device, uint32_t first, uint32_t second);
int32_t get_transceiver_mode(HANDLE device, uint32_t *first, uint32_t *second);
int32_t set_channel_mode(HANDLE device, uint32_t txAck, uint32_t txEcho);
int32_t get_channel_mode(HANDLE device, uint32_t *txAck, uint32_t *txEcho);
int32_t set_receive_mode(HANDLE device, uint32_t value, uint32_t second);
int32_t canio_set_client_name(HANDLE device, const char *name);
/* Status result. */
int32_t get_clock_freq_mhz(HANDLE device, uint32_t *w0, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4);
int32_t canio_get_fw_capabilities(HANDLE device, FwCapabilities *caps);
/* Takes the port and not its handle, and its result follows the open-mode pair's own rule, so do
   not test it like the 0 / -1 functions around it. */
int32_t canio_set_open_mode(CanioPort *port, uint32_t mode);
int32_t canio_get_open_mode(CanioPort *port, uint32_t *mode);

/* Kept for drivers that offer them; the library itself does not issue these. */
int32_t canio_not_supported(uint32_t first, uint32_t second);
int32_t set_timer_rate(HANDLE device, uint32_t value);
void *map_rx_queue(HANDLE device);
/* Same argument order as copy_clock_offset: target first, then source. */
int32_t reuse_rx_queue(HANDLE target, HANDLE source);
int32_t ioctl_filter_range(HANDLE device, int32_t low, int32_t high, int32_t doSet);
int32_t canio_reset_acceptance(HANDLE device, int32_t extended);
int32_t get_transceiver_info(HANDLE device, uint32_t *first, uint32_t *second);
int32_t lock_queue(HANDLE device);
int32_t unlock_queue(HANDLE device);

#endif
