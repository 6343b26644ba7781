// Object-buffer requests: allocate, fill, set up, enable and free the frame slots of a channel
// (objbuf.cpp runs them). A buffer belongs to the device that allocated it.
#include "dispatch.h"

namespace carddrv {

namespace {

// Manages a channel's object buffers through small handlers that find a slot, check the request
// and change the slot's settings. Allocation hands out a slot index and marks the slot with the
// device's serial; later requests name that index and are refused unless the serial matches.
// Filters apply only to auto-response buffers, and period, message count and burst only to
// periodic ones. Each handler is wrapped so that the channel's buffer state is refreshed after it
// runs.
constexpr uint32_t ZDEV_IOCTL_OBJBUF_FREE_ALL = 0x80002818u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_ALLOCATE = 0x8000281Cu;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_FREE = 0x80002820u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SET_FILTER = 0x80002828u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SET_FLAGS = 0x8000282Cu;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_ENABLE = 0x80002830u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_DISABLE = 0x80002834u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SET_PERIOD = 0x80002858u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SEND_BURST = 0x8000285Cu;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_SET_MSG_COUNT = 0x80002888u;
constexpr uint32_t ZDEV_IOCTL_OBJBUF_WRITE = 0x80002920u;

constexpr uint32_t kRequestSize = 88;
constexpr uint32_t kWriteSize = 256;
// ObjBufRequest offsets.
constexpr uint32_t kOffIndex = 0, kOffCode = 4, kOffMask = 8, kOffFlags = 12, kOffType = 16, kOffValue = 20;
// ObjBufWriteRecord offsets.
constexpr uint32_t kOffWriteId = 4, kOffWriteDlc = 8, kOffWriteFlags = 12, kOffWriteData = 16;

constexpr uint32_t kObjRemote = 0x10, kObjFd = 0x20;
// The accepted flag bits are 4 to 7: the two named above and two that are stored without being
// interpreted here.
constexpr uint32_t kObjKnown = 0xF0;
// Both limits apply to the same field of the write record; the FD flag decides which one is used.
constexpr uint32_t kClassicMaxDlc = 15, kFdMaxLength = 64;

// The requesting device's buffer at the record's index, or null.
ObjBuf *owned(RequestContext &r)
{
    uint32_t index = rd32(r.in + kOffIndex);
    if (index >= CARDDRV_OBJBUF_SLOTS)
        return nullptr;
    ObjBuf &b = r.channel->objbufs.buf[index];
    // A free slot and another device's slot both give null, so callers answer them with the same
    // error.
    return b.s.allocated && b.s.owner == r.dev.serial ? &b : nullptr;
}

// Adds the type to the ownership test; a wrong type looks the same to the caller as a buffer it
// does not own.
ObjBuf *ownedOfType(RequestContext &r, uint32_t type)
{
    ObjBuf *b = owned(r);
    return b && b->s.type == type ? b : nullptr;
}

int64_t nowUs(RequestContext &r) { return r.op.at.ticks(r.card) * int64_t(CARDDRV_CLOCK_TICK_US); }

uint32_t freeAll(RequestContext &r)
{
    objbufDeviceClosed(r.card, *r.channel, r.dev.serial);
    return 0;
}

uint32_t allocate(RequestContext &r)
{
    uint32_t type = rd32(r.in + kOffType);
    if (type == 0 || type >= CARDDRV_OBJBUF_TYPE_LIMIT)
        return ERROR_INVALID_PARAMETER;
    ChannelObjBufs &bufs = r.channel->objbufs;
    // The lowest free slot wins, and the search stops at the channel's limit, not at the size of
    // the array.
    for (uint32_t i = 0; i < bufs.limit; ++i) {
        ObjBuf &b = bufs.buf[i];
        if (b.s.allocated)
            continue;
        // A full reset keeps the new owner from inheriting settings, then the slot is claimed.
        b = ObjBuf();
        b.s.allocated = 1;
        b.s.owner = r.dev.serial;
        b.s.type = type;
        echoInput(r, kRequestSize);
        // Written after the echo, which would otherwise put the caller's index back. With slots 0
        // and 1 taken, the reply carries 2.
        wr32(r.reply + kOffIndex, i);
        return 0;
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

uint32_t freeOne(RequestContext &r)
{
    ObjBuf *b = owned(r);
    if (!b)
        return ERROR_INVALID_PARAMETER;
    *b = ObjBuf();
    return 0;
}

uint32_t write(RequestContext &r)
{
    ObjBuf *b = owned(r);
    if (!b)
        return ERROR_INVALID_PARAMETER;
    uint32_t id = rd32(r.in + kOffWriteId);
    uint32_t dlc = rd32(r.in + kOffWriteDlc);
    uint32_t flags = rd32(r.in + kOffWriteFlags);
    bool fd = (flags & kObjFd) != 0;
    // All checks come before the first store, so a refused write leaves the buffer unchanged.
    // Flags 0x30 fail as FD and remote together; a length of 16 fails with flags 0 but passes with
    // 0x20, where up to 64 is allowed.
    if ((flags & ~kObjKnown) || (fd && (flags & kObjRemote)) || dlc > (fd ? kFdMaxLength : kClassicMaxDlc))
        return ERROR_INVALID_PARAMETER;
    b->s.id = id;
    b->s.dlc = dlc;
    b->s.objectFlags = flags;
    // The whole data array is copied whatever the length says. The record has 240 bytes from this
    // offset, which the array must not exceed.
    std::memcpy(b->s.data, r.in + kOffWriteData, sizeof b->s.data);
    return 0;
}

uint32_t setFilter(RequestContext &r)
{
    ObjBuf *b = ownedOfType(r, CARDDRV_OBJBUF_AUTO_RESPONSE);
    if (!b)
        return ERROR_INVALID_PARAMETER;
    b->s.code = rd32(r.in + kOffCode);
    b->s.mask = rd32(r.in + kOffMask);
    // Marks that a filter was given, since a code and mask of 0 would look the same as a fresh
    // buffer.
    b->s.filterSet = 1;
    return 0;
}

uint32_t setFlags(RequestContext &r)
{
    ObjBuf *b = owned(r);
    if (!b)
        return ERROR_INVALID_PARAMETER;
    // Stored unchecked and for any buffer type. These are separate from the object flags that a
    // write sets.
    b->s.flags = rd32(r.in + kOffFlags);
    return 0;
}

uint32_t setPeriod(RequestContext &r)
{
    ObjBuf *b = ownedOfType(r, CARDDRV_OBJBUF_PERIODIC_TX);
    uint32_t period = rd32(r.in + kOffValue);
    if (!b || (period != 0 && period < CARDDRV_OBJBUF_PERIOD_MIN_US))
        return ERROR_INVALID_PARAMETER;
    b->s.periodUs = period;
    b->nextDueUs = nowUs(r) + int64_t(period); // a running buffer starts its new period now
    return 0;
}

uint32_t setMsgCount(RequestContext &r)
{
    ObjBuf *b = ownedOfType(r, CARDDRV_OBJBUF_PERIODIC_TX);
    if (!b)
        return ERROR_INVALID_PARAMETER;
    b->s.msgCount = rd32(r.in + kOffValue);
    // The new count takes effect at once: a buffer partway through its old count starts over with
    // the new one.
    b->s.remaining = b->s.msgCount;
    return 0;
}

uint32_t sendBurst(RequestContext &r)
{
    ObjBuf *b = ownedOfType(r, CARDDRV_OBJBUF_PERIODIC_TX);
    uint32_t length = rd32(r.in + kOffValue);
    if (!b || length > CARDDRV_OBJBUF_BURST_MAX)
        return ERROR_INVALID_PARAMETER;
    for (uint32_t i = 0; i < length; ++i)
        objbufSend(r.op, *r.channel, r.card, *b);
    return 0;
}

uint32_t enable(RequestContext &r)
{
    ObjBuf *b = owned(r);
    if (!b)
        return ERROR_INVALID_PARAMETER;
    b->s.enabled = 1;
    b->s.remaining = b->s.msgCount;
    b->nextDueUs = nowUs(r) + int64_t(b->s.periodUs);
    return 0;
}

uint32_t disable(RequestContext &r)
{
    ObjBuf *b = owned(r);
    if (!b)
        return ERROR_INVALID_PARAMETER;
    // Only the flag changes, so the slot stays allocated and a later enable runs it with the same
    // settings.
    b->s.enabled = 0;
    return 0;
}

// A handler whose buffer may have started or stopped running.
template <RequestHandler fn>
uint32_t refreshed(RequestContext &r)
{
    uint32_t err = fn(r);
    objbufRefresh(r.card, r.channel->objbufs);
    return err;
}

// New handlers that change a buffer belong behind the same wrapper. Only allocate returns a
// record, because the caller needs the slot index.
const RequestEntry kEntries[] = {
    {ZDEV_IOCTL_OBJBUF_FREE_ALL, 0, 0, kOnChannel, refreshed<freeAll>},
    {ZDEV_IOCTL_OBJBUF_ALLOCATE, kRequestSize, kRequestSize, kOnChannel, refreshed<allocate>},
    {ZDEV_IOCTL_OBJBUF_FREE, kRequestSize, 0, kOnChannel, refreshed<freeOne>},
    {ZDEV_IOCTL_OBJBUF_WRITE, kWriteSize, 0, kOnChannel, refreshed<write>},
    {ZDEV_IOCTL_OBJBUF_SET_FILTER, kRequestSize, 0, kOnChannel, refreshed<setFilter>},
    {ZDEV_IOCTL_OBJBUF_SET_FLAGS, kRequestSize, 0, kOnChannel, refreshed<setFlags>},
    {ZDEV_IOCTL_OBJBUF_SET_PERIOD, kRequestSize, 0, kOnChannel, refreshed<setPeriod>},
    {ZDEV_IOCTL_OBJBUF_SET_MSG_COUNT, kRequestSize, 0, kOnChannel, refreshed<setMsgCount>},
    {ZDEV_IOCTL_OBJBUF_SEND_BURST, kRequestSize, 0, kOnChannel, refreshed<sendBurst>},
    {ZDEV_IOCTL_OBJBUF_ENABLE, kRequestSize, 0, kOnChannel, refreshed<enable>},
    {ZDEV_IOCTL_OBJBUF_DISABLE, kRequestSize, 0, kOnChannel, refreshed<disable>},
};

} // namespace

const RequestFamily kObjBufRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
