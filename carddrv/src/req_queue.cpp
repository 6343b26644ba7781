// The queues of a device: receive queue size and level, flushes, and the queue lock.
#include "dispatch.h"

namespace carddrv {

namespace {

// Sizes, empties, measures and locks the queues behind an open device. The receive queue and the
// lock flag belong to the device, but the transmit queue belongs to the channel, so a transmit
// flush also drops what the channel's other openers queued. The table at the end ties each code to
// its handler and its record sizes; handlers rely on those sizes and read or write without a
// length check.
constexpr uint32_t TRNX_IOCTL_SET_RX_QUEUE_SIZE = 0x80002070u;
constexpr uint32_t TRNX_IOCTL_FLUSH_RX_QUEUE = 0x80002074u;
constexpr uint32_t TRNX_IOCTL_FLUSH_TX_QUEUE = 0x80002078u;
constexpr uint32_t TRNX_IOCTL_GET_RX_QUEUE_LEVEL = 0x8000207Cu;
constexpr uint32_t TRNX_IOCTL_LOCK_QUEUE = 0x800020A8u;
constexpr uint32_t TRNX_IOCTL_UNLOCK_QUEUE = 0x800020ACu;

uint32_t setRxQueueSize(RequestContext &r)
{
    uint32_t size = rd32(r.in);
    // Checked before setCapacity runs, so a refused size leaves the queue as it was.
    if (size == 0 || size > CARDDRV_RX_QUEUE_MAX)
        return ERROR_INVALID_PARAMETER;
    return r.dev.rx.setCapacity(size) ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t flushRxQueue(RequestContext &r)
{
    r.dev.rx.clear();
    // Armed together with the emptying, so a flushed device starts again with no records and its
    // notification pending.
    r.dev.rxNotifyArmed = true;
    return 0;
}

// Records not yet sent are dropped.
uint32_t flushTxQueue(RequestContext &r)
{
    r.channel->tx.clear();
    ++r.channel->txFlushes;
    return 0;
}

uint32_t getRxQueueLevel(RequestContext &r)
{
    wr32(r.reply, r.dev.rx.size());
    r.replyLen = 4;
    return 0;
}

uint32_t lockQueue(RequestContext &r)
{
    r.dev.queueLocked = true;
    return 0;
}

uint32_t unlockQueue(RequestContext &r)
{
    r.dev.queueLocked = false;
    return 0;
}

const RequestEntry kEntries[] = {
    {TRNX_IOCTL_SET_RX_QUEUE_SIZE, 4, 0, kOnChannel, setRxQueueSize},
    {TRNX_IOCTL_FLUSH_RX_QUEUE, 0, 0, kOnChannel, flushRxQueue},
    {TRNX_IOCTL_FLUSH_TX_QUEUE, 0, 0, kOnChannel, flushTxQueue},
    {TRNX_IOCTL_GET_RX_QUEUE_LEVEL, 0, 4, kOnChannel, getRxQueueLevel},
    {TRNX_IOCTL_LOCK_QUEUE, 0, 0, kOnChannel, lockQueue},
    {TRNX_IOCTL_UNLOCK_QUEUE, 0, 0, kOnChannel, unlockQueue},
};

} // namespace

const RequestFamily kQueueRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
