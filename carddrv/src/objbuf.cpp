// Object buffers: frames a channel's card sends on its own, on the card clock's schedule or in
// answer to a remote frame, through the bus as the channel's other frames go.
#include "objbuf.h"
#include "bus.h"
#include "driver_record.h"
#include "model.h"

#include <algorithm>

namespace carddrv {

namespace {

// Object flags (ObjBufWriteRecord), which become driver-record flags.
constexpr uint32_t kObjRemote = 0x10, kObjFd = 0x20, kObjBitRateSwitch = 0x40, kObjTxOnly = 0x80;

// The buffer's frame as the records a device would write for it, without a request for an
// acknowledgement or an echo: no device is waiting for one.
uint32_t frameRecords(const CarddrvObjBuf &b, uint8_t out[CARDDRV_MAX_WRITE_RECORDS][kRecordSize])
{
    std::memset(out, 0, size_t(CARDDRV_MAX_WRITE_RECORDS) * kRecordSize);
    bool fd = (b.objectFlags & kObjFd) != 0;
    uint8_t flags2 = uint8_t(((b.objectFlags & kObjBitRateSwitch) ? kFlag2BitRateSwitch : 0) |
                             ((b.objectFlags & kObjTxOnly) ? kFlag2TxOnly : 0));
    out[0][0] = kTagTxMessage;
    out[0][kOffFlags2] = flags2;
    wr32(out[0] + kOffId, b.id);
    out[0][kOffFlags] = uint8_t((fd ? kFlagFd : 0) | ((b.objectFlags & kObjRemote) ? kFlagRemote : 0));
    uint32_t length = fd ? std::min(b.dlc, kFdMaxLength) : b.dlc;
    out[0][kOffLength] = uint8_t(length);
    std::memcpy(out[0] + kOffData, b.data, kFrameBytes);
    uint32_t count = 1;
    for (uint32_t at = kFrameBytes; fd && at < length; at += kContinuationBytes) {
        out[count][0] = kTagFdContinuation;
        out[count][kOffFlags2] = flags2;
        std::memcpy(out[count] + kOffContData, b.data + at, std::min(kContinuationBytes, kFdMaxLength - at));
        ++count;
    }
    return count;
}

bool periodic(const ObjBuf &b)
{
    return b.s.allocated && b.s.enabled && b.s.type == CARDDRV_OBJBUF_PERIODIC_TX && b.s.periodUs > 0;
}


// Brings a schedule to the clock: a clock set back restarts it a period ahead, one far behind
// skips what it cannot have meant to send.
void fitSchedule(ObjBuf &b, int64_t now)
{
    int64_t period = int64_t(b.s.periodUs);
    if (b.nextDueUs > now + period)
        b.nextDueUs = now + period;
    int64_t behind = (now - b.nextDueUs) / period;
    if (behind > int64_t(CARDDRV_OBJBUF_CATCH_UP_MAX))
        b.nextDueUs += (behind - int64_t(CARDDRV_OBJBUF_CATCH_UP_MAX)) * period;
}

} // namespace

bool objbufSend(Op &op, Channel &ch, Card &card, ObjBuf &b)
{
    uint8_t recs[CARDDRV_MAX_WRITE_RECORDS][kRecordSize];
    uint32_t n = frameRecords(b.s, recs);
    if (!busCardSend(op, ch, card, recs[0], n))
        return false;
    ++b.s.sent;
    return true;
}

void objbufRefresh(Card &card, ChannelObjBufs &bufs)
{
    bool was = bufs.running != 0;
    bufs.running = 0;
    for (uint32_t i = 0; i < CARDDRV_OBJBUF_SLOTS; ++i)
        bufs.running |= periodic(bufs.buf[i]) ? 1u << i : 0;
    if (was != (bufs.running != 0)) {
        if (was)
            card.objbufChannels.fetch_sub(1, std::memory_order_relaxed);
        else
            card.objbufChannels.fetch_add(1, std::memory_order_relaxed);
    }
}

void objbufRun(Card &card)
{
    if (card.syncGroup.load(std::memory_order_relaxed) == 0) {
        if (card.objbufChannels.load(std::memory_order_relaxed) == 0)
            return;
        Op op;
        Locks locks;
        locks.card(card);
        if (card.syncGroup.load(std::memory_order_relaxed) == 0) {
            objbufRunHeld(op, card, {&card});
            flushReceived(op);
            return;
        }
    }
    // A sync group: its members are found, and locked, with the topology held.
    Op op;
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    std::vector<Card *> group = groupOf(st, card);
    Locks locks;
    locks.cards(group);
    objbufRunHeld(op, card, group);
    flushReceived(op);
}

void objbufRunHeld(Op &op, Card &card, const std::vector<Card *> &group)
{
    // The cards of a sync group share the clock: their buffers run together, and every one of
    // them stands at a frame's moment while it is carried.
    auto forGroup = [&](auto fn) {
        for (Card *c : group)
            fn(*c);
    };
    bool running = false;
    forGroup([&](Card &c) {
        for (auto &ch : c.channels)
            running = running || ch->objbufs.running != 0;
    });
    if (!running || card.removed)
        return;
    const int64_t now = op.at.ticks(card) * int64_t(CARDDRV_CLOCK_TICK_US);
    bool due = false;
    forGroup([&](Card &c) {
        for (auto &ch : c.channels) {
            for (ObjBuf &b : ch->objbufs.buf) {
                if (!periodic(b))
                    continue;
                fitSchedule(b, now);
                due = due || b.nextDueUs <= now;
            }
        }
    });
    if (!due)
        return;
    // Each frame goes out at the moment it was due: the clock stands there while it is carried,
    // so that every receiver stamps it with that moment.
    const uint32_t syncGroup = card.syncGroup.load(std::memory_order_relaxed);
    for (;;) {
        Card *nextCard = nullptr;
        Channel *next = nullptr;
        ObjBuf *nb = nullptr;
        forGroup([&](Card &c) {
            for (auto &ch : c.channels) {
                for (ObjBuf &b : ch->objbufs.buf) {
                    if (periodic(b) && b.nextDueUs <= now && (!nb || b.nextDueUs < nb->nextDueUs)) {
                        nextCard = &c;
                        next = ch.get();
                        nb = &b;
                    }
                }
            }
        });
        if (!nb)
            break;
        op.at.pin(card, syncGroup, nb->nextDueUs / int64_t(CARDDRV_CLOCK_TICK_US));
        objbufSend(op, *next, *nextCard, *nb);
        op.at.unpin();
        nb->nextDueUs += int64_t(nb->s.periodUs);
        if (nb->s.msgCount != 0 && --nb->s.remaining == 0) {
            nb->s.enabled = 0;
            objbufRefresh(*nextCard, next->objbufs);
        }
    }
}

void objbufHeardRemote(Channel &ch, const Card &card, uint32_t wireId, uint64_t number)
{
    if (ch.objbufs.lastHeard == number)
        return; // another device of the channel: the controller hears a frame once
    ch.objbufs.lastHeard = number;
    for (ObjBuf &b : ch.objbufs.buf) {
        const CarddrvObjBuf &s = b.s;
        if (!s.allocated || !s.enabled || s.type != CARDDRV_OBJBUF_AUTO_RESPONSE)
            continue;
        bool match = s.filterSet ? ((wireId ^ s.code) & s.mask) == 0 : wireId == s.id;
        if (!match)
            continue;
        uint8_t recs[CARDDRV_MAX_WRITE_RECORDS][kRecordSize];
        uint32_t n = frameRecords(s, recs);
        busQueueAnswer(ch, card, recs[0], n);
        ++b.s.sent;
    }
}

void objbufDeviceClosed(Card &card, Channel &ch, uint32_t serial)
{
    for (ObjBuf &b : ch.objbufs.buf) {
        if (b.s.allocated && b.s.owner == serial)
            b = ObjBuf();
    }
    objbufRefresh(card, ch.objbufs);
}

} // namespace carddrv

using namespace carddrv;

extern "C" int carddrv_objbuf_get(const char *base, uint32_t slot, uint32_t channel, uint32_t index,
                                  CarddrvObjBuf *out)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !out || index >= CARDDRV_OBJBUF_SLOTS)
        return -1;
    *out = ch->objbufs.buf[index].s;
    return 0;
}

extern "C" int carddrv_objbuf_count(const char *base, uint32_t slot, uint32_t channel)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    int n = 0;
    for (const ObjBuf &b : ch->objbufs.buf)
        n += b.s.allocated ? 1 : 0;
    return n;
}

extern "C" int carddrv_objbuf_set_limit(const char *base, uint32_t slot, uint32_t channel, uint32_t slots)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || slots > CARDDRV_OBJBUF_SLOTS)
        return -1;
    ch->objbufs.limit = slots;
    return 0;
}

extern "C" long carddrv_objbuf_owner(const char *device)
{
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    Device *d = findDevice(st, device);
    return d ? long(d->serial) : -1;
}
