/* The pieces of getChannelDataInternal: what an item's answer is given, and the answers that
 * live beside the table (texts, device requests). */
#ifndef CHANNEL_DATA_ITEMS_H
#define CHANNEL_DATA_ITEMS_H

#include <stdint.h>

#include "channel_data.h"

/* The information records an item reads, requested before its answer. */
constexpr uint8_t ITEM_NEEDS_CHANNEL_INFO = 0x1;
constexpr uint8_t ITEM_NEEDS_CARD_INFO = 0x2;
constexpr uint8_t ITEM_NEEDS_CARD_INFO2 = 0x4;
constexpr uint8_t ITEM_NEEDS_TRANSCEIVER_INFO = 0x8;

struct ItemRecords {
    ChannelInfo channel;
    CardInfo card;
    CardInfo2 card2;
    TransceiverInfo transceiver;
};

/* One item call; size has passed the item's minimum. */
struct ItemCall {
    HANDLE device;
    const HandleRecord *owner; /* NULL on the by-channel path */
    uint32_t item;
    uint8_t *buffer;
    uint32_t size;
    const ItemRecords *records;
};

typedef int32_t (*ItemAnswer)(const ItemCall &call);

/* channel_data_text.cpp: items 23 to 26. */
int32_t answerManufacturerWide(const ItemCall &call);
int32_t answerManufacturerAnsi(const ItemCall &call);
int32_t answerDescriptionWide(const ItemCall &call);
int32_t answerDescriptionAnsi(const ItemCall &call);

/* channel_data_device.cpp: items 28 to 36, 39 to 46. */
int32_t answerChannelQuality(const ItemCall &call); /* 28, 29, 30, 32 */
int32_t answerDeviceName(const ItemCall &call);     /* 31 */
int32_t answerQueryValue(const ItemCall &call);     /* 33 */
int32_t answerQueryString(const ItemCall &call);    /* 34, 35, 36 */
int32_t answerCustChannelName(const ItemCall &call); /* 39 */
int32_t answerMiscInfo(const ItemCall &call);       /* 40 to 44 */
int32_t answerNotImplemented(const ItemCall &call); /* 45 */
int32_t answerClockInfo(const ItemCall &call);      /* 46 */

/* Little-endian stores into the caller's buffer, which need not be aligned. */
static inline void putU16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void putU32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

#endif
