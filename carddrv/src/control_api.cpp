// The test-facing control of cards, channels and open devices.
#include "bittiming.h"
#include "model.h"
#include "objbuf.h"

#include <algorithm>

using namespace carddrv;

namespace {

// The sum is taken in 64 bits: offset 0xFFFFFFFF with len 2 would wrap to 1 in 32 bits and pass.
// Here it is 4294967297 and fails. A len of 0 passes at offset == size, where nothing is copied.
bool inRange(uint32_t offset, uint32_t len, uint32_t size) { return uint64_t(offset) + len <= size; }

// Puts the records in one device's receive queue and reports through taken whether the queue
// accepted them. Both inject calls go through here, so a channel-wide and a single-device
// injection wake readers the same way.
void deliver(Device &dev, const uint8_t *records, uint32_t count, bool *taken)
{
    *taken = dev.rx.push(records, count);
    // Signalled after the push, so a woken reader finds the records waiting; a refused push wakes
    // nobody. Whether an event was really set does not matter to the caller, who learns about the
    // queue alone.
    if (*taken) {
        signalEvent(dev, CARDDRV_EVENT_RX);
        signalEvent(dev, CARDDRV_EVENT_EXT_RX);
    }
}

bool goodRecords(const void *records, uint32_t count)
{
    // Checked before a queue is touched: null records, a count of 0 and a count above
    // CARDDRV_RX_QUEUE_MAX are refused.
    return records && count >= 1 && count <= CARDDRV_RX_QUEUE_MAX;
}

} // namespace

extern "C" int carddrv_card_set_info(const char *base, uint32_t slot, uint32_t offset, const void *data, uint32_t len)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card || !data || !inRange(offset, len, kCardInfoSize))
        return -1;
    std::memcpy(card->info + offset, data, len);
    return 0;
}

extern "C" int carddrv_card_set_info_u32(const char *base, uint32_t slot, uint32_t offset, uint32_t value)
{
    uint8_t b[4];
    wr32(b, value);
    // No lock is taken in this function: the call here takes it and does the range check, so an
    // offset less than 4 bytes before the end gives -1.
    return carddrv_card_set_info(base, slot, offset, b, 4);
}

extern "C" int carddrv_channel_set_info(const char *base, uint32_t slot, uint32_t channel, uint32_t offset,
                                        const void *data, uint32_t len)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !data || !inRange(offset, len, kChannelInfoSize))
        return -1;
    std::memcpy(ch->info + offset, data, len);
    return 0;
}

extern "C" int carddrv_channel_set_info_u32(const char *base, uint32_t slot, uint32_t channel, uint32_t offset,
                                            uint32_t value)
{
    uint8_t b[4];
    wr32(b, value);
    return carddrv_channel_set_info(base, slot, channel, offset, b, 4);
}

extern "C" int carddrv_hold(const char *device)
{
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    std::string name = canonicalDeviceName(device);
    if (name.empty() || st.held.count(name))
        return -1;
    st.held.insert(name);
    return 0;
}

extern "C" int carddrv_release(const char *device)
{
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    return st.held.erase(canonicalDeviceName(device)) ? 0 : -1;
}

extern "C" size_t carddrv_open_devices(void)
{
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    return st.devices.size();
}

extern "C" int carddrv_channel_set_open_modes(const char *base, uint32_t slot, uint32_t channel, uint32_t mask)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    ch->openModeMask = mask;
    return 0;
}

extern "C" int carddrv_channel_force_status(const char *base, uint32_t slot, uint32_t channel, uint32_t which,
                                            uint32_t status)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || which < CARDDRV_STATUS_OPEN_MODE_SET || which > CARDDRV_STATUS_TQ_GET)
        return -1;
    ch->statusForced[which] = true;
    ch->statusValue[which] = status;
    return 0;
}

extern "C" int carddrv_channel_clear_status(const char *base, uint32_t slot, uint32_t channel, uint32_t which)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || which < CARDDRV_STATUS_OPEN_MODE_SET || which > CARDDRV_STATUS_TQ_GET)
        return -1;
    ch->statusForced[which] = false;
    ch->statusValue[which] = 0;
    return 0;
}

extern "C" int carddrv_channel_set_blob(const char *base, uint32_t slot, uint32_t channel, uint32_t which,
                                        const void *data, uint32_t len)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || (!data && len))
        return -1;
    uint8_t *dst = nullptr;
    uint32_t size = 0;
    uint8_t offset[8];
    switch (which) {
    case CARDDRV_BLOB_FW_CAPS:
        dst = ch->fwCaps;
        size = sizeof ch->fwCaps;
        break;
    case CARDDRV_BLOB_TRANSCEIVER_INFO:
        dst = ch->transceiverInfo;
        size = sizeof ch->transceiverInfo;
        break;
    case CARDDRV_BLOB_CLOCK_FREQ:
        dst = ch->clockFreq;
        size = sizeof ch->clockFreq;
        break;
    case CARDDRV_BLOB_CLOCK_OFFSET:
        wr64(offset, uint64_t(ch->clockBase));
        dst = offset;
        size = sizeof offset;
        break;
    case CARDDRV_BLOB_STATISTICS:
        dst = ch->statistics;
        size = sizeof ch->statistics;
        break;
    default:
        return -1;
    }
    if (len > size)
        return -1;
    if (len)
        std::memcpy(dst, data, len);
    if (which == CARDDRV_BLOB_CLOCK_OFFSET)
        ch->clockBase = int64_t(rd64(offset));
    return 0;
}

extern "C" int carddrv_channel_set_chip_state(const char *base, uint32_t slot, uint32_t channel, uint32_t chipState,
                                              uint32_t txErrors, uint32_t rxErrors)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    ch->chipState = chipState;
    ch->chipTx = txErrors;
    ch->chipRx = rxErrors;
    return 0;
}

extern "C" int carddrv_channel_set_tx_capacity(const char *base, uint32_t slot, uint32_t channel, uint32_t records)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || records > CARDDRV_RX_QUEUE_MAX)
        return -1;
    return ch->tx.setCapacity(records) ? 0 : -1;
}

extern "C" int carddrv_channel_state(const char *base, uint32_t slot, uint32_t channel, CarddrvChannelState *out)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !out)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->devicesOpen = uint32_t(ch->devices.size());
    for (const Device *d : ch->devices)
        out->devicesOnBus += d->onBus ? 1 : 0;
    out->openMode = ch->openMode;
    out->bitrate = timingBitrate(ch->nominal);
    out->tseg1 = ch->nominal.tseg1();
    out->tseg2 = ch->nominal.phase2;
    out->sjw = ch->nominal.sjw;
    out->samples = ch->nominal.samples;
    out->fdBitrate = timingBitrate(ch->data);
    out->fdTseg1 = ch->data.tseg1();
    out->fdTseg2 = ch->data.phase2;
    out->fdSjw = ch->data.sjw;
    std::memcpy(out->tq, ch->tq, sizeof out->tq);
    out->stdCode = ch->stdCode;
    out->stdMask = ch->stdMask;
    out->extCode = ch->extCode;
    out->extMask = ch->extMask;
    out->stdResets = ch->stdResets;
    out->extResets = ch->extResets;
    out->rangeLow = ch->rangeLow;
    out->rangeHigh = ch->rangeHigh;
    out->rangeSet = ch->rangeSet;
    out->outputMode = ch->outputMode;
    out->transceiverMode[0] = ch->transceiverMode[0];
    out->transceiverMode[1] = ch->transceiverMode[1];
    out->samplePoint[0] = ch->samplePoint[0];
    out->samplePoint[1] = ch->samplePoint[1];
    out->timerRate = ch->timerRate;
    out->txQueued = ch->tx.size();
    out->txCapacity = ch->tx.capacity();
    out->txFlushes = ch->txFlushes;
    wr64(out->clockOffset, uint64_t(ch->clockBase));
    return 0;
}

extern "C" int carddrv_device_state(const char *device, CarddrvDeviceState *out)
{
    DeviceAccess acc(device);
    Device *d = acc.dev;
    if (!d || d->channel < 0 || !out)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->initAccess = d->initAccess;
    out->instance = d->instance;
    out->onBus = d->onBus;
    out->rxQueueSize = d->rx.capacity();
    out->rxQueued = d->rx.size();
    out->channelIndex = d->channelIndex;
    out->txAck = d->txAck;
    out->txEcho = d->txEcho;
    out->receiveMode[0] = d->receiveMode[0];
    out->receiveMode[1] = d->receiveMode[1];
    out->queueLocked = d->queueLocked;
    out->rxEventValue = d->rxEventValue;
    for (uint32_t i = 0; i < CARDDRV_EVENT_COUNT; ++i)
        out->eventsSet |= d->events[i] ? 1u << i : 0;
    out->removed = d->removed;
    std::memcpy(out->clientName, d->clientName, sizeof out->clientName);
    out->txNotifyPending = txNotifyHeld(*d, os::steadyUs());
    return 0;
}

extern "C" int carddrv_device_remove(const char *device, uint32_t error)
{
    DeviceAccess acc(device);
    Device *d = acc.dev;
    if (!d)
        return -1;
    markRemoved(acc.st, *d, error);
    return 0;
}

extern "C" int carddrv_device_signal(const char *device, uint32_t which)
{
    DeviceAccess acc(device);
    Device *d = acc.dev;
    if (!d || which >= CARDDRV_EVENT_COUNT)
        return -1;
    return signalEvent(*d, which) ? 1 : 0;
}

extern "C" int carddrv_channel_signal(const char *base, uint32_t slot, uint32_t channel, uint32_t which)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || which >= CARDDRV_EVENT_COUNT)
        return -1;
    int n = 0;
    for (Device *d : ch->devices)
        n += signalEvent(*d, which) ? 1 : 0;
    return n;
}

extern "C" int carddrv_inject(const char *base, uint32_t slot, uint32_t channel, const void *records, uint32_t count)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !goodRecords(records, count))
        return -1;
    int n = 0;
    for (Device *d : ch->devices) {
        bool taken = false;
        deliver(*d, static_cast<const uint8_t *>(records), count, &taken);
        n += taken ? 1 : 0;
    }
    return n;
}

extern "C" int carddrv_device_inject(const char *device, const void *records, uint32_t count)
{
    DeviceAccess acc(device);
    Device *d = acc.dev;
    if (!d || d->channel < 0 || !goodRecords(records, count))
        return -1;
    bool taken = false;
    deliver(*d, static_cast<const uint8_t *>(records), count, &taken);
    return taken ? 1 : 0;
}

extern "C" uint32_t carddrv_tx_count(const char *base, uint32_t slot, uint32_t channel)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    return ch ? ch->tx.size() : 0;
}

extern "C" int carddrv_tx_take(const char *base, uint32_t slot, uint32_t channel, void *record)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !record)
        return -1;
    return ch->tx.pop(static_cast<uint8_t *>(record)) ? 1 : 0;
}

extern "C" int carddrv_tx_clear(const char *base, uint32_t slot, uint32_t channel)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    ch->tx.clear();
    return 0;
}

namespace {

// The card and its sync group under their locks: their clocks move together.
struct GroupAccess {
    Op op;
    State &st = state();
    std::unique_lock<os::Lock> topology{st.topology};
    Card *card;
    std::vector<Card *> group;
    Locks locks;
    GroupAccess(const char *base, uint32_t slot) : card(findCard(st, base, slot))
    {
        if (!card)
            return;
        group = groupOf(st, *card);
        locks.cards(group);
    }
    ~GroupAccess()
    {
        flushReceived(op);
        locks.release();
    }
};

} // namespace

extern "C" int carddrv_clock_set(const char *base, uint32_t slot, uint64_t ticks)
{
    GroupAccess acc(base, slot);
    Card *card = acc.card;
    if (!card)
        return -1;
    if (card->frozen)
        card->frozenTicks = int64_t(ticks);
    else
        card->offsetTicks += int64_t(ticks) - acc.op.at.ticks(*card);
    shareGroupClock(acc.st, *card);
    objbufRunHeld(acc.op, *card, acc.group);
    return 0;
}

extern "C" int carddrv_clock_advance(const char *base, uint32_t slot, int64_t ticks)
{
    GroupAccess acc(base, slot);
    Card *card = acc.card;
    if (!card)
        return -1;
    if (card->frozen)
        card->frozenTicks += ticks;
    else
        card->offsetTicks += ticks;
    shareGroupClock(acc.st, *card);
    objbufRunHeld(acc.op, *card, acc.group); // the card sends what fell due on the way
    return 0;
}

extern "C" int carddrv_clock_freeze(const char *base, uint32_t slot, int frozen)
{
    GroupAccess acc(base, slot);
    Card *card = acc.card;
    if (!card)
        return -1;
    if (frozen && !card->frozen) {
        card->frozenTicks = acc.op.at.ticks(*card);
        card->frozen = true;
    } else if (!frozen && card->frozen) {
        int64_t now = card->frozenTicks;
        card->frozen = false;
        card->offsetTicks = 0;
        card->offsetTicks = now - acc.op.at.ticks(*card);
    }
    shareGroupClock(acc.st, *card);
    return 0;
}

extern "C" uint64_t carddrv_clock_get(const char *base, uint32_t slot)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    return card ? uint64_t(acc.op.at.ticks(*card)) : 0;
}
