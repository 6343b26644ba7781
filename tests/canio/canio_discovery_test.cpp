/* Driver discovery over the registry stand-in and the simulated driver. */
#include <cstring>
#include <functional>
#include <string>

#include "canio_fixture.h"

namespace {

// Starts the log line written for a slot whose info device could not be opened. A slot that
// answers logs "Found driver card slot" instead, so counting this text gives the slots tried minus
// those that responded.
const char *const kProbe = "probed (";

// The helpers change the simulated installation before discovery runs. A failed ASSERT inside them
// marks the test as failed but returns only from the helper, so the test body goes on.
class CanioDiscoveryTest : public CanioTest {
  protected:
    // Drivers listed nowhere but in the test: start from an empty Drivers key.
    void emptyKey() { ASSERT_EQ(carddrv_reg_create_key(), 0); }

    void addCard(const char *base, uint32_t slot, uint32_t channels)
    {
        CarddrvCardConfig cfg;
        // Fills the otherwise uninitialised structure, so it has to run before channelCount is
        // set.
        carddrv_card_config_default(&cfg);
        cfg.channelCount = channels;
        ASSERT_EQ(carddrv_card_add(base, slot, &cfg), 0);
    }
};

TEST_F(CanioDiscoveryTest, DefaultInstallationListsItsSlotAndChannels)
{
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(cardSlotNames(), (std::vector<std::string>{"sxpcie0"}));
    EXPECT_EQ(channelNodeNames(), (std::vector<std::string>{"sxpcie0a", "sxpcie0b"}));
    for (ChannelNode *n = canio_channel_node_list.head; n; n = n->next) {
        EXPECT_EQ(n->timer_eligibility, 1u);
    }
    EXPECT_EQ(canio_channel_node_list.tail->next, nullptr);
    // The whole log is compared, which also proves that no other slot was probed without an
    // answer.
    EXPECT_EQ(debugText(), "Found driver card slot sxpcie0 with 2 max channels.\n");
}

TEST_F(CanioDiscoveryTest, EmptyDriversKeyProbesNothing)
{
    emptyKey();
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(canio_card_slot_list.head, nullptr);
    EXPECT_EQ(canio_channel_node_list.head, nullptr);
    EXPECT_EQ(debugText(), "") << "the built-in table is not probed when the key opened";
}

TEST_F(CanioDiscoveryTest, MissingKeyProbesTheBuiltInTable)
{
    ASSERT_EQ(carddrv_reg_remove_key(), 0);
    // A key that cannot be opened gives -1 here, while discovery falls back to the built-in table
    // and still returns 0. The log is not cleared between the two calls, so the check for position
    // 0 below also shows that the failed scan logged nothing.
    EXPECT_EQ(canio_scan_registry_drivers(CANIO_DRIVERS_KEY), -1);
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(channelNodeNames(), (std::vector<std::string>{"sxpcie0a", "sxpcie0b"}));
    std::string log = debugText();
    // Ten names of 64 slots; only sxpcie slot 0 answers.
    EXPECT_EQ(countOf(log, kProbe), 10u * 64u - 1u);
    EXPECT_EQ(log.find("Found driver card slot sxpcie0 with 2 max channels.\n"), 0u);
    EXPECT_NE(log.find("probed (\\\\.\\sxpcie1.info) -> 0x2\n"), std::string::npos);
    EXPECT_NE(log.find("probed (\\\\.\\sxvcan63.info) -> 0x2\n"), std::string::npos);
    // Guards the comparison below: a missing name gives npos, the largest size_t, and would let
    // the order check pass for nothing.
    ASSERT_NE(log.find("sxusb0.info"), std::string::npos);
    EXPECT_LT(log.find("sxpcie63.info"), log.find("sxusb0.info")) << "table order, slots ascending";
}

TEST_F(CanioDiscoveryTest, BuiltInTableMatchesTheInstalledDriverNames)
{
    // Runs one past the count on purpose, so the closing entry of both tables is compared too.
    for (int i = 0; i <= CANIO_BUILTIN_DRIVER_COUNT; i++) {
        EXPECT_STREQ(canio_builtin_drivers[i], carddrv_builtin_drivers[i]) << i;
    }
    EXPECT_STREQ(canio_builtin_drivers[CANIO_BUILTIN_DRIVER_COUNT], "");
}

TEST_F(CanioDiscoveryTest, BuiltInTableSucceedsEvenWithoutAnyCard)
{
    carddrv_reset();
    // Success says nothing about whether a card exists; a caller has to look at the lists.
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(canio_channel_node_list.head, nullptr);
}

TEST_F(CanioDiscoveryTest, ProbeReturnsTheSlotCountAndBoundsIt)
{
    EXPECT_EQ(canio_probe_card_slots("nodrv", 0, 1), 0);
    EXPECT_EQ(canio_probe_card_slots("nodrv", -3, 1), 0);
    EXPECT_EQ(debugText(), "");
    // The result counts the slots probed, not the cards found: no "nodrv" slot answers, yet 3
    // comes back.
    EXPECT_EQ(canio_probe_card_slots("nodrv", 3, 1), 3);
    EXPECT_EQ(countOf(debugText(), kProbe), 3u);
    sxplat_debug_clear();
    // The limit is applied to the slot count itself, so both the return value and the number of
    // probes stop at CANIO_MAX_CARD_SLOTS.
    EXPECT_EQ(canio_probe_card_slots("nodrv", 0x7FFFFFFF, 1), CANIO_MAX_CARD_SLOTS);
    EXPECT_EQ(countOf(debugText(), kProbe), (size_t)CANIO_MAX_CARD_SLOTS);
}

// One registry subkey "d" shaped per case; the driver "sxpcie" with its card in slot 0 exists.
struct RegistryCase {
    const char *name;
    // Runs on an emptied key, just before discovery.
    std::function<void()> shape;
    size_t probeLines;  // "probed (" lines
    const char *logged; // a text the log must hold, or nullptr
    std::vector<std::string> channels;
    // Compared with each node found, so it has no effect in cases that expect no channels.
    uint32_t eligibility;
};

TEST_F(CanioDiscoveryTest, RegistryValuesTakeTheirDefaultsWhenMissingOrMalformed)
{
    const std::string q99(99, 'q');
    // The names "two" and "eight" give the size in bytes, not the value. The value 3 makes a
    // wrongly accepted MaxCards show up as three probes instead of one, and a wrongly accepted
    // ignore as a skipped driver.
    const uint16_t two = 3;
    const uint64_t eight = 3;
    const std::vector<std::string> both = {"sxpcie0a", "sxpcie0b"};
    const RegistryCase cases[] = {
        {"listed driver", [] { carddrv_reg_add_driver("d", "sxpcie", 1); }, 0, nullptr, both, 1},
        {"no DriverName: the subkey name", [] { carddrv_reg_add_driver("sxpcie", nullptr, 1); }, 0, nullptr, both, 1},
        {"unterminated 100-byte DriverName is cut to 99",
         [] {
             carddrv_reg_add_driver("d", "x", 1);
             std::string v(100, 'q');
             carddrv_reg_set_value("d", "DriverName", REG_SZ, v.data(), 100);
         },
         1,
         nullptr,
         {},
         1},
        {"short unterminated DriverName after a long one",
         [] {
             // The first subkey leaves its long name in the buffer the second one is read into.
             carddrv_reg_add_driver("a", std::string(99, 'q').c_str(), 0);
             carddrv_reg_add_driver("d", "x", 1);
             // Six bytes without a terminator. The name has to end at the length returned by the
             // read; otherwise the q letters left from the first subkey would follow "sxpcie" and
             // the card would not be found.
             carddrv_reg_set_value("d", "DriverName", REG_SZ, "sxpcie", 6);
         },
         0, nullptr, both, 1},
        {"oversized DriverName: the subkey name",
         [] {
             // The subkey carries the real driver name, so finding both channels proves the
             // fallback to it.
             carddrv_reg_add_driver("sxpcie", "x", 1);
             std::string v(150, 'q');
             // 150 letters plus the terminator. Unlike the 100-byte value, this one is rejected as
             // a whole instead of being cut.
             carddrv_reg_set_value("sxpcie", "DriverName", REG_SZ, v.c_str(), 151);
         },
         0, nullptr, both, 1},
        {"MaxCards of two bytes: 1",
         [&] {
             // Neither the 5 stored first nor the 3 that replaces it may be used; a value of the
             // wrong size counts as one card.
             carddrv_reg_add_driver("d", "nodrv", 5);
             carddrv_reg_set_value("d", "MaxCards", REG_BINARY, &two, sizeof two);
         },
         1,
         "probed (\\\\.\\nodrv0.info) -> 0x2\n",
         {},
         1},
        {"MaxCards of eight bytes: 1",
         [&] {
             carddrv_reg_add_driver("d", "nodrv", 5);
             carddrv_reg_set_value("d", "MaxCards", REG_BINARY, &eight, sizeof eight);
         },
         1,
         nullptr,
         {},
         1},
        {"MaxCards missing: 1",
         [] {
             carddrv_reg_add_driver("d", "nodrv", 5);
             carddrv_reg_set_value("d", "MaxCards", REG_NONE, nullptr, 0);
         },
         1,
         nullptr,
         {},
         1},
        {"MaxCards 0", [] { carddrv_reg_add_driver("d", "sxpcie", 0); }, 0, nullptr, {}, 1},
        {"MaxCards negative", [] { carddrv_reg_add_driver("d", "sxpcie", (uint32_t)-4); }, 0, nullptr, {}, 1},
        {"MaxCards 3", [] { carddrv_reg_add_driver("d", "sxpcie", 3); }, 2, "probed (\\\\.\\sxpcie2.info)", both, 1},
        {"MaxCards huge is bounded", [] { carddrv_reg_add_driver("d", "sxpcie", 0x7FFFFFFF); },
         (size_t)CANIO_MAX_CARD_SLOTS - 1, nullptr, both, 1},
        {"ignore set",
         [] {
             carddrv_reg_add_driver("d", "sxpcie", 1);
             // The card in slot 0 would answer, so the empty channel list shows that the driver is
             // skipped before any probe.
             carddrv_reg_set_dword("d", "ignore", 1);
         },
         0,
         "Ignored 'd'\n",
         {},
         1},
        {"ignore of two bytes: not ignored",
         [&] {
             carddrv_reg_add_driver("d", "sxpcie", 1);
             carddrv_reg_set_value("d", "ignore", REG_BINARY, &two, sizeof two);
         },
         0, nullptr, both, 1},
        {"TimerEligibility stored with the nodes",
         [] {
             carddrv_reg_add_driver("d", "sxpcie", 1);
             // 7 has to reach the nodes unchanged, not reduced to a 0 or 1 flag.
             carddrv_reg_set_dword("d", "TimerEligibility", 7);
         },
         0, nullptr, both, 7},
    };
    for (const RegistryCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Nodes and subkeys of the previous case must be gone before the next one is shaped, or
        // they could be counted again.
        canio_free_driver_lists();
        emptyKey();
        c.shape();
        sxplat_debug_clear();
        EXPECT_EQ(canio_discover_drivers(), 0);
        std::string log = debugText();
        // The excerpt keeps a failure message readable when the huge MaxCards case fills the log.
        EXPECT_EQ(countOf(log, kProbe), c.probeLines) << log.substr(0, 300);
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log.substr(0, 300);
        }
        EXPECT_EQ(channelNodeNames(), c.channels);
        for (ChannelNode *n = canio_channel_node_list.head; n; n = n->next) {
            EXPECT_EQ(n->timer_eligibility, c.eligibility);
        }
    }
    // The unterminated name case probed exactly the first 99 characters.
    canio_free_driver_lists();
    emptyKey();
    carddrv_reg_add_driver("d", "x", 1);
    std::string v(100, 'q');
    carddrv_reg_set_value("d", "DriverName", REG_SZ, v.data(), 100);
    sxplat_debug_clear();
    canio_discover_drivers();
    // The table above checks only the number of probes. Here the exact name counts: 99 letters,
    // then the slot number 0.
    EXPECT_EQ(debugText(), "probed (\\\\.\\" + q99 + "0.info) -> 0x2\n");
}

TEST_F(CanioDiscoveryTest, DriversSlotsAndChannelsKeepDiscoveryOrder)
{
    emptyKey();
    ASSERT_EQ(carddrv_driver_add("sxusb"), 0);
    // Slot 2 is added before slot 0, yet sxusb0 is expected first: order follows the slot number,
    // not the order of adding. Slot 1 stays empty and leaves no node, and channel letters restart
    // at a for each card.
    addCard("sxusb", 2, 3);
    addCard("sxusb", 0, 1);
    // Three slots are needed to reach the card in slot 2.
    carddrv_reg_add_driver("a1", "sxusb", 3);
    carddrv_reg_add_driver("b2", "sxpcie", 1);
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(cardSlotNames(), (std::vector<std::string>{"sxusb0", "sxusb2", "sxpcie0"}));
    EXPECT_EQ(channelNodeNames(),
              (std::vector<std::string>{"sxusb0a", "sxusb2a", "sxusb2b", "sxusb2c", "sxpcie0a", "sxpcie0b"}));
}

TEST_F(CanioDiscoveryTest, CardWithoutChannelsAddsOnlyItsSlot)
{
    emptyKey();
    ASSERT_EQ(carddrv_driver_add("sxusb"), 0);
    addCard("sxusb", 0, 0);
    carddrv_reg_add_driver("a", "sxusb", 1);
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(cardSlotNames(), (std::vector<std::string>{"sxusb0"}));
    EXPECT_EQ(canio_channel_node_list.head, nullptr);
    EXPECT_EQ(canio_channel_node_list.tail, nullptr);
}

TEST_F(CanioDiscoveryTest, ThirtyCharacterBaseNameLosesTheChannelLetter)
{
    emptyKey();
    // 30 letters and the slot digit make 31 characters, the most a node name keeps here. The
    // channel letter would be the 32nd and is dropped, so both channel nodes carry the same name.
    const std::string base(30, 'k');
    ASSERT_EQ(carddrv_driver_add(base.c_str()), 0);
    addCard(base.c_str(), 0, 2);
    carddrv_reg_add_driver("a", base.c_str(), 1);
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(cardSlotNames(), (std::vector<std::string>{base + "0"}));
    EXPECT_EQ(channelNodeNames(), (std::vector<std::string>{base + "0", base + "0"}));
}

TEST_F(CanioDiscoveryTest, BogusChannelCountIsBoundedAndLettersGoPastZ)
{
    // Overwrites the channel count, which lies at offset 68 of the card info. The value is bounded
    // as a huge count, although the log prints it as signed: 4000000000 - 4294967296 = -294967296.
    ASSERT_EQ(carddrv_card_set_info_u32("sxpcie", 0, 68, 4000000000u), 0);
    EXPECT_EQ(canio_discover_drivers(), 0);
    std::vector<std::string> names = channelNodeNames();
    ASSERT_EQ(names.size(), (size_t)CANIO_MAX_CHANNELS_PER_CARD);
    EXPECT_EQ(names[25], "sxpcie0z");
    // Letters are computed as 'a' plus the index, so index 26 gives the character after z.
    EXPECT_EQ(names[26], "sxpcie0{");
    // 97 + 127 = 224 does not fit a signed char, hence the comparison as unsigned char.
    EXPECT_EQ((unsigned char)names.back().back(), (unsigned char)('a' + 127));
    EXPECT_EQ(debugText(), "Found driver card slot sxpcie0 with -294967296 max channels.\n");
}

TEST_F(CanioDiscoveryTest, ShortCardInfoReplyReadsAsZeroChannels)
{
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = TRNX_IOCTL_GET_CARD_INFO;
    // The slot still counts as found, because the request itself succeeds; only the count is
    // absent and reads as zero.
    rule.replyLimit = 68; // stops right before the channel count
    ASSERT_GE(carddrv_rule_add(&rule), 0);
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(cardSlotNames(), (std::vector<std::string>{"sxpcie0"}));
    EXPECT_EQ(canio_channel_node_list.head, nullptr);
}

TEST_F(CanioDiscoveryTest, ProbeAsksForCardInfoWithoutInputAndSkipsAFailedSlot)
{
    addCard("sxpcie", 1, 1);
    ASSERT_GE(carddrv_fail_control("sxpcie0.info", TRNX_IOCTL_GET_CARD_INFO, 0, ERROR_GEN_FAILURE), 0);
    carddrv_log_clear();
    // The failed slot 0 is included in the result of 2 and does not keep slot 1 from being probed.
    EXPECT_EQ(canio_probe_card_slots("sxpcie", 2, 1), 2);
    EXPECT_EQ(channelNodeNames(), (std::vector<std::string>{"sxpcie1a"}));
    std::string log = debugText();
    // 0x1f is ERROR_GEN_FAILURE, 31. The device opened but the request failed, so this line
    // appears in place of a "probed (" line.
    EXPECT_EQ(log.find("get_card_info() -> 0, 0x1f, "), 0u) << log;
    EXPECT_NE(log.find("Found driver card slot sxpcie1 with 1 max channels.\n"), std::string::npos);

    long at = carddrv_log_find(CARDDRV_OP_CONTROL, TRNX_IOCTL_GET_CARD_INFO, 0);
    ASSERT_GE(at, 0);
    CarddrvLogEntry entry;
    ASSERT_EQ(carddrv_log_get((size_t)at, &entry), 0);
    EXPECT_TRUE(entry.inNull);
    EXPECT_EQ(entry.inLen, 0u);
    EXPECT_EQ(entry.outLen, 376u);
    EXPECT_EQ(carddrv_open_devices(), 0u) << "the info device is closed after each request";
}

TEST_F(CanioDiscoveryTest, LongSubkeyNameDoesNotStopTheScan)
{
    emptyKey();
    // Only the subkey after the long one is checked; how the long name itself is handled is left
    // open.
    const std::string longName(120, 'a');
    carddrv_reg_add_driver(longName.c_str(), "nodrv", 1);
    carddrv_reg_add_driver("b", "sxpcie", 1);
    EXPECT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(channelNodeNames(), (std::vector<std::string>{"sxpcie0a", "sxpcie0b"}));
}

TEST_F(CanioDiscoveryTest, FreeEmptiesBothListsAndTheDiscoveredFlag)
{
    ASSERT_EQ(canio_discover_drivers(), 0);
    // Set by hand, so the check for 0 below proves that the free clears it, whatever discovery
    // left there.
    canio_discovered = 1;
    canio_free_driver_lists();
    EXPECT_EQ(canio_card_slot_list.head, nullptr);
    EXPECT_EQ(canio_card_slot_list.tail, nullptr);
    EXPECT_EQ(canio_channel_node_list.head, nullptr);
    EXPECT_EQ(canio_channel_node_list.tail, nullptr);
    EXPECT_EQ(canio_discovered, 0u);
    canio_free_driver_lists(); // twice is harmless
    // Discovery after a free starts from empty lists.
    ASSERT_EQ(canio_discover_drivers(), 0);
    EXPECT_EQ(channelNodeNames().size(), 2u);
}

} // namespace
