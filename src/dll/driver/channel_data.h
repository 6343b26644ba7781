/* Channel information: the numbered items of canifGetChannelData and canifGetHandleData, and the
 * two driver information records that only they and a few other readers need, CardInfo2 and
 * TransceiverInfo (CardInfo and ChannelInfo are canio's). */
#ifndef CHANNEL_DATA_H
#define CHANNEL_DATA_H

#include <stddef.h>
#include <stdint.h>

#include "driver_state.h"

/* ---- Wire records (little-endian, fixed layout) ------------------------------------------
 * Sent zeroed as input and taken back from the same buffer, the same length both ways. Only
 * the named fields are read; the rest passes through unlooked-at. */

/* Reply of ZDEV_IOCTL_GET_CARD_INFO_2, on a channel device. */
constexpr uint32_t CARD_INFO2_TEXT_SIZE = 32;
struct CardInfo2 {
    uint64_t cardIdentity;     /* 0: channel-data item 11; the time domains' card key */
    uint32_t word8;            /* item 18 */
    uint32_t word12;           /* item 19 */
    uint32_t word16;
    uint32_t syncGroupMember;  /* 20: non-zero when the card belongs to a hardware sync group */
    uint32_t syncWords[3];     /* 24, 28, 32: valid only with syncGroupMember set */
    uint32_t word36;
    uint32_t word40;
    char text44[CARD_INFO2_TEXT_SIZE]; /* not necessarily terminated */
    uint32_t word76;
    uint32_t syncGroupId;      /* 80 */
    uint32_t word84;           /* canifIoCtl code 29 */
    uint8_t reserved88[40];
};
static_assert(sizeof(CardInfo2) == 128, "CardInfo2 size");
static_assert(offsetof(CardInfo2, cardIdentity) == 0, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, word8) == 8, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, word12) == 12, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, word16) == 16, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, syncGroupMember) == 20, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, syncWords) == 24, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, word36) == 36, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, word40) == 40, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, text44) == 44, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, word76) == 76, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, syncGroupId) == 80, "CardInfo2 layout");
static_assert(offsetof(CardInfo2, word84) == 84, "CardInfo2 layout");

/* Reply of TRNX_IOCTL_GET_TRANSCEIVER_INFO, on a channel device. */
struct TransceiverInfo {
    uint32_t word0;            /* item 17 */
    uint32_t word4;
    uint32_t reserved8[2];
    uint8_t info64[8];         /* 16: item 12 */
    uint8_t reserved24[8];
};
static_assert(sizeof(TransceiverInfo) == 32, "TransceiverInfo size");
static_assert(sizeof(TransceiverInfo) == CANIO_TRANSCEIVER_INFO_SIZE, "TransceiverInfo size");
static_assert(offsetof(TransceiverInfo, word0) == 0, "TransceiverInfo layout");
static_assert(offsetof(TransceiverInfo, word4) == 4, "TransceiverInfo layout");
static_assert(offsetof(TransceiverInfo, info64) == 16, "TransceiverInfo layout");

/* ---- Requests (card_info2.cpp) ------------------------------------------------------------
 * Success flags: non-zero when the request succeeded, 0 when it failed (the failed request's
 * last error is left for the caller). The record is the caller's, zeroed by the caller. */
int32_t ioctl_card_info_2(HANDLE device, CardInfo2 *info);
int32_t ioctl_transceiver_info(HANDLE device, TransceiverInfo *info);

/* ---- Items --------------------------------------------------------------------------------- */

constexpr uint32_t CHANNEL_DATA_FIRST_ITEM = canCHANNELDATA_CHANNEL_CAP;
constexpr uint32_t CHANNEL_DATA_LAST_ITEM = canCHANNELDATA_CHANNEL_BIT_PAIRS;

/* The answer to one item on an open channel device. owner is the handle's record, or NULL on
 * the by-channel path; it decides driver status 112. Items 0, 27 and above 47: canERR_PARAM. */
int32_t getChannelDataInternal(HANDLE device, const HandleRecord *owner, uint32_t item, void *buffer, uint32_t size);

/* Item 47's half: {bits & 3, 0} as two little-endian u32. */
constexpr uint32_t BIT_PAIR_RECORD_SIZE = 8;
void bitPairToRecord(uint8_t bits, uint8_t out[BIT_PAIR_RECORD_SIZE]);

/* Item 27 of both exports: the device base name into the caller's buffer. */
int32_t channelDataBaseName(const char *deviceName, void *buffer, uint32_t size);

#endif
