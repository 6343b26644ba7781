/* Device information and device-service requests of the card drivers: LEDs, beep, self test,
 * identification, device mode, ping, USB throttle, transmit echo and interval, pending driver
 * events, channel quality, the device's name, value and string queries, user parameters,
 * customer channel names, the treflist and miscellaneous information. One wrapper per request;
 * the codes are in canio.h. */
#ifndef CANIO_DEVICE_H
#define CANIO_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include "canio.h"

/* ---- Wire records (little-endian, fixed layout) ------------------------------------------- */

/* ZDEV_IOCTL_GET_CHANNEL_QUALITY. Each field the device fills sets bit (1 << (offset / 4)) of
 * the valid mask. */
constexpr uint32_t CANIO_QUALITY_VALID_QUALITY = 0x02;
constexpr uint32_t CANIO_QUALITY_VALID_BUS_TYPE = 0x04;
constexpr uint32_t CANIO_QUALITY_VALID_RESERVED = 0x08;
constexpr uint32_t CANIO_QUALITY_VALID_RTT = 0x10;
constexpr uint32_t CANIO_QUALITY_VALID_LAST_SEEN = 0x20;
constexpr uint32_t CANIO_QUALITY_VALID_TIMESTAMP = 0x40;
struct ChannelQualityRecord {
    uint32_t reserved0;
    uint32_t quality;
    uint32_t busType;
    uint32_t reserved12;
    uint32_t rtt;       /* round-trip time */
    uint32_t lastSeen;
    uint32_t timestamp;
    uint32_t validMask;
};
static_assert(sizeof(ChannelQualityRecord) == 32, "ChannelQualityRecord size");
static_assert(offsetof(ChannelQualityRecord, quality) == 4, "ChannelQualityRecord layout");
static_assert(offsetof(ChannelQualityRecord, busType) == 8, "ChannelQualityRecord layout");
static_assert(offsetof(ChannelQualityRecord, rtt) == 16, "ChannelQualityRecord layout");
static_assert(offsetof(ChannelQualityRecord, lastSeen) == 20, "ChannelQualityRecord layout");
static_assert(offsetof(ChannelQualityRecord, timestamp) == 24, "ChannelQualityRecord layout");
static_assert(offsetof(ChannelQualityRecord, validMask) == 28, "ChannelQualityRecord layout");

/* ZDEV_IOCTL_DEVICE_QUERY. The reply and request areas are read and written at fixed offsets:
 * value query +12 presence word, +16 value; string query +14 u16 chunk length, +18 the chunk;
 * request +48 u16 offset of the chunk, +50 u16 zero, +52 u16 string item. */
constexpr uint32_t CANIO_QUERY_VALUE = 20;
constexpr uint32_t CANIO_QUERY_STRING = 22;
constexpr uint32_t CANIO_QUERY_AREA_SIZE = 32;
constexpr uint32_t CANIO_QUERY_CHUNK_MAX = 26; /* chunk bytes that fit the reply area */
constexpr uint32_t CANIO_QUERY_CHUNK_FULL = 22; /* a device sends chunks of this size while more follow */
constexpr uint32_t CANIO_QUERY_MAX_REQUESTS = 500;
constexpr uint32_t CANIO_QUERY_STATUS_OK = 0;
constexpr uint32_t CANIO_QUERY_STATUS_NOT_SUPPORTED = 15;
struct DeviceQueryRequest {
    uint32_t subCommand;
    uint32_t status;         /* reply */
    uint32_t areaSize;       /* always 32 */
    uint8_t replyArea[32];   /* 12 */
    uint32_t requestLength;  /* 44: 0 value query, 32 string query */
    uint8_t requestArea[32]; /* 48 */
    uint8_t reserved80[48];
};
static_assert(sizeof(DeviceQueryRequest) == 128, "DeviceQueryRequest size");
static_assert(offsetof(DeviceQueryRequest, status) == 4, "DeviceQueryRequest layout");
static_assert(offsetof(DeviceQueryRequest, areaSize) == 8, "DeviceQueryRequest layout");
static_assert(offsetof(DeviceQueryRequest, replyArea) == 12, "DeviceQueryRequest layout");
static_assert(offsetof(DeviceQueryRequest, requestLength) == 44, "DeviceQueryRequest layout");
static_assert(offsetof(DeviceQueryRequest, requestArea) == 48, "DeviceQueryRequest layout");
static_assert(offsetof(DeviceQueryRequest, reserved80) == 80, "DeviceQueryRequest layout");

/* ZDEV_IOCTL_READ_USER_PARAM. */
constexpr uint32_t CANIO_USER_PARAM_BYTES = 8;
struct UserParamRequest {
    uint32_t userNumber;
    uint32_t item;
    uint32_t status; /* reply; sent 0 */
    uint32_t length; /* min(caller's size, 8) */
    uint8_t data[CANIO_USER_PARAM_BYTES];
    uint8_t reserved24[120];
};
static_assert(sizeof(UserParamRequest) == 144, "UserParamRequest size");
static_assert(offsetof(UserParamRequest, item) == 4, "UserParamRequest layout");
static_assert(offsetof(UserParamRequest, status) == 8, "UserParamRequest layout");
static_assert(offsetof(UserParamRequest, length) == 12, "UserParamRequest layout");
static_assert(offsetof(UserParamRequest, data) == 16, "UserParamRequest layout");
static_assert(offsetof(UserParamRequest, reserved24) == 24, "UserParamRequest layout");

/* ZDEV_IOCTL_GET_CUST_CHANNEL_NAME. */
constexpr uint32_t CANIO_CUST_NAME_SIZE = 64;
struct CustChannelNameRequest {
    uint32_t status; /* reply; sent 0 */
    uint32_t channel;
    char name[CANIO_CUST_NAME_SIZE]; /* reply */
};
static_assert(sizeof(CustChannelNameRequest) == 72, "CustChannelNameRequest size");
static_assert(offsetof(CustChannelNameRequest, channel) == 4, "CustChannelNameRequest layout");
static_assert(offsetof(CustChannelNameRequest, name) == 8, "CustChannelNameRequest layout");

/* ZDEV_IOCTL_GET_MISC_INFO: the caller's record, zeroed by the caller, item 1 to 4 at +0. */
constexpr uint32_t CANIO_MISC_INFO_DATA_SIZE = 120;
struct MiscInfoRecord {
    uint32_t item;
    uint32_t status; /* set to 0 by the wrapper; reply */
    uint8_t data[CANIO_MISC_INFO_DATA_SIZE];
};
static_assert(sizeof(MiscInfoRecord) == 128, "MiscInfoRecord size");
static_assert(offsetof(MiscInfoRecord, status) == 4, "MiscInfoRecord layout");
static_assert(offsetof(MiscInfoRecord, data) == 8, "MiscInfoRecord layout");

/* Record sizes on the wire of the requests without a record type of their own. */
constexpr uint32_t CANIO_LEDCTRL_SIZE = 8;
constexpr uint32_t CANIO_IDENTITY_SIZE = 4;
constexpr uint32_t CANIO_USB_THROTTLE_SIZE = 40;
constexpr uint32_t CANIO_BEEP_SIZE = 40;
constexpr uint32_t CANIO_SELF_TEST_SIZE = 4;
constexpr uint32_t CANIO_RX_PENDING_SIZE = 4;
constexpr uint32_t CANIO_SUBSCRIPTION_SIZE = 24;
constexpr uint32_t CANIO_DEVICE_MODE_SIZE = 32;
constexpr uint32_t CANIO_TXECHO_SIZE = 16;
constexpr uint32_t CANIO_DEVICE_NAME_SIZE = 32;
constexpr uint32_t CANIO_PING_SIZE = 8;
constexpr uint32_t CANIO_IDENTITY_EX_SIZE = 32;
constexpr uint32_t CANIO_TREFLIST_SIZE = 256;
constexpr uint32_t CANIO_TX_INTERVAL_SIZE = 16;

/* canio_usb_throttle operations. */
constexpr uint32_t CANIO_THROTTLE_SET = 0;
constexpr uint32_t CANIO_THROTTLE_GET_SCALED = 1;
constexpr uint32_t CANIO_THROTTLE_SET_SCALED = 2;

/* ---- Device-status maps: reply status words to VErr ------------------------------------------ */

/* DeviceQueryRequest status of a successful request: 0 -> 0, 15 -> 15, any other -> 255. */
VErr canio_device_query_status(uint32_t status);
/* UserParamRequest status of a successful request: 0 -> 0, 4 and 10 -> 101, any other -> 15. */
VErr canio_user_param_status(uint32_t status);
/* A failed misc-info request: status word 2 -> 121, 1 -> 15, otherwise the system error's VErr. */
VErr canio_misc_info_status(VErr systemError, uint32_t status);

/* ---- Requests --------------------------------------------------------------------------------
 * Results as in canio.h: plain 0 / -1 (the last error of a failed request is left for the caller),
 * status 0 / VErr; the wrappers with their own rules say so. */

int32_t ledctrl(HANDLE device, uint32_t action, uint32_t timeout);
int32_t canio_set_usb_throttle(HANDLE device, uint32_t value);
/* -2 for an operation other than 0, 1 and 2 (nothing sent); operation 1 stores the reply. */
int32_t canio_usb_throttle(HANDLE device, uint32_t *value, uint32_t operation);
int32_t canio_announce_identity(HANDLE device, uint32_t value);
int32_t canio_announce_identity_ex(HANDLE device, uint32_t value);
int32_t canio_beep(HANDLE device, uint32_t first, uint32_t second);
/* The result word goes to *result whether or not the request succeeded (0 after a failure). */
int32_t canio_self_test(HANDLE device, uint32_t *result);
/* *count is 0 first and the number of driver events waiting after a successful request. */
int32_t canio_get_rx_pending(HANDLE device, uint32_t *count);
/* Status results. */
int32_t canio_device_set_mode(HANDLE device, uint32_t mode);
int32_t canio_device_get_mode(HANDLE device, uint32_t *mode);
int32_t canio_device_message_subscription(HANDLE device, uint32_t first, uint32_t second);
int32_t canio_set_txecho(HANDLE device, uint32_t on);
/* 0; 15 when a field asked for was not filled (its out left alone); 255 when the request failed
 * (nothing written; the caller maps the system error). Any out may be NULL. */
constexpr int32_t CANIO_QUALITY_FAILED = 255;
int32_t canio_get_channel_quality(HANDLE device, uint32_t *quality, uint32_t *rtt, uint32_t *busType,
                                  uint32_t *lastSeen, uint32_t *timestamp);
/* The device's 32 name bytes as they are (no terminator added); -1 also when size is under 32. */
int32_t canio_get_device_name(HANDLE device, char *buffer, uint32_t size);
/* Given outs receive the reply words whether or not the request succeeded (0 after a failure). */
int32_t canio_ping_request(HANDLE device, uint32_t *time);
int32_t canio_ping_get_latest(HANDLE device, uint32_t *first, uint32_t *second);
/* VErr results: 101 bad arguments, 15 not supported, 255 other device status, system errors. */
int32_t canio_device_query_value(HANDLE device, uint32_t item, uint32_t *out, uint32_t size);
/* The string of item 1, 2 or 3, terminated, in chunks of at most size - 1 bytes in all. */
int32_t canio_device_query_string(HANDLE device, uint32_t item, char *buffer, uint32_t size);
/* Status result; 101 without a request when size is under 256. */
int32_t canio_read_treflist(HANDLE device, void *buffer, uint32_t size);
/* Plain; 101 without a request for a NULL pointer. The reply goes back only on success. */
int32_t canio_tx_interval(HANDLE device, uint32_t *value);
/* VErr results; at most 8 bytes of the parameter reach the buffer. */
int32_t read_user_param(HANDLE device, uint32_t userNumber, uint32_t item, void *buffer, uint32_t size);
/* VErr results; the buffer always ends in a NUL. */
int32_t get_cust_channel_name(HANDLE device, uint32_t channel, char *buffer, uint32_t size);
/* VErr results; the record's item is the caller's, item is not used. */
int32_t canio_get_misc_info(HANDLE device, uint32_t item, MiscInfoRecord *record, uint32_t size);

/* ---- Kept for drivers that offer them; no path of the library calls these ----------------------- */

/* TRNX_IOCTL_ENUM_DEVICE on a card's information device: device index at +0, reply name at +4,
 * reply words at +72 .. +88. */
constexpr uint32_t CANIO_ENUM_DEVICE_SIZE = 92;
constexpr uint32_t CANIO_ENUM_DEVICE_NAME_SIZE = 68;
struct EnumDeviceRecord {
    uint32_t index;
    char name[CANIO_ENUM_DEVICE_NAME_SIZE];
    uint32_t word72;
    uint32_t word76;
    uint32_t word80;
    uint32_t word84;
    uint32_t word88;
};
static_assert(sizeof(EnumDeviceRecord) == CANIO_ENUM_DEVICE_SIZE, "EnumDeviceRecord size");
static_assert(offsetof(EnumDeviceRecord, name) == 4, "EnumDeviceRecord layout");
static_assert(offsetof(EnumDeviceRecord, word72) == 72, "EnumDeviceRecord layout");
static_assert(offsetof(EnumDeviceRecord, word88) == 88, "EnumDeviceRecord layout");

constexpr uint32_t CANIO_DEVLIST_NAME_MAX = 64;
constexpr uint32_t CANIO_ENUM_DEVICE_MAX = 1024; /* indices asked per card slot at most */
struct DeviceListEntry {
    uint32_t key80, key72, key76; /* the reply words that tell devices apart */
    uint32_t word84, word88;
    DeviceListEntry *next;
};
struct DeviceListName {
    char name[CANIO_DEVLIST_NAME_MAX + 1];
    DeviceListEntry *devices;
    DeviceListName *next;
};
/* 0 or -1 (the last error left). */
int32_t canio_enum_device(HANDLE info, uint32_t index, EnumDeviceRecord *out);
DeviceListName *canio_devlist_find(DeviceListName *list, const char *name);
DeviceListEntry *canio_devlist_find_entry(DeviceListName *node, uint32_t key80, uint32_t key72, uint32_t key76);
/* Every device of every card slot, by name; NULL when none was found or memory ran out. */
DeviceListName *canio_build_device_list(void);
void canio_free_device_list(DeviceListName *list);

constexpr uint32_t CANIO_DRIVER_STRING_SIZE = 81;
/* The first driver string a card slot answers with, always terminated; NULL when none answers. */
const char *canio_read_driver_string(void);

/* Rows 0 to 32 of the client application names; each fits CANIO_APP_NAME_SIZE bytes. */
constexpr int32_t CANIO_APP_NAME_ROWS = 33;
constexpr size_t CANIO_APP_NAME_SIZE = 32;
int32_t canio_app_key_name(int32_t index, char *buffer);
int32_t canio_app_display_name(int32_t index, char *buffer);

constexpr uint32_t CANIO_DEBUG_STRINGS_SIZE = 10000;
int32_t canio_get_debug_strings(char *buffer, uint32_t size);
void canio_info_ioctl_all(void);

/* CardInfo2 (ZDEV_IOCTL_GET_CARD_INFO_2) as the 240-byte record canio_get_card_info2 fills. */
constexpr uint32_t CANIO_CARD_INFO2_SIZE = 128;
constexpr uint32_t CANIO_CARD_INFO2_OUT_SIZE = 240;
int32_t canio_get_card_info2(HANDLE device, uint8_t out[CANIO_CARD_INFO2_OUT_SIZE]);

/* 1 and the row's text for a known code, else 0 and the text of the last row (strncpy). */
int32_t canio_hw_status_text(uint32_t code, char *buffer, uint32_t length);
/* The device description as ANSI text of at most length bytes, terminated; VErr results, -1 for
 * a NULL buffer or a length under 2. */
int32_t canio_get_device_descr_string(HANDLE device, char *buffer, uint32_t length);

#endif
