// Pass-through requests: records the driver takes and answers without the library looking
// inside. The channel answers what the test set and keeps what it was sent.
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {

// Answers opaque requests from a per-channel table with one record per request kind. Most handlers
// note the input in that record and return the reply stored there, cut to the space available.
// Three behave differently: one accepts only a few known words, one stores a tick value and one
// returns it. The control functions read and replace the same records and tick value under the
// state lock.
constexpr uint32_t ZDEV_IOCTL_FUNC_A0E = 0x80002838u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A0F = 0x8000283Cu;
constexpr uint32_t ZDEV_IOCTL_FUNC_A10 = 0x80002840u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A11 = 0x80002844u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A15 = 0x80002854u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A46 = 0x80002918u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A52 = 0x80002948u;
constexpr uint32_t ZDEV_IOCTL_FUNC_A5F = 0x8000297Cu;
constexpr uint32_t ZDEV_IOCTL_FUNC_A60 = 0x80002980u;

constexpr uint32_t kBlockSize = 256;
constexpr uint32_t kWordSize = 4;
// The words _A52 knows.
constexpr uint32_t kA52Words[] = {0, 0x100, 0x200};

// Maps a request code to its index in the channel's table. Codes without a case share the last
// index, so a new request needs its own case here or it will be recorded under _A60.
uint32_t which(uint32_t code)
{
    switch (code) {
    case ZDEV_IOCTL_FUNC_A0E:
        return CARDDRV_PASS_A0E;
    case ZDEV_IOCTL_FUNC_A0F:
        return CARDDRV_PASS_A0F;
    case ZDEV_IOCTL_FUNC_A10:
        return CARDDRV_PASS_A10;
    case ZDEV_IOCTL_FUNC_A11:
        return CARDDRV_PASS_A11;
    case ZDEV_IOCTL_FUNC_A15:
        return CARDDRV_PASS_A15;
    case ZDEV_IOCTL_FUNC_A46:
        return CARDDRV_PASS_A46;
    case ZDEV_IOCTL_FUNC_A52:
        return CARDDRV_PASS_A52;
    case ZDEV_IOCTL_FUNC_A5F:
        return CARDDRV_PASS_A5F;
    default:
        return CARDDRV_PASS_A60;
    }
}

// Notes what came in; the caller's buffer may be longer than what is kept.
CarddrvPassthrough &seen(RequestContext &r)
{
    CarddrvPassthrough &p = r.channel->passthrough.req[which(r.code)];
    p.count++;
    // The full input length is kept even when the copy below is cut short, so a test can tell that
    // bytes were dropped.
    p.lastInLen = r.inLen;
    // Kept apart from the length because a missing buffer and an empty one both leave the saved
    // bytes zero.
    p.lastInNull = r.in == nullptr;
    // Clearing first keeps the tail of an earlier, longer input from showing behind a shorter one.
    std::memset(p.lastIn, 0, sizeof p.lastIn);
    if (r.in)
        std::memcpy(p.lastIn, r.in, std::min<uint32_t>(r.inLen, sizeof p.lastIn));
    return p;
}

// The reply set for the request, cut to the room the dispatcher gives (the caller's buffer or
// the request's fixed reply).
uint32_t answer(RequestContext &r, uint32_t room)
{
    CarddrvPassthrough &p = seen(r);
    // The stored length comes from the test and is not checked when set, so it is limited here. A
    // 12-byte reply to a one-word request is cut to 4 bytes.
    uint32_t n = std::min({p.replyLen, room, CARDDRV_PASS_BYTES});
    if (n)
        std::memcpy(r.reply, p.reply, n);
    // The caller is told the length actually copied, so even a fixed-size request can answer with
    // less than its full block, or with nothing.
    r.replyLen = n;
    return 0;
}

// The three wrappers differ only in the room they allow, which must match the output size of their
// table entries.
uint32_t callerBuffer(RequestContext &r) { return answer(r, r.outLen); }
uint32_t block(RequestContext &r) { return answer(r, kBlockSize); }
uint32_t word(RequestContext &r) { return answer(r, kWordSize); }

uint32_t a52(RequestContext &r)
{
    uint32_t w = rd32(r.in);
    // An unknown word is refused before it is noted, so the count and last input reflect accepted
    // requests only.
    if (std::find(std::begin(kA52Words), std::end(kA52Words), w) == std::end(kA52Words))
        return ERROR_INVALID_PARAMETER;
    seen(r);
    return 0;
}

uint32_t a5f(RequestContext &r)
{
    uint32_t tick = rd32(r.in);
    // Zero is refused before anything is recorded, and the control setter refuses it too, so
    // neither path can store a zero tick.
    if (tick == 0)
        return ERROR_INVALID_PARAMETER;
    seen(r);
    r.channel->passthrough.tickUs = tick;
    return 0;
}

uint32_t a60(RequestContext &r)
{
    seen(r);
    // Answers with the live tick value, not with the reply stored in the table; a reply set for
    // this request has no effect.
    wr32(r.reply, r.channel->passthrough.tickUs);
    r.replyLen = kWordSize;
    return 0;
}

// The handlers for _A52 and _A5F read a word without checking the length, so they depend on the
// fixed input size given here.
const RequestEntry kEntries[] = {
    {ZDEV_IOCTL_FUNC_A0E, kCallerSize, kCallerSize, kOnChannel, callerBuffer},
    {ZDEV_IOCTL_FUNC_A0F, kCallerSize, kCallerSize, kOnChannel, callerBuffer},
    {ZDEV_IOCTL_FUNC_A10, kBlockSize, kBlockSize, kOnChannel, block},
    {ZDEV_IOCTL_FUNC_A11, kBlockSize, kBlockSize, kOnChannel, block},
    {ZDEV_IOCTL_FUNC_A15, kWordSize, kWordSize, kOnChannel, word},
    {ZDEV_IOCTL_FUNC_A46, kCallerSize, kCallerSize, kOnChannel, callerBuffer},
    {ZDEV_IOCTL_FUNC_A52, kWordSize, 0, kOnChannel, a52},
    {ZDEV_IOCTL_FUNC_A5F, kWordSize, 0, kOnChannel, a5f},
    {ZDEV_IOCTL_FUNC_A60, 0, kWordSize, kOnChannel, a60},
};

} // namespace

const RequestFamily kPassthroughRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv

using namespace carddrv;

extern "C" int carddrv_channel_passthrough(const char *base, uint32_t slot, uint32_t channel, uint32_t which,
                                           CarddrvPassthrough *out)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !out || which >= CARDDRV_PASS_COUNT)
        return -1;
    *out = ch->passthrough.req[which];
    return 0;
}

extern "C" int carddrv_channel_set_passthrough(const char *base, uint32_t slot, uint32_t channel, uint32_t which,
                                               const CarddrvPassthrough *in)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !in || which >= CARDDRV_PASS_COUNT)
        return -1;
    ch->passthrough.req[which] = *in;
    return 0;
}

extern "C" int carddrv_channel_tick_us(const char *base, uint32_t slot, uint32_t channel, uint32_t *out)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !out)
        return -1;
    *out = ch->passthrough.tickUs;
    return 0;
}

extern "C" int carddrv_channel_set_tick_us(const char *base, uint32_t slot, uint32_t channel, uint32_t tickUs)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || tickUs == 0)
        return -1;
    ch->passthrough.tickUs = tickUs;
    return 0;
}
