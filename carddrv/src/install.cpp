// Installing and removing drivers and cards, and the default installation that is present as
// soon as libsxsystem is loaded.
#include "bittiming.h"
#include "model.h"

#include <cstdio>
#include <vector>

namespace carddrv {

// Puts drivers and cards into the shared model and takes them out again, keeping the platform's
// driver registration and the registry keys in step. Adding a card fills its info bytes, gives
// each channel its defaults and only then enters it in the driver's slot map. Calls that touch the
// model hold the state lock; unregistering a driver waits until that lock is released, while
// registering happens under it. A static object runs the default installation as the library
// loads.
void buildCardInfo(Card &card, const CarddrvCardConfig &cfg)
{
    // Bytes not written below stay zero, for example word 108 and bytes 120 to 187.
    uint8_t *p = card.info;
    std::memset(p, 0, kCardInfoSize);
    // Both names sit in 32-byte fields, so at most 31 characters are copied and a terminating NUL
    // always fits.
    std::snprintf(reinterpret_cast<char *>(p), 32, "%.31s", cfg.cardName);
    std::snprintf(reinterpret_cast<char *>(p + 32), 32, "%.31s", card.base.c_str());
    wr32(p + 64, cfg.hwType);
    wr32(p + 68, cfg.channelCount);
    // Three version triples are written side by side: words 72, 76, 80, then 84, 88, 92, then 188,
    // 192, 196. The single words at 96 and 200 follow directly on the last two.
    for (int i = 0; i < 3; ++i) {
        wr32(p + 72 + 4 * i, cfg.version[i]);
        wr32(p + 84 + 4 * i, cfg.cardVersion[i]);
        wr32(p + 188 + 4 * i, cfg.driverVersion[i]);
    }
    wr32(p + 96, cfg.cardRevision[0]);
    wr32(p + 100, cfg.cardRevision[1]);
    wr32(p + 104, cfg.capabilities);
    wr32(p + 112, cfg.cardNumber);
    wr32(p + 116, cfg.serial);
    wr32(p + 200, cfg.maxBitrate);
}

// Meant for a new channel: info is wiped and word 52 rewritten from cfg, so on a channel with I/O
// pins this would drop the capability bit carddrv_io_set_pins put there, unless cfg carries it.
void fillChannelDefaults(Card &card, Channel &ch, const CarddrvCardConfig &cfg)
{
    (void)card;
    std::memset(ch.info, 0, kChannelInfoSize);
    std::snprintf(reinterpret_cast<char *>(ch.info), 32, "Channel %u", ch.number);
    wr32(ch.info + 32, ch.number);
    wr32(ch.info + 52, cfg.channelCaps);
    wr32(ch.info + 72, cfg.channelCaps2);
    // 500 kbit/s at 75 % and 2 Mbit/s at 80 %: what a freshly powered controller runs.
    timingFromSegments(kNominalConst, 500000, 11, 4, 1, 1, &ch.nominal);
    // A bit is one quantum plus both segments. Nominal: 1 + 11 + 4 = 16 quanta, sampled after 12,
    // is 75 %. Data: 1 + 15 + 4 = 20 quanta, sampled after 16, is 80 %.
    timingFromSegments(kDataConst, 2000000, 15, 4, 4, 1, &ch.data);
    // Reads the timings set just above, so it must come after them. Nominal values start at tq[0],
    // data values at tq[6].
    quantaFromTiming(ch.nominal, ch.tq);
    quantaFromTiming(ch.data, ch.tq + 6);
    // Both firmware blocks announce the transmit delay command.
    ch.fwCaps[0] = 0x01;
    ch.fwCaps[32] = 0x01;
    const uint32_t freq[5] = {80, 80, 80, 0, 0};
    for (int i = 0; i < 5; ++i)
        wr32(ch.clockFreq + 4 * i, freq[i]);
}

namespace {

std::string keyOf(const char *subkey) { return std::string(CARDDRV_REGISTRY_KEY) + "\\" + subkey; }

// A base is 1 to 31 characters, which fits the card info field with its NUL. A dot is refused
// because device names use it as the separator after slot and channel, a backslash because it
// belongs to the device prefix.
bool goodBase(const char *base)
{
    if (!base)
        return false;
    size_t n = std::strlen(base);
    return n >= 1 && n <= 31 && !std::strpbrk(base, "\\.");
}

// An empty subkey or one with a backslash would make keyOf name something other than a direct
// child of the driver key.
bool goodSubkey(const char *subkey) { return subkey && *subkey && !std::strchr(subkey, '\\'); }

int addDriverLocked(State &st, const char *base)
{
    if (!goodBase(base))
        return -1;
    std::string key = lower(base);
    // The duplicate test runs first, on the lower-case key, so a base differing only in case fails
    // without reaching the platform. The model gets its entry only after the platform has accepted
    // the driver.
    if (st.drivers.count(key) || sxplat_register_driver(base, &kDeviceOps, nullptr) != 0)
        return -1;
    auto drv = std::make_unique<Driver>();
    drv->base = key;
    st.drivers[key] = std::move(drv);
    return 0;
}

int addCardLocked(State &st, const char *base, uint32_t slot, const CarddrvCardConfig &cfg)
{
    Driver *drv = findDriver(st, base);
    if (!drv || slot > CARDDRV_MAX_SLOT || cfg.channelCount > CARDDRV_MAX_CHANNELS_PER_CARD ||
        drv->cards.count(slot))
        return -1;
    auto card = std::make_shared<Card>();
    card->base = drv->base;
    card->slot = slot;
    buildCardInfo(*card, cfg);
    card->offsetTicks = -card->ticksAt(os::steadyUs()); // a card's clock starts at 0 when it is plugged in
    Bus &bus = busNumbered(st, CARDDRV_BUS_DEFAULT);
    for (uint32_t c = 0; c < cfg.channelCount; ++c) {
        auto ch = std::make_unique<Channel>();
        ch->number = c;
        ch->bus.domain.store(&bus, std::memory_order_relaxed);
        fillChannelDefaults(*card, *ch, cfg);
        card->channels.push_back(std::move(ch));
    }
    drv->cards[slot] = std::move(card);
    return 0;
}

// Unplugs every card of the driver; the cards are kept in `gone` until every lock is left.
void unplugAll(Op &op, State &st, Driver &drv, std::vector<std::shared_ptr<Card>> &gone)
{
    std::vector<uint32_t> slots;
    for (auto &c : drv.cards)
        slots.push_back(c.first);
    for (uint32_t s : slots)
        gone.push_back(unplugCard(op, st, drv, s, 0));
}

// Empties the model, with the topology held; the returned bases are to be unregistered once it
// is left (the platform waits there for opens in progress, which wait for the topology).
std::vector<std::string> resetLocked(Op &op, State &st, std::vector<std::shared_ptr<Card>> &gone)
{
    std::vector<std::string> bases;
    for (auto &kv : st.drivers) {
        unplugAll(op, st, *kv.second, gone);
        bases.push_back(kv.first);
    }
    st.drivers.clear();
    st.held.clear();
    {
        std::lock_guard<os::Lock> g(st.rulesLock);
        for (RuleSlot &r : st.rules)
            r = RuleSlot{};
        st.rulesUsed.store(0, std::memory_order_release);
    }
    std::lock_guard<os::Lock> g(st.logLock);
    st.log.clear();
    st.logStart = 0;
    st.logMask.store(CARDDRV_LOG_OPEN | CARDDRV_LOG_CONTROL, std::memory_order_relaxed);
    return bases;
}

void regAddDriver(const char *subkey, const char *driverName, uint32_t maxCards)
{
    std::string key = keyOf(subkey);
    sxplat_reg_create_key(key.c_str());
    // Without a name no DriverName value is written. The length counts the NUL, so "abc" is stored
    // as 4 bytes.
    if (driverName)
        sxplat_reg_set_value(key.c_str(), "DriverName", REG_SZ, driverName, DWORD(std::strlen(driverName) + 1));
    uint32_t two = 2, one = 1;
    sxplat_reg_set_value(key.c_str(), "MaxCards", REG_DWORD, &maxCards, 4);
    sxplat_reg_set_value(key.c_str(), "ChannelsPerCard", REG_DWORD, &two, 4);
    sxplat_reg_set_value(key.c_str(), "TimerEligibility", REG_DWORD, &one, 4);
}

void installDefault()
{
    State &st = state();
    {
        std::unique_lock<os::Lock> topology(st.topology);
        CarddrvCardConfig cfg;
        carddrv_card_config_default(&cfg);
        addDriverLocked(st, CARDDRV_DEFAULT_DRIVER);
        addCardLocked(st, CARDDRV_DEFAULT_DRIVER, 0, cfg);
    }
    regAddDriver(CARDDRV_DEFAULT_DRIVER, CARDDRV_DEFAULT_DRIVER, 1);
}

// Installed with the library, as a driver is with the system.
struct DefaultInstallation {
    // state() creates the model on first use, so it exists here whatever the order of static
    // constructors.
    DefaultInstallation() { installDefault(); }
} defaultInstallation;

} // namespace

} // namespace carddrv

using namespace carddrv;

extern "C" const char *const carddrv_builtin_drivers[CARDDRV_BUILTIN_DRIVER_COUNT + 1] = {
    CARDDRV_BUILTIN_DRIVER_NAMES, ""};

extern "C" void carddrv_reset(void)
{
    State &st = state();
    std::vector<std::string> bases;
    {
        Op op;
        std::vector<std::shared_ptr<Card>> gone;
        std::unique_lock<os::Lock> topology(st.topology);
        bases = resetLocked(op, st, gone);
    }
    for (const std::string &b : bases)
        sxplat_unregister_driver(b.c_str());
    sxplat_reg_delete_key(CARDDRV_REGISTRY_KEY);
}

extern "C" void carddrv_install_default(void)
{
    // Without the reset, a default driver and card already present would be refused as duplicates
    // and keep their changed state.
    carddrv_reset();
    installDefault();
}

extern "C" int carddrv_driver_add(const char *base)
{
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    return addDriverLocked(st, base);
}

extern "C" int carddrv_driver_remove(const char *base)
{
    State &st = state();
    std::string key;
    {
        Op op;
        std::vector<std::shared_ptr<Card>> gone;
        std::unique_lock<os::Lock> topology(st.topology);
        Driver *drv = findDriver(st, base);
        if (!drv)
            return -1;
        unplugAll(op, st, *drv, gone);
        key = drv->base;
        st.drivers.erase(key);
    }
    sxplat_unregister_driver(key.c_str());
    return 0;
}

extern "C" void carddrv_card_config_default(CarddrvCardConfig *cfg)
{
    if (!cfg)
        return;
    // Fields not assigned below stay zero. Callers can change single fields afterwards and pass
    // the result to carddrv_card_add.
    std::memset(cfg, 0, sizeof *cfg);
    cfg->hwType = CARDDRV_DEFAULT_HW_TYPE;
    cfg->channelCount = 2;
    std::snprintf(cfg->cardName, sizeof cfg->cardName, "%s", CARDDRV_DEFAULT_CARD_NAME);
    cfg->cardNumber = CARDDRV_DEFAULT_CARD_NUMBER;
    cfg->capabilities = CARDDRV_DEFAULT_CARD_CAPS;
    cfg->version[0] = 3;
    cfg->version[1] = 2;
    cfg->version[2] = 1;
    cfg->cardVersion[0] = 2;
    cfg->cardVersion[1] = 5;
    cfg->cardVersion[2] = 180;
    cfg->cardRevision[0] = 1;
    cfg->cardRevision[1] = 0;
    cfg->serial = CARDDRV_DEFAULT_SERIAL;
    cfg->maxBitrate = CARDDRV_DEFAULT_MAX_BITRATE;
    cfg->driverVersion[0] = 5;
    cfg->driverVersion[1] = 51;
    cfg->driverVersion[2] = 200;
    cfg->channelCaps = CARDDRV_DEFAULT_CHANNEL_CAPS;
    cfg->channelCaps2 = 0;
}

extern "C" int carddrv_card_add(const char *base, uint32_t slot, const CarddrvCardConfig *cfg)
{
    if (!cfg)
        return -1;
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    return addCardLocked(st, base, slot, *cfg);
}

extern "C" int carddrv_card_remove_ex(const char *base, uint32_t slot, uint32_t error)
{
    Op op;
    std::shared_ptr<Card> gone;
    State &st = state();
    std::unique_lock<os::Lock> topology(st.topology);
    Driver *drv = findDriver(st, base);
    if (!drv || !drv->cards.count(slot))
        return -1;
    gone = unplugCard(op, st, *drv, slot, error);
    return 0;
}

extern "C" int carddrv_card_remove(const char *base, uint32_t slot) { return carddrv_card_remove_ex(base, slot, 0); }

// ---- registry ----

extern "C" int carddrv_reg_add_driver(const char *subkey, const char *driverName, uint32_t maxCards)
{
    if (!goodSubkey(subkey))
        return -1;
    regAddDriver(subkey, driverName, maxCards);
    return 0;
}

extern "C" int carddrv_reg_set_value(const char *subkey, const char *name, uint32_t type, const void *data,
                                     uint32_t len)
{
    // Null data is accepted only with length 0, which sets an empty value.
    if (!goodSubkey(subkey) || !name || (!data && len))
        return -1;
    std::string key = keyOf(subkey);
    if (sxplat_reg_create_key(key.c_str()) != 0)
        return -1;
    return sxplat_reg_set_value(key.c_str(), name, type, data, len) == 0 ? 0 : -1;
}

extern "C" int carddrv_reg_set_dword(const char *subkey, const char *name, uint32_t value)
{
    return carddrv_reg_set_value(subkey, name, REG_DWORD, &value, 4);
}

extern "C" int carddrv_reg_remove_driver(const char *subkey)
{
    if (!goodSubkey(subkey))
        return -1;
    return sxplat_reg_delete_key(keyOf(subkey).c_str()) == 0 ? 0 : -1;
}

extern "C" int carddrv_reg_create_key(void)
{
    // Deleting first drops the old contents. The result is ignored because there may be no key to
    // delete.
    sxplat_reg_delete_key(CARDDRV_REGISTRY_KEY);
    return sxplat_reg_create_key(CARDDRV_REGISTRY_KEY) == 0 ? 0 : -1;
}

extern "C" int carddrv_reg_remove_key(void)
{
    sxplat_reg_delete_key(CARDDRV_REGISTRY_KEY);
    return 0;
}
