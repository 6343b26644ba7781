// The simulated bus. A write is carried to every listening device before it returns: no
// thread, no allocation, a handful of copies per receiver. Frames that no other node
// acknowledges wait first in the sender's transmit queue, as a controller retransmits them, and
// the error counters follow ISO 11898-1 fault confinement.
#include "bus.h"
#include "analyzer.h"
#include "bittiming.h"
#include "driver_record.h"
#include "objbuf.h"
#include "tx_answer.h"

#include <algorithm>

namespace carddrv {

namespace {

constexpr uint32_t kIdExtended = 0x80000000u;
constexpr uint32_t kIdStdMask = 0x7FFu;
constexpr uint32_t kIdExtMask = 0x1FFFFFFFu;

constexpr uint32_t kClassicDlcMask = 0x0F;
constexpr uint32_t kMaxParts = CARDDRV_MAX_WRITE_RECORDS;

// Open modes (OpenModeRequest): only the two CAN FD flavours carry CAN FD frames, and they do
// not understand each other (their CRCs differ). LIN hears no CAN frame.
constexpr uint32_t kModeCanFd = 1;
constexpr uint32_t kModeCanFdNonIso = 2;
constexpr uint32_t kModeLin = 3;

// ISO 11898-1 fault confinement.
constexpr uint32_t kTecPerError = 8;
constexpr uint32_t kWarningLimit = 96;  // controllers flag error warning from here
constexpr uint32_t kPassiveLimit = 128; // error passive
constexpr uint32_t kBusOffLimit = 256;  // never reached by acknowledgement errors alone

// Statistics bytes (CARDDRV_BLOB_STATISTICS): the tag-2 payload, then the tag-3 payload.
constexpr uint32_t kStatStdData = 0;
constexpr uint32_t kStatStdRemote = 4;
constexpr uint32_t kStatErrorFrames = 8;
constexpr uint32_t kStatExtData = 14;
constexpr uint32_t kStatExtRemote = 18;
constexpr uint32_t kStatOverruns = 22;

enum class Outcome { Sent, Blocked, Discarded };

// Who put a frame in a transmit queue: a device (its serial is the note), the card's object
// buffers, or an automatic answer, which is never answered again.
enum class Origin { Host, Card, Answer };
constexpr uint32_t kNoteCard = 0; // device serials start at 1
constexpr uint32_t kNoteAnswer = 0xFFFFFFFFu;

Origin originOf(uint32_t note)
{
    return note == kNoteCard ? Origin::Card : note == kNoteAnswer ? Origin::Answer : Origin::Host;
}

Channel &channelOf(const Device &dev) { return *dev.card->channels[size_t(dev.channel)]; }

uint8_t stateOf(const BusNode &n)
{
    if (n.devicesOnBus == 0 || n.tec >= kBusOffLimit)
        return kChipBusOff;
    if (n.tec >= kPassiveLimit || n.rec >= kPassiveLimit)
        return kChipErrorPassive;
    if (n.tec >= kWarningLimit || n.rec >= kWarningLimit)
        return kChipErrorWarning;
    return kChipErrorActive;
}

uint8_t counterByte(uint32_t v) { return uint8_t(std::min<uint32_t>(v, 255)); }

// Bit length in controller clock periods: two timings with the same length talk to each other.
uint64_t bitLength(const BitTiming &t) { return uint64_t(t.brp) * t.quanta(); }

void bump(uint8_t *stats, uint32_t offset) { wr32(stats + offset, rd32(stats + offset) + 1); }

// Hands a device the channel's chip state as it stands (lost when its queue is full).
void tellState(Op &op, Device &d, const Channel &ch, const Card &card)
{
    uint8_t rec[kRecordSize] = {};
    rec[0] = kTagChipState;
    wr32(rec + kOffTimestamp, uint32_t(channelTicks(op, card, ch)));
    busChipState(ch, rec + 8);
    if (d.rx.push(rec, 1)) {
        signalReceived(op, d);
        signalEvent(d, CARDDRV_EVENT_EXT_STAT);
    }
}

// Tells the channel's devices on bus when its chip state has changed.
void reportState(Op &op, Channel &ch, const Card &card)
{
    uint8_t now = stateOf(ch.bus);
    if (now == ch.bus.reported)
        return;
    ch.bus.reported = now;
    for (Device *d : ch.devices) {
        if (d->onBus)
            tellState(op, *d, ch, card);
    }
}

// No other node acknowledged: the controller retransmits at once and keeps failing alike, so
// the counter climbs by 8 an attempt until error passive, where an acknowledgement error no
// longer counts (the exception of the fault-confinement rules for a lone error-passive sender).
void ackError(Op &op, Channel &ch, const Card &card)
{
    if (ch.bus.tec >= kPassiveLimit) {
        ++ch.bus.ackErrors;
        return;
    }
    while (ch.bus.tec < kPassiveLimit) {
        ch.bus.tec += kTecPerError;
        ++ch.bus.ackErrors;
        reportState(op, ch, card);
    }
    for (Device *d : ch.devices) {
        if (d->onBus)
            signalEvent(*d, CARDDRV_EVENT_EXT_ERROR);
    }
}

// What a frame is on the wire, from its written records.
struct Frame {
    const uint8_t *rec = nullptr; // first of `parts` records
    uint32_t parts = 1;
    bool error = false, fd = false, brs = false, remote = false, extended = false;
    uint32_t id = 0;     // as sent: 11 or 29 bits
    uint32_t length = 0; // as sent: a 4-bit DLC, or bytes of a CAN FD frame
    uint32_t wireParts = 1; // records a receiver gets
};

Frame describe(const uint8_t *rec, uint32_t parts)
{
    Frame f;
    f.rec = rec;
    f.parts = parts;
    uint8_t flags = rec[kOffFlags];
    uint32_t id = rd32(rec + kOffId);
    f.error = (flags & kFlagError) != 0;
    if (f.error)
        return f;
    f.fd = (flags & kFlagFd) != 0;
    f.brs = f.fd && (rec[kOffFlags2] & kFlag2BitRateSwitch);
    f.remote = !f.fd && (flags & kFlagRemote);
    f.extended = (id & kIdExtended) != 0;
    f.id = id & (f.extended ? kIdExtMask : kIdStdMask);
    if (f.fd) {
        f.length = std::min<uint32_t>(rec[kOffLength], kFdMaxLength);
        uint32_t needed =
            f.length > kFrameBytes ? (f.length - kFrameBytes + kContinuationBytes - 1) / kContinuationBytes : 0;
        f.wireParts = 1 + std::min(needed, parts - 1);
    } else {
        f.length = rec[kOffLength] & kClassicDlcMask;
    }
    return f;
}

// The records a receiver reads, less the timestamp.
void receivedForm(const Frame &f, uint8_t out[][kRecordSize])
{
    std::memset(out, 0, size_t(f.wireParts) * kRecordSize);
    out[0][0] = kTagMessage;
    if (f.error) {
        out[0][kOffFlags] = kFlagError;
        return;
    }
    out[0][kOffFlags2] = f.brs ? kFlag2BitRateSwitch : 0;
    wr32(out[0] + kOffId, f.id | (f.extended ? kIdExtended : 0));
    out[0][kOffFlags] = uint8_t(f.fd ? kFlagFd : (f.remote ? kFlagRemote : 0));
    out[0][kOffLength] = uint8_t(f.length);
    if (!f.remote)
        std::memcpy(out[0] + kOffData, f.rec + kOffData, kFrameBytes);
    for (uint32_t i = 1; i < f.wireParts; ++i) {
        out[i][0] = kTagFdContinuation;
        out[i][kOffFlags2] = out[0][kOffFlags2];
        std::memcpy(out[i] + 8, f.rec + size_t(i) * kRecordSize + 8, kContinuationBytes);
    }
}

// The frame as the waveform source lays it out. A CAN FD length that no DLC gives exactly goes out
// padded to the next one. An error-passive sender shows it in ESI, as ISO 11898-1 has it.
WaveFrame waveFrameOf(const Frame &f, const Channel &tx)
{
    WaveFrame w;
    if (f.error) {
        w.error_flag_at = 1; // an error flag right after the edge it disturbs
        return w;
    }
    w.id = f.id;
    w.ide = f.extended;
    w.rtr = f.remote;
    w.fdf = f.fd;
    w.brs = f.brs;
    w.esi = f.fd && tx.bus.tec >= kPassiveLimit;
    if (f.fd) {
        uint8_t dlc = 0;
        while (dlc < 15 && wave_data_length(dlc, true) < f.length)
            ++dlc;
        w.dlc = dlc;
        std::memcpy(w.data, f.rec + kOffData, kFrameBytes);
        for (uint32_t i = 1; i < f.wireParts; ++i)
            std::memcpy(w.data + kFrameBytes + (i - 1) * kContinuationBytes, f.rec + size_t(i) * kRecordSize + 8,
                        std::min<size_t>(kContinuationBytes, kFdMaxLength - kFrameBytes - (i - 1) * kContinuationBytes));
        std::memset(w.data + f.length, 0, kFdMaxLength - f.length); // the padding, not what the records held
    } else {
        w.dlc = uint8_t(f.length);
        if (!f.remote)
            std::memcpy(w.data, f.rec + kOffData, kFrameBytes);
    }
    return w;
}

// Whether another channel's controller takes the frame off the wire (and so acknowledges it).
bool hears(const Channel &rx, const Channel &tx, const Frame &f)
{
    if (tx.bus.bus == 0 || rx.bus.bus != tx.bus.bus || rx.openMode == kModeLin)
        return false;
    if (bitLength(rx.nominal) != bitLength(tx.nominal))
        return false;
    if (f.fd && rx.openMode != tx.openMode)
        return false;
    return !f.brs || bitLength(rx.data) == bitLength(tx.data);
}

// Acceptance code and mask: a mask bit set asks the identifier bit to equal the code's.
bool accepts(const Channel &ch, const Frame &f)
{
    if (f.error)
        return true;
    if (f.extended)
        return ((f.id ^ ch.extCode) & ch.extMask & kIdExtMask) == 0;
    return ((f.id ^ ch.stdCode) & ch.stdMask & kIdStdMask) == 0;
}

void countFrame(Channel &ch, const Frame &f, uint64_t number)
{
    if (ch.bus.lastFrame == number)
        return;
    ch.bus.lastFrame = number;
    if (f.error)
        bump(ch.statistics, kStatErrorFrames);
    else if (f.extended)
        bump(ch.statistics, f.remote ? kStatExtRemote : kStatExtData);
    else
        bump(ch.statistics, f.remote ? kStatStdRemote : kStatStdData);
}

// Hands a received frame to one device; a full queue loses it and the next frame says so.
void deliver(Op &op, Device &d, Channel &ch, const Card &card, uint8_t recs[][kRecordSize], uint32_t parts)
{
    uint32_t ticks = uint32_t(channelTicks(op, card, ch));
    for (uint32_t i = 0; i < parts; ++i)
        wr32(recs[i] + kOffTimestamp, ticks);
    uint8_t flags = recs[0][kOffFlags];
    if (d.rxLost)
        recs[0][kOffFlags] = uint8_t(flags | kFlagOverrun);
    bool taken = d.rx.push(recs[0], parts);
    recs[0][kOffFlags] = flags;
    if (!taken) {
        d.rxLost = true;
        ++ch.bus.framesLost;
        bump(ch.statistics, kStatOverruns);
        return;
    }
    d.rxLost = false;
    ++ch.bus.framesReceived;
    signalReceived(op, d);
    notifyReceived(d);
}

// One frame or delay command of the channel (on bus), written by `writer` (null when that
// device is gone, or the card sent it).
Outcome send(Op &op, Channel &tx, const Card &card, Device *writer, const uint8_t *rec, uint32_t parts,
             Origin origin)
{
    uint8_t tag = rec[0];
    bool askAck = (rec[kOffFlags] & kFlagTxAck) != 0;
    if (tag == kTagTxDelay) {
        // The pause itself is not modelled; the command is done once it is first in the queue.
        if (writer && askAck)
            answerSent(op, *writer, rec, parts, uint32_t(channelTicks(op, card, tx)));
        return Outcome::Sent;
    }
    if (tag != kTagTxMessage || tx.openMode == kModeLin)
        return Outcome::Discarded;
    Frame f = describe(rec, parts);
    if (f.fd && tx.openMode != kModeCanFd && tx.openMode != kModeCanFdNonIso)
        return Outcome::Discarded; // a controller in classic mode cannot send it
    Bus &bus = busOf(tx);
    bool acked = f.error; // an error flag needs no acknowledgement
    if (!acked) {
        for (const Device *d : bus.onBus) {
            const Channel &rx = channelOf(*d);
            if (&rx != &tx && hears(rx, tx, f)) {
                acked = true;
                break;
            }
        }
    }
    if (!acked) {
        ackError(op, tx, card);
        return Outcome::Blocked;
    }

    uint64_t number = ++bus.frames;
    uint8_t wire[kMaxParts][kRecordSize];
    receivedForm(f, wire);
    countFrame(tx, f, number);
    for (Device *d : bus.onBus) {
        Channel &rx = channelOf(*d);
        if (d == writer || !(&rx == &tx || hears(rx, tx, f)))
            continue;
        countFrame(rx, f, number);
        // The card's own frames are not read back on the channel that sent them.
        if (origin != Origin::Host && &rx == &tx)
            continue;
        if (accepts(rx, f))
            deliver(op, *d, rx, *d->card, wire, f.wireParts);
        if (f.remote && origin != Origin::Answer && &rx != &tx)
            objbufHeardRemote(rx, *d->card, f.id | (f.extended ? kIdExtended : 0), number);
    }
    if (!bus.analyzers.empty())
        analyzerFrame(op, bus, tx, waveFrameOf(f, tx));
    ++tx.bus.framesSent;
    if (tx.bus.tec > 0) {
        --tx.bus.tec;
        reportState(op, tx, card);
    }
    if (writer) {
        if (askAck)
            answerSent(op, *writer, rec, parts, uint32_t(channelTicks(op, card, tx)));
        notifyTransmitted(op, *writer);
    }
    return Outcome::Sent;
}

// Records of the frame that starts at `first`: its CAN FD continuations follow it.
template <typename TagAt>
uint32_t partsOf(uint32_t available, TagAt tagAt)
{
    uint32_t parts = 1;
    while (parts < available && parts < kMaxParts && tagAt(parts) == kTagFdContinuation)
        ++parts;
    return parts;
}

Device *writerOf(Channel &ch, uint32_t serial)
{
    for (Device *d : ch.devices) {
        if (d->serial == serial)
            return d->removed ? nullptr : d;
    }
    return nullptr;
}

// Sends from the head of the transmit queue until the bus stops it.
void drainChannel(Op &op, Channel &ch, const Card &card)
{
    uint8_t copy[kMaxParts][kRecordSize];
    while (ch.bus.devicesOnBus > 0 && ch.tx.size() > 0) {
        uint32_t parts = partsOf(ch.tx.size(), [&](uint32_t i) { return ch.tx.peek(i)[0]; });
        for (uint32_t i = 0; i < parts; ++i)
            std::memcpy(copy[i], ch.tx.peek(i), kRecordSize);
        uint32_t note = ch.tx.noteAt(0);
        if (send(op, ch, card, writerOf(ch, note), copy[0], parts, originOf(note)) == Outcome::Blocked)
            return;
        ch.tx.drop(parts);
    }
}

// Sends the automatic answers queued while frames were carried; answers raise no answers, so
// this ends.
void sendAnswers(Op &op, Bus &bus)
{
    std::vector<std::pair<Channel *, const Card *>> &list = bus.answering;
    while (!list.empty()) {
        std::pair<Channel *, const Card *> next = list.back();
        list.pop_back();
        drainChannel(op, *next.first, *next.second);
    }
}

bool comesFirst(const Device *a, const Device *b) { return a->onBusSeq < b->onBusSeq; }

} // namespace

void busDeviceOn(Op &op, Device &dev)
{
    if (dev.onBus || dev.removed || dev.channel < 0)
        return;
    Channel &ch = channelOf(dev);
    if (ch.bus.devicesOnBus == 0) {
        // A controller joins the bus afresh.
        ch.bus.tec = ch.bus.rec = 0;
        ch.bus.reported = kChipErrorActive;
    } else if (ch.bus.reported != kChipErrorActive || ch.bus.tec || ch.bus.rec) {
        // The controller is on bus already and not as fresh as its new opener takes it to be.
        tellState(op, dev, ch, *dev.card);
    }
    ++ch.bus.devicesOnBus;
    dev.onBus = true;
    dev.rxNotifyArmed = true;
    dev.onBusSeq = state().lastOnBusSeq.fetch_add(1, std::memory_order_relaxed) + 1;
    Bus &bus = busOf(ch);
    bus.onBus.push_back(&dev);
    signalEvent(dev, CARDDRV_EVENT_EXT_BUSONOFF);
    // A node that was missing may be here now: what waited anywhere on the bus may go.
    busDrain(op, bus);
}

void busDeviceOff(Device &dev)
{
    if (!dev.onBus)
        return;
    dev.onBus = false;
    Channel &ch = channelOf(dev);
    std::vector<Device *> &list = busOf(ch).onBus;
    list.erase(std::remove(list.begin(), list.end(), &dev), list.end());
    if (--ch.bus.devicesOnBus == 0) {
        ch.tx.clear();
        ch.bus.reported = kChipBusOff;
    }
    signalEvent(dev, CARDDRV_EVENT_EXT_BUSONOFF);
}

void busDrain(Op &op, Bus &bus)
{
    // Channels in the order they came on bus; each once.
    const std::vector<Device *> &list = bus.onBus;
    for (size_t i = 0; i < list.size(); ++i) {
        Channel &ch = channelOf(*list[i]);
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j)
            seen = &channelOf(*list[j]) == &ch;
        if (!seen)
            drainChannel(op, ch, *list[i]->card);
    }
    sendAnswers(op, bus);
}

void busRewire(Channel &ch, Bus &to, uint32_t number)
{
    Bus &from = busOf(ch);
    ch.bus.bus = number;
    if (&from == &to)
        return;
    auto mine = [&](const Device *d) { return &channelOf(*d) == &ch; };
    std::vector<Device *> moving;
    std::copy_if(from.onBus.begin(), from.onBus.end(), std::back_inserter(moving), mine);
    from.onBus.erase(std::remove_if(from.onBus.begin(), from.onBus.end(), mine), from.onBus.end());
    std::vector<Device *> merged;
    std::merge(to.onBus.begin(), to.onBus.end(), moving.begin(), moving.end(), std::back_inserter(merged),
               comesFirst);
    to.onBus.swap(merged);
    for (auto it = from.analyzers.begin(); it != from.analyzers.end();) {
        if (it->channel == &ch) {
            to.analyzers.push_back(*it);
            it = from.analyzers.erase(it);
        } else {
            ++it;
        }
    }
    // Frame numbers are each bus's own: what the channel saw on the old one means nothing here.
    ch.bus.lastFrame = 0;
    ch.objbufs.lastHeard = 0;
    ch.bus.domain.store(&to, std::memory_order_release);
}

bool busWrite(Op &op, Device &dev, Channel &ch, const uint8_t *records, uint32_t count)
{
    if (ch.tx.room() < count)
        return false;
    const Card &card = *dev.card;
    answerEchoes(op, dev, card, ch, records, count);
    if (ch.bus.devicesOnBus == 0 || ch.tx.size() > 0) {
        ch.tx.push(records, count, dev.serial);
        drainChannel(op, ch, card);
        sendAnswers(op, busOf(ch));
        return true;
    }
    // Nothing waits before these: send straight from the caller's buffer.
    for (uint32_t i = 0; i < count;) {
        const uint8_t *rec = records + size_t(i) * kRecordSize;
        uint32_t parts = partsOf(count - i, [&](uint32_t k) { return rec[size_t(k) * kRecordSize]; });
        if (send(op, ch, card, &dev, rec, parts, Origin::Host) == Outcome::Blocked) {
            ch.tx.push(rec, count - i, dev.serial);
            break;
        }
        i += parts;
    }
    sendAnswers(op, busOf(ch));
    return true;
}

bool busCardSend(Op &op, Channel &ch, const Card &card, const uint8_t *records, uint32_t count)
{
    if (ch.bus.devicesOnBus == 0 || !ch.tx.push(records, count, kNoteCard))
        return false;
    drainChannel(op, ch, card);
    sendAnswers(op, busOf(ch));
    return true;
}

void busQueueAnswer(Channel &ch, const Card &card, const uint8_t *records, uint32_t count)
{
    if (ch.tx.push(records, count, kNoteAnswer))
        busOf(ch).answering.emplace_back(&ch, &card);
}

void busChipState(const Channel &ch, uint8_t out[3])
{
    out[0] = stateOf(ch.bus);
    out[1] = counterByte(ch.bus.tec);
    out[2] = counterByte(ch.bus.rec);
}

} // namespace carddrv

using namespace carddrv;

extern "C" int carddrv_channel_set_bus(const char *base, uint32_t slot, uint32_t channel, uint32_t bus)
{
    Op op;
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    Channel *ch = findChannel(st, base, slot, channel);
    if (!ch)
        return -1;
    Bus &to = bus != 0 ? busNumbered(st, bus) : *ch->ownWires;
    // Both buses, in address order, while the channel moves between them.
    Bus *first = &busOf(*ch), *second = &to;
    if (second < first)
        std::swap(first, second);
    std::unique_lock<os::Lock> g1(first->lock);
    std::unique_lock<os::Lock> g2;
    if (second != first)
        g2 = std::unique_lock<os::Lock>(second->lock);
    busRewire(*ch, to, bus);
    if (bus != 0)
        busDrain(op, to);
    flushReceived(op);
    return 0;
}


extern "C" int carddrv_channel_bus_state(const char *base, uint32_t slot, uint32_t channel, CarddrvBusState *out)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || !out)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->bus = ch->bus.bus;
    out->onBus = ch->bus.devicesOnBus > 0;
    out->chipState = stateOf(ch->bus);
    out->txErrors = ch->bus.tec;
    out->rxErrors = ch->bus.rec;
    out->framesSent = ch->bus.framesSent;
    out->framesReceived = ch->bus.framesReceived;
    out->framesLost = ch->bus.framesLost;
    out->ackErrors = ch->bus.ackErrors;
    out->txPending = ch->tx.size();
    return 0;
}
