/*
 * Starts the channel driver on a simulated card installation and checks the channel list it
 * builds, along with its debug trace. A test shapes cards, registry and failure rules first,
 * because InitDriver and canifEnumHardwareEx read them when they run; the results are then read
 * from the global channelList or through the public calls. Building takes two passes over the
 * channels: the first lists real hardware, the second adds types 1 and 44. The list, the handle
 * table and the debug text are shared by the whole process, so the fixture shuts the library down
 * around each test. The last test reads the list while another thread rebuilds it.
 */
#include <atomic>
#include <thread>

#include "driver_fixture.h"

namespace {

class EnumerateTest : public DriverTest {};

/* The channel driver's own lines: the discovery and request traces of the access layer are
 * checked in its own tests. */
std::vector<std::string> driverLines()
{
    // Beginnings of the lines to filter out. A new trace text in the access layer needs its prefix
    // here, or it will count as a line of the channel driver.
    static const char *const kAccessLayer[] = {"get_card_info() -> ", "get_channel_info() -> ",
                                               "Found driver card slot ", "probed (", "Ignored '"};
    std::vector<std::string> out;
    for (const std::string &line : debugLines()) {
        bool fromAccessLayer = false;
        for (const char *prefix : kAccessLayer) {
            // rfind with position 0 can match at the start of the line only, so this is a test for
            // the prefix, not for the text anywhere in the line.
            fromAccessLayer = fromAccessLayer || line.rfind(prefix, 0) == 0;
        }
        if (!fromAccessLayer) {
            out.push_back(line);
        }
    }
    return out;
}

TEST_F(EnumerateTest, DefaultInstallationLogsEveryStepInOrder)
{
    ASSERT_EQ(0, InitDriver());
    /* Discovery runs in the first pass; each channel is opened and logged before its card and
     * channel information are read, and both are read in each pass. */
    const std::vector<std::string> expected = {
        "This is the DEBUG version of sxlinkw2.dll",
        "EnterChannelCritical",
        "Global area initialized",
        "Found driver card slot sxpcie0 with 2 max channels.",
        "channel 'sxpcie0a'  available",
        "get_card_info() -> 1, 376",
        "get_channel_info() -> 1, 320",
        "enum[0]: hwt=48, hwch=0, hwi=0 mbr=1000000",
        "CCap 'SX Dual FD #0 (Channel 0)' = 180013",
        "channel 'sxpcie0b'  available",
        "get_card_info() -> 1, 376",
        "get_channel_info() -> 1, 320",
        "enum[1]: hwt=48, hwch=1, hwi=0 mbr=1000000",
        "CCap 'SX Dual FD #0 (Channel 1)' = 180013",
        /* the second pass looks at every channel again and takes none */
        "channel 'sxpcie0a'  available",
        "get_card_info() -> 1, 376",
        "get_channel_info() -> 1, 320",
        "enum[2]: hwt=48, hwch=0, hwi=0 mbr=1000000",
        "channel 'sxpcie0b'  available",
        "get_card_info() -> 1, 376",
        "get_channel_info() -> 1, 320",
        "enum[2]: hwt=48, hwch=1, hwi=0 mbr=1000000",
        "LeaveChannelCritical",
        "InitDriver() finished.",
    };
    // The whole trace is compared, so an extra, missing or moved line fails. The number in enum[]
    // is the place the channel would take: it stays at 2 throughout the second pass because both
    // channels are already listed, and no CCap line follows as none is added.
    EXPECT_EQ(expected, debugLines());
    const std::string text = debugText();
    ASSERT_FALSE(text.empty());
    // debugLines() gives the same result with or without a final newline, hence this separate
    // check.
    EXPECT_EQ('\n', text.back()) << "the last line ends with its newline too";
}

TEST_F(EnumerateTest, DefaultInstallationFillsTheList)
{
    ASSERT_EQ(0, InitDriver());
    EXPECT_EQ(1u, driverInitialized);
    ASSERT_EQ(2u, channelList.count);
    for (uint32_t i = 0; i < 2; i++) {
        const ChannelEntry &e = channelList.entry[i];
        EXPECT_EQ(i, e.index);
        EXPECT_EQ(CARDDRV_DEFAULT_HW_TYPE, e.hwType);
        // The channel number counts within its card; it equals the list index here just because a
        // single card is installed.
        EXPECT_EQ(i, e.hwChannel);
        EXPECT_EQ(CARDDRV_DEFAULT_CHANNEL_CAPS_API, e.capabilities);
    }
    EXPECT_STREQ("SX Dual FD #0 (Channel 0)", channelList.entry[0].name);
    EXPECT_STREQ("SX Dual FD #0 (Channel 1)", channelList.entry[1].name);
    EXPECT_STREQ("sxpcie0a", channelList.entry[0].deviceName);
    EXPECT_STREQ("sxpcie0b", channelList.entry[1].deviceName);
    /* Entries past the count are clear, with their own index. */
    EXPECT_EQ(63u, channelList.entry[63].index);
    EXPECT_EQ('\0', channelList.entry[2].name[0]);
    /* Every record is free with an invalid device handle; no device stays open. */
    for (int32_t h = 0; h < MAX_HANDLES; h++) {
        EXPECT_EQ(0u, handleTable[h].inUse);
        EXPECT_EQ(INVALID_HANDLE_VALUE, handleTable[h].fileHandle);
    }
    EXPECT_EQ(0u, carddrv_open_devices());
}

TEST_F(EnumerateTest, VirtualAndType44ChannelsComeAfterRealHardware)
{
    // The cards of types 1 and 44 sit in slots 0 and 1, ahead of the others, so plain slot order
    // would give a different list. Within each pass the slot order is kept: slots 2 and 3 first,
    // then 0 and 1.
    installCards("sxpcie",
                 {{0, 1, 2, "Virtual", 0}, {1, 44, 1, "Late", 1}, {2, 48, 2, "Real", 2}, {3, 7, 1, "Other", 3}},
                 4);
    ASSERT_EQ(0, InitDriver());
    const std::vector<std::string> expected = {
        "Real #2 (Channel 0)",    "Real #2 (Channel 1)",    "Other #3 (Channel 0)",
        "Virtual #0 (Channel 0)", "Virtual #0 (Channel 1)", "Late #1 (Channel 0)",
    };
    EXPECT_EQ(expected, listedNames());
    EXPECT_STREQ("sxpcie2a", channelList.entry[0].deviceName);
    EXPECT_STREQ("sxpcie3a", channelList.entry[2].deviceName);
    EXPECT_STREQ("sxpcie0b", channelList.entry[4].deviceName);
    EXPECT_EQ(1u, channelList.entry[3].hwType);
    EXPECT_EQ(44u, channelList.entry[5].hwType);
    EXPECT_EQ(1u, channelList.entry[4].hwChannel);
}

TEST_F(EnumerateTest, ChannelsThatDoNotAnswerAreLeftOut)
{
    installCards("sxpcie", {{0, 48, 4, "Card", 0}}, 1);
    /* b cannot be opened, c fails its card information, d its channel information. */
    ASSERT_GE(carddrv_fail_open("sxpcie0b", 0, ERROR_FILE_NOT_FOUND), 0);
    ASSERT_GE(carddrv_fail_control("sxpcie0c", TRNX_IOCTL_GET_CARD_INFO, 0, ERROR_GEN_FAILURE), 0);
    ASSERT_GE(carddrv_fail_control("sxpcie0d", TRNX_IOCTL_GET_CHANNEL_INFO, 0, ERROR_GEN_FAILURE), 0);
    ASSERT_EQ(0, InitDriver());
    EXPECT_EQ(std::vector<std::string>{"Card #0 (Channel 0)"}, listedNames());
    std::string text = debugText();
    // Two lines, one for each pass: a channel that failed in the first pass is tried again in the
    // second.
    EXPECT_EQ(2u, countOf(text, "channel 'sxpcie0b' not  available\n"));
    EXPECT_EQ(2u, countOf(text, "channel 'sxpcie0c'  available\n"));
    // The enum line that carries hwch is logged after both information requests have succeeded, so
    // c and d must not have one. Channel c still opens, as the line before shows.
    EXPECT_EQ(0u, countOf(text, "hwch=2"));
    EXPECT_EQ(0u, countOf(text, "hwch=3"));
    EXPECT_EQ(0u, carddrv_open_devices());
}

/* Every device open and every request of a start-up failed in turn, with and without a system
 * error: the start-up still succeeds, lists exactly the channels that answered in the first
 * pass, and leaves no device or handle open. */
struct StartupFaultRow {
    uint32_t op;
    /* What the list holds when the Nth request of that kind fails (index N - 1). */
    std::vector<std::vector<std::string>> listed;
};

TEST_F(EnumerateTest, EveryFailedRequestOfAStartUpLeavesOnlyThatChannelOut)
{
    const std::string a = "SX Dual FD #0 (Channel 0)", b = "SX Dual FD #0 (Channel 1)";
    // Failing the very first request hides the whole slot and leaves the list empty. A failure in
    // pass 1 changes nothing, as a and b were both listed in pass 0, so the last entries of each
    // row are {a, b}.
    const StartupFaultRow rows[] = {
        /* the slot's information device, channel a and b in pass 0, both again in pass 1 */
        {CARDDRV_OP_OPEN, {{}, {b}, {a}, {a, b}, {a, b}}},
        /* the probe's card information, a's card and channel information, b's, then pass 1 */
        {CARDDRV_OP_CONTROL, {{}, {b}, {b}, {a}, {a}, {a, b}, {a, b}, {a, b}, {a, b}}},
    };
    for (const StartupFaultRow &row : rows) {
        // The second value makes the request fail while the system error is 0, so success must not
        // be judged by the error code alone.
        for (uint32_t error : {(uint32_t)ERROR_GEN_FAILURE, 0u}) {
            // No upper bound is needed: n grows until the rule is no longer hit, meaning the
            // start-up made fewer than n requests. With 5 opens the loop ends at n = 6, with 9
            // control requests at n = 10.
            for (uint32_t n = 1;; n++) {
                SCOPED_TRACE(testing::Message() << "op " << row.op << ", error " << error << ", request " << n);
                // Without the shutdown the library would still be started from the round before.
                // The handle count is taken after it, so that it is the level the new start-up
                // must return to.
                canifUnloadLibrary();
                size_t handles = sxplat_live_handles();
                CarddrvRule rule;
                carddrv_rule_init(&rule);
                rule.op = row.op;
                rule.nth = n;
                rule.fail = 1;
                rule.error = error;
                int id = carddrv_rule_add(&rule);
                ASSERT_GE(id, 0);
                ASSERT_EQ(0, InitDriver());
                // The hits are read while the rule still exists; it is then removed so that it
                // cannot act in the next round.
                uint32_t hits = carddrv_rule_hits(id);
                carddrv_rule_remove(id);
                EXPECT_EQ(0u, carddrv_open_devices());
                EXPECT_EQ(handles, sxplat_live_handles());
                if (hits == 0) {
                    // Ties the table to the code: a request added to or dropped from the start-up
                    // changes n and fails here, a sign that the rows need a new entry.
                    EXPECT_EQ(row.listed.size() + 1, n) << "as many requests as the table knows";
                    EXPECT_EQ(std::vector<std::string>({a, b}), listedNames());
                    break;
                }
                // Has to be fatal, since listed[n - 1] would otherwise be read past its end.
                ASSERT_LE(n, row.listed.size());
                EXPECT_EQ(row.listed[n - 1], listedNames());
            }
        }
    }
}

TEST_F(EnumerateTest, OddCardAndChannelInformationStaysWithinTheName)
{
    /* An unterminated card name and numbers beyond the signed range. */
    char longName[32];
    // Fills all 32 bytes and leaves no terminator; the driver has to end the name itself, which
    // leaves 31 characters.
    memset(longName, 'N', sizeof(longName));
    ASSERT_EQ(0, carddrv_card_set_info(CARDDRV_DEFAULT_DRIVER, 0, 0, longName, sizeof(longName)));
    // The name prints numbers as signed: 0xFFFFFFFF shows as -1, and 0x80000000 in the next line
    // as -2147483648, while hwChannel keeps the unsigned value.
    ASSERT_EQ(0, carddrv_card_set_info_u32(CARDDRV_DEFAULT_DRIVER, 0, 112, 0xFFFFFFFFu));
    ASSERT_EQ(0, carddrv_channel_set_info_u32(CARDDRV_DEFAULT_DRIVER, 0, 1, 32, 0x80000000u));
    ASSERT_EQ(0, InitDriver());
    ASSERT_EQ(2u, channelList.count);
    const std::string cut(31, 'N');
    EXPECT_EQ(cut + " #-1 (Channel 0)", channelList.entry[0].name);
    EXPECT_EQ(cut + " #-1 (Channel -2147483648)", channelList.entry[1].name);
    EXPECT_EQ(0x80000000u, channelList.entry[1].hwChannel);
    // 31 characters of card name, 4 of " #-1" and 22 of channel text make 57, so nothing is cut
    // here even with the longest channel number.
    EXPECT_LE(strlen(channelList.entry[1].name), 63u);
}

TEST_F(EnumerateTest, ShortRepliesOfTheChannelDevicesReadAsZeroes)
{
    /* The card information stops before the card name ends, the channel information right
     * after the channel number: what the driver did not write is zero, never stale bytes. */
    CarddrvRule card, chan;
    carddrv_rule_init(&card);
    card.op = CARDDRV_OP_CONTROL;
    card.code = TRNX_IOCTL_GET_CARD_INFO;
    // Bound to channel a alone. The second rule names no device and so applies to both channels,
    // which is why b keeps its full card name but loses its capabilities too.
    snprintf(card.device, sizeof(card.device), "sxpcie0a");
    // Two bytes of "SX Dual FD" arrive, so the name reads "SX"; the type and card number lie
    // further on and read as 0.
    card.replyLimit = 2;
    carddrv_rule_init(&chan);
    chan.op = CARDDRV_OP_CONTROL;
    chan.code = TRNX_IOCTL_GET_CHANNEL_INFO;
    // The channel number occupies bytes 32 to 35, so a reply of 36 bytes still delivers it and
    // nothing after it.
    chan.replyLimit = 36;
    ASSERT_GE(carddrv_rule_add(&card), 0);
    ASSERT_GE(carddrv_rule_add(&chan), 0);
    ASSERT_EQ(0, InitDriver());
    ASSERT_EQ(2u, channelList.count);
    EXPECT_STREQ("SX #0 (Channel 0)", channelList.entry[0].name);
    EXPECT_EQ(0u, channelList.entry[0].hwType);
    EXPECT_STREQ("SX Dual FD #0 (Channel 1)", channelList.entry[1].name);
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(i, channelList.entry[i].hwChannel);
        EXPECT_EQ(0u, channelList.entry[i].capabilities);
    }
}

TEST_F(EnumerateTest, NoDriverFoundGivesAnEmptyList)
{
    carddrv_reset();
    // The registry key exists but lists no driver. That is a successful start with no channels,
    // not an error.
    ASSERT_EQ(0, carddrv_reg_create_key());
    ASSERT_EQ(0, InitDriver());
    EXPECT_EQ(0u, channelList.count);
    EXPECT_EQ(1u, driverInitialized);
}

TEST_F(EnumerateTest, NeverListsMoreThan64Channels)
{
    /* 60 real channels and 30 virtual ones: the list takes the real ones and 4 virtual. */
    installCards("sxpcie", {{0, 1, 30, "Virt", 0}, {1, 48, 30, "A", 1}, {2, 48, 30, "B", 2}}, 3);
    ASSERT_EQ(0, InitDriver());
    ASSERT_EQ(MAX_CHANNELS, channelList.count);
    EXPECT_STREQ("A #1 (Channel 0)", channelList.entry[0].name);
    // A fills entries 0 to 29 and B entries 30 to 59, so the virtual card in slot 0 starts at 60.
    EXPECT_STREQ("B #2 (Channel 29)", channelList.entry[59].name);
    EXPECT_STREQ("Virt #0 (Channel 0)", channelList.entry[60].name);
    EXPECT_STREQ("Virt #0 (Channel 3)", channelList.entry[63].name);
    for (uint32_t i = 0; i < MAX_CHANNELS; i++) {
        EXPECT_EQ(i, channelList.entry[i].index);
    }
    std::string text = debugText();
    // 30 virtual channels less the 4 that fit leaves 26, with one line for each. The first one
    // left out is channel 4, whose device letter is e.
    EXPECT_EQ(26u, countOf(text, "enum: channel list full, "));
    EXPECT_EQ(1u, countOf(text, "enum: channel list full, 'sxpcie0e' left out\n"));
    EXPECT_EQ(0u, carddrv_open_devices());

    /* A rebuild stays within the list as well. */
    uint32_t count = 0;
    ASSERT_EQ(0, canifEnumHardwareEx(&count));
    EXPECT_EQ(MAX_CHANNELS, count);
}

TEST_F(EnumerateTest, EnumHardwareExFindsTheDriversAgain)
{
    ASSERT_EQ(0, InitDriver());
    ASSERT_EQ(2u, channelList.count);

    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    snprintf(cfg.cardName, sizeof(cfg.cardName), "Second");
    cfg.cardNumber = 1;
    cfg.channelCount = 1;
    // Slot 1 is used from here on, so the registry's card limit goes up to 2 along with the new
    // card.
    ASSERT_EQ(0, carddrv_reg_set_dword(CARDDRV_DEFAULT_DRIVER, "MaxCards", 2));
    ASSERT_EQ(0, carddrv_card_add(CARDDRV_DEFAULT_DRIVER, 1, &cfg));

    // Drops the trace of the start-up, so that the lines checked below come from the rebuild
    // alone.
    sxplat_debug_clear();
    uint32_t count = 0;
    ASSERT_EQ(0, canifEnumHardwareEx(&count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(std::vector<std::string>({"SX Dual FD #0 (Channel 0)", "SX Dual FD #0 (Channel 1)", "Second #1 (Channel 0)"}),
              listedNames());
    std::vector<std::string> lines = driverLines();
    ASSERT_FALSE(lines.empty());
    // The rebuild starts with entering the critical section and ends with leaving it, so the
    // driver logs nothing outside the lock.
    EXPECT_EQ("EnterChannelCritical", lines.front());
    EXPECT_EQ("LeaveChannelCritical", lines.back());
    EXPECT_EQ(1u, countOf(debugText(), "Found driver card slot sxpcie1 with 1 max channels.\n"));

    /* The card leaves: the next rebuild drops its channel and clears the entry. */
    ASSERT_EQ(0, carddrv_card_remove(CARDDRV_DEFAULT_DRIVER, 1));
    ASSERT_EQ(0, canifEnumHardwareEx(&count));
    EXPECT_EQ(2u, count);
    // The name of the dropped third channel must be gone too, not merely hidden by the smaller
    // count.
    EXPECT_EQ('\0', channelList.entry[2].name[0]);
}

TEST_F(EnumerateTest, EnumHardwareExWithoutCountStartsTheLibraryFirst)
{
    // The missing pointer is reported after the library has started: the call fails, yet the list
    // is filled.
    EXPECT_EQ(canERR_PARAM, canifEnumHardwareEx(nullptr));
    EXPECT_EQ(1u, driverInitialized);
    EXPECT_EQ(2u, channelList.count);
}

TEST_F(EnumerateTest, EnumHardwareCopiesAnEntry)
{
    uint32_t a = 99, b = 99, type = 99;
    char name[64];
    memset(name, 'x', sizeof(name));
    // No InitDriver comes before this, so the call has to start the library itself. The preset 99s
    // and the x's in name show that each output is written.
    ASSERT_EQ(0, canifEnumHardware(1, 0, &a, name, sizeof(name), &type, &b));
    EXPECT_STREQ("SX Dual FD #0 (Channel 1)", name);
    EXPECT_EQ(1u, a);
    EXPECT_EQ(1u, b);
    EXPECT_EQ(0u, type);
    // Each output is optional; with all of them null the call still checks the index and succeeds.
    EXPECT_EQ(0, canifEnumHardware(0, 0, nullptr, nullptr, 0, nullptr, nullptr));
    // With two channels the valid indexes are 0 and 1. Both 2 and -1 are refused, and a keeps its
    // earlier value.
    EXPECT_EQ(canERR_PARAM, canifEnumHardware(2, 0, &a, name, sizeof(name), &type, &b));
    EXPECT_EQ(canERR_PARAM, canifEnumHardware(-1, 0, &a, name, sizeof(name), &type, &b));
    EXPECT_EQ(1u, a);
}

TEST_F(EnumerateTest, EnumHardwareReportsTheHostTypeCode)
{
    installCards("sxpcie", {{0, 2, 1, "Two", 0}, {1, 8, 1, "Eight", 1}, {2, 3, 1, "Three", 2}}, 3);
    // Hardware type 2 is reported as 4, 8 as 1, and 3 as 0. None of the three is deferred to the
    // second pass, so list order equals slot order and i selects the matching card.
    const uint32_t expected[] = {4, 1, 0};
    for (int32_t i = 0; i < 3; i++) {
        uint32_t type = 99;
        ASSERT_EQ(0, canifEnumHardware(i, 0, nullptr, nullptr, 0, &type, nullptr));
        EXPECT_EQ(expected[i], type) << "entry " << i;
    }
}

} // namespace

class ThreadedEnumerate : public DriverTest {};

TEST_F(ThreadedEnumerate, ReadersBesideARebuildSeeTheOldListOrTheNew)
{
    uint32_t count = 0;
    // Builds the list before the thread starts, so the readers begin with two channels and not
    // with an empty list.
    ASSERT_EQ(0, canifEnumHardwareEx(&count));
    ASSERT_EQ(2u, count);
    std::atomic<bool> stop{false};
    std::thread rebuilder([&] {
        uint32_t n = 0;
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(0, canifEnumHardwareEx(&n));
            EXPECT_EQ(2u, n);
        }
        // Set after the last rebuild, which keeps the readers running beside all 1000 of them.
        stop = true;
    });
    uint32_t reads = 0;
    while (!stop) {
        for (int32_t ch = 0; ch < 2; ++ch) {
            char base[16] = {};
            ASSERT_EQ(0, canifGetChannelData(ch, canCHANNELDATA_DEVICE_BASE_NAME, base, sizeof base)) << ch;
            EXPECT_STREQ(ch == 0 ? "sxpcie0a" : "sxpcie0b", base);
            uint32_t hwChannel = 99;
            ASSERT_EQ(0, canifGetChannelData(ch, canCHANNELDATA_CHANNEL_ON_CARD, &hwChannel, 4)) << ch;
            EXPECT_EQ(uint32_t(ch), hwChannel);
            char name[64] = {};
            ASSERT_EQ(0, canifEnumHardware(ch, 0, nullptr, name, sizeof name, nullptr, nullptr)) << ch;
            EXPECT_STREQ(ch == 0 ? "SX Dual FD #0 (Channel 0)" : "SX Dual FD #0 (Channel 1)", name);
            // One read in 16 also opens and closes a handle while the rebuild runs. reads is even
            // at channel 0 and odd at channel 1, so channel 0 is the one opened, once in eight
            // rounds.
            if (reads % 16 == 0) {
                int32_t h = canifOpenInternal(ch, 0, 0, 0);
                ASSERT_GE(h, 0) << ch;
                EXPECT_EQ(0, canifClose(h));
            }
            reads++;
        }
    }
    rebuilder.join();
    // Proves that the loop ran at all: had the rebuilder finished before the first look at stop,
    // the test would have checked nothing.
    EXPECT_GT(reads, 0u);
}
