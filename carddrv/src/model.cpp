// The model's state, its lookups, record queues, the card clock and the events a device holds.
#include "analyzer.h"
#include "bus.h"
#include "model.h"

#include <algorithm>
#include <cctype>

namespace carddrv {

State &state()
{
    // Never destroyed: devices may be closed by other static destructors at exit.
    static State *st = new State();
    return *st;
}

// ---- RecordRing ---------------------------------------------------------------------------

bool RecordRing::ensureStorage()
{
    if (buf_.size() == cap_ && (!withNotes_ || notes_.size() == cap_))
        return true;
    return os::allocates([this] {
        buf_.resize(cap_);
        if (withNotes_)
            notes_.resize(cap_);
    });
}

bool RecordRing::push(const uint8_t *records, uint32_t n, uint32_t note)
{
    if (n > room() || !ensureStorage())
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = slot(count_);
        std::memcpy(buf_[at].b, records + size_t(i) * kRecordSize, kRecordSize);
        if (withNotes_)
            notes_[at] = note;
        ++count_;
    }
    return true;
}

void RecordRing::drop(uint32_t n)
{
    if (n > count_)
        n = count_;
    head_ = slot(n);
    count_ -= n;
    if (count_ == 0)
        head_ = 0;
}

bool RecordRing::pop(uint8_t *out)
{
    if (count_ == 0)
        return false;
    std::memcpy(out, buf_[head_].b, kRecordSize);
    if (++head_ == cap_)
        head_ = 0;
    --count_;
    return true;
}

bool RecordRing::setCapacity(uint32_t capacity)
{
    std::vector<Record> fresh;
    std::vector<uint32_t> freshNotes;
    uint32_t keep = std::min(count_, capacity);
    if (keep > 0) {
        if (!os::allocates([&] {
                fresh.resize(capacity);
                if (withNotes_)
                    freshNotes.resize(capacity);
            }))
            return false;
        for (uint32_t i = 0; i < keep; ++i) {
            fresh[i] = buf_[slot(i)];
            if (withNotes_)
                freshNotes[i] = notes_[slot(i)];
        }
    }
    buf_.swap(fresh);
    notes_.swap(freshNotes);
    cap_ = capacity;
    head_ = 0;
    count_ = keep;
    return true;
}

// ---- Channels and cards ---------------------------------------------------------------------

uint32_t Channel::caps() const { return rd32(info + 52); }

bool Channel::fdCapable() const
{
    // Driver-form bits that become CAN FD (0x80000) and CAN FD non-ISO (0x100000) in the API.
    return (caps() & (0x00800000u | 0x01000000u)) != 0;
}

int64_t Card::ticksAt(int64_t steadyUs) const
{
    return frozen ? frozenTicks : steadyUs / CARDDRV_CLOCK_TICK_US + offsetTicks;
}

int64_t Moment::steadyUs()
{
    if (!taken_) {
        steadyUs_ = os::steadyUs();
        taken_ = true;
    }
    return steadyUs_;
}

int64_t Moment::ticks(const Card &card)
{
    if (pinned_ && (&card == pinned_ ||
                    (pinnedGroup_ != 0 && card.syncGroup.load(std::memory_order_relaxed) == pinnedGroup_)))
        return pinnedTicks_;
    return card.ticksAt(steadyUs());
}

void Moment::pin(const Card &card, uint32_t group, int64_t ticks)
{
    pinned_ = &card;
    pinnedGroup_ = group;
    pinnedTicks_ = ticks;
}

void Op::dropReferences()
{
    for (SxObject *obj : unrefLater)
        sxplat_unref_object(obj);
}

int64_t channelTicks(Op &op, const Card &card, const Channel &ch)
{
    // The card counts in its own tick; the channel stamps in the tick the library set (_A5F),
    // rounded down so that the reading never steps back across the channel's base. The base is
    // the host's to set, so the arithmetic wraps as the 32-bit stamps do instead of overflowing.
    int64_t d = int64_t(uint64_t(op.at.ticks(card)) - uint64_t(ch.clockBase));
    int64_t tick = int64_t(ch.passthrough.tickUs);
    int64_t q = d / tick, r = d % tick;
    if (r < 0) {
        q -= 1;
        r += tick;
    }
    return int64_t(uint64_t(q) * CARDDRV_CLOCK_TICK_US + uint64_t(r * CARDDRV_CLOCK_TICK_US / tick));
}

// ---- Locks ----------------------------------------------------------------------------------------

Bus &busNumbered(State &st, uint32_t number)
{
    std::unique_ptr<Bus> &b = st.buses[number];
    if (!b) {
        b.reset(new Bus());
        b->number = number;
    }
    return *b;
}

bool Locks::lockBuses()
{
    buses_.clear();
    for (Card *c : cards_)
        for (auto &ch : c->channels)
            buses_.push_back(ch->bus.domain.load(std::memory_order_acquire));
    buses_.sortUnique();
    for (Bus *b : buses_)
        b->lock.lock();
    for (Card *c : cards_)
        for (auto &ch : c->channels)
            if (!std::binary_search(buses_.begin(), buses_.end(), ch->bus.domain.load(std::memory_order_relaxed)))
                return false;
    return true;
}

void Locks::cards(Card *const *cards, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        cards_.push_back(cards[i]);
    cards_.sortUnique();
    for (Card *c : cards_)
        c->lock.lock();
    while (!lockBuses()) {
        for (Bus **b = buses_.end(); b != buses_.begin();)
            (*--b)->lock.unlock();
    }
}

void Locks::releaseCards()
{
    for (Bus **b = buses_.end(); b != buses_.begin();)
        (*--b)->lock.unlock();
    buses_.clear();
    for (Card **c = cards_.end(); c != cards_.begin();)
        (*--c)->lock.unlock();
    cards_.clear();
}

CardAccess::CardAccess(Card *c) : st(state()), topology(st.topology), card(c)
{
    if (card)
        locks.card(*card);
}

CardAccess::CardAccess(const char *base, uint32_t slot) : st(state()), topology(st.topology)
{
    card = findCard(st, base, slot);
    if (card)
        locks.card(*card);
}

CardAccess::~CardAccess()
{
    flushReceived(op);
    locks.release();
}

DeviceAccess::DeviceAccess(const char *name) : CardAccess(nullptr)
{
    dev = findDevice(st, name);
    card = dev ? dev->card.get() : nullptr;
    if (card)
        locks.card(*card);
}

std::vector<Card *> groupOf(State &st, Card &card)
{
    std::vector<Card *> cards{&card};
    forGroupMembers(st, card.syncGroup.load(std::memory_order_relaxed), &card,
                    [&](Card &c) { cards.push_back(&c); });
    return cards;
}

// ---- Lookups ----------------------------------------------------------------------------------

std::string lower(const char *s)
{
    std::string r;
    for (; s && *s; ++s)
        r.push_back(char(std::tolower(static_cast<unsigned char>(*s))));
    return r;
}

Driver *findDriver(State &st, const char *base)
{
    if (!base)
        return nullptr;
    auto it = st.drivers.find(lower(base));
    return it == st.drivers.end() ? nullptr : it->second.get();
}

Card *findCard(State &st, const char *base, uint32_t slot)
{
    Driver *drv = findDriver(st, base);
    if (!drv)
        return nullptr;
    auto it = drv->cards.find(slot);
    return it == drv->cards.end() ? nullptr : it->second.get();
}

Channel *findChannel(State &st, const char *base, uint32_t slot, uint32_t channel)
{
    Card *card = findCard(st, base, slot);
    if (!card || channel >= card->channels.size())
        return nullptr;
    return card->channels[channel].get();
}

std::string canonicalDeviceName(const char *name)
{
    if (!name)
        return std::string();
    if (std::strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    return lower(name);
}

Device *findDevice(State &st, const char *name)
{
    std::string want = canonicalDeviceName(name);
    if (want.empty())
        return nullptr;
    for (Device *d : st.devices) {
        if (!d->removed && d->name == want)
            return d;
    }
    return nullptr;
}

namespace {

// A decimal number without sign or leading zeros, at most max. Advances p.
bool parseNumber(const char *&p, uint32_t max, uint32_t *out)
{
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    if (p[0] == '0' && std::isdigit(static_cast<unsigned char>(p[1])))
        return false;
    uint64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + uint64_t(*p - '0');
        if (v > max)
            return false;
        ++p;
    }
    *out = uint32_t(v);
    return true;
}

bool parseFor(Driver &drv, const std::string &name, ParsedName *out)
{
    if (name.compare(0, drv.base.size(), drv.base) != 0)
        return false;
    const char *p = name.c_str() + drv.base.size();
    uint32_t slot = 0;
    if (!parseNumber(p, CARDDRV_MAX_SLOT, &slot))
        return false;
    if (std::strcmp(p, ".info") == 0) {
        out->driver = &drv;
        out->slot = slot;
        out->channel = -1;
        return true;
    }
    // The channel letter: 'a' + channel number, in the character set past 'z' for large cards.
    unsigned char letter = static_cast<unsigned char>(*p);
    if (letter < 'a' || letter >= 'a' + CARDDRV_MAX_CHANNELS_PER_CARD || p[1] != '.')
        return false;
    p += 2;
    uint32_t instance = 0;
    bool init = std::strcmp(p, "init") == 0;
    if (!init) {
        if (!parseNumber(p, CARDDRV_INSTANCE_LAST, &instance) || *p != '\0' || instance < CARDDRV_INSTANCE_FIRST)
            return false;
    }
    out->driver = &drv;
    out->slot = slot;
    out->channel = int(letter - 'a');
    out->init = init;
    out->instance = instance;
    return true;
}

} // namespace

bool parseDeviceName(State &st, const char *name, ParsedName *out)
{
    std::string canon = canonicalDeviceName(name);
    if (canon.empty() || canon.size() > 63)
        return false;
    // Longest base first, as the platform picks the longest prefix.
    Driver *best = nullptr;
    ParsedName pn;
    for (auto &kv : st.drivers) {
        ParsedName tryName;
        if (parseFor(*kv.second, canon, &tryName) && (!best || kv.second->base.size() > best->base.size())) {
            best = kv.second.get();
            pn = tryName;
        }
    }
    if (!best)
        return false;
    pn.canonical = canon;
    *out = pn;
    return true;
}

// ---- Removal and events -------------------------------------------------------------------------

void markRemoved(State &st, Device &dev, uint32_t error)
{
    if (dev.removed)
        return;
    busDeviceOff(dev);
    dev.removed = true;
    dev.removedError = error ? error : ERROR_FILE_NOT_FOUND;
    st.openNames.erase(dev.name);
    signalEvent(dev, CARDDRV_EVENT_EXIT);
}

std::shared_ptr<Card> unplugCard(Op &op, State &st, Driver &drv, uint32_t slot, uint32_t error)
{
    auto it = drv.cards.find(slot);
    if (it == drv.cards.end())
        return nullptr;
    std::shared_ptr<Card> card = it->second;
    Locks locks;
    locks.card(*card);
    drv.cards.erase(it);
    card->removed = true;
    analyzerCardGone(*card);
    for (Device *d : card->infoDevices)
        markRemoved(st, *d, error);
    for (auto &ch : card->channels) {
        for (Device *d : ch->devices)
            markRemoved(st, *d, error);
    }
    flushReceived(op);
    return card;
}

void setEvent(Op &op, Device &dev, uint32_t which, SxObject *obj)
{
    if (dev.events[which])
        op.unrefLater.push_back(dev.events[which]);
    dev.events[which] = obj;
}

bool signalEvent(Device &dev, uint32_t which)
{
    SxObject *obj = which < CARDDRV_EVENT_COUNT ? dev.events[which] : nullptr;
    if (!obj)
        return false;
    return os::setEvent(obj);
}

void signalReceived(Op &op, Device &dev)
{
    if (dev.rxEventDue)
        return;
    if (op.rxDueCount == sizeof op.rxDue / sizeof op.rxDue[0])
        setReceivedEvents(op); // the records so far are queued: their waiters may go
    dev.rxEventDue = true;
    op.rxDue[op.rxDueCount++] = &dev;
}

void setReceivedEvents(Op &op)
{
    for (size_t i = 0; i < op.rxDueCount; ++i) {
        op.rxDue[i]->rxEventDue = false;
        signalEvent(*op.rxDue[i], CARDDRV_EVENT_RX);
    }
    op.rxDueCount = 0;
}

void notifyReceived(Device &dev)
{
    if (!dev.rxNotifyArmed)
        return;
    dev.rxNotifyArmed = false;
    signalEvent(dev, CARDDRV_EVENT_EXT_RX);
}

namespace {

// Transmit notifications held back by the moderation gap, told of when it ends: one thread
// for the whole driver, asleep while nothing is pending. It walks the devices with the
// topology held, so that none goes away under it, and looks at each under its bus's lock.
// Never destroyed, like the state.
struct TxNotifyTimer {
    os::Lock lock; // a leaf: guards due and started
    os::Wakeup wake;
    int64_t due = INT64_MAX; // earliest gap end of a pending notification, steady microseconds
    bool started = false;
};

// Made while the driver starts: the first transmit notifications may come from two buses at
// once, and the kernel build has no guarded local statics.
TxNotifyTimer *const timer = new TxNotifyTimer();

TxNotifyTimer &txNotifyTimer() { return *timer; }

void txNotifyLoop()
{
    State &st = state();
    TxNotifyTimer &t = txNotifyTimer();
    for (;;) {
        {
            std::unique_lock<os::Lock> g(t.lock);
            while (os::steadyUs() < t.due)
                t.wake.wait(t.lock, t.due);
            t.due = INT64_MAX; // what is scheduled from now on comes on top of what this pass finds
        }
        int64_t now = os::steadyUs();
        int64_t next = INT64_MAX;
        {
            std::unique_lock<os::Lock> topology(st.topology);
            for (Device *d : st.devices) {
                if (d->channel < 0)
                    continue;
                Locks locks;
                locks.bus(*d->card->channels[size_t(d->channel)]);
                if (!d->txNotifyPending || !d->events[CARDDRV_EVENT_EXT_TX])
                    continue; // nobody to tell: the gap ends at the device's next frame
                int64_t end = d->lastTxNotifyUs + kTxNotifyGapUs;
                if (end > now) {
                    next = std::min(next, end);
                    continue;
                }
                d->txNotifyPending = false;
                d->lastTxNotifyUs = now;
                if (!d->removed)
                    signalEvent(*d, CARDDRV_EVENT_EXT_TX);
            }
        }
        std::unique_lock<os::Lock> g(t.lock);
        t.due = std::min(t.due, next);
    }
}

// False when no timer thread can be had.
bool scheduleTxNotify(int64_t end)
{
    TxNotifyTimer &t = txNotifyTimer();
    std::unique_lock<os::Lock> g(t.lock);
    if (!t.started) {
        if (!os::startThread(txNotifyLoop))
            return false;
        t.started = true;
    }
    if (end < t.due) {
        t.due = end;
        t.wake.notifyOne();
    }
    return true;
}

} // namespace

// A held-back notification that nobody listens for asks nothing of the timer: its gap ends when
// the device next needs it to have ended (its next frame, an event handed to it), as the timer
// would have ended it, telling nobody. So frames on a device without a transmit event cost no
// wakeup, no timer pass over the buses and no lock beyond their bus's.
bool txNotifyHeld(const Device &dev, int64_t now)
{
    return dev.txNotifyPending &&
           (dev.events[CARDDRV_EVENT_EXT_TX] != nullptr || now - dev.lastTxNotifyUs < kTxNotifyGapUs);
}

namespace {

// The held-back notification's gap ended at its time, telling nobody.
void endUnheardGap(Device &dev)
{
    dev.txNotifyPending = false;
    dev.lastTxNotifyUs += kTxNotifyGapUs;
}

} // namespace

void notifyTransmitted(Op &op, Device &dev)
{
    const int64_t now = op.at.steadyUs();
    if (dev.txNotifyPending) {
        if (now - dev.lastTxNotifyUs < kTxNotifyGapUs)
            return; // the notification at the gap's end tells of this frame too
        if (dev.events[CARDDRV_EVENT_EXT_TX]) {
            // The gap is over and the timer has not told of it yet: it is told of now, with
            // this frame. A busy bus so ends its gaps in its own requests, and the timer's pass
            // finds nothing to set under the bus's lock while frames go out.
            dev.txNotifyPending = false;
            dev.lastTxNotifyUs = now;
            signalEvent(dev, CARDDRV_EVENT_EXT_TX);
            return;
        }
        endUnheardGap(dev);
    }
    if (dev.lastTxNotifyUs != INT64_MIN && now - dev.lastTxNotifyUs < kTxNotifyGapUs &&
        (!dev.events[CARDDRV_EVENT_EXT_TX] || scheduleTxNotify(dev.lastTxNotifyUs + kTxNotifyGapUs))) {
        dev.txNotifyPending = true;
        return;
    }
    dev.lastTxNotifyUs = now;
    signalEvent(dev, CARDDRV_EVENT_EXT_TX);
}

void txNotifyListened(Op &op, Device &dev)
{
    if (!dev.txNotifyPending || !dev.events[CARDDRV_EVENT_EXT_TX])
        return;
    const int64_t now = op.at.steadyUs();
    if (now - dev.lastTxNotifyUs >= kTxNotifyGapUs) {
        endUnheardGap(dev); // before anyone listened
    } else if (!scheduleTxNotify(dev.lastTxNotifyUs + kTxNotifyGapUs)) {
        dev.txNotifyPending = false; // no timer to hold it back with
        dev.lastTxNotifyUs = now;
        signalEvent(dev, CARDDRV_EVENT_EXT_TX);
    }
}

void dropEvents(Op &op, Device &dev)
{
    for (uint32_t i = 0; i < CARDDRV_EVENT_COUNT; ++i)
        setEvent(op, dev, i, nullptr);
}

} // namespace carddrv
