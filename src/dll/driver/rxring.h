/* The receive ring RASOM: received frames kept per handle between the host's reads. */
#ifndef RXRING_H
#define RXRING_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "driver_event.h"
#include "driver_state.h"

constexpr uint32_t RX_RECORD_DATA_BYTES = 64;
/* Slots of a ring as open allocates it; it holds one record less. */
constexpr uint32_t RASOM_DEFAULT_CAPACITY = 20480;

/* One received frame as the handle keeps it. */
struct RxRecord {
    uint32_t id;     /* extended bit cleared; canMSG_STD / canMSG_EXT in flags tell the kind */
    uint16_t length; /* as the host gets it (a DLC for classic frames, bytes for CAN FD) */
    uint32_t flags;  /* canMSG_* */
    uint8_t data[RX_RECORD_DATA_BYTES];
    uint32_t time;   /* API time units, low 32 bits */
    uint8_t valid;   /* 1 stored, 0 taken (canifReadSpecific takes records out of order) */
};
static_assert(sizeof(RxRecord) == 84, "RxRecord is 84 bytes");
static_assert(offsetof(RxRecord, flags) == 8, "RxRecord layout");
static_assert(offsetof(RxRecord, data) == 12, "RxRecord layout");
static_assert(offsetof(RxRecord, time) == 76, "RxRecord layout");
static_assert(offsetof(RxRecord, valid) == 80, "RxRecord layout");

/* One readDriverEvent into *scratch; a frame is pushed into the ring, dropping the oldest record
 * when the ring is full. Returns the event-kind mask (0: nothing was read). */
uint32_t readIntoRasom(HandleRecord *rec, RxRecord *scratch);
/* The same within a budget of records (readDriverEventWithin). */
uint32_t readIntoRasomWithin(HandleRecord *rec, RxRecord *scratch, uint32_t *budget);

/* Takes the oldest valid record out of the ring into *out; false when none is left. */
bool rasomPop(HandleRecord *rec, RxRecord *out);

/* Hands a frame to the caller's outputs, each of which may be NULL. flags is what the flags
 * output receives (the frame's own flags, with what the reader adds). Inline: every read ends
 * here. */
inline void unpackRxRecord(const HandleRecord *rec, const RxRecord *frame, uint32_t flags, uint32_t *id, void *msg,
                           uint32_t *dlc, uint32_t *flagsOut, uint32_t *time)
{
    if (id != nullptr) {
        *id = frame->id;
    }
    if (msg != nullptr && !(flags & canMSG_REMOTE)) {
        uint32_t n = frame->length;
        if (n > rec->maxDataLength) {
            n = rec->maxDataLength;
        }
        // A classic frame carries 8 data bytes whatever its length code says; nothing beyond
        // them was received.
        if (!(frame->flags & canMSG_FD) && n > DRIVER_EVENT_DATA_BYTES) {
            n = DRIVER_EVENT_DATA_BYTES;
        }
        if (n > RX_RECORD_DATA_BYTES) {
            n = RX_RECORD_DATA_BYTES;
        }
        memcpy(msg, frame->data, n);
    }
    if (dlc != nullptr) {
        uint32_t length = frame->length;
        if (length > DRIVER_EVENT_DATA_BYTES && !(rec->modeFlags & MODE_LARGE_DLC) && !(flags & canMSG_FD)) {
            length = DRIVER_EVENT_DATA_BYTES;
        }
        *dlc = length;
    }
    if (flagsOut != nullptr) {
        *flagsOut = flags;
    }
    if (time != nullptr) {
        *time = frame->time;
    }
}

#endif
