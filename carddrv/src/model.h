// The simulated driver's model: drivers, cards in slots, channels, open devices. One lock guards
// all of it; the platform never holds a lock of its own while it calls into a driver, so the
// driver may call the platform (events, object references) with this lock held.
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

struct Card;
struct Channel;

// Everything one open of a device owns.
struct Device {
    std::string name;              // canonical, without "\\.\"
    std::shared_ptr<Card> card;    // keeps a removed card's memory until the close
    int channel = -1;              // -1: the card's information device
    bool initAccess = false;
    uint32_t instance = 0;
    bool removed = false;
    uint32_t removedError = 0;
    uint32_t serial = 0;           // names the writer of queued frames; never reused

    RecordRing rx{CARDDRV_RX_QUEUE_DEFAULT};
    bool rxLost = false;           // a frame was lost to a full queue: the next one says so
    // The receive notification (EXT_RX) fires for the first frame after the reader has found the
    // queue empty, not for every frame: a reader told of frames reads until there are none.
    bool rxNotifyArmed = true;
    // The transmit notification (EXT_TX) is moderated as a card's completion interrupt is: at
    // most one per kTxNotifyGapUs, so a burst wakes the notification thread once, not per frame.
    // A frame sent within the gap is told of at its end (pending until then), never dropped.
    int64_t lastTxNotifyUs = INT64_MIN;
    bool txNotifyPending = false;
    bool onBus = false;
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

struct Card {
    std::string base;
    uint32_t slot = 0;
    uint8_t info[kCardInfoSize] = {};
    std::vector<std::unique_ptr<Channel>> channels;
    bool removed = false;
    std::vector<Device *> infoDevices;
    CardServices cardServices; // answers of the information device's device requests (req_device.cpp)
    Disk disk;                 // the device's own disk (disk.h); none until a capacity is set
    CardUnit unit;             // mode, identity, ping and forced file replies (req_logger.cpp)
    // Clock in ticks of 10 us: steady time plus an offset, or a frozen value.
    bool frozen = false;
    int64_t frozenTicks = 0;
    int64_t offsetTicks = 0;
    int64_t ticks() const;
    uint32_t syncGroup = 0; // hardware sync group (carddrv_sync.h), 0 none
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

struct State {
    os::Lock lock;
    std::map<std::string, std::unique_ptr<Driver>> drivers; // key: base name, lower case
    std::set<std::string> openNames;                       // devices held by an opener
    std::set<std::string> held;                            // held through carddrv_hold
    std::set<Device *> devices;                            // every open device, removed ones too
    uint32_t lastSerial = 0;                               // Device::serial of the latest open
    std::array<RuleSlot, 64> rules{};
    uint32_t rulesUsed = 0;
    std::vector<LogItem> log; // ring of CARDDRV_LOG_CAPACITY
    size_t logStart = 0;
    uint32_t logMask = CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL;
    // References to drop once the lock is left: the last reference to an object handed in as an
    // "event" may be a device file, whose close comes back into the driver.
    std::vector<SxObject *> unrefLater;
};

State &state();

// The lock, and the references dropped after it.
class StateLock {
public:
    explicit StateLock(State &st) : st_(st), g_(st.lock) {}
    ~StateLock()
    {
        std::vector<SxObject *> drop;
        drop.swap(st_.unrefLater);
        g_.unlock();
        for (SxObject *obj : drop)
            sxplat_unref_object(obj);
    }
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;

private:
    State &st_;
    std::unique_lock<os::Lock> g_;
};

// The state under its lock, for the control API's calls.
struct Locked {
    State &st = state();
    StateLock g{st};
};

// ---- helpers, all called with state().lock held ----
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

// Removes a card from its driver: devices open on it are told and fail from now on.
void unplugCard(State &st, Driver &drv, uint32_t slot, uint32_t error);
void markRemoved(State &st, Device &dev, uint32_t error);

// Events: keep, drop (after the lock), signal. Signalling keeps the caller's last error.
void setEvent(Device &dev, uint32_t which, SxObject *obj);
bool signalEvent(Device &dev, uint32_t which);
// The receive notification for a frame just queued, once until the reader has emptied the queue.
void notifyReceived(Device &dev);
// The transmit notification for a frame just sent, moderated (see Device::lastTxNotifyUs): at
// once after a quiet gap, else by the driver's timer thread when the gap ends.
constexpr int64_t kTxNotifyGapUs = 1000;
void notifyTransmitted(Device &dev);
void dropEvents(Device &dev);

// The channel's clock in the channel's tick (ChannelPassthrough::tickUs): card time since the
// channel's base, in microseconds, divided by that tick.
int64_t channelTicks(const Card &card, const Channel &ch);
// Gives every other card of from's sync group from's clock (sync.cpp); nothing without a group.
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
            if (c.second.get() != self && c.second->syncGroup == group)
                fn(*c.second);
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
void installDefaultLocked(State &st);          // cards and drivers; registry separately
void fillChannelDefaults(Card &card, Channel &ch, const CarddrvCardConfig &cfg);
void buildCardInfo(Card &card, const CarddrvCardConfig &cfg);

} // namespace carddrv

#endif
