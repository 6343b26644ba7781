/* Object-buffer requests: frame slots the card keeps and sends on its own. One wrapper per
 * request; the codes are in canio.h. The library passes types, flags, periods, counts and burst
 * lengths through unchanged: their meanings are the card's. */
#ifndef CANIO_OBJBUF_H
#define CANIO_OBJBUF_H

#include <stddef.h>
#include <stdint.h>

#include "canio.h"

/* ---- Wire records (little-endian, fixed layout) ------------------------------------------- */

/* One layout for every object-buffer request but the write; each request sets only its fields. */
struct ObjBufRequest {
    uint32_t index;    /* the allocate reply puts the new buffer's index here */
    uint32_t code;     /* acceptance code (set filter) */
    uint32_t mask;     /* acceptance mask (set filter) */
    uint32_t flags;    /* buffer flags (set flags) */
    uint32_t type;     /* buffer type (allocate) */
    uint32_t value;    /* period, message count or burst length */
    uint8_t reserved24[64];
};
static_assert(sizeof(ObjBufRequest) == 88, "ObjBufRequest size");
static_assert(offsetof(ObjBufRequest, code) == 4, "ObjBufRequest layout");
static_assert(offsetof(ObjBufRequest, mask) == 8, "ObjBufRequest layout");
static_assert(offsetof(ObjBufRequest, flags) == 12, "ObjBufRequest layout");
static_assert(offsetof(ObjBufRequest, type) == 16, "ObjBufRequest layout");
static_assert(offsetof(ObjBufRequest, value) == 20, "ObjBufRequest layout");
static_assert(offsetof(ObjBufRequest, reserved24) == 24, "ObjBufRequest layout");

/* Object flags of the frame a buffer holds. */
constexpr uint32_t OBJBUF_FLAG_REMOTE = 0x10;
constexpr uint32_t OBJBUF_FLAG_FD = 0x20;
constexpr uint32_t OBJBUF_FLAG_FD_FLAG = 0x40;  /* canMSG_FD_FLAG */
constexpr uint32_t OBJBUF_FLAG_TX_ONLY = 0x80;  /* canMSG_TX_ONLY */

constexpr uint32_t OBJBUF_DATA_BYTES = 64;
constexpr uint32_t OBJBUF_CLASSIC_BYTES = 8;

/* ZDEV_IOCTL_OBJBUF_WRITE. */
struct ObjBufWriteRecord {
    uint32_t index;
    uint32_t id;          /* bit 31: extended identifier */
    uint32_t dlc;         /* DLC, or the number of data bytes of a CAN FD frame */
    uint32_t objectFlags; /* OBJBUF_FLAG_* */
    uint8_t data[OBJBUF_DATA_BYTES];
    uint8_t reserved80[176];
};
static_assert(sizeof(ObjBufWriteRecord) == 256, "ObjBufWriteRecord size");
static_assert(offsetof(ObjBufWriteRecord, id) == 4, "ObjBufWriteRecord layout");
static_assert(offsetof(ObjBufWriteRecord, dlc) == 8, "ObjBufWriteRecord layout");
static_assert(offsetof(ObjBufWriteRecord, objectFlags) == 12, "ObjBufWriteRecord layout");
static_assert(offsetof(ObjBufWriteRecord, data) == 16, "ObjBufWriteRecord layout");
static_assert(offsetof(ObjBufWriteRecord, reserved80) == 80, "ObjBufWriteRecord layout");

/* ---- Requests ----------------------------------------------------------------------------------
 * Plain results: 0, or -1 with the failed request's last error left for the caller. */

/* The index the driver put in its reply; CANIO_OBJBUF_ALLOCATE_FAILED when the request failed. */
constexpr uint32_t CANIO_OBJBUF_ALLOCATE_FAILED = 0xFFFFFFFFu;
uint32_t canio_objbuf_allocate(HANDLE device, uint32_t type);
int32_t canio_objbuf_free_all(HANDLE device);
int32_t canio_objbuf_free(HANDLE device, uint32_t index);
/* msg may be NULL (no data bytes); min(dlc, 64) bytes of a CAN FD frame (OBJBUF_FLAG_FD) are
 * sent, min(dlc, 8) of any other. */
int32_t canio_objbuf_write(HANDLE device, uint32_t index, uint32_t id, const void *msg, uint32_t dlc,
                           uint32_t objectFlags);
int32_t canio_objbuf_set_filter(HANDLE device, uint32_t index, uint32_t code, uint32_t mask);
int32_t canio_objbuf_set_flags(HANDLE device, uint32_t index, uint32_t flags);
int32_t canio_objbuf_set_period(HANDLE device, uint32_t index, uint32_t period);
int32_t canio_objbuf_set_msg_count(HANDLE device, uint32_t index, uint32_t count);
int32_t canio_objbuf_send_burst(HANDLE device, uint32_t index, uint32_t length);
int32_t canio_objbuf_enable(HANDLE device, uint32_t index);
int32_t canio_objbuf_disable(HANDLE device, uint32_t index);

#endif
