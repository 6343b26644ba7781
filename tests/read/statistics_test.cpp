/* Bus statistics: the request, the two records the driver answers with, the host's record. */
#include "read_fixture.h"

namespace {

/* The 26 bytes the driver sends: 14 of the first record and 12 of the second. */
void setDriverStatistics()
{
    // The two records lie end to end: 4 + 4 + 4 + 2 bytes make the first 14, so the second starts
    // at blob + 14.
    uint8_t blob[26];
    put32(blob + 0, 0x01010101);  // first record, offset 8
    put32(blob + 4, 0x02020202);  // 12
    put32(blob + 8, 0x03030303);  // 16
    // Low byte first, so the pair reads back as 0x1234.
    blob[12] = 0x34;              // u16 at 20
    blob[13] = 0x12;
    put32(blob + 14, 0x05050505); // second record, offset 8
    put32(blob + 18, 0x06060606); // 12
    put32(blob + 22, 0x07070707); // 16
    ASSERT_EQ(0, carddrv_channel_set_blob(kBase, 0, 0, CARDDRV_BLOB_STATISTICS, blob, sizeof blob));
}

TEST_F(ReadTest, StatisticsReachTheHostsRecord)
{
    setDriverStatistics();
    // The handle has to be on bus, or the getter answers zeros as in the next test.
    ASSERT_EQ(canOK, canifBusOn(handle));
    ASSERT_EQ(canOK, canifRequestBusStatistics(handle));

    // One byte in front and eleven behind the 28 written ones keep the 0xCC fill, which shows a
    // write outside the record.
    uint8_t buffer[40];
    memset(buffer, 0xCC, sizeof buffer);
    ASSERT_EQ(canOK, canifGetBusStatistics(handle, buffer + 1, 39)); // an unaligned buffer
    // The host's order differs from the driver's: two words of each record come first, then the
    // first record's third word, its 16-bit value widened to 32 bits, and the second record's
    // third word.
    const uint32_t want[7] = {0x01010101, 0x02020202, 0x05050505, 0x06060606, 0x03030303, 0x1234, 0x07070707};
    for (int i = 0; i < 7; i++) {
        uint32_t got;
        memcpy(&got, buffer + 1 + 4 * i, 4);
        EXPECT_EQ(want[i], got) << "offset " << 4 * i;
    }
    EXPECT_EQ(0xCC, buffer[0]);
    EXPECT_EQ(0xCC, buffer[29]) << "28 bytes, whatever the size";
}

TEST_F(ReadTest, StatisticsOffBusAreZero)
{
    setDriverStatistics();
    ASSERT_EQ(canOK, canifRequestBusStatistics(handle));
    canBusStatistics stats;
    memset(&stats, 0xCC, sizeof stats);
    ASSERT_EQ(canOK, canifGetBusStatistics(handle, &stats, sizeof stats));
    const canBusStatistics zero = {};
    EXPECT_EQ(0, memcmp(&zero, &stats, sizeof stats));
    // The zeros therefore come from the bus state and not from missing numbers.
    EXPECT_EQ(0x01010101u, rec->busStats1.word[0]) << "the records were applied all the same";

    ASSERT_EQ(canOK, canifBusOn(handle));
    ASSERT_EQ(canOK, canifBusOff(handle));
    // Filling again makes sure the zeros compared below were written by this second call.
    memset(&stats, 0xCC, sizeof stats);
    ASSERT_EQ(canOK, canifGetBusStatistics(handle, &stats, sizeof stats));
    EXPECT_EQ(0, memcmp(&zero, &stats, sizeof stats)) << "after bus off";
}

TEST_F(ReadTest, StatisticsNeedARecordOfTwentyEightBytes)
{
    uint8_t buffer[28];
    memset(buffer, 0xCC, sizeof buffer);
    EXPECT_EQ(canERR_PARAM, canifGetBusStatistics(handle, buffer, 27));
    EXPECT_EQ(canERR_PARAM, canifGetBusStatistics(handle, nullptr, 28));
    EXPECT_EQ(0xCC, buffer[0]);
    EXPECT_EQ(canOK, canifGetBusStatistics(handle, buffer, 28));
    // The handle is off bus here, so success shows as 0xCC turning into 0.
    EXPECT_EQ(0, buffer[0]);
}

} // namespace
