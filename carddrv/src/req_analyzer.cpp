// The analyzer requests: information, control (attach, detach, power, trigger), flush, program
// download and data. See carddrv_analyzer.h for what each answers.
#include "analyzer.h"
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {

// Answers requests against the analyzer state kept in the channel. A device becomes the holder by
// attaching; power, trigger, flush, download and data requests then compare that holder with the
// requesting device, while information is open to others. Powering up starts nothing by itself: a
// program downloaded afterwards runs at once if its kind allows it, and a trigger start runs one
// already loaded. Captured packets wait in a queue until a data request takes them out whole.
constexpr uint32_t ZDEV_IOCTL_ZDI_GET_DATA = 0x8000292Cu;
constexpr uint32_t ZDEV_IOCTL_ZDI_CONTROL = 0x80002930u;
constexpr uint32_t ZDEV_IOCTL_ZDI_FLUSH = 0x8000293Cu;
constexpr uint32_t ZDEV_IOCTL_ZDI_PUT_DATA = 0x80002940u;
constexpr uint32_t ZDEV_IOCTL_ZDI_GET_INFO = 0x80002944u;

constexpr uint32_t kInfoSize = 24;
constexpr uint32_t kControlSize = 16;
constexpr uint32_t kProgramSize = 12 + CARDDRV_ANALYZER_IMAGE_SIZE;
constexpr uint32_t kProgramTag = 3;
constexpr uint32_t kLengthWord = 4;

enum SubCommand : uint32_t {
    ZDI_TRIGGER_START = 1,
    ZDI_TRIGGER_STOP = 2,
    ZDI_ATTACH = 40,
    ZDI_DETACH = 41,
    ZDI_POWER_UP_ANALYZER = 53,
    ZDI_POWER_DOWN_ANALYZER = 54,
};

constexpr uint32_t kDone = 1;
constexpr uint32_t kRefused = 0;

// A trigger program runs while the analyzer is powered; a halt image or no image does not.
bool runnable(const ChannelAnalyzer &a)
{
    return a.powered &&
           (a.program.kind == CARDDRV_PROGRAM_SAMPLE_TRIGGER || a.program.kind == CARDDRV_PROGRAM_AUTOBAUD);
}

// The four requests that need an analyzer held by the requesting device.
uint32_t holderCheck(const RequestContext &r)
{
    const ChannelAnalyzer &a = r.channel->analyzer;
    // Tested before the holder, so a channel with no analyzer answers that the function is
    // invalid, not that access is denied.
    if (a.count == 0)
        return ERROR_INVALID_FUNCTION;
    // A null holder fails this comparison too, so the device must attach first.
    return a.holder == &r.dev ? 0 : ERROR_ACCESS_DENIED;
}

uint32_t getInfo(RequestContext &r)
{
    const ChannelAnalyzer &a = r.channel->analyzer;
    uint8_t index = r.in[5];
    std::memset(r.reply, 0, kInfoSize);
    r.reply[5] = index;
    r.reply[4] = uint8_t(a.count);
    // An index past the last analyzer still succeeds: with a count of 1, index 1 gets the count
    // and its index back, with version and type zero.
    if (index < a.count) {
        wr32(r.reply, a.version);
        r.reply[6] = uint8_t(a.type);
    }
    r.replyLen = kInfoSize;
    return 0;
}

uint32_t control(RequestContext &r)
{
    ChannelAnalyzer &a = r.channel->analyzer;
    uint32_t sub = rd32(r.in), length = rd32(r.in + 4), argument = rd32(r.in + 12);
    if (a.count == 0)
        return ERROR_INVALID_FUNCTION;
    // This is the length word inside the record, which must agree with the fixed record size.
    if (length != kControlSize)
        return ERROR_INVALID_PARAMETER;
    echoInput(r, kControlSize);
    uint32_t status = kDone;
    switch (sub) {
    case ZDI_ATTACH:
        // A refused attach is reported in the reply's status word while the request itself
        // succeeds; the other holder conflicts below fail the request. The present holder may
        // attach again, provided the type matches.
        if ((a.holder && a.holder != &r.dev) || argument != a.type)
            status = kRefused;
        else
            a.holder = &r.dev;
        break;
    case ZDI_DETACH:
        // With no holder this passes, so a detach that finds nothing attached is still answered as
        // done.
        if (a.holder && a.holder != &r.dev)
            return ERROR_ACCESS_DENIED;
        analyzerDetach(r.card, *r.channel);
        break;
    case ZDI_POWER_UP_ANALYZER:
    case ZDI_POWER_DOWN_ANALYZER:
    case ZDI_TRIGGER_START:
    case ZDI_TRIGGER_STOP:
        if (a.holder != &r.dev)
            return ERROR_ACCESS_DENIED;
        if (sub == ZDI_POWER_UP_ANALYZER) {
            a.powered = true; // a freshly powered analyzer waits for its program
        } else if (sub == ZDI_POWER_DOWN_ANALYZER) {
            a.powered = false;
            analyzerSetRunning(r.card, *r.channel, false);
        } else {
            // A start without power or a runnable program passes false, and the status still reads
            // done.
            analyzerSetRunning(r.card, *r.channel, sub == ZDI_TRIGGER_START && runnable(a));
        }
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    // Written after the echo, since it replaces the word at offset 8 in the reply.
    wr32(r.reply + 8, status);
    return 0;
}

uint32_t flush(RequestContext &r)
{
    if (uint32_t err = holderCheck(r))
        return err;
    ChannelAnalyzer &a = r.channel->analyzer;
    a.fifo.clear();
    // The byte total goes with the queue; getData subtracts each packet's size from it.
    a.fifoBytes = 0;
    return 0;
}

uint32_t putData(RequestContext &r)
{
    if (uint32_t err = holderCheck(r))
        return err;
    if (rd32(r.in) != kProgramTag || rd32(r.in + 4) != kProgramSize)
        return ERROR_INVALID_PARAMETER;
    ChannelAnalyzer &a = r.channel->analyzer;
    std::memcpy(a.image, r.in + 12, CARDDRV_ANALYZER_IMAGE_SIZE);
    ++a.downloads;
    // Parses the copy just stored, so the image must be in place first.
    a.program = analyzerReadProgram(a.image, a.version);
    a.seq = 0;
    // The new program decides the running state both ways: a halt image stops an analyzer that was
    // running.
    analyzerSetRunning(r.card, *r.channel, runnable(a));
    return 0;
}

// Answers in place (RequestEntry::inPlace): the offer is read before the first packet is
// written, and a refusal writes nothing.
uint32_t getData(RequestContext &r)
{
    if (r.inLen < kLengthWord || r.outLen < kLengthWord)
        return ERROR_INVALID_PARAMETER;
    if (uint32_t err = holderCheck(r))
        return err;
    uint32_t offered = std::min({rd32(r.in), r.inLen, r.outLen});
    if (offered < kLengthWord)
        return ERROR_INVALID_PARAMETER;
    ChannelAnalyzer &a = r.channel->analyzer;
    uint32_t used = kLengthWord;
    a.lastRequestPackets = 0;
    while (!a.fifo.empty() && a.fifo.front().size() <= offered - used) {
        const std::vector<uint8_t> &p = a.fifo.front();
        std::memcpy(r.reply + used, p.data(), p.size());
        used += uint32_t(p.size());
        a.fifoBytes -= p.size();
        a.fifo.pop_front();
        ++a.packetsDelivered;
        ++a.lastRequestPackets;
    }
    wr32(r.reply, used - kLengthWord);
    r.replyLen = used;
    ++a.dataRequests;
    return 0;
}

const RequestEntry kEntries[] = {
    {ZDEV_IOCTL_ZDI_GET_DATA, kCallerSize, kCallerSize, kOnChannel, getData, true},
    {ZDEV_IOCTL_ZDI_CONTROL, kControlSize, kControlSize, kOnChannel, control},
    {ZDEV_IOCTL_ZDI_FLUSH, 0, 0, kOnChannel, flush},
    {ZDEV_IOCTL_ZDI_PUT_DATA, kProgramSize, kProgramSize, kOnChannel, putData},
    {ZDEV_IOCTL_ZDI_GET_INFO, kInfoSize, kInfoSize, kOnChannel, getInfo},
};

} // namespace

const RequestFamily kAnalyzerRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
