/* Time domains on four cards of one driver, all on one bus: slots 0 and 1 in hardware sync
 * group 5, slot 2 and slot 3 in none (slot 3 carries the sender of test frames). Every card
 * clock is frozen at a time of its own, so that only the tests move time; handles count time
 * in card ticks (10 us). */
#ifndef TESTS_TIMEDOMAIN_FIXTURE_H
#define TESTS_TIMEDOMAIN_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "carddrv.h"
#include "carddrv_sync.h"
#include "common/debug_text.h"
#include "common/fmt.h"
#include "common/request_log.h"
#include "common/wait_until.h"
#include "driver_state.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace tdt {

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;
constexpr uint32_t kGroup = 5;
constexpr uint32_t kCards = 4;
constexpr uint64_t kIdentity[kCards] = {0xA000000000000010ull, 0xA000000000000011ull, 0xC0FFEE0000000002ull,
                                        0x5E00000000000003ull};
constexpr uint32_t kSerial[kCards] = {20001, 20002, 20003, 20004};
constexpr uint32_t kChannelsOf[kCards] = {2, 2, 2, 1};
/* The host's channel numbers: slots in order, channels of a slot in order. */
constexpr int32_t kCh0a = 0, kCh0b = 1, kCh1a = 2, kCh1b = 3, kCh2a = 4, kCh2b = 5, kSender = 6;
constexpr uint32_t kChannelCount = 7;

constexpr uint32_t RESET_CLOCK = 0x8000203Cu, GET_CLOCK_OFFSET = 0x80002040u, SET_CLOCK_OFFSET = 0x80002044u,
                   GET_CARD_INFO = 0x8000209Cu, GET_CARD_INFO_2 = 0x80002810u;

inline std::string deviceOf(uint32_t slot, uint32_t channel)
{
    return std::string(kBase) + std::to_string(slot) + char('a' + channel) + ".init";
}

inline std::string deviceOfChannel(int32_t channel)
{
    static const uint32_t slot[] = {0, 0, 1, 1, 2, 2, 3};
    static const uint32_t ch[] = {0, 1, 0, 1, 0, 1, 0};
    return deviceOf(slot[channel], ch[channel]);
}

struct Counts {
    uint32_t groups, synced, cards, nonsynced;
    bool operator==(const Counts &o) const
    {
        return groups == o.groups && synced == o.synced && cards == o.cards && nonsynced == o.nonsynced;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Counts &c)
{
    return os << "{" << c.groups << ", " << c.synced << ", " << c.cards << ", " << c.nonsynced << "}";
}

/* Control requests of a code on one device since the log was cleared. */
inline size_t requestsOn(uint32_t code, const std::string &device)
{
    size_t n = 0;
    for (const CarddrvLogEntry &e : controlLog()) {
        n += e.code == code && device == e.device;
    }
    return n;
}

} // namespace tdt

class TimeDomainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_reset();
        ASSERT_EQ(0, carddrv_driver_add(tdt::kBase));
        ASSERT_EQ(0, carddrv_reg_add_driver(tdt::kBase, tdt::kBase, tdt::kCards));
        for (uint32_t slot = 0; slot < tdt::kCards; ++slot) {
            CarddrvCardConfig cfg;
            carddrv_card_config_default(&cfg);
            cfg.serial = tdt::kSerial[slot];
            cfg.channelCount = tdt::kChannelsOf[slot];
            ASSERT_EQ(0, carddrv_card_add(tdt::kBase, slot, &cfg));
            ASSERT_EQ(0, carddrv_card_set_identity(tdt::kBase, slot, tdt::kIdentity[slot]));
            ASSERT_EQ(0, carddrv_clock_freeze(tdt::kBase, slot, 1));
            ASSERT_EQ(0, carddrv_clock_set(tdt::kBase, slot, 100000 * (slot + 1)));
        }
        ASSERT_EQ(0, carddrv_card_set_sync_group(tdt::kBase, 0, tdt::kGroup));
        ASSERT_EQ(0, carddrv_card_set_sync_group(tdt::kBase, 1, tdt::kGroup));
        uint32_t count = 0;
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        ASSERT_EQ(tdt::kChannelCount, count);
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        EXPECT_EQ(0u, carddrv_open_devices());
        carddrv_install_default();
    }

    /* A handle on the host's channel, counting in card ticks, whose notification thread has
     * written its first line, so that the line never lands among a test's own. */
    int32_t open(int32_t channel)
    {
        sxplat_debug_clear();
        int32_t h = canifOpenInternal(channel, uint32_t(channel), 0, 0);
        EXPECT_GE(h, 0) << channel;
        if (h >= 0) {
            EXPECT_TRUE(sxtestWaitUntil([] { return debugHas("signalThread starting"); }));
            uint32_t unit = 10;
            EXPECT_EQ(canOK, canifIoCtl(h, canIOCTL_SET_TIME_UNIT, &unit, sizeof unit));
        }
        return h;
    }
    /* Opened and on bus, each at a card time of its own: going on bus resets a channel's clock,
     * and the card clock moves on before the next one. */
    void openAllOnBus()
    {
        for (int32_t c = 0; c < int32_t(tdt::kChannelCount); ++c) {
            h[c] = open(c);
            ASSERT_GE(h[c], 0);
            ASSERT_EQ(canOK, canifBusOn(h[c]));
            advanceAll(7 * (c + 1));
        }
    }
    static void advance(uint32_t slot, int64_t ticks) { ASSERT_EQ(0, carddrv_clock_advance(tdt::kBase, slot, ticks)); }
    static void advanceAll(int64_t ticks)
    {
        for (uint32_t slot = 0; slot < tdt::kCards; ++slot) {
            // Slot 1 moves with slot 0: advancing it too would count twice.
            if (slot != 1) {
                advance(slot, ticks);
            }
        }
    }

    /* The sender writes one frame; every other handle's stamp of it, by host channel. */
    std::vector<uint32_t> stampsOfOneFrame(uint32_t id)
    {
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EXPECT_EQ(canOK, canifWrite(h[tdt::kSender], id, data, 8, canMSG_STD));
        std::vector<uint32_t> stamps;
        for (int32_t c = 0; c < tdt::kSender; ++c) {
            uint32_t gotId = 0, dlc = 0, flags = 0, time = 0;
            uint8_t msg[64];
            EXPECT_EQ(canOK, canifRead(h[c], &gotId, msg, &dlc, &flags, &time)) << c;
            EXPECT_EQ(id, gotId) << c;
            stamps.push_back(time);
        }
        return stamps;
    }

    TimeDomainHandle create()
    {
        TimeDomainHandle d = nullptr;
        EXPECT_EQ(canOK, sxifTimeDomainCreate(&d));
        EXPECT_NE(nullptr, d);
        return d;
    }
    static tdt::Counts counts(TimeDomainHandle d)
    {
        TimeDomainData data;
        memset(&data, 0xEE, sizeof data);
        EXPECT_EQ(canOK, sxifTimeDomainGetData(d, &data, int32_t(sizeof data)));
        return tdt::Counts{data.groups, data.syncedMembers, data.cards, data.nonsyncedMembers};
    }

    int32_t h[tdt::kChannelCount] = {-1, -1, -1, -1, -1, -1, -1};
};

#endif
