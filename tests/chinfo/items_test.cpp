/* Every item, by channel number and by handle, against the values the control API put on the
 * card: the answer, the bytes written, and that nothing past them is touched. */
#include "chinfo_fixture.h"

namespace {

// Checks what a channel query answers for each item number, both when the channel is named by
// number and when it is reached through an open handle. A table gives item, buffer size, expected
// result and the bytes written; one parameterized test walks it for each path and compares the
// whole buffer, including a guard area behind the given size. The expected values are the
// fixture's constants, so card setup and table must change together. After the table, the test
// checks how many driver devices are still open, and a second test checks that the base name is
// answered without a driver request.
struct ItemCase {
    uint32_t item;
    uint32_t size;
    int32_t result;
    Bytes written; /* the bytes the answer writes from the start; nothing else changes */
};

// Goes with refused calls: with nothing to copy in, the expected buffer keeps its untouched bytes,
// so a refusal that still writes into the caller's buffer fails the row.
const Bytes kNone;

std::vector<ItemCase> itemCases()
{
    // Eight bytes, the serial number and a zero high word. Item 7 cuts them to the size given: 4
    // yields the low word, 6 adds two zero bytes, and 12 yields all eight and leaves the last four
    // bytes alone.
    const Bytes serial = cat({u32le(kSerial), u32le(0)});
    const std::string name = "SX Dual FD #7 (Channel 1)";
    // Rows that share an item probe its size limits, usually the smallest accepted size and one
    // byte less. Where `written` is shorter than the size, the row also states that the rest is
    // left alone: item 20 with size 4 writes a single byte. Strings need room for their
    // terminator, so item 13 with size 5 gives the four characters "SX D". Items 0, 48 and
    // 0xFFFFFFFF lie outside the range 1 to 47 and are refused although 16 bytes are offered.
    return {
        {1, 4, 0, u32le(CARDDRV_DEFAULT_CHANNEL_CAPS_API)},
        {1, 3, canERR_PARAM, kNone},
        {2, 4, 0, u32le(1)},
        {3, 4, 0, u32le(0x73)},
        {3, 2, canERR_PARAM, kNone},
        {4, 4, 0, u32le(CARDDRV_DEFAULT_HW_TYPE)},
        {5, 4, 0, u32le(kCardNumber)},
        {6, 4, 0, u32le(kHwChannel)},
        {7, 3, canERR_PARAM, kNone},
        {7, 4, 0, u32le(kSerial)},
        {7, 6, 0, Bytes(serial.begin(), serial.begin() + 6)},
        {7, 12, 0, serial},
        {8, 8, 0, cat({u32le(kWord60), u32le(kWord64)})},
        {8, 4, 0, u32le(kWord60)},
        {9, 8, 0, cat({u32le(180), u32le((2u << 16) + 5)})},
        {10, 8, 0, cat({u32le((3u << 16) + 4), u32le(0)})},
        {11, 7, canERR_PARAM, kNone},
        {11, 8, 0, run(0x01, 8)},
        {12, 8, 0, run(0x10, 8)},
        {12, 7, canERR_PARAM, kNone},
        {13, 64, 0, text(name)},
        {13, 5, 0, text("SX D")},
        {13, 1, 0, text("")},
        {14, 8, 0, {0x00, 0x00, 0xCD, 0x01, 0x33, 0x00, 0x08, 0x00}},
        {14, 7, canERR_PARAM, kNone},
        {15, 8, 0, {0x00, 0x00, 0x00, 0x00, 0x33, 0x00, 0x05, 0x00}},
        {16, 4, 0, u32le(2)},
        {17, 4, 0, u32le(kTrxWord0)},
        {18, 4, 0, u32le(kInfo2Word8)},
        {19, 4, 0, u32le(kInfo2Word12)},
        {19, 3, canERR_PARAM, kNone},
        {20, 1, 0, {1}},
        {20, 4, 0, {1}},
        {21, 8, 0, cat({u16le(0), u16le(1), u16le(2), u16le(3)})},
        {22, 8, 0, cat({u16le(0), u16le(200), u16le(51), u16le(5)})},
        {22, 7, canERR_PARAM, kNone},
        {23, 20, 0, wide(kManufacturer)},
        {23, 40, 0, wide(kManufacturer)},
        {23, 19, canERR_PARAM, kNone}, /* the driver refuses a buffer without room for the terminator */
        {23, 1, canERR_PARAM, kNone},
        {24, 10, 0, text("Sorbex AG")},
        {24, 9, canERR_PARAM, kNone},
        {25, 64, 0, padded(wide(u"SX Dual FD"), 64)}, /* this driver fills its whole 64-byte record */
        {25, 62, canERR_PARAM, kNone},
        {26, 32, 0, text("SX Dual FD")},
        {26, 31, canERR_PARAM, kNone},
        {27, 16, 0, text(kStem)},
        {27, 9, 0, text(kStem)},
        {27, 8, canERR_BUFFER_TOO_SMALL, text("sxpcie0")}, /* cut, terminated */
        {27, 1, canERR_BUFFER_TOO_SMALL, text("")},
        {28, 4, 0, u32le(kQuality)},
        {28, 3, canERR_PARAM, kNone},
        {29, 4, 0, u32le(kRtt)},
        {30, 4, 0, u32le(kBusType)},
        {31, 32, 0, padded(text("SX Device"), 32)},
        {31, 40, 0, padded(text("SX Device"), 32)},
        {31, 31, canERR_PARAM, kNone},
        {32, 4, 0, u32le(kLastSeen)},
        {33, 4, 0, u32le(7)},
        {33, 3, canERR_PARAM, kNone},
        {34, 64, 0, text(kQueryString1)},
        {34, 4, 0, text("012")},
        {34, 3, canERR_PARAM, kNone}, /* the string query refuses sizes under 4 */
        {34, 2, canERR_PARAM, kNone},
        {34, 1, canERR_PARAM, kNone},
        {35, 16, 0, text("rev A")},
        {36, 16, 0, text("sim")},
        {37, 4, 0, u32le(kMaxBitrate)},
        {38, 4, 0, u32le(0x10000010)},
        {39, 16, 0, padded(text(kCustName), 16)}, /* the whole buffer is cleared first */
        {39, 5, 0, text("Left")},
        {39, 1, 0, text("")},
        {40, 4, 0, u32le(0x101)},
        {40, 3, canERR_PARAM, kNone},
        {41, 4, 0, u32le(0x108)},
        {42, 4, 0, u32le(0x201)},
        {43, 24, 0, run(0x30, 24)},
        {43, 23, canERR_PARAM, kNone},
        {44, 8, 0, run(0x40, 8)},
        {44, 7, canERR_PARAM, kNone},
        {45, 16, canERR_NOT_IMPLEMENTED, kNone},
        {46, 20, 0, cat({u32le(80), u32le(40), u32le(20), u32le(1), u32le(2)})},
        {46, 16, canERR_PARAM, kNone},
        {47, 16, 0, cat({u32le(3), u32le(0), u32le(2), u32le(0)})},
        {47, 15, canERR_PARAM, kNone},
        {0, 16, canERR_PARAM, kNone},
        {48, 16, canERR_PARAM, kNone},
        {0xFFFFFFFFu, 16, canERR_PARAM, kNone},
    };
}

class ItemTableTest : public ChannelDataTest, public ::testing::WithParamInterface<Path> {};

TEST_P(ItemTableTest, EveryItemAnswersAsTheCardSays)
{
    const Path path = GetParam();
    // The rows run one after another in one test against the same card, so a row must not depend
    // on state that an earlier query could have changed.
    for (const ItemCase &c : itemCases()) {
        // Names the row in a failure message, since the line number is the same for the whole
        // table.
        SCOPED_TRACE("item " + std::to_string(c.item) + " size " + std::to_string(c.size));
        /* Room past the size shows any write beyond it. */
        Bytes buffer(c.size + 16, kFill);
        // A wrong result ends the test here, so the rows after it are not run; a wrong buffer
        // below is only recorded and the loop goes on.
        ASSERT_EQ(c.result, query(path, c.item, buffer.data(), c.size));
        // The expected buffer is built in layers, and their order matters: guard bytes everywhere,
        // then the path's untouched value over the first `size` bytes, then the answer on top. For
        // item 7 with size 12 that is 28 bytes: 8 of serial, 4 untouched, 16 guard.
        Bytes expected(c.size + 16, kFill);
        // What an unwritten byte inside the size holds depends on the path, so the value is asked
        // for per path instead of reusing kFill.
        std::fill(expected.begin(), expected.begin() + c.size, untouched(path));
        // Nothing limits this copy to `size`, so a row's `written` must not be longer than its
        // size.
        std::copy(c.written.begin(), c.written.end(), expected.begin());
        EXPECT_EQ(expected, buffer);
    }
    /* Every by-channel call gave its device back. */
    EXPECT_EQ(path == Path::Channel ? 0u : 1u, carddrv_open_devices());
}

/* Item 27 is the exports' own: neither path asks the driver for it. */
TEST_P(ItemTableTest, DeviceBaseNameAsksNothingOfTheDriver)
{
    const Path path = GetParam();
    // The handle path needs its handle before the query. The count at the end covers the whole
    // log, so this step must leave no entry there either.
    if (path == Path::Handle) {
        handle();
    }
    // Item 27 fits in 9 bytes according to the table, so 16 bytes keep this test clear of the
    // truncation case.
    char buffer[16];
    ASSERT_EQ(0, query(path, canCHANNELDATA_DEVICE_BASE_NAME, buffer, sizeof buffer));
    EXPECT_STREQ(kStem, buffer);
    EXPECT_EQ(0u, carddrv_log_count());
}

// Both tests of the suite run once per path; a new Path value has to be added here to be covered.
INSTANTIATE_TEST_SUITE_P(BothPaths, ItemTableTest, ::testing::Values(Path::Channel, Path::Handle),
                         [](const ::testing::TestParamInfo<Path> &info) {
                             // The returned text becomes the suffix of the test name in place of
                             // the index 0 or 1. GoogleTest wants these suffixes unique and made
                             // of letters, digits or underscores.
                             return info.param == Path::Channel ? "ByChannel" : "ByHandle";
                         });

} // namespace
