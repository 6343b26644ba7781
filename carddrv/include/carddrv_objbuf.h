/* Control API of a channel's object buffers: frame slots the card keeps and sends on its own,
 * driven by the card clock (carddrv.h), so that time moves for them only when the card clock
 * moves. Every call returns -1 for a channel that does not exist or an index out of range.
 *
 * The card's side of the requests (ZDEV_IOCTL_OBJBUF_*; a refusal fails the request with
 * ERROR_INVALID_PARAMETER unless said):
 * - A channel has CARDDRV_OBJBUF_SLOTS buffers (fewer after carddrv_objbuf_set_limit). Allocate
 *   takes the lowest free index for the requesting device (none free: ERROR_NOT_ENOUGH_MEMORY;
 *   a type not below: refused); a buffer belongs to that device, which alone may use it; free
 *   all frees the device's buffers, and closing the device frees them too.
 * - Write sets the buffer's frame: identifier (bit 31 extended), length (a DLC up to 15, or up to
 *   64 bytes with object flag 0x20), object flags 0x10 remote, 0x20 CAN FD, 0x40 bit-rate switch,
 *   0x80 transmit only (other bits, or a remote CAN FD frame: refused), 64 data bytes.
 * - Buffer flags are kept as set. Period (microseconds, 0 or at least CARDDRV_OBJBUF_PERIOD_MIN_US),
 *   message count and burst belong to periodic buffers, the filter to auto-response buffers.
 * - Frames go out on the channel's bus as its own frames do (acknowledged by another node, heard
 *   by every other channel on the bus with the same bit timing and read there as received
 *   frames), but from the card: no acknowledgement or echo record for any device, and the
 *   sending channel's own devices do not read them. A frame that no node acknowledges waits in
 *   the channel's transmit queue like any other. While the channel is not on bus its buffers
 *   send nothing (their schedule goes on). */
#ifndef CARDDRV_OBJBUF_API_H
#define CARDDRV_OBJBUF_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer types. */
/* Sends its frame once a period while enabled: the first a period after the enable; with a
 * message count of N it disables itself after N frames (0: no limit). A burst of N sends N
 * frames at once, enabled or not, outside the count. */
#define CARDDRV_OBJBUF_PERIODIC_TX 1u
/* While enabled, answers each remote frame it hears that passes its filter with its own frame.
 * Until a filter is set, a remote frame with the buffer frame's identifier (and kind) passes;
 * after, one whose identifier (bit 31 extended) equals the code in every bit set in the mask.
 * Answers are never answered again. */
#define CARDDRV_OBJBUF_AUTO_RESPONSE 2u
#define CARDDRV_OBJBUF_TYPE_LIMIT 3u

#define CARDDRV_OBJBUF_SLOTS 16u
#define CARDDRV_OBJBUF_PERIOD_MIN_US 100u
#define CARDDRV_OBJBUF_BURST_MAX 1000u
/* A schedule further behind than this many periods (a running card clock that no request looked
 * at for long) skips the older frames. */
#define CARDDRV_OBJBUF_CATCH_UP_MAX 10000u

typedef struct CarddrvObjBuf {
    uint32_t allocated;   /* 0: free (the rest is zero) */
    uint32_t owner;       /* the device it belongs to: its serial, see carddrv_objbuf_owner */
    uint32_t type;
    uint32_t enabled;
    uint32_t id;          /* as written, bit 31 extended */
    uint32_t dlc;
    uint32_t objectFlags;
    uint8_t data[64];
    uint32_t code, mask;  /* filter as set */
    uint32_t filterSet;
    uint32_t flags;       /* buffer flags as set */
    uint32_t periodUs;
    uint32_t msgCount;    /* as set */
    uint32_t remaining;   /* periodic frames left before the count stops the buffer (0 no count) */
    uint32_t sent;        /* frames the buffer put in the transmit queue: periodic, bursts, answers */
} CarddrvObjBuf;

int carddrv_objbuf_get(const char *base, uint32_t slot, uint32_t channel, uint32_t index, CarddrvObjBuf *out);
/* Buffers allocated on the channel now, for leak checks. */
int carddrv_objbuf_count(const char *base, uint32_t slot, uint32_t channel);
/* Buffers a channel offers (0..CARDDRV_OBJBUF_SLOTS); buffers at or above stay until freed. */
int carddrv_objbuf_set_limit(const char *base, uint32_t slot, uint32_t channel, uint32_t slots);
/* The serial of an open device, as CarddrvObjBuf.owner names it; -1 when it is not open. */
long carddrv_objbuf_owner(const char *device);

#ifdef __cplusplus
}
#endif

#endif
