// The driver's side of the device namespace: open, close, control, read and write as the
// platform calls them. Every request is synchronous and never waits for traffic. A request on a
// channel device locks that channel's bus alone (or, for the card-wide families, the card), so
// the requests of independent buses run side by side; opens and closes take the topology.
#include "analyzer.h"
#include "bus.h"
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {

// Small enough for the stack; larger replies of handlers that do not answer in place take the
// heap.
constexpr uint32_t kStackReply = 1024;
constexpr uint32_t kAnalyzerGetData = 0x8000292Cu; // ZDEV_IOCTL_ZDI_GET_DATA

Channel *channelOf(Device &dev) { return dev.channel < 0 ? nullptr : dev.card->channels[size_t(dev.channel)].get(); }

// The locks of one request on a device: its channel's bus, or its card with all its buses for
// the information device and the card-wide families. Declared after the request's Op, so that
// the references it drops go only once the locks are let go; the receive events that the
// request made due are set before.
class RequestLocks {
public:
    RequestLocks(Op &op, Device &dev, bool cardWide) : op_(op)
    {
        Channel *ch = channelOf(dev);
        if (ch && !cardWide)
            locks_.bus(*ch);
        else
            locks_.card(*dev.card);
    }
    ~RequestLocks() { flushReceived(op_); }
    RequestLocks(const RequestLocks &) = delete;
    RequestLocks &operator=(const RequestLocks &) = delete;

private:
    Op &op_;
    Locks locks_;
};

DWORD devOpen(void *, const char *name, DWORD, void **file)
{
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    std::string canon = canonicalDeviceName(name);
    uint32_t err = 0;
    bool failed = false;
    FiredRule fired = fireRule(st, CARDDRV_OP_OPEN, 0, canon);
    const CarddrvRule *rule = fired.get();
    ParsedName pn;
    Card *card = nullptr;
    if (rule && rule->fail) {
        failed = true;
        err = rule->error;
    } else if (!parseDeviceName(st, name, &pn)) {
        failed = true;
        err = ERROR_FILE_NOT_FOUND;
    } else {
        auto it = pn.driver->cards.find(pn.slot);
        card = it == pn.driver->cards.end() ? nullptr : it->second.get();
        if (!card || (pn.channel >= 0 && size_t(pn.channel) >= card->channels.size())) {
            failed = true;
            err = ERROR_FILE_NOT_FOUND;
        } else if (st.openNames.count(pn.canonical) || st.held.count(pn.canonical)) {
            failed = true;
            err = ERROR_ACCESS_DENIED;
        }
    }
    if (failed) {
        logRequest(st, CARDDRV_OP_OPEN, 0, canon, nullptr, 0, nullptr, 0, true, err, 0);
        return failWith(err);
    }
    auto *dev = new Device();
    dev->name = pn.canonical;
    dev->serial = ++st.lastSerial;
    dev->card = pn.driver->cards[pn.slot];
    dev->channel = pn.channel;
    dev->initAccess = pn.init;
    dev->instance = pn.instance;
    {
        Locks locks;
        locks.card(*card);
        if (pn.channel < 0)
            card->infoDevices.push_back(dev);
        else
            card->channels[size_t(pn.channel)]->devices.push_back(dev);
    }
    st.openNames.insert(dev->name);
    st.devices.insert(dev);
    logRequest(st, CARDDRV_OP_OPEN, 0, canon, nullptr, 0, nullptr, 0, false, 0, 0);
    *file = dev;
    return 0;
}

void unlink(std::vector<Device *> &list, Device *dev)
{
    // remove moves the kept pointers forward and erase cuts the rest. A device that is not in the
    // list changes nothing.
    list.erase(std::remove(list.begin(), list.end(), dev), list.end());
}

void devClose(void *, void *file)
{
    auto *dev = static_cast<Device *>(file);
    Op op;
    std::shared_ptr<Card> card = dev->card; // its locks outlive the device: the card goes last
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    {
        Locks locks;
        locks.card(*card);
        busDeviceOff(*dev);
        analyzerDeviceGone(*dev);
        diskSessionEnd(*card, *dev);
        if (dev->channel < 0) {
            unlink(card->infoDevices, dev);
        } else {
            Channel &ch = *card->channels[size_t(dev->channel)];
            unlink(ch.devices, dev);
            objbufDeviceClosed(*card, ch, dev->serial); // a closing opener's object buffers go with it
        }
        dropEvents(op, *dev);
    }
    if (!dev->removed)
        st.openNames.erase(dev->name);
    st.devices.erase(dev);
    logRequest(st, CARDDRV_OP_CLOSE, 0, dev->name, nullptr, 0, nullptr, 0, false, 0, 0);
    delete dev;
}

DWORD devControl(void *, void *file, DWORD code, const void *in, DWORD inLen, void *out, DWORD outLen,
                 DWORD *returned)
{
    auto *dev = static_cast<Device *>(file);
    // A held data request waits before any lock; the card's channels never change once installed.
    if (code == kAnalyzerGetData && dev->channel >= 0)
        analyzerDataGate(dev->card->channels[size_t(dev->channel)].get());
    objbufRunAny(*dev->card); // what the card sent while nobody asked comes first
    State &st = state();
    const uint8_t *inb = static_cast<const uint8_t *>(in);
    uint8_t *outb = static_cast<uint8_t *>(out);
    if (!inb)
        inLen = 0;
    if (!outb)
        outLen = 0;
    // Keep the head of the caller's input for the log: in and out are often the same buffer.
    const bool logged = logWanted(st, CARDDRV_OP_CONTROL);
    uint8_t inHead[CARDDRV_LOG_BYTES];
    if (logged && inb)
        std::memcpy(inHead, inb, std::min<uint32_t>(inLen, CARDDRV_LOG_BYTES));

    const FoundRequest found = findRequest(code);
    Op op;
    RequestLocks locks(op, *dev, found.cardWide);
    uint32_t err = 0;
    bool failed = false;
    uint32_t count = 0;
    if (dev->removed) {
        failed = true;
        err = dev->removedError;
    } else {
        FiredRule fired = fireRule(st, CARDDRV_OP_CONTROL, code, dev->name, inb, inLen);
        const CarddrvRule *rule = fired.get();
        bool run = !(rule && rule->fail && !rule->writeReply);
        const RequestEntry *entry = run ? found.entry : nullptr;
        uint8_t kind = dev->channel < 0 ? kOnInfo : kOnChannel;
        uint8_t stackReply[kStackReply];
        std::vector<uint8_t> heapReply;
        uint32_t replyLen = 0;
        if (!run) {
        } else if (!entry || !(entry->kinds & kind)) {
            err = ERROR_INVALID_FUNCTION;
        } else if ((entry->inSize != kCallerSize && entry->inSize && inLen < entry->inSize) ||
                   (entry->outSize != kCallerSize && entry->outSize && outLen < entry->outSize)) {
            // Never read or write past what the caller gave.
            err = ERROR_INVALID_PARAMETER;
        } else {
            uint32_t outSize = entry->outSize == kCallerSize ? outLen : entry->outSize;
            const bool cut = rule && rule->replyLimit >= 0;
            // An in-place handler writes the caller's buffer just as the copy back would; only a
            // reply a rule cuts short needs the scratch copy, to leave the bytes past the cut.
            const bool inPlace = entry->inPlace && !cut;
            uint8_t *reply = inPlace ? outb : stackReply;
            if (!inPlace && outSize > kStackReply) {
                heapReply.resize(outSize);
                reply = heapReply.data();
            }
            if (!inPlace && outSize)
                std::memcpy(reply, outb, outSize);
            RequestContext ctx{op, *dev, *dev->card, channelOf(*dev), code, inb, inLen, reply, outLen, 0};
            err = entry->fn(ctx);
            if (err == 0) {
                replyLen = std::min(ctx.replyLen, outSize);
                if (cut)
                    replyLen = std::min(replyLen, uint32_t(rule->replyLimit));
                if (replyLen && !inPlace)
                    std::memcpy(outb, reply, replyLen);
                count = replyLen;
            }
        }
        failed = err != 0;
        if (rule && rule->fail) {
            failed = true;
            err = rule->error;
        }
        patchReply(fired, outb, outLen);
        if (rule && rule->returned >= 0)
            count = std::min(uint32_t(rule->returned), outLen);
    }
    *returned = count;
    if (logged)
        logRequest(st, CARDDRV_OP_CONTROL, code, dev->name, inb ? inHead : nullptr, inLen, outb, outLen, failed, err,
                   count);
    return failed ? failWith(err) : 0;
}

DWORD devRead(void *, void *file, void *buf, DWORD len, DWORD *got)
{
    auto *dev = static_cast<Device *>(file);
    objbufRunAny(*dev->card);
    State &st = state();
    Op op;
    RequestLocks locks(op, *dev, false);
    uint8_t *b = static_cast<uint8_t *>(buf);
    uint32_t err = 0;
    bool failed = false;
    uint32_t count = 0;
    if (dev->removed) {
        failed = true;
        err = dev->removedError;
    } else if (dev->channel < 0) {
        failed = true;
        err = ERROR_INVALID_FUNCTION;
    } else {
        FiredRule fired = fireRule(st, CARDDRV_OP_READ, 0, dev->name);
        const CarddrvRule *rule = fired.get();
        bool run = !(rule && rule->fail && !rule->writeReply);
        if (run && (!b || len < kRecordSize)) {
            failed = true;
            err = ERROR_INVALID_PARAMETER;
        } else if (run) {
            uint8_t rec[kRecordSize];
            if (dev->rx.pop(rec)) {
                count = kRecordSize;
                if (rule && rule->replyLimit >= 0)
                    count = std::min(count, uint32_t(rule->replyLimit));
                std::memcpy(b, rec, count);
            } else {
                dev->rxNotifyArmed = true;
            }
        }
        if (rule && rule->fail) {
            failed = true;
            err = rule->error;
        }
        if (run && b)
            patchReply(fired, b, std::min<uint32_t>(len, kRecordSize));
        if (rule && rule->returned >= 0)
            count = std::min(uint32_t(rule->returned), b ? len : 0);
    }
    *got = count;
    if (logWanted(st, CARDDRV_OP_READ))
        logRequest(st, CARDDRV_OP_READ, 0, dev->name, nullptr, 0, b, b ? len : 0, failed, err, count);
    return failed ? failWith(err) : 0;
}

DWORD devWrite(void *, void *file, const void *buf, DWORD len, DWORD *put)
{
    auto *dev = static_cast<Device *>(file);
    objbufRunAny(*dev->card);
    State &st = state();
    Op op;
    RequestLocks locks(op, *dev, false);
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    uint32_t err = 0;
    bool failed = false;
    uint32_t count = 0;
    if (dev->removed) {
        failed = true;
        err = dev->removedError;
    } else if (dev->channel < 0) {
        failed = true;
        err = ERROR_INVALID_FUNCTION;
    } else {
        FiredRule fired = fireRule(st, CARDDRV_OP_WRITE, 0, dev->name);
        const CarddrvRule *rule = fired.get();
        if (rule && rule->fail) {
            failed = true;
            err = rule->error;
        } else if (!b || len == 0 || len % kRecordSize != 0 || len / kRecordSize > CARDDRV_MAX_WRITE_RECORDS) {
            failed = true;
            err = ERROR_INVALID_PARAMETER;
        } else {
            // Taken whole or not at all: a full queue completes the write with 0 bytes.
            if (busWrite(op, *dev, *channelOf(*dev), b, len / kRecordSize))
                count = len;
            if (rule && rule->returned >= 0)
                count = std::min(uint32_t(rule->returned), len);
        }
    }
    *put = count;
    if (logWanted(st, CARDDRV_OP_WRITE))
        logRequest(st, CARDDRV_OP_WRITE, 0, dev->name, b, b ? len : 0, nullptr, 0, failed, err, count);
    return failed ? failWith(err) : 0;
}

} // namespace

const SxDeviceOps kDeviceOps = {devOpen, devClose, devControl, devRead, devWrite};

} // namespace carddrv
