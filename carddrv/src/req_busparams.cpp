// Bus parameters, transceiver and output modes. The controller takes bit timing and the output
// mode only while the requesting device is off bus, which is why the library goes off bus first.
#include "bittiming.h"
#include "dispatch.h"

namespace carddrv {

namespace {

// Reads and changes a channel's bit timing, sample point, transceiver words and output mode. Bit
// rate, segments and time quanta are three ways to give the same timing: each setter converts its
// words into a BitTiming against the nominal or data limits, and the getters convert the stored
// timing back, so what was set in one form can be read in another. Setters convert into a local
// first, so refused timing leaves the channel as it was. The time-quanta pair reports refusal in
// the reply's status word; the other timing setters fail the request.
constexpr uint32_t TRNX_IOCTL_SET_BITRATE = 0x8000200Cu;
constexpr uint32_t TRNX_IOCTL_SET_CHIP_PARAM = 0x80002010u;
constexpr uint32_t TRNX_IOCTL_GET_CHIP_PARAM = 0x80002014u;
constexpr uint32_t TRNX_IOCTL_SET_TRANSCEIVER_MODE = 0x80002050u;
constexpr uint32_t TRNX_IOCTL_GET_TRANSCEIVER_MODE = 0x80002054u;
constexpr uint32_t TRNX_IOCTL_SET_OUTPUT_MODE = 0x800020BCu;
constexpr uint32_t TRNX_IOCTL_GET_OUTPUT_MODE = 0x800020C0u;
constexpr uint32_t TRNX_IOCTL_SET_CHIP_PARAM_FD = 0x800020E4u;
constexpr uint32_t TRNX_IOCTL_GET_CHIP_PARAM_FD = 0x800020E8u;
constexpr uint32_t TRNX_IOCTL_SECONDARY_SAMPLE_POINT = 0x800020ECu;
constexpr uint32_t TRNX_IOCTL_GET_BUS_PARAM_LIMITS = 0x800020F4u;
constexpr uint32_t TRNX_IOCTL_SET_BUS_PARAMS_TQ = 0x800020F8u;
constexpr uint32_t TRNX_IOCTL_GET_BUS_PARAMS_TQ = 0x800020FCu;

constexpr uint32_t kTqSize = 56;
constexpr uint32_t kTqValid = 48;  // data-phase words meaningful
constexpr uint32_t kTqStatus = 52; // 0 accepted, 1 refused
constexpr uint32_t kStatusTqSet = CARDDRV_STATUS_TQ_SET;
constexpr uint32_t kStatusTqGet = CARDDRV_STATUS_TQ_GET;

uint32_t answerStatus(const Channel &ch, uint32_t which, uint32_t own)
{
    // A forced status replaces the handler's own result, separately for the set and the get
    // request.
    return ch.statusForced[which] ? ch.statusValue[which] : own;
}

uint32_t setBitrate(RequestContext &r)
{
    if (r.dev.onBus)
        return ERROR_BUSY;
    BitTiming t;
    if (!timingFromSamplePoint(kNominalConst, rd32(r.in), rd32(r.in + 4), &t))
        return ERROR_INVALID_PARAMETER;
    r.channel->nominal = t;
    return 0;
}

uint32_t setChipParam(RequestContext &r)
{
    if (r.dev.onBus)
        return ERROR_BUSY;
    BitTiming t;
    // Five of the record's six words are used; the last is not looked at.
    if (!timingFromSegments(kNominalConst, rd32(r.in), rd32(r.in + 4), rd32(r.in + 8), rd32(r.in + 12),
                            rd32(r.in + 16), &t))
        return ERROR_INVALID_PARAMETER;
    r.channel->nominal = t;
    return 0;
}

void putTiming(uint8_t *p, const BitTiming &t, bool withSamples)
{
    // Clears the whole 24-byte record, so the samples word reads zero for the data phase and the
    // last word reads zero for both.
    std::memset(p, 0, 24);
    wr32(p, timingBitrate(t));
    wr32(p + 4, t.tseg1());
    wr32(p + 8, t.phase2);
    wr32(p + 12, t.sjw);
    if (withSamples)
        wr32(p + 16, t.samples);
}

uint32_t getChipParam(RequestContext &r)
{
    putTiming(r.reply, r.channel->nominal, true);
    r.replyLen = 24;
    return 0;
}

uint32_t setChipParamFd(RequestContext &r)
{
    // Capability comes before bus state, so a channel without FD gets the same answer whether or
    // not the device is on bus.
    if (!r.channel->fdCapable())
        return ERROR_INVALID_FUNCTION;
    if (r.dev.onBus)
        return ERROR_BUSY;
    BitTiming t;
    // The final argument is fixed at 1 here, where the nominal form takes it from the word at
    // offset 16.
    if (!timingFromSegments(kDataConst, rd32(r.in), rd32(r.in + 4), rd32(r.in + 8), rd32(r.in + 12), 1, &t))
        return ERROR_INVALID_PARAMETER;
    r.channel->data = t;
    return 0;
}

uint32_t getChipParamFd(RequestContext &r)
{
    putTiming(r.reply, r.channel->data, false);
    r.replyLen = 24;
    return 0;
}

// The time-quanta record: nominal words 0..5 and data words 6..11, each as total quanta,
// prop, phase 1, phase 2, sjw, prescaler; then data-phase valid and the status.
uint32_t setBusParamsTq(RequestContext &r)
{
    if (r.dev.onBus)
        return ERROR_BUSY;
    Channel &ch = *r.channel;
    uint32_t w[14];
    for (uint32_t i = 0; i < 14; ++i)
        w[i] = rd32(r.in + 4 * i);
    uint32_t valid = w[12];
    // The data timing starts as the channel's current one, so a record with only nominal words
    // (valid 0) writes it back unchanged.
    BitTiming nominal, data = ch.data;
    // A valid word of 2 or more is refused before any quanta are converted.
    bool ok = valid <= 1 && timingFromQuanta(kNominalConst, w, &nominal);
    if (ok && valid == 1)
        ok = ch.fdCapable() && timingFromQuanta(kDataConst, w + 6, &data);
    uint32_t status = answerStatus(ch, kStatusTqSet, ok ? 0 : 1);
    // Both tests matter: a forced refusal keeps good timing from being stored, and a forced
    // acceptance doesn't let a bad record through.
    if (ok && status == 0) {
        ch.nominal = nominal;
        ch.data = data;
        // Word 13 came in with the request, so it is cleared to keep the caller's value out of the
        // stored record.
        w[13] = 0;
        std::memcpy(ch.tq, w, sizeof ch.tq);
    }
    // The reply is the caller's record with only the status word replaced. The request succeeds
    // even when the timing was refused, so the caller has to read that word.
    std::memcpy(r.reply, r.in, kTqSize);
    wr32(r.reply + kTqStatus, status);
    r.replyLen = kTqSize;
    return 0;
}

uint32_t getBusParamsTq(RequestContext &r)
{
    Channel &ch = *r.channel;
    uint32_t valid = rd32(r.in + kTqValid);
    // A refusal shows only in the status. Asking with valid 1 on a channel without FD still fills
    // the data words, with status 1; asking with valid 2 leaves them zero and returns the 2, also
    // with status 1. The nominal words are filled in either case.
    bool ok = valid == 0 || (valid == 1 && ch.fdCapable());
    uint32_t w[14] = {};
    quantaFromTiming(ch.nominal, w);
    if (valid == 1)
        quantaFromTiming(ch.data, w + 6);
    w[12] = valid;
    w[13] = answerStatus(ch, kStatusTqGet, ok ? 0 : 1);
    for (uint32_t i = 0; i < 14; ++i)
        wr32(r.reply + 4 * i, w[i]);
    r.replyLen = kTqSize;
    return 0;
}

uint32_t getBusParamLimits(RequestContext &r)
{
    // These are constants of the controller, the same for every channel. The two segment limits
    // are the nominal ones; for the data phase only the bit rate is given.
    wr32(r.reply, kNominalConst.bitrateMax);
    wr32(r.reply + 4, kDataConst.bitrateMax);
    wr32(r.reply + 8, kControllerClockHz);
    wr32(r.reply + 12, kNominalConst.tseg1Max);
    wr32(r.reply + 16, kNominalConst.tseg2Max);
    r.replyLen = 20;
    return 0;
}

// Word 0: the secondary sample point in percent, 0 to only read it; word 4 passes through.
uint32_t secondarySamplePoint(RequestContext &r)
{
    uint32_t value = rd32(r.in), second = rd32(r.in + 4);
    if (value > 100)
        return ERROR_INVALID_PARAMETER;
    if (value)
        r.channel->samplePoint[0] = value;
    // Stored on a read as well, unlike the percentage: with 80 stored, a request of 0 and 5 keeps
    // the 80, stores the 5 and answers 80 and 5. A percentage above 100 returns earlier and
    // changes neither.
    r.channel->samplePoint[1] = second;
    wr32(r.reply, r.channel->samplePoint[0]);
    wr32(r.reply + 4, second);
    r.replyLen = 8;
    return 0;
}

uint32_t setTransceiverMode(RequestContext &r)
{
    // The first word of the record is skipped here and answered as zero by the getter, so both
    // records keep the two modes at offsets 4 and 8.
    r.channel->transceiverMode[0] = rd32(r.in + 4);
    r.channel->transceiverMode[1] = rd32(r.in + 8);
    return 0;
}

uint32_t getTransceiverMode(RequestContext &r)
{
    wr32(r.reply, 0);
    wr32(r.reply + 4, r.channel->transceiverMode[0]);
    wr32(r.reply + 8, r.channel->transceiverMode[1]);
    r.replyLen = 12;
    return 0;
}

uint32_t setOutputMode(RequestContext &r)
{
    if (r.dev.onBus)
        return ERROR_BUSY;
    r.channel->outputMode = rd32(r.in);
    return 0;
}

uint32_t getOutputMode(RequestContext &r)
{
    wr32(r.reply, r.channel->outputMode);
    r.replyLen = 4;
    return 0;
}

// Each row gives the input size, then the output size, in bytes. They cover the offsets the
// handler touches, so a handler that reads or writes further needs its row changed too.
const RequestEntry kEntries[] = {
    {TRNX_IOCTL_SET_BITRATE, 8, 0, kOnChannel, setBitrate},
    {TRNX_IOCTL_SET_CHIP_PARAM, 24, 0, kOnChannel, setChipParam},
    {TRNX_IOCTL_GET_CHIP_PARAM, 0, 24, kOnChannel, getChipParam},
    {TRNX_IOCTL_SET_CHIP_PARAM_FD, 24, 0, kOnChannel, setChipParamFd},
    {TRNX_IOCTL_GET_CHIP_PARAM_FD, 0, 24, kOnChannel, getChipParamFd},
    {TRNX_IOCTL_SET_BUS_PARAMS_TQ, kTqSize, kTqSize, kOnChannel, setBusParamsTq},
    {TRNX_IOCTL_GET_BUS_PARAMS_TQ, kTqSize, kTqSize, kOnChannel, getBusParamsTq},
    {TRNX_IOCTL_GET_BUS_PARAM_LIMITS, 0, 20, kOnChannel, getBusParamLimits},
    {TRNX_IOCTL_SECONDARY_SAMPLE_POINT, 8, 8, kOnChannel, secondarySamplePoint},
    {TRNX_IOCTL_SET_TRANSCEIVER_MODE, 12, 0, kOnChannel, setTransceiverMode},
    {TRNX_IOCTL_GET_TRANSCEIVER_MODE, 0, 12, kOnChannel, getTransceiverMode},
    {TRNX_IOCTL_SET_OUTPUT_MODE, 4, 0, kOnChannel, setOutputMode},
    {TRNX_IOCTL_GET_OUTPUT_MODE, 0, 4, kOnChannel, getOutputMode},
};

} // namespace

const RequestFamily kBusParamRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
