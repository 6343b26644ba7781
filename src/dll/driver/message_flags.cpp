/* Mapping between the driver's flag bits and the API message flags. */
#include "message_flags.h"

#include "canio_objbuf.h"
#include "driver_event.h"

// Translates flag bits from a received driver record to API flags, and from API flags to a
// transmit record or an object buffer. Only the receive direction changes the handle: it updates
// the overrun and error marks and the acknowledgement count, and may withhold the record. The
// transmit direction reads the handle's mode to request acknowledgements and echoes, and the
// receive direction later decides whether they reach the caller.
static_assert(OBJBUF_FLAG_REMOTE == DRVF_REMOTE, "an object buffer marks a remote frame as a driver record does");
static_assert(OBJBUF_FLAG_FD == DRVF_FD, "an object buffer marks a CAN FD frame as a driver record does");

// Needs no handle, since no acknowledgement or echo is requested here; message flags without a
// test below are dropped silently.
uint32_t objBufObjectFlags(uint32_t msgFlags)
{
    uint32_t f = 0;
    if (msgFlags & canMSG_REMOTE) {
        f |= OBJBUF_FLAG_REMOTE;
    }
    if (msgFlags & canMSG_FD) {
        f |= OBJBUF_FLAG_FD;
    }
    if (msgFlags & canMSG_FD_FLAG) {
        f |= OBJBUF_FLAG_FD_FLAG;
    }
    if (msgFlags & canMSG_TX_ONLY) {
        f |= OBJBUF_FLAG_TX_ONLY;
    }
    return f;
}
