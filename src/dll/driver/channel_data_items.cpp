/* The channel-information items: one table from item number to its smallest buffer, the
 * information records it reads and its answer. The answers from the records and the library's
 * constants are here; texts and device requests have files of their own. */
#include <string.h>

#include "channel_data_items.h"

namespace {

/* ---- Answers from ChannelInfo, CardInfo, CardInfo2 and TransceiverInfo -------------------- */

int32_t answerU32(const ItemCall &call, uint32_t value)
{
    // Four bytes are written whatever call.size says; the table rows whose answers come here have
    // a minimum of 4.
    putU32(call.buffer, value);
    return canOK;
}

/* Two u32 {a, b}, of which the buffer takes min(size, 8) bytes. */
int32_t answerPair(const ItemCall &call, uint32_t a, uint32_t b)
{
    // Built aside because these items accept buffers from 4 bytes up: a size of 6 takes all of a
    // and the low two bytes of b.
    uint8_t pair[8];
    putU32(pair, a);
    putU32(pair + 4, b);
    memcpy(call.buffer, pair, call.size < sizeof(pair) ? call.size : sizeof(pair));
    return canOK;
}

/* Four u16 {0, build, minor, major}: read as one little-endian u64, major is the top 16 bits. */
int32_t answerVersion(const ItemCall &call, uint32_t major, uint32_t minor, uint32_t build)
{
    // Version 5.12 build 300 is stored as the bytes 00 00 2C 01 0C 00 05 00. All eight are
    // written, so the rows using this need a minimum of 8.
    putU16(call.buffer, 0);
    putU16(call.buffer + 2, build & 0xFFFFu);
    putU16(call.buffer + 4, minor & 0xFFFFu);
    putU16(call.buffer + 6, major & 0xFFFFu);
    return canOK;
}

int32_t answerChannelCap(const ItemCall &call)
{
    uint32_t caps = 0;
    translateChannelCaps(call.records->channel.capabilities, &caps);
    return answerU32(call, caps);
}

// The value is constant, but its row still asks for the channel record, so a device that refuses
// that request gives an error instead of 1.
int32_t answerConstOne(const ItemCall &call)
{
    return answerU32(call, 1);
}

/* Channel status bits to the item's flag bits; the others are not carried over. */
struct StatusFlag {
    uint32_t statusBits; /* any of them */
    uint32_t flag;
};
// The first row folds two status bits into one flag: status 0x58 (0x40, 0x10 and 0x08) gives 0x4 |
// 0x2 = 0x6.
const StatusFlag kStatusFlags[] = {
    {0x10u | 0x40u, 0x4u}, {0x80u, 0x10u}, {0x100u, 0x20u}, {0x200u, 0x40u}, {0x08u, 0x2u}, {0x20u, 0x1u},
};

int32_t answerChannelFlags(const ItemCall &call)
{
    uint32_t status = call.records->channel.status;
    uint32_t flags = 0;
    for (const StatusFlag &f : kStatusFlags) {
        if (status & f.statusBits) {
            flags |= f.flag;
        }
    }
    return answerU32(call, flags);
}

int32_t answerCardType(const ItemCall &call)
{
    return answerU32(call, call.records->card.hwType);
}

int32_t answerCardNumber(const ItemCall &call)
{
    return answerU32(call, call.records->card.cardNumber);
}

int32_t answerChannelOnCard(const ItemCall &call)
{
    return answerU32(call, call.records->channel.hwChannel);
}

// The serial number is the low half of a 64-bit value with a zero high half, so a 4-byte buffer
// still gets all of it.
int32_t answerCardSerial(const ItemCall &call)
{
    return answerPair(call, call.records->card.serialNumber, 0);
}

// word60 is the low half and word64 the high half; a 4-byte buffer receives word60 alone.
int32_t answerChannelInfo64(const ItemCall &call)
{
    return answerPair(call, call.records->channel.word60, call.records->channel.word64);
}

// Build first, then major and minor packed into one word: 3.7 build 45 gives {45, 0x00030007}. A
// 4-byte buffer therefore gets the build without the version.
int32_t answerCardVersion(const ItemCall &call)
{
    const CardInfo &c = call.records->card;
    return answerPair(call, c.cardVersionBuild, (c.cardVersionMajor << 16) + c.cardVersionMinor);
}

// Here the packed word comes first, unlike the card version: revision 1.2 gives {0x00010002, 0},
// and a 4-byte buffer holds the whole answer.
int32_t answerCardRevision(const ItemCall &call)
{
    const CardInfo &c = call.records->card;
    return answerPair(call, (c.cardRevisionMajor << 16) + c.cardRevisionMinor, 0);
}

// Copied bytewise because the caller's buffer need not be aligned for a 64-bit store; the row's
// minimum of 8 covers it.
int32_t answerCardIdentity(const ItemCall &call)
{
    memcpy(call.buffer, &call.records->card2.cardIdentity, sizeof(call.records->card2.cardIdentity));
    return canOK;
}

int32_t answerTransceiverInfo64(const ItemCall &call)
{
    memcpy(call.buffer, call.records->transceiver.info64, sizeof(call.records->transceiver.info64));
    return canOK;
}

// The name is composed from the card's name and number and the channel's index on the card, which
// is why its row needs two records.
int32_t answerChannelName(const ItemCall &call)
{
    /* Cut to the buffer and terminated; a cut name is still an answer. */
    formatChannelName((char *)call.buffer, call.size, call.records->card.cardName,
                      (int32_t)call.records->card.cardNumber, (int32_t)call.records->channel.hwChannel);
    return canOK;
}

int32_t answerDllFileVersion(const ItemCall &call)
{
    return answerVersion(call, SXLINK_VERSION_MAJOR, SXLINK_VERSION_MINOR, SXLINK_VERSION_BUILD);
}

// Takes its numbers from other constants than the file version does, and its build is fixed at 0.
int32_t answerDllProductVersion(const ItemCall &call)
{
    return answerVersion(call, (uint32_t)SXLINK_PROBE_MAJOR, (uint32_t)SXLINK_PROBE_MINOR, 0);
}

int32_t answerConstTwo(const ItemCall &call)
{
    return answerU32(call, 2);
}

int32_t answerTransceiverInfo32(const ItemCall &call)
{
    return answerU32(call, call.records->transceiver.word0);
}

int32_t answerCardInfo2Word2(const ItemCall &call)
{
    return answerU32(call, call.records->card2.word8);
}

int32_t answerCardInfo2Word3(const ItemCall &call)
{
    return answerU32(call, call.records->card2.word12);
}

// One byte is written, not a u32, so a buffer of 1 is enough. In a larger buffer the other bytes
// keep what they held: zeros by channel number, since canifGetChannelData clears first.
int32_t answerChannelStatusBit0(const ItemCall &call)
{
    call.buffer[0] = (call.records->channel.status & 0x1u) ? 1 : 0;
    return canOK;
}

// Uses the card record's version fields, not the cardVersion fields of item 9, and gives each part
// 16 bits of its own.
int32_t answerCardVersion2(const ItemCall &call)
{
    const CardInfo &c = call.records->card;
    return answerVersion(call, c.versionMajor, c.versionMinor, c.versionBuild);
}

int32_t answerDriverVersion(const ItemCall &call)
{
    const CardInfo &c = call.records->card;
    return answerVersion(call, c.driverVersionMajor, c.driverVersionMinor, c.driverVersionBuild);
}

int32_t answerMaxBitrate(const ItemCall &call)
{
    return answerU32(call, call.records->card.maxBitrate);
}

// The second capability word goes through the same bit translation as item 1, so driver bits
// unknown to that table are dropped here too.
int32_t answerChannelCapEx(const ItemCall &call)
{
    uint32_t caps = 0;
    translateChannelCaps(call.records->channel.capabilities2, &caps);
    return answerU32(call, caps);
}

// Two 8-byte records back to back, one per channel word, filling the row's minimum of 16. A word76
// of 7 yields {3, 0} in the first.
int32_t answerChannelBitPairs(const ItemCall &call)
{
    bitPairToRecord((uint8_t)call.records->channel.word76, call.buffer);
    bitPairToRecord((uint8_t)call.records->channel.word80, call.buffer + BIT_PAIR_RECORD_SIZE);
    return canOK;
}

/* ---- The table ------------------------------------------------------------------------------ */

struct ItemRow {
    uint32_t minimum; /* smallest size taken; below it canERR_PARAM before any request */
    uint8_t needs;    /* ITEM_NEEDS_*: requested in the order channel, card, card2, transceiver */
    // Null marks an item that getChannelDataInternal refuses.
    ItemAnswer answer;
};

// The needs are single bits so that a row can combine them, as item 13 does: CH | CARD is 3.
constexpr uint8_t CH = ITEM_NEEDS_CHANNEL_INFO;
constexpr uint8_t CARD = ITEM_NEEDS_CARD_INFO;
constexpr uint8_t CARD2 = ITEM_NEEDS_CARD_INFO2;
constexpr uint8_t TRX = ITEM_NEEDS_TRANSCEIVER_INFO;

/* Row i answers item i; rows 0 and 27 answer nothing here (item 27 is the exports' own). */
const ItemRow kItems[CHANNEL_DATA_LAST_ITEM + 1] = {
    /* 0 */ {0, 0, nullptr},
    /* 1 */ {4, CH, answerChannelCap},
    /* 2 */ {4, CH, answerConstOne},
    /* 3 */ {4, CH, answerChannelFlags},
    /* 4 */ {4, CARD, answerCardType},
    /* 5 */ {4, CARD, answerCardNumber},
    /* 6 */ {4, CH, answerChannelOnCard},
    /* 7 */ {4, CARD, answerCardSerial},
    /* 8 */ {4, CH, answerChannelInfo64},
    /* 9 */ {4, CARD, answerCardVersion},
    /* 10 */ {4, CARD, answerCardRevision},
    /* 11 */ {8, CARD2, answerCardIdentity},
    /* 12 */ {8, TRX, answerTransceiverInfo64},
    /* 13 */ {1, CH | CARD, answerChannelName},
    /* 14 */ {8, 0, answerDllFileVersion},
    /* 15 */ {8, 0, answerDllProductVersion},
    /* 16 */ {4, 0, answerConstTwo},
    /* 17 */ {4, TRX, answerTransceiverInfo32},
    /* 18 */ {4, CARD2, answerCardInfo2Word2},
    /* 19 */ {4, CARD2, answerCardInfo2Word3},
    /* 20 */ {1, CH, answerChannelStatusBit0},
    /* 21 */ {8, CARD, answerCardVersion2},
    /* 22 */ {8, CARD, answerDriverVersion},
    /* 23 */ {2, 0, answerManufacturerWide},
    /* 24 */ {2, 0, answerManufacturerAnsi},
    /* 25 */ {2, 0, answerDescriptionWide},
    /* 26 */ {2, 0, answerDescriptionAnsi},
    /* 27 */ {0, 0, nullptr},
    /* 28 */ {4, 0, answerChannelQuality},
    /* 29 */ {4, 0, answerChannelQuality},
    /* 30 */ {4, 0, answerChannelQuality},
    /* 31 */ {32, 0, answerDeviceName},
    /* 32 */ {4, 0, answerChannelQuality},
    /* 33 */ {4, 0, answerQueryValue},
    /* 34 */ {2, 0, answerQueryString},
    /* 35 */ {2, 0, answerQueryString},
    /* 36 */ {2, 0, answerQueryString},
    /* 37 */ {4, CARD, answerMaxBitrate},
    /* 38 */ {4, CH, answerChannelCapEx},
    /* 39 */ {1, CH, answerCustChannelName},
    /* 40 */ {4, 0, answerMiscInfo},
    /* 41 */ {4, 0, answerMiscInfo},
    /* 42 */ {4, 0, answerMiscInfo},
    /* 43 */ {24, 0, answerMiscInfo},
    /* 44 */ {8, 0, answerMiscInfo},
    /* 45 */ {0, 0, answerNotImplemented},
    /* 46 */ {0, 0, answerClockInfo}, /* checks its size after the request */
    /* 47 */ {16, CH, answerChannelBitPairs},
};

/* The records the row needs, each zeroed and requested in turn; false when one is refused. */
bool readRecords(HANDLE device, uint8_t needs, ItemRecords *records)
{
    // Records whose bit is not set are neither zeroed nor requested and hold indeterminate bytes.
    // An answer may therefore read just the records its row names, and one that starts using
    // another must add its bit. The first refusal ends the sequence.
    if (needs & ITEM_NEEDS_CHANNEL_INFO) {
        memset(&records->channel, 0, sizeof(records->channel));
        if (!get_channel_info(device, &records->channel)) {
            return false;
        }
    }
    if (needs & ITEM_NEEDS_CARD_INFO) {
        memset(&records->card, 0, sizeof(records->card));
        if (!get_card_info(device, &records->card)) {
            return false;
        }
    }
    if (needs & ITEM_NEEDS_CARD_INFO2) {
        memset(&records->card2, 0, sizeof(records->card2));
        if (!ioctl_card_info_2(device, &records->card2)) {
            return false;
        }
    }
    if (needs & ITEM_NEEDS_TRANSCEIVER_INFO) {
        memset(&records->transceiver, 0, sizeof(records->transceiver));
        if (!ioctl_transceiver_info(device, &records->transceiver)) {
            return false;
        }
    }
    return true;
}

} // namespace

// The upper six bits are dropped and the second word is always zero: 6 gives {2, 0}.
void bitPairToRecord(uint8_t bits, uint8_t out[BIT_PAIR_RECORD_SIZE])
{
    putU32(out, bits & 3u);
    putU32(out + 4, 0);
}

// Arguments, item and size are checked before the device is touched, then the row's records are
// fetched and its answer runs. Item 1 with 3 bytes is thus refused without a request. Both the
// by-channel path and handle queries rely on this order.
int32_t getChannelDataInternal(HANDLE device, const HandleRecord *owner, uint32_t item, void *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) {
        return canERR_PARAM;
    }
    // The range tests must stand before the table lookup, since they keep the index inside kItems.
    // Item 27 is in range but has no answer, so it is refused here and its callers must handle it
    // themselves.
    if (item < CHANNEL_DATA_FIRST_ITEM || item > CHANNEL_DATA_LAST_ITEM || kItems[item].answer == nullptr) {
        return canERR_PARAM;
    }
    const ItemRow &row = kItems[item];
    if (size < row.minimum) {
        return canERR_PARAM;
    }
    ItemRecords records;
    // A row that needs nothing skips the requests, and its answer must then leave the records
    // alone.
    if (row.needs != 0 && !readRecords(device, row.needs, &records)) {
        return canERR_DEVICE_QUERY_FAILED;
    }
    // The call holds a pointer to the local records, so an answer must not keep it after
    // returning.
    ItemCall call = {device, owner, item, (uint8_t *)buffer, size, &records};
    return row.answer(call);
}
