// The channel clock: the channel's ticks (10 us unless _A5F changed them) counted from the
// channel's base on the card clock. The clock offset that aligns channels is that base, in card
// ticks, as 8 little-endian bytes.
#include "dispatch.h"

namespace carddrv {

namespace {

constexpr uint32_t TRNX_IOCTL_RESET_CLOCK = 0x8000203Cu;
constexpr uint32_t TRNX_IOCTL_GET_CLOCK_OFFSET = 0x80002040u;
constexpr uint32_t TRNX_IOCTL_SET_CLOCK_OFFSET = 0x80002044u;
constexpr uint32_t TRNX_IOCTL_SET_TIMER_RATE = 0x80002058u;
constexpr uint32_t TRNX_IOCTL_READ_CLOCK = 0x800020D8u;
constexpr uint32_t TRNX_IOCTL_GET_CLOCK_FREQ = 0x800020F0u;

uint32_t resetClock(RequestContext &r)
{
    r.channel->clockBase = r.op.at.ticks(r.card);
    return 0;
}

uint32_t readClock(RequestContext &r)
{
    std::memset(r.reply, 0, 44);
    wr32(r.reply, uint32_t(channelTicks(r.op, r.card, *r.channel)));
    r.replyLen = 44;
    return 0;
}

uint32_t getClockOffset(RequestContext &r)
{
    wr64(r.reply, uint64_t(r.channel->clockBase));
    r.replyLen = 8;
    return 0;
}

uint32_t setClockOffset(RequestContext &r)
{
    r.channel->clockBase = int64_t(rd64(r.in));
    return 0;
}

uint32_t setTimerRate(RequestContext &r)
{
    r.channel->timerRate = rd32(r.in);
    return 0;
}

uint32_t getClockFreq(RequestContext &r)
{
    std::memcpy(r.reply, r.channel->clockFreq, sizeof r.channel->clockFreq);
    r.replyLen = sizeof r.channel->clockFreq;
    return 0;
}

const RequestEntry kEntries[] = {
    {TRNX_IOCTL_RESET_CLOCK, 0, 0, kOnChannel, resetClock},
    {TRNX_IOCTL_READ_CLOCK, 0, 44, kOnChannel, readClock},
    {TRNX_IOCTL_GET_CLOCK_OFFSET, 0, 8, kOnChannel, getClockOffset},
    {TRNX_IOCTL_SET_CLOCK_OFFSET, 8, 0, kOnChannel, setClockOffset},
    {TRNX_IOCTL_SET_TIMER_RATE, 4, 0, kOnChannel, setTimerRate},
    {TRNX_IOCTL_GET_CLOCK_FREQ, 0, 20, kOnChannel, getClockFreq},
};

} // namespace

const RequestFamily kClockRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
