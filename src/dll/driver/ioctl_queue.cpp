/* Control codes on the handle's queues: what waits to be read and to be acknowledged, the
 * flushes, and the receive ring's size. */
#include <stdlib.h>

#include "dbg.h"
#include "driver_poll.h"
#include "ioctl.h"
#include "rxring.h"

namespace {

/* Records between the read and the write index, across the wrap. */
uint32_t ringCount(const HandleRecord *rec)
{
    if (rec->rasomCapacity == 0) {
        return 0;
    }
    uint64_t count = (uint64_t)rec->rasomWrite + rec->rasomCapacity - rec->rasomRead;
    return (uint32_t)(count % rec->rasomCapacity);
}

} // namespace

int32_t ioctlGetRxCount(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    pollDriverEvents(rec);
    uint32_t level = get_rx_queue_level(rec->fileHandle);
    if (level == CANIO_RX_LEVEL_FAILED) {
        return vErrToCanError(rec, canio_map_last_error());
    }
    ioctlWriteValue(buffer, length, ringCount(rec) + level);
    return canOK;
}

int32_t ioctlGetTxCount(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    pollDriverEvents(rec);
    ioctlWriteValue(buffer, length, rec->txCounter);
    return canOK;
}

int32_t ioctlDiscardRx(HandleRecord *rec, uint32_t, void *, uint32_t)
{
    pollDriverEvents(rec);
    flush_rx_queue(rec->fileHandle);
    rec->rasomWrite = rec->rasomRead;
    scriptTextFreeAll(rec);
    return canOK;
}

int32_t ioctlDiscardTx(HandleRecord *rec, uint32_t, void *, uint32_t)
{
    pollDriverEvents(rec);
    flush_tx_queue(rec->fileHandle);
    rec->txCounter = 0;
    return canOK;
}

int32_t ioctlSetRxQueueSize(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t n = ioctlReadValue(buffer, length);
    if (n < IOCTL_RX_QUEUE_MIN || n > IOCTL_RX_QUEUE_MAX) {
        return canERR_PARAM;
    }
    if (set_rx_queue_size(rec->fileHandle, n) != 0) {
        VErr v = canio_map_last_error();
        if (v != VERR_SUCCESS) {
            dbg_printf("canIOCTL_SET_RX_QUEUE_SIZE failed, size=%d verr=%d\n", (int)n, (int)v);
            return vErrToCanError(rec, v);
        }
    }
    /* realloc keeps the old block when it cannot grow; the ring stays as it was then. */
    RxRecord *ring = (RxRecord *)realloc(rec->rasomBuffer, (size_t)n * sizeof(RxRecord));
    if (ring == nullptr) {
        dbg_printf("canIOCTL_SET_RX_QUEUE_SIZE realloc failed, size=%d\n", (int)n);
        return canERR_NO_MEMORY;
    }
    rec->rasomBuffer = ring;
    rec->rasomCapacity = n;
    rec->rasomRead = 0;
    rec->rasomWrite = 0;
    return canOK;
}

static_assert((uint64_t)IOCTL_RX_QUEUE_MAX * sizeof(RxRecord) <= 0xFFFFFFFFu, "the ring's bytes fit 32 bits");
static_assert((uint64_t)(IOCTL_RX_QUEUE_MAX + 1) * sizeof(RxRecord) > 0xFFFFFFFFu, "the largest such ring");
