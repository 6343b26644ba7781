// Channel requests: bus on and off, acceptance filters, channel and receive modes, the client
// name, the open mode, firmware capabilities, and the answers that come back as driver records.
#include "bus.h"
#include "dispatch.h"

namespace carddrv {

namespace {

// Serves the per-channel requests. Each handler reads words at fixed offsets in r.in, puts its
// answer in r.reply with the length in r.replyLen, and returns 0 or a system error code. Filters,
// the range and the open mode are kept on the channel, while index, client name, channel mode and
// receive mode belong to the device that asked. Statistics and chip state return no reply bytes:
// answerRecord queues them in the asking device's rx queue and signals its event.
constexpr uint32_t TRNX_IOCTL_SET_ACCEPTANCE = 0x80002018u;
constexpr uint32_t TRNX_IOCTL_RESET_ACCEPTANCE_STD = 0x8000201Cu;
constexpr uint32_t TRNX_IOCTL_RESET_ACCEPTANCE_EXT = 0x80002020u;
constexpr uint32_t TRNX_IOCTL_REQUEST_STATISTIC = 0x8000202Cu;
constexpr uint32_t TRNX_IOCTL_REQUEST_CHIP_STATE = 0x80002038u;
constexpr uint32_t TRNX_IOCTL_ACTIVATE_CHANNEL = 0x80002048u;
constexpr uint32_t TRNX_IOCTL_DEACTIVATE_CHANNEL = 0x8000204Cu;
constexpr uint32_t TRNX_IOCTL_SET_CHANNEL_INDEX = 0x80002090u;
constexpr uint32_t TRNX_IOCTL_SET_CLIENT_NAME = 0x80002094u;
constexpr uint32_t TRNX_IOCTL_GET_TRANSCEIVER_INFO = 0x800020A4u;
constexpr uint32_t TRNX_IOCTL_SET_CHANNEL_MODE = 0x800020B0u;
constexpr uint32_t TRNX_IOCTL_GET_CHANNEL_MODE = 0x800020B4u;
constexpr uint32_t TRNX_IOCTL_SET_RECEIVE_MODE = 0x800020C4u;
constexpr uint32_t TRNX_IOCTL_CLEAR_FILTER_RANGE = 0x800020CCu;
constexpr uint32_t TRNX_IOCTL_SET_FILTER_RANGE = 0x800020D4u;
constexpr uint32_t ZDEV_IOCTL_OPEN_MODE = 0x80002914u;
constexpr uint32_t ZDEV_IOCTL_GET_FW_CAPABILITIES = 0x8000291Cu;

// Driver record tags of the answers.
constexpr uint8_t kTagStatistics1 = 2;
constexpr uint8_t kTagStatistics2 = 3;
constexpr uint8_t kTagChipState = 4;

constexpr uint32_t kOpenModeSize = 48;
constexpr uint32_t kOpenModeSet = 1;
constexpr uint32_t kOpenModeGet = 2;
constexpr uint32_t kOpenModeLast = 3; // LIN
constexpr uint32_t kRefused = 1;

uint32_t activate(RequestContext &r)
{
    busDeviceOn(r.op, r.dev);
    return 0;
}

uint32_t deactivate(RequestContext &r)
{
    busDeviceOff(r.dev);
    return 0;
}

// Record: mask at 0, code at 4; bit 31 in either marks the extended filter.
uint32_t setAcceptance(RequestContext &r)
{
    // Bit 31 is stored, not stripped: mask 0x1FFFFFFF with code 0x80000100 lands in extMask and
    // extCode exactly as sent, and the standard pair stays untouched.
    uint32_t mask = rd32(r.in), code = rd32(r.in + 4);
    Channel &ch = *r.channel;
    if ((mask | code) & 0x80000000u) {
        ch.extCode = code;
        ch.extMask = mask;
    } else {
        ch.stdCode = code;
        ch.stdMask = mask;
    }
    return 0;
}

uint32_t resetAcceptanceStd(RequestContext &r)
{
    r.channel->stdCode = r.channel->stdMask = 0;
    ++r.channel->stdResets;
    return 0;
}

uint32_t resetAcceptanceExt(RequestContext &r)
{
    r.channel->extCode = r.channel->extMask = 0;
    ++r.channel->extResets;
    return 0;
}

uint32_t setFilterRange(RequestContext &r)
{
    r.channel->rangeLow = rd32(r.in);
    r.channel->rangeHigh = rd32(r.in + 4);
    r.channel->rangeSet = 1;
    return 0;
}

uint32_t clearFilterRange(RequestContext &r)
{
    // The bounds sent with a clear replace the stored ones without being compared with them;
    // rangeSet alone tells a cleared range from a set one.
    r.channel->rangeLow = rd32(r.in);
    r.channel->rangeHigh = rd32(r.in + 4);
    r.channel->rangeSet = 0;
    return 0;
}

uint32_t setChannelIndex(RequestContext &r)
{
    r.dev.channelIndex = rd32(r.in);
    return 0;
}

// 64 characters and a zero byte; the driver terminates the name itself whatever byte 64 holds.
uint32_t setClientName(RequestContext &r)
{
    std::memcpy(r.dev.clientName, r.in, 64);
    r.dev.clientName[64] = '\0';
    return 0;
}

uint32_t setChannelMode(RequestContext &r)
{
    r.dev.txAck = rd32(r.in);
    r.dev.txEcho = rd32(r.in + 4);
    return 0;
}

uint32_t getChannelMode(RequestContext &r)
{
    wr32(r.reply, r.dev.txAck);
    wr32(r.reply + 4, r.dev.txEcho);
    r.replyLen = 8;
    return 0;
}

uint32_t setReceiveMode(RequestContext &r)
{
    r.dev.receiveMode[0] = rd32(r.in);
    r.dev.receiveMode[1] = rd32(r.in + 4);
    return 0;
}

uint32_t getTransceiverInfo(RequestContext &r)
{
    // The length comes from the array while the table row promises 32 bytes of room, so the array
    // must not outgrow that row.
    std::memcpy(r.reply, r.channel->transceiverInfo, sizeof r.channel->transceiverInfo);
    r.replyLen = sizeof r.channel->transceiverInfo;
    return 0;
}

uint32_t getFwCapabilities(RequestContext &r)
{
    std::memcpy(r.reply, r.channel->fwCaps, sizeof r.channel->fwCaps);
    r.replyLen = sizeof r.channel->fwCaps;
    return 0;
}

// OpenModeRequest: mode at 0, operation at 4, status at 12. A refusal is an answer, not a
// failed request.
uint32_t openMode(RequestContext &r)
{
    Channel &ch = *r.channel;
    uint32_t mode = rd32(r.in), op = rd32(r.in + 4);
    uint32_t status = 0;
    if (op == kOpenModeSet) {
        // The range test comes first to keep the shift inside the 32-bit mask. With openModeMask
        // 0x5, modes 0 and 2 are accepted, 1 and 3 fail on their clear bits and 4 fails on the
        // range.
        bool accepted = mode <= kOpenModeLast && (ch.openModeMask & (1u << mode));
        status = ch.statusForced[CARDDRV_STATUS_OPEN_MODE_SET] ? ch.statusValue[CARDDRV_STATUS_OPEN_MODE_SET]
                                                                : (accepted ? 0 : kRefused);
        // A forced status changes the answer but cannot grant a mode: a forced 0 for an
        // unsupported mode answers 0 and leaves openMode as it was. A forced non-zero status also
        // blocks a supported mode.
        if (accepted && status == 0)
            ch.openMode = mode;
    } else if (op == kOpenModeGet) {
        mode = ch.openMode;
        status = ch.statusForced[CARDDRV_STATUS_OPEN_MODE_GET] ? ch.statusValue[CARDDRV_STATUS_OPEN_MODE_GET] : 0;
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    // The copy goes first so that mode and status land on top of it; the other words, such as the
    // operation at 4, return as sent.
    std::memcpy(r.reply, r.in, kOpenModeSize);
    wr32(r.reply, mode);
    wr32(r.reply + 12, status);
    r.replyLen = kOpenModeSize;
    return 0;
}

void answerRecord(RequestContext &r, uint8_t tag, const uint8_t *payload, uint32_t len)
{
    uint8_t rec[kRecordSize] = {};
    rec[0] = tag;
    wr32(rec + 4, uint32_t(channelTicks(r.op, r.card, *r.channel)));
    std::memcpy(rec + 8, payload, len);
    // An answer that finds the queue full is lost, as a frame would be.
    if (r.dev.rx.push(rec, 1))
        signalReceived(r.op, r.dev);
}

uint32_t requestStatistic(RequestContext &r)
{
    // The 26 bytes are split into two records, 0..13 and 14..25, pushed separately. With one free
    // place in the queue the first half arrives and the second is lost.
    answerRecord(r, kTagStatistics1, r.channel->statistics, 14);
    answerRecord(r, kTagStatistics2, r.channel->statistics + 14, 12);
    return 0;
}

uint32_t requestChipState(RequestContext &r)
{
    Channel &ch = *r.channel;
    uint8_t payload[3];
    // A non-zero chipState overrides the bus and supplies all three bytes from the channel's
    // fields; at 0, chipTx and chipRx are ignored here.
    if (ch.chipState) {
        payload[0] = uint8_t(ch.chipState);
        payload[1] = uint8_t(ch.chipTx);
        payload[2] = uint8_t(ch.chipRx);
    } else {
        busChipState(ch, payload);
    }
    answerRecord(r, kTagChipState, payload, sizeof payload);
    return 0;
}

// Columns are code, input bytes, reply bytes, device kind and handler. The handlers check no
// lengths themselves, so a row must cover every offset its handler touches.
const RequestEntry kEntries[] = {
    {TRNX_IOCTL_ACTIVATE_CHANNEL, 0, 0, kOnChannel, activate},
    {TRNX_IOCTL_DEACTIVATE_CHANNEL, 0, 0, kOnChannel, deactivate},
    {TRNX_IOCTL_SET_ACCEPTANCE, 8, 0, kOnChannel, setAcceptance},
    {TRNX_IOCTL_RESET_ACCEPTANCE_STD, 0, 0, kOnChannel, resetAcceptanceStd},
    {TRNX_IOCTL_RESET_ACCEPTANCE_EXT, 0, 0, kOnChannel, resetAcceptanceExt},
    {TRNX_IOCTL_SET_FILTER_RANGE, 8, 0, kOnChannel, setFilterRange},
    {TRNX_IOCTL_CLEAR_FILTER_RANGE, 8, 0, kOnChannel, clearFilterRange},
    {TRNX_IOCTL_SET_CHANNEL_INDEX, 4, 0, kOnChannel, setChannelIndex},
    {TRNX_IOCTL_SET_CLIENT_NAME, 65, 0, kOnChannel, setClientName},
    {TRNX_IOCTL_SET_CHANNEL_MODE, 8, 0, kOnChannel, setChannelMode},
    {TRNX_IOCTL_GET_CHANNEL_MODE, 0, 8, kOnChannel, getChannelMode},
    {TRNX_IOCTL_SET_RECEIVE_MODE, 8, 0, kOnChannel, setReceiveMode},
    {TRNX_IOCTL_GET_TRANSCEIVER_INFO, 0, 32, kOnChannel, getTransceiverInfo},
    {ZDEV_IOCTL_GET_FW_CAPABILITIES, 0, 128, kOnChannel, getFwCapabilities},
    {ZDEV_IOCTL_OPEN_MODE, kOpenModeSize, kOpenModeSize, kOnChannel, openMode},
    {TRNX_IOCTL_REQUEST_STATISTIC, 0, 0, kOnChannel, requestStatistic},
    {TRNX_IOCTL_REQUEST_CHIP_STATE, 0, 0, kOnChannel, requestChipState},
};

} // namespace

const RequestFamily kChannelRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
