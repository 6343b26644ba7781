/* Driver records: the fixed 22-byte records a channel device delivers (received frames, FD
 * continuations, chip states, bus statistics, device texts) and takes (frames to transmit,
 * delay commands). All multi-byte fields are little-endian. */
#ifndef DRIVER_EVENT_H
#define DRIVER_EVENT_H

#include <stddef.h>
#include <stdint.h>

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "driver records are read in place as little-endian");
#endif

struct HandleRecord;
struct RxRecord;

constexpr uint32_t DRIVER_EVENT_SIZE = 22;
/* A frame goes out in at most this many records: 8 data bytes in the frame record and up to
 * four continuations of 14 bytes for 64 bytes. */
constexpr uint32_t DRIVER_EVENT_MAX_WRITE = 5;
constexpr uint32_t DRIVER_EVENT_DATA_BYTES = 8;
constexpr uint32_t DRIVER_FD_CONT_BYTES = 14;
constexpr uint32_t DRIVER_FD_MAX_CONTINUATIONS = 4;
constexpr uint32_t DRIVER_FD_MAX_LENGTH = 64;

/* ---- Tags (offset 0) -------------------------------------------------------------------------- */
constexpr uint8_t DEV_TAG_MESSAGE = 1;          /* read: a received frame */
constexpr uint8_t DEV_TAG_BUS_STATS1 = 2;       /* read: bus statistics, first part */
constexpr uint8_t DEV_TAG_BUS_STATS2 = 3;       /* read: bus statistics, second part */
constexpr uint8_t DEV_TAG_CHIP_STATE = 4;       /* read */
constexpr uint8_t DEV_TAG_TX_MESSAGE = 10;      /* written: a frame to transmit */
constexpr uint8_t DEV_TAG_DEVICE_TEXT = 12;     /* read: a piece of a text printed on the device */
constexpr uint8_t DEV_TAG_TX_DELAY = 13;        /* written: transmit delay command */
constexpr uint8_t DEV_TAG_FD_CONTINUATION = 20; /* both ways: 14 more data bytes of a CAN FD frame */

/* ---- Driver flags (offset 12) ------------------------------------------------------------------ */
constexpr uint8_t DRVF_ERROR_FRAME = 0x01;
constexpr uint8_t DRVF_OVERRUN = 0x02;
constexpr uint8_t DRVF_BIT_04 = 0x04; /* passed through as canMSG_DRV_BIT04 */
constexpr uint8_t DRVF_BIT_08 = 0x08; /* passed through as canMSG_DRV_BIT08 */
constexpr uint8_t DRVF_REMOTE = 0x10;
constexpr uint8_t DRVF_FD = 0x20;
constexpr uint8_t DRVF_TX_ACK = 0x40;  /* written: acknowledge the frame; read: an acknowledgement */
constexpr uint8_t DRVF_TX_ECHO = 0x80; /* written: echo the request; read: an echo */

/* ---- Second flag byte (offset 3) ------------------------------------------------------------------ */
constexpr uint8_t DRVF2_FD_ONLY = 0x01;
constexpr uint8_t DRVF2_RX_02 = 0x02;
constexpr uint8_t DRVF2_TX_ONLY = 0x04;
constexpr uint8_t DRVF2_RX_08 = 0x08;
constexpr uint8_t DRVF2_RX_10 = 0x10; /* counts only together with DRVF2_RX_08 */
constexpr uint8_t DRVF2_LOCAL_TX_ACK = 0x20;

/* The identifier's bit 31 marks an extended identifier on the wire. */
constexpr uint32_t DRIVER_ID_EXTENDED = 0x80000000u;
constexpr uint32_t DRIVER_DELAY_ID = 0xFFFFFFFFu;
constexpr uint8_t DRIVER_DELAY_LENGTH = 4;

/* What a read met, as bits of the event-kind mask. Device texts set none. */
constexpr uint32_t EVENT_KIND_FRAME = 0x1;
constexpr uint32_t EVENT_KIND_CHIP_STATE = 0x2;
constexpr uint32_t EVENT_KIND_BUS_STATS = 0x4;

#pragma pack(push, 1)

/* Bytes 0 to 7 of every record. */
struct DriverEventHead {
    uint8_t tag;
    uint8_t zero[2];
    uint8_t flags2;
    uint32_t timestamp; /* driver ticks, wrapping at 2^32; 0 in written records */
};

/* Tags 1 and 10: a frame. */
struct DriverEvent {
    DriverEventHead head;
    uint32_t id;    /* bit 31: extended */
    uint8_t flags;  /* DRVF_* */
    uint8_t length; /* the API's length value: a DLC for a classic frame, bytes for CAN FD */
    uint8_t data[DRIVER_EVENT_DATA_BYTES];
};

/* Tag 20. */
struct DriverFdContinuation {
    DriverEventHead head;
    uint8_t data[DRIVER_FD_CONT_BYTES];
};

/* Tag 4. */
struct DriverChipState {
    DriverEventHead head;
    uint8_t chipState;
    uint8_t txErrors;
    uint8_t rxErrors;
    uint8_t unused[11];
};

/* Tags 2 and 3: the 14 and 12 bytes from offset 8 are kept as they come (busStats1, busStats2). */
struct DriverBusStats {
    DriverEventHead head;
    uint8_t bytes[14];
};
constexpr uint32_t DRIVER_BUS_STATS1_BYTES = 14;
constexpr uint32_t DRIVER_BUS_STATS2_BYTES = 12;

/* Tag 12, piece 0: announces a text; later pieces carry 13 text bytes each. */
struct DriverTextFirst {
    DriverEventHead head;
    uint8_t piece;      /* 0 */
    uint8_t slot;
    uint16_t length;    /* including the terminating NUL */
    uint16_t textFlags;
    uint8_t unused[8];
};
constexpr uint32_t DRIVER_TEXT_PIECE_BYTES = 13;
struct DriverTextPiece {
    DriverEventHead head;
    uint8_t piece; /* not looked at */
    uint8_t text[DRIVER_TEXT_PIECE_BYTES];
};

/* Tag 13. */
struct DriverDelayCommand {
    DriverEventHead head;
    uint32_t id;    /* DRIVER_DELAY_ID */
    uint8_t flags;  /* driver flags as for a frame */
    uint8_t length; /* DRIVER_DELAY_LENGTH */
    uint32_t delay;
    uint8_t zero[4];
};

#pragma pack(pop)

static_assert(sizeof(DriverEventHead) == 8, "record head");
static_assert(offsetof(DriverEventHead, flags2) == 3, "record layout");
static_assert(offsetof(DriverEventHead, timestamp) == 4, "record layout");
static_assert(sizeof(DriverEvent) == DRIVER_EVENT_SIZE, "DriverEvent size");
static_assert(offsetof(DriverEvent, id) == 8, "DriverEvent layout");
static_assert(offsetof(DriverEvent, flags) == 12, "DriverEvent layout");
static_assert(offsetof(DriverEvent, length) == 13, "DriverEvent layout");
static_assert(offsetof(DriverEvent, data) == 14, "DriverEvent layout");
static_assert(sizeof(DriverFdContinuation) == DRIVER_EVENT_SIZE, "continuation size");
static_assert(offsetof(DriverFdContinuation, data) == 8, "continuation layout");
static_assert(sizeof(DriverChipState) == DRIVER_EVENT_SIZE, "chip-state size");
static_assert(offsetof(DriverChipState, chipState) == 8, "chip-state layout");
static_assert(offsetof(DriverChipState, txErrors) == 9, "chip-state layout");
static_assert(offsetof(DriverChipState, rxErrors) == 10, "chip-state layout");
static_assert(sizeof(DriverBusStats) == DRIVER_EVENT_SIZE, "statistics size");
static_assert(offsetof(DriverBusStats, bytes) == 8, "statistics layout");
static_assert(sizeof(DriverTextFirst) == DRIVER_EVENT_SIZE, "text size");
static_assert(offsetof(DriverTextFirst, piece) == 8, "text layout");
static_assert(offsetof(DriverTextFirst, slot) == 9, "text layout");
static_assert(offsetof(DriverTextFirst, length) == 10, "text layout");
static_assert(offsetof(DriverTextFirst, textFlags) == 12, "text layout");
static_assert(sizeof(DriverTextPiece) == DRIVER_EVENT_SIZE, "text piece size");
static_assert(offsetof(DriverTextPiece, text) == 9, "text piece layout");
static_assert(sizeof(DriverDelayCommand) == DRIVER_EVENT_SIZE, "delay size");
static_assert(offsetof(DriverDelayCommand, id) == 8, "delay layout");
static_assert(offsetof(DriverDelayCommand, flags) == 12, "delay layout");
static_assert(offsetof(DriverDelayCommand, length) == 13, "delay layout");
static_assert(offsetof(DriverDelayCommand, delay) == 14, "delay layout");

/* Reads records from the handle's device until one frame is complete in *frame (0) or nothing
 * is left (canERR_NO_MESSAGE), applying chip-state, statistics and device-text records to the
 * handle on the way; canERR_HARDWARE for a device that is gone or failing, canERR_INTERNAL_ERROR
 * for any other driver status. *kinds is cleared first and collects EVENT_KIND_* bits. A CAN FD
 * frame that does not become whole is lost as an overrun: overrunCount, swOverrun, and
 * canMSG_SW_OVERRUN on the next frame delivered. */
int32_t readDriverEvent(HandleRecord *rec, RxRecord *frame, uint32_t *kinds);
/* The same within a budget of records, counted down by each record read: a driver that never
 * says it has nothing left must not keep the library reading for ever. At 0 the call ends as if
 * the driver had nothing more (canERR_NO_MESSAGE unless a frame is complete), except that a frame
 * started in this call reads on for its continuations, DRIVER_FD_MAX_CONTINUATIONS records at
 * most. */
int32_t readDriverEventWithin(HandleRecord *rec, RxRecord *frame, uint32_t *kinds, uint32_t *budget);
/* Records one drain may read: twice what the driver's queue can hold (the ring's size, or the
 * queue size of the open, whichever is larger), so that an honest driver, whose queue the bus
 * refills far slower than the library reads it, never meets the bound. */
uint32_t driverDrainBudget(const HandleRecord *rec);

#endif
