// The simulated driver's model: drivers, cards in slots, channels, buses, open devices, and the
// locks that guard them (the order is written once below, beside State). The platform never
// holds a lock of its own while it calls into a driver, so the driver may call the platform
// (events, object references) with its locks held; only dropping a reference, which may close
// a device file and so come back into the driver, waits until every lock is let go (Op).
#ifndef CARDDRV_MODEL_H
#define CARDDRV_MODEL_H

#include "analyzer_state.h"
#include "bus_node.h"
#include "carddrv.h"
#include "disk.h"
#include "iopin.h"
#include "objbuf.h"
#include "os.h"
#include "req_passthrough.h"
#include "req_device.h"
#include "req_logger.h"
#include "script.h"
#include "sxplat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace carddrv {

constexpr uint32_t kRecordSize = CARDDRV_RECORD_SIZE;
constexpr uint32_t kCardInfoSize = 376;
constexpr uint32_t kChannelInfoSize = 320;

struct Record {
    uint8_t b[kRecordSize];
};

// Fixed-capacity FIFO of driver records. Storage is allocated when the capacity is set or on
// the first push, never per record. A ring made with notes keeps one 32-bit note beside each
// record (the transmit queue notes which device wrote it).
class RecordRing {
public:
    explicit RecordRing(uint32_t capacity, bool withNotes = false) : cap_(capacity), withNotes_(withNotes) {}
    uint32_t size() const { return count_; }
    uint32_t capacity() const { return cap_; }
    uint32_t room() const { return cap_ - count_; }
    // All n records or none.
    bool push(const uint8_t *records, uint32_t n, uint32_t note = 0);
    bool pop(uint8_t *out);
    void clear() { head_ = count_ = 0; }
    // Keeps the oldest records that fit. False when the storage cannot be had.
    bool setCapacity(uint32_t capacity);
    // The i-th oldest record (i < size()) and its note; drop(n) forgets the n oldest.
    const uint8_t *peek(uint32_t i) const { return buf_[slot(i)].b; }
    uint32_t noteAt(uint32_t i) const { return withNotes_ ? notes_[slot(i)] : 0; }
    void drop(uint32_t n);

private:
    uint32_t slot(uint32_t i) const { return head_ + i >= cap_ ? head_ + i - cap_ : head_ + i; }
    bool ensureStorage();
    std::vector<Record> buf_;
    std::vector<uint32_t> notes_;
    uint32_t cap_ = 0;
    bool withNotes_ = false;
    uint32_t head_ = 0;
    uint32_t count_ = 0;
};

// One phase of bit timing as the controller holds it.
struct BitTiming {
    uint32_t brp = 1;      // prescaler
    uint32_t prop = 0;     // propagation segment, in quanta
    uint32_t phase1 = 0;   // tseg1 = prop + phase1
    uint32_t phase2 = 0;   // tseg2
    uint32_t sjw = 1;
    uint32_t samples = 1;
    uint32_t tseg1() const { return prop + phase1; }
    uint32_t quanta() const { return 1 + prop + phase1 + phase2; }
};

struct Bus;
struct Card;
struct Channel;

// The moment of one request: the steady clock read once, when the request first needs the time
// (with its locks held, so that the frames of a bus are stamped in the order the bus carries
// them), and used for every record of it. While a card's own frames go out (objbufRun), the
// clock of that card and of its sync group stands at the moment each frame was due.
class Moment {
public:
    int64_t steadyUs();
    // The card's clock at this moment, in card ticks.
    int64_t ticks(const Card &card);
    void pin(const Card &card, uint32_t group, int64_t ticks);
    void unpin() { pinned_ = nullptr; }

private:
    bool taken_ = false;
    int64_t steadyUs_ = 0;
    const Card *pinned_ = nullptr;
    uint32_t pinnedGroup_ = 0;
    int64_t pinnedTicks_ = 0;
};

struct Device;

// What one request, or one control-API call, carries through the model: its moment, the
// receive events it has yet to set, and the references to drop once every lock is let go.
// Receive events are set once per request for each device that got records, after all of them
// are queued, so a waiter that wakes finds every record the request brought.
struct Op {
    Moment at;
    Device *rxDue[16]; // the first rxDueCount
    size_t rxDueCount = 0;
    std::vector<SxObject *> unrefLater;

    Op() = default;
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;
    // Drops unrefLater: declare an Op before the locks it outlives.
    ~Op()
    {
        if (!unrefLater.empty())
            dropReferences();
    }

private:
    void dropReferences();
};

// Everything one open of a device owns. Guarded by the lock of its channel's bus (the card's
// lock for the information device); disk and textSlots, which only card-wide requests use, by
// the card's lock.
struct Device {
    std::string name;              // canonical, without "\\.\"
    std::shared_ptr<Card> card;    // keeps a removed card's memory until the close
    int channel = -1;              // -1: the card's information device
    bool initAccess = false;
    uint32_t instance = 0;
    bool removed = false;          // changed with the topology, the card's and the bus's locks held
    uint32_t removedError = 0;
    uint32_t serial = 0;           // names the writer of queued frames; never reused

    RecordRing rx{CARDDRV_RX_QUEUE_DEFAULT};
    bool rxLost = false;           // a frame was lost to a full queue: the next one says so
    // The receive notification (EXT_RX) fires for the first frame after the reader has found the
    // queue empty, not for every frame: a reader told of frames reads until there are none.
    bool rxNotifyArmed = true;
    bool rxEventDue = false;       // in its request's Op::rxDue
    // The transmit notification (EXT_TX) is moderated as a card's completion interrupt is: at
    // most one per kTxNotifyGapUs, so a burst wakes the notification thread once, not per frame.
    // A frame sent within the gap is told of at its end (pending until then, by the timer or by
    // the next frame after the end, whichever comes first), never dropped.
    int64_t lastTxNotifyUs = INT64_MIN;
    bool txNotifyPending = false;
    bool onBus = false;
    uint32_t onBusSeq = 0;         // when it came on bus: a bus walks its devices in that order
    uint32_t channelIndex = 0;
    uint32_t txAck = 0, txEcho = 0;
    uint32_t receiveMode[2] = {0, 0};
    bool queueLocked = false;
    uint32_t rxEventValue = 0;
    std::array<SxObject *, CARDDRV_EVENT_COUNT> events{}; // our own references
    char clientName[65] = {};
    DiskSession disk; // the file this open holds on its card's disk (req_logger.cpp)
    std::vector<uint32_t> textSlots; // script slots whose texts this opener subscribed to
};

// A running analyzer, listed on the bus it listens to.
struct RunningAnalyzer {
    Card *card;
    Channel *channel;
    ChannelAnalyzer *analyzer;
};

// One bus, or the wires of one channel that is on none. Its lock orders the frames of the bus
// and guards everything they touch: the channels wired to it (their controllers, queues,
// object buffers, analyzers and settings), their open devices, and the clocks of the cards
// those channels are on (which also need their cards' locks to change). Never destroyed once
// made, so a channel's wiring can be read and locked without the topology.
struct Bus {
    os::Lock lock;
    uint32_t number = 0;              // 0: one channel's own, wired to no bus
    std::vector<Device *> onBus;      // in the order they came on bus (Device::onBusSeq)
    uint64_t frames = 0;              // frames carried so far, numbering them for the statistics
    // Channels that queued automatic answers while a frame was being carried: they send once
    // that frame is done, so no channel's queue is walked inside another's.
    std::vector<std::pair<Channel *, const Card *>> answering;
    std::vector<RunningAnalyzer> analyzers;
};

// A card's channel. Guarded by its bus's lock; its wiring (bus.domain) changes with the
// topology and the locks of both buses held.
struct Channel {
    uint32_t number = 0;
    uint8_t info[kChannelInfoSize] = {};
    uint32_t openModeMask = 0x7;
    uint32_t openMode = 0;
    BitTiming nominal, data;
    uint32_t tq[14] = {};
    uint32_t stdCode = 0, stdMask = 0, extCode = 0, extMask = 0;
    uint32_t stdResets = 0, extResets = 0;
    uint32_t rangeLow = 0, rangeHigh = 0, rangeSet = 0;
    uint32_t outputMode = 0;
    uint32_t transceiverMode[2] = {0, 0};
    uint32_t samplePoint[2] = {0, 0};
    uint32_t timerRate = 0;
    RecordRing tx{CARDDRV_TX_QUEUE_DEFAULT, true}; // frames waiting for the bus, noted with their writer
    BusNode bus;
    std::unique_ptr<Bus> ownWires{new Bus()}; // its bus domain while wired to no bus
    uint32_t txFlushes = 0;
    uint8_t fwCaps[128] = {};
    uint8_t transceiverInfo[32] = {};
    uint8_t clockFreq[20] = {};
    uint8_t statistics[26] = {};
    int64_t clockBase = 0; // card ticks at which this channel's clock reads 0
    uint32_t chipState = 0, chipTx = 0, chipRx = 0; // 0: the driver's own answer
    bool statusForced[5] = {};
    uint32_t statusValue[5] = {};
    std::vector<Device *> devices; // open devices of the channel
    ChannelPassthrough passthrough;  // the pass-through requests (req_passthrough.cpp)
    std::u16string manufacturer = u"Sorbex"; // ZDEV_IOCTL_GET_MANUFACTURER_STRING (req_manufacturer.cpp)
    ChannelServices deviceServices; // answers of the device-service requests (req_device.cpp)
    ChannelAnalyzer analyzer;       // the channel's bus analyzer and its clock deviation (analyzer_state.h)
    ChannelObjBufs objbufs;         // frame slots the card sends on its own (objbuf.cpp)
    IoModule io;                    // the I/O module's pins (req_iopin.cpp)
    ChannelScripts scripts;         // script slots and their variables (req_script.cpp)

    uint32_t caps() const;         // ChannelInfo word 52, driver form
    bool fdCapable() const;
};

// A card. Its own state is changed with its lock and the locks of all its channels' buses
// held, so that either its lock or the bus lock of any one of its channels is enough to read
// it; the channel list never changes once the card is installed.
struct Card {
    os::Lock lock;
    std::string base;
    uint32_t slot = 0;
    uint8_t info[kCardInfoSize] = {};
    std::vector<std::unique_ptr<Channel>> channels;
    bool removed = false;
    std::vector<Device *> infoDevices;
    CardServices cardServices; // answers of the information device's device requests (req_device.cpp)
    Disk disk;                 // the device's own disk (disk.h); none until a capacity is set
    CardUnit unit;             // mode, identity, ping and forced file replies (req_logger.cpp)
    // Clock in ticks of 10 us: steady time plus an offset, or a frozen value. Changed with the
    // topology held as well.
    bool frozen = false;
    int64_t frozenTicks = 0;
    int64_t offsetTicks = 0;
    int64_t ticksAt(int64_t steadyUs) const;
    // Read by every request without a lock, to see that no object buffer of the card needs to run.
    std::atomic<uint32_t> syncGroup{0};      // hardware sync group (carddrv_sync.h), 0 none
    std::atomic<uint32_t> objbufChannels{0}; // channels with a running object buffer
};

struct Driver {
    std::string base;
    std::map<uint32_t, std::shared_ptr<Card>> cards;
};

struct RuleSlot {
    bool used = false;
    CarddrvRule rule{};
    uint32_t matches = 0;
    uint32_t hits = 0;
    uint32_t bytesOffset = 0;     // carddrv_rule_patch_bytes
    std::vector<uint8_t> bytes;
};

struct LogItem {
    uint32_t op = 0, code = 0;
    std::string device;
    uint32_t inLen = 0, outLen = 0, inNull = 0, outNull = 0;
    uint32_t failed = 0, error = 0, returned = 0;
    std::vector<uint8_t> in, out;
};

// The locks of the model, taken in this order and never the other way round:
//   1. State::topology: drivers and their cards, the bus table, the names held and open, the
//      list of open devices, and which bus a channel is wired to. Opens, closes, the control
//      API and the transmit-notification timer take it; a frame's request never does.
//   2. Card::lock: one card's own state. Several at once in address order (sync groups).
//   3. Bus::lock: one bus and all it carries (see Bus). Several at once in address order (a
//      card whose channels sit on different buses, a channel moving between two).
//   4. Leaves, taken alone under any of the above: State::rulesLock (fault injection),
//      State::logLock (the request log), the transmit-notification timer's lock, the analyzer's
//      held-data gate (which a data request also passes with no lock held).
// A request on a channel device takes its bus's lock alone, or, for the families that touch the
// card as a whole, its card's lock and all its buses' (Locks below).
struct State {
    os::Lock topology;
    std::map<std::string, std::unique_ptr<Driver>> drivers; // key: base name, lower case
    std::set<std::string> openNames;                       // devices held by an opener
    std::set<std::string> held;                            // held through carddrv_hold
    std::set<Device *> devices;                            // every open device, removed ones too
    uint32_t lastSerial = 0;                               // Device::serial of the latest open
    std::map<uint32_t, std::unique_ptr<Bus>> buses;        // by number; never erased
    std::atomic<uint32_t> lastOnBusSeq{0};                 // Device::onBusSeq of the latest bus on

    os::Lock rulesLock;
    std::array<RuleSlot, 64> rules{};
    std::atomic<uint32_t> rulesUsed{0}; // read without the lock: no rule, nothing to look at

    os::Lock logLock;
    std::vector<LogItem> log; // ring of CARDDRV_LOG_CAPACITY
    size_t logStart = 0;
    std::atomic<uint32_t> logMask{CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL};
};

State &state();

// The bus a channel is wired to now; its lock held by the caller (or the topology).
inline Bus &busOf(const Channel &ch) { return *ch.bus.domain.load(std::memory_order_relaxed); }
// The numbered bus, made on first use; with the topology held.
Bus &busNumbered(State &st, uint32_t number);

// A few pointers in place, more on the heap: a card-wide request locks a card and a bus or two
// without an allocation.
template <typename T, size_t N>
class PtrList {
public:
    T **begin() { return more_.empty() ? few_ : more_.data(); }
    T **end() { return begin() + n_; }
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    void clear()
    {
        n_ = 0;
        more_.clear();
    }
    void push_back(T *p)
    {
        if (n_ == N && more_.empty())
            more_.assign(few_, few_ + N);
        if (more_.empty())
            few_[n_] = p;
        else
            more_.push_back(p);
        ++n_;
    }
    // Sorted by address, each once.
    void sortUnique()
    {
        std::sort(begin(), end());
        T **last = std::unique(begin(), end());
        n_ = size_t(last - begin());
        if (!more_.empty())
            more_.resize(n_);
    }

private:
    T *few_[N];
    size_t n_ = 0;
    std::vector<T *> more_;
};

// Bus and card locks of one request or call, released in reverse order.
class Locks {
public:
    Locks() = default;
    ~Locks() { release(); }
    Locks(const Locks &) = delete;
    Locks &operator=(const Locks &) = delete;
    // The bus the channel is wired to, wherever it is moved meanwhile.
    Bus &bus(const Channel &ch)
    {
        for (;;) {
            Bus *b = ch.bus.domain.load(std::memory_order_acquire);
            b->lock.lock();
            if (ch.bus.domain.load(std::memory_order_relaxed) == b) {
                one_ = b;
                return *b;
            }
            b->lock.unlock(); // moved to another bus meanwhile
        }
    }
    // The cards' locks and those of every bus their channels are wired to. Without the topology
    // a channel may move meanwhile: the buses are looked at again once locked.
    void cards(Card *const *cards, size_t n);
    void cards(const std::vector<Card *> &list) { cards(list.data(), list.size()); }
    void card(Card &card)
    {
        Card *one = &card;
        cards(&one, 1);
    }
    void release()
    {
        if (one_) {
            one_->lock.unlock();
            one_ = nullptr;
        }
        if (!cards_.empty() || !buses_.empty())
            releaseCards();
    }

private:
    bool lockBuses();
    void releaseCards();
    Bus *one_ = nullptr;
    PtrList<Card, 4> cards_;
    PtrList<Bus, 8> buses_;
};

// The control API's hold on one card, its channels and their devices: the topology, then the
// card's lock and its buses'. card is null when there is none; the devices get their receive
// events before the locks are let go.
class CardAccess {
public:
    CardAccess(const char *base, uint32_t slot);
    explicit CardAccess(Card *card);
    ~CardAccess();
    CardAccess(const CardAccess &) = delete;
    CardAccess &operator=(const CardAccess &) = delete;
    Channel *channel(uint32_t n) const
    {
        return card && n < card->channels.size() ? card->channels[n].get() : nullptr;
    }

    Op op;
    State &st;
    std::unique_lock<os::Lock> topology;
    Card *card;
    Locks locks;
};

// The same for one open device (not removed), found by name.
class DeviceAccess : public CardAccess {
public:
    explicit DeviceAccess(const char *name);
    Device *dev;
};

// ---- helpers; the topology held, unless said otherwise ----
std::string lower(const char *s);
Driver *findDriver(State &st, const char *base);
Card *findCard(State &st, const char *base, uint32_t slot);
Channel *findChannel(State &st, const char *base, uint32_t slot, uint32_t channel);
Device *findDevice(State &st, const char *name); // open, not removed
// The device name canonical form: "\\.\" stripped, lower case; "" when the name is not one.
std::string canonicalDeviceName(const char *name);

// Device name parts, when the name belongs to a driver.
struct ParsedName {
    Driver *driver = nullptr;
    uint32_t slot = 0;
    int channel = -1; // -1: information device
    bool init = false;
    uint32_t instance = 0;
    std::string canonical;
};
bool parseDeviceName(State &st, const char *name, ParsedName *out);

// Removes a card from its driver: devices open on it are told and fail from now on. Returns the
// card, to be let go once every lock is (its locks go with it).
std::shared_ptr<Card> unplugCard(Op &op, State &st, Driver &drv, uint32_t slot, uint32_t error);
// With the card's locks held too.
void markRemoved(State &st, Device &dev, uint32_t error);

// Events: keep, drop (after the locks), signal. Signalling keeps the caller's last error. With
// the device's locks held.
void setEvent(Op &op, Device &dev, uint32_t which, SxObject *obj);
bool signalEvent(Device &dev, uint32_t which);
// The receive event (CARDDRV_EVENT_RX), set before the request's locks are let go.
void signalReceived(Op &op, Device &dev);
void setReceivedEvents(Op &op);
inline void flushReceived(Op &op)
{
    if (op.rxDueCount)
        setReceivedEvents(op);
}
// The receive notification for a frame just queued, once until the reader has emptied the queue.
void notifyReceived(Device &dev);
// The transmit notification for a frame just sent, moderated (see Device::lastTxNotifyUs): at
// once after a quiet gap, else when the gap ends: by the driver's timer thread, or by the
// device's next frame if that comes first.
constexpr int64_t kTxNotifyGapUs = 1000;
void notifyTransmitted(Op &op, Device &dev);
// Whether a transmit notification is held back now, to be told of at its gap's end.
bool txNotifyHeld(const Device &dev, int64_t now);
// A transmit event was just handed to the device: a notification held back for it goes to the
// timer (or is due at once when its gap has ended).
void txNotifyListened(Op &op, Device &dev);
void dropEvents(Op &op, Device &dev);

// The channel's clock in the channel's tick (ChannelPassthrough::tickUs): card time since the
// channel's base, in microseconds, divided by that tick.
int64_t channelTicks(Op &op, const Card &card, const Channel &ch);
// Gives every other card of from's sync group from's clock (sync.cpp); nothing without a group.
// With the group's locks held.
void shareGroupClock(State &st, const Card &from);
// Calls fn for every card of sync group `group` but `self`, in driver and slot order; none for
// group 0.
template <typename Fn>
void forGroupMembers(State &st, uint32_t group, const Card *self, Fn fn)
{
    if (group == 0)
        return;
    for (auto &d : st.drivers)
        for (auto &c : d.second->cards)
            if (c.second.get() != self && c.second->syncGroup.load(std::memory_order_relaxed) == group)
                fn(*c.second);
}
// The card and the other cards of its sync group.
std::vector<Card *> groupOf(State &st, Card &card);
// What the card sent while nobody asked, before a request on it (objbufRun).
inline void objbufRunAny(Card &card)
{
    if (card.syncGroup.load(std::memory_order_relaxed) != 0 ||
        card.objbufChannels.load(std::memory_order_relaxed) != 0)
        objbufRun(card);
}

inline uint32_t rd32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void wr32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
// Copies the first bytes of v, at most cap, to buf (which may be null when cap is 0). An empty v
// copies nothing: its data() may be null, which memcpy must never be given.
inline void copyOut(void *buf, size_t cap, const std::vector<uint8_t> &v)
{
    size_t n = std::min(cap, v.size());
    if (n)
        std::memcpy(buf, v.data(), n);
}

inline uint64_t rd64(const uint8_t *p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }
inline void wr64(uint8_t *p, uint64_t v)
{
    wr32(p, uint32_t(v));
    wr32(p + 4, uint32_t(v >> 32));
}

// ---- installation ----
extern const SxDeviceOps kDeviceOps;
void fillChannelDefaults(Card &card, Channel &ch, const CarddrvCardConfig &cfg);
void buildCardInfo(Card &card, const CarddrvCardConfig &cfg);

} // namespace carddrv

#endif
