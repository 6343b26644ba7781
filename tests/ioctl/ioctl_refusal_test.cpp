/* What canifIoCtl refuses before anything changes (the prologue, codes without an action,
 * buffers that do not fit a code's rule), and the buffers shorter than a value word that the
 * codes taking them once overran. */
#include "ioctl_fixture.h"

namespace {

class IoctlTest : public ::testing::Test, public IoctlFixture {
protected:
    void SetUp() override { setUp(); }
    void TearDown() override { tearDown(); }
};

TEST_F(IoctlTest, Prologue)
{
    uint32_t value = 0;
    EXPECT_EQ(canERR_INVALID_HANDLE, canifIoCtl(-1, canIOCTL_GET_TIME_UNIT, &value, 4));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifIoCtl(MAX_HANDLES, canIOCTL_GET_TIME_UNIT, &value, 4));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifIoCtl(handle + 1, canIOCTL_GET_TIME_UNIT, &value, 4)) << "not open";
    EXPECT_EQ(canERR_INVALID_HANDLE, canifIoCtl(handle + 1, 0, nullptr, 0)) << "the handle is tested first";
    ASSERT_EQ(0, canifClose(handle));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifIoCtl(handle, canIOCTL_GET_TIME_UNIT, &value, 4)) << "closed";
    canifUnloadLibrary();
    EXPECT_EQ(canERR_NOT_INITIALISED, canifIoCtl(handle, canIOCTL_GET_TIME_UNIT, &value, 4));
    EXPECT_EQ(canERR_NOT_INITIALISED, canifIoCtl(-1, 0, nullptr, 0));
    EXPECT_EQ(0u, value);
}

/* Every refusal: canERR_PARAM, the record byte for byte as it was, the buffer untouched, no
 * request to the driver and no trace of one. */
TEST_F(IoctlTest, RefusalsChangeNothing)
{
    struct Refusal {
        const char *rule;
        std::vector<uint32_t> codes;
        std::vector<uint32_t> lengths; /* each with a buffer of that length */
        std::vector<uint32_t> nullLengths; /* each with a NULL buffer */
    };
    const Refusal refusals[] = {
        {"no action", {0, 3, 4, 18, 49, 0xFFFFFFFFu}, {0, 4}, {0}},
        {"a value word, exactly 4",
         {6, 8, 9, 12, 14, 17, 26, 27, 28, 29, 30, 41, 42, 47, 48},
         {0, 1, 3, 5, 8},
         {4}},
        {"a value word, at least 4", {34, 35, 36, 38, 40}, {0, 3}, {4}},
        {"a byte (or as many bytes of a value as given)", {7, 13, 15, 16, 19, 20, 21, 31, 32, 33, 45, 46}, {0}, {1, 4}},
        {"a block: no NULL with a length", {24, 25}, {}, {1, 256}},
        {"the device name: at least 32", {37}, {0, 31}, {32}},
        {"the treflist: a buffer", {39}, {}, {256}},
    };
    /* Not all zero, so that a write of zeros would show. */
    rec->txErrors = 3;
    rec->overrunCount = 2;
    rec->modeFlags = MODE_DELIVER_TX_ACK;
    HandleRecord before = *rec;
    uint8_t buffer[16];
    for (const Refusal &r : refusals) {
        for (uint32_t code : r.codes) {
            for (uint32_t length : r.lengths) {
                memset(buffer, 0xA5, sizeof buffer);
                EXPECT_EQ(canERR_PARAM, ioctl(code, buffer, length)) << r.rule << ": code " << code << " length " << length;
                for (uint8_t b : buffer) {
                    ASSERT_EQ(0xA5, b) << r.rule << ": code " << code << " length " << length;
                }
            }
            for (uint32_t length : r.nullLengths) {
                EXPECT_EQ(canERR_PARAM, ioctl(code, nullptr, length)) << r.rule << ": code " << code << " NULL, "
                                                                        << length;
            }
        }
    }
    EXPECT_EQ(0, memcmp(&before, rec, sizeof before));
    EXPECT_EQ(0u, controlRequests());
    /* (The handle's notification thread may still be logging its start.) */
    std::string text = debugText();
    EXPECT_EQ(std::string::npos, text.find("canIOCTL")) << text;
    EXPECT_EQ(std::string::npos, text.find("() -> ")) << text;
}

/* Codes 16, 19 and 31 take buffers of 1 to 3 bytes; they write only those bytes, the low bytes
 * of the value (they once wrote 4 whatever the length). */
TEST_F(IoctlTest, ShortBuffersGetOnlyTheirBytes)
{
    const struct {
        uint32_t code;
        uint32_t in;       /* the value the host puts in */
        int32_t result;
        uint32_t answer;   /* the whole value the code answers */
    } cases[] = {
        {canIOCTL_TEST_CARD_FEATURES, 0x01, canOK, CARDDRV_DEFAULT_CARD_CAPS},
        {canIOCTL_TEST_CARD_FEATURES_2, 0x02, canOK, CARDDRV_DEFAULT_CARD_CAPS},
        {canIOCTL_TEST_CARD_FEATURES, 0x04, canERR_NOT_AVAILABLE, 0},
        {canIOCTL_GET_TXACK, 0x00, canOK, 1}, /* after code 7 with byte 1 */
    };
    ASSERT_EQ(canOK, ioctlByte(canIOCTL_SET_TXACK, 1));
    for (const auto &c : cases) {
        for (uint32_t length = 1; length <= 4; length++) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " length " << length);
            uint8_t buffer[8];
            memset(buffer, 0xEE, sizeof buffer);
            Bytes in = u32le(c.in);
            memcpy(buffer, in.data(), length);
            EXPECT_EQ(c.result, ioctl(c.code, buffer, length));
            Bytes answer = u32le(c.answer);
            for (uint32_t i = 0; i < sizeof buffer; i++) {
                EXPECT_EQ(i < length ? answer[i] : 0xEE, buffer[i]) << "byte " << i;
            }
        }
    }
}

/* Codes 16 and 45 read only the bytes given: a byte after the buffer does not count. */
TEST_F(IoctlTest, ShortBuffersAreReadOnlyAsFarAsGiven)
{
    /* Feature 0x04 is not on the card; read as four bytes, 04 01 would ask for 0x01 too. */
    uint8_t features[2] = {0x04, 0x01};
    EXPECT_EQ(canERR_NOT_AVAILABLE, ioctl(canIOCTL_TEST_CARD_FEATURES, features, 1));

    /* 0x20 alone is taken; read as four bytes, 20 FF would be refused. */
    uint8_t bits[2] = {0x20, 0xFF};
    EXPECT_EQ(canOK, ioctl(canIOCTL_PASS_A52, bits, 1));
    CarddrvPassthrough p = passthrough(CARDDRV_PASS_A52);
    EXPECT_EQ(1u, p.count);
    EXPECT_EQ(0x100u, rd32(p.lastIn));
    uint8_t two[3] = {0x40, 0x00, 0xFF};
    EXPECT_EQ(canOK, ioctl(canIOCTL_PASS_A52, two, 2));
    EXPECT_EQ(0x200u, rd32(passthrough(CARDDRV_PASS_A52).lastIn));
}

/* Code 27 keeps the ring usable: fewer than 2 slots would keep no frame, and more than the
 * 32-bit size of a ring allows is refused; neither reaches the driver. */
TEST_F(IoctlTest, RingSizesOutsideTheRangeAreRefused)
{
    inject({frameRec(0x9, 0)});
    uint32_t status = 0;
    ASSERT_EQ(0, canifReadStatus(handle, &status));
    HandleRecord before = *rec;
    for (uint32_t n : {0u, 1u, IOCTL_RX_QUEUE_MAX + 1, 0xFFFFFFFFu}) {
        EXPECT_EQ(canERR_PARAM, ioctlValue(canIOCTL_SET_RX_QUEUE_SIZE, n)) << n;
    }
    EXPECT_EQ(0, memcmp(&before, rec, sizeof before));
    EXPECT_EQ(0u, requests(TRNX_IOCTL_SET_RX_QUEUE_SIZE));
    EXPECT_EQ(canOK, readFrame().result) << "the frame is still there";

    /* The smallest ring holds one frame; the next one takes its place as an overrun. */
    ASSERT_EQ(canOK, ioctlValue(canIOCTL_SET_RX_QUEUE_SIZE, 2));
    inject({frameRec(0x1, 0), frameRec(0x2, 0)});
    ASSERT_EQ(0, canifReadStatus(handle, &status)); /* drains both into the ring */
    ReadResult r = readFrame();
    ASSERT_EQ(canOK, r.result);
    EXPECT_EQ(0x2u, r.id);
    EXPECT_TRUE(r.flags & canMSG_SW_OVERRUN);
    EXPECT_EQ(canERR_NO_MESSAGE, readFrame().result);
}

} // namespace

namespace {

/* Codes 24 and 25 give back what the driver returned, but never more than the caller's length. */
TEST_F(IoctlTest, BlockRepliesStayWithinTheCallersLength)
{
    setPassthroughReply(CARDDRV_PASS_A10, Bytes(200, 0xC0));
    uint8_t buffer[8];
    memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(canOK, ioctl(canIOCTL_PASS_A10, buffer, 2));
    EXPECT_EQ(Bytes({0xC0, 0xC0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), Bytes(buffer, buffer + sizeof buffer));
}

} // namespace
