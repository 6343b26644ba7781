/* Refusals and failures: arguments, handles, the device that does not open, information records
 * and device requests that fail, and how driver statuses become answers on each path. */
#include "chinfo_fixture.h"

namespace {

/* Items that read each information record before answering. */
const std::vector<uint32_t> kNeedChannelInfo = {1, 2, 3, 6, 8, 13, 20, 38, 39, 47};
// Item 13 is in this list and in the channel-information list, so refusing either record is enough
// to fail it.
const std::vector<uint32_t> kNeedCardInfo = {4, 5, 7, 9, 10, 13, 21, 22, 37};
const std::vector<uint32_t> kNeedCardInfo2 = {11, 18, 19};
const std::vector<uint32_t> kNeedTransceiverInfo = {12, 17};

constexpr uint32_t kRoomy = 64; /* enough for every item of the default card */

// Makes requests with one control code on the tested channel's device fail with `error`. With
// `nth` 0 the rule applies to each matching request, while 2 picks out the second one alone. The
// result identifies the rule for carddrv_rule_remove; a rule left in place goes on failing later
// queries in the same test, until TearDown clears them.
int addRule(uint32_t code, uint32_t error, uint32_t nth = 0, bool writeReply = false)
{
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = code;
    snprintf(rule.device, sizeof rule.device, "%s", kStem);
    rule.nth = nth;
    rule.fail = 1;
    rule.error = error;
    // A failed request normally delivers no reply. With this set the reply still reaches the
    // library, so a status word inside it can decide the answer.
    rule.writeReply = writeReply ? 1 : 0;
    return carddrv_rule_add(&rule);
}

/* A reply cut to `bytes`, with no failure; `returned` >= 0: the byte count it claims. */
int cutReply(uint32_t code, int32_t bytes, int32_t returned = -1)
{
    // Unlike addRule, this names no device and sets no failure: the request succeeds and just its
    // reply is shortened. `replyLimit` counts bytes, so a UTF-16 text cut to 6 keeps three units.
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = code;
    rule.replyLimit = bytes;
    rule.returned = returned;
    return carddrv_rule_add(&rule);
}

// Reads the channel's settings, changes them and writes them back, so the values from shapeCard
// and from earlier calls in the same test stay in force. The parameter is a plain function
// pointer, so a lambda passed here can't capture anything.
void setServices(void (*change)(CarddrvDeviceServices &))
{
    CarddrvDeviceServices s;
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, kHwChannel, &s));
    change(s);
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, kHwChannel, &s));
}

// Runs a test body once for each export. Bodies call handle() first on the handle path, because
// the first call opens the channel and clears the request log and debug text; opening later would
// wipe what the test wants to inspect and could run into its failure rules.
class PathTest : public ChannelDataTest, public ::testing::WithParamInterface<Path> {};

TEST_F(ChannelDataTest, ChannelArgumentsAreRefused)
{
    uint8_t buffer[8];
    memset(buffer, kFill, sizeof buffer);
    // A null buffer or a size of 0 is refused before the buffer is cleared, which is why the fill
    // pattern survives here but not in the loop below.
    EXPECT_EQ(canERR_PARAM, canifGetChannelData(kListIndex, 1, nullptr, 4));
    EXPECT_EQ(canERR_PARAM, canifGetChannelData(kListIndex, 1, buffer, 0));
    EXPECT_EQ(Bytes(8, kFill), Bytes(buffer, buffer + 8)) << "size 0 touches nothing";

    // SetUp enumerated two channels, so 2 is the first index past the end of the list.
    for (int32_t channel : {-1, 2, 64, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(channel);
        memset(buffer, kFill, sizeof buffer);
        EXPECT_EQ(canERR_PARAM, canifGetChannelData(channel, 1, buffer, sizeof buffer));
        EXPECT_EQ(Bytes(8, 0), Bytes(buffer, buffer + 8)) << "the buffer is cleared before the channel is looked at";
        // The base name is answered without opening the device, but its channel number still has
        // to be in range.
        EXPECT_EQ(canERR_PARAM, canifGetChannelData(channel, canCHANNELDATA_DEVICE_BASE_NAME, buffer, sizeof buffer));
    }
    EXPECT_EQ(0u, carddrv_log_count());
}

TEST_F(ChannelDataTest, HandleArgumentsAreRefused)
{
    uint8_t buffer[8];
    memset(buffer, kFill, sizeof buffer);
    // This loop has to run before handle(): 0 is refused just because nothing is open yet, and it
    // could be the very handle that opening returns.
    for (int32_t h : {-1, 64, 0, INT32_MIN}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(canERR_INVALID_HANDLE, canifGetHandleData(h, 1, buffer, sizeof buffer));
        EXPECT_EQ(canERR_INVALID_HANDLE, canifGetHandleData(h, canCHANNELDATA_DEVICE_BASE_NAME, buffer, sizeof buffer));
    }
    int32_t h = handle();
    // Item 45 is included because a bad buffer or size must be reported ahead of "not
    // implemented".
    for (uint32_t item : {1u, 27u, 45u}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(canERR_PARAM, canifGetHandleData(h, item, nullptr, 8));
        EXPECT_EQ(canERR_PARAM, canifGetHandleData(h, item, buffer, 0));
    }
    // The handle path doesn't clear the buffer on a refusal, in contrast to the channel path, so
    // the pattern is intact after all the calls above.
    EXPECT_EQ(Bytes(8, kFill), Bytes(buffer, buffer + 8));

    EXPECT_EQ(0, canifClose(h));
    EXPECT_EQ(canERR_INVALID_HANDLE, canifGetHandleData(h, 1, buffer, sizeof buffer));
    canifUnloadLibrary();
    // Once the library is unloaded, its state is checked before the handle: the same closed handle
    // now gives "not initialised" instead of "invalid handle".
    EXPECT_EQ(canERR_NOT_INITIALISED, canifGetHandleData(h, 1, buffer, sizeof buffer));
    EXPECT_EQ(canERR_NOT_INITIALISED, canifGetHandleData(h, canCHANNELDATA_DEVICE_BASE_NAME, buffer, sizeof buffer));
    /* A process that never started the library has an empty channel list. */
    channelListReset(&channelList);
    EXPECT_EQ(canERR_PARAM, canifGetChannelData(0, 1, buffer, sizeof buffer));
    EXPECT_EQ(Bytes(8, 0), Bytes(buffer, buffer + 8));
}

TEST_F(ChannelDataTest, ChannelPathOpensItsOwnInstanceAndGivesItBack)
{
    // Besides keeping one device open, this clears the log, so the first open found below belongs
    // to the query and not to the handle.
    int32_t h = handle(); /* holds the channel's init device */
    size_t open = carddrv_open_devices();
    uint8_t buffer[4];
    ASSERT_EQ(0, canifGetChannelData(kListIndex, 2, buffer, sizeof buffer));
    // The count taken before the query already includes the handle's device. An equal count
    // afterwards means that the query closed the extra instance it opened.
    EXPECT_EQ(open, carddrv_open_devices());
    CarddrvLogEntry e;
    long at = carddrv_log_find(CARDDRV_OP_OPEN, 0, 0);
    ASSERT_GE(at, 0);
    ASSERT_EQ(0, carddrv_log_get(size_t(at), &e));
    EXPECT_STREQ("sxpcie0b.2", e.device);
    // The search starts at the open's own position, so a close logged earlier can't satisfy it.
    EXPECT_GE(carddrv_log_find(CARDDRV_OP_CLOSE, 0, size_t(at)), at);
    EXPECT_EQ(0, canifClose(h));
}

TEST_F(ChannelDataTest, ChannelWhoseDeviceDoesNotOpenAnswersQueryFailedForEveryItemButTheBaseName)
{
    // Installed after SetUp has enumerated the card, so the channel stays in the list and only
    // opening it fails. TearDown clears the rule.
    ASSERT_GE(carddrv_fail_open(kStem, 0, ERROR_FILE_NOT_FOUND), 0);
    for (uint32_t item = 1; item <= 47; item++) {
        SCOPED_TRACE(item);
        uint8_t buffer[kRoomy];
        int32_t r = canifGetChannelData(kListIndex, item, buffer, sizeof buffer);
        // The device is opened before the item is examined, so even item 45, which is otherwise
        // "not implemented", answers "query failed" here.
        EXPECT_EQ(item == canCHANNELDATA_DEVICE_BASE_NAME ? canOK : canERR_DEVICE_QUERY_FAILED, r);
    }
    EXPECT_TRUE(debugHas("canifGetChannelData: channel 'sxpcie0b' not available\n"));
    EXPECT_EQ(0u, carddrv_open_devices());
}

/* Each information record refused in turn: the items that read it answer -26 and write nothing,
 * the others still answer. */
TEST_P(PathTest, RefusedInformationRecordFailsTheItemsThatReadIt)
{
    const Path path = GetParam();
    const struct {
        uint32_t code;
        const std::vector<uint32_t> *items;
    } records[] = {
        {TRNX_IOCTL_GET_CHANNEL_INFO, &kNeedChannelInfo},
        {TRNX_IOCTL_GET_CARD_INFO, &kNeedCardInfo},
        {ZDEV_IOCTL_GET_CARD_INFO_2, &kNeedCardInfo2},
        {TRNX_IOCTL_GET_TRANSCEIVER_INFO, &kNeedTransceiverInfo},
    };
    if (path == Path::Handle) {
        handle();
    }
    for (const auto &rec : records) {
        int rule = addRule(rec.code, ERROR_GEN_FAILURE);
        // Item 14 is in none of the four lists and so must succeed in each round. Item 13 is in
        // two of them and must fail in two rounds.
        for (uint32_t item : {1u, 2u, 4u, 5u, 11u, 12u, 13u, 14u, 17u, 18u, 21u, 37u, 39u, 47u}) {
            SCOPED_TRACE("code " + std::to_string(rec.code) + " item " + std::to_string(item));
            bool reads = std::find(rec.items->begin(), rec.items->end(), item) != rec.items->end();
            Bytes buffer(kRoomy, kFill);
            int32_t r = query(path, item, buffer.data(), kRoomy);
            if (reads) {
                EXPECT_EQ(canERR_DEVICE_QUERY_FAILED, r);
                // Checks the whole buffer: 64 zero bytes by channel, 64 fill bytes by handle.
                EXPECT_EQ(Bytes(kRoomy, untouched(path)), buffer);
            } else {
                EXPECT_EQ(canOK, r);
            }
        }
        // Without this the record refused in this round would still be refused in the next, and
        // items expected to succeed there would fail.
        carddrv_rule_remove(rule);
    }
}

TEST_P(PathTest, TextRequestsRefusedAsTooSmallAnswerParamOthersQueryFailed)
{
    const Path path = GetParam();
    const struct {
        uint32_t item;
        uint32_t code;
        const char *trace;
    } texts[] = {
        {23, ZDEV_IOCTL_GET_MANUFACTURER_STRING, "ZDEV_IOCTL_GET_MANUFACTURER_STRING -> 0, 0, 0x%x\n"},
        {24, ZDEV_IOCTL_GET_MANUFACTURER_STRING, "ZDEV_IOCTL_GET_MANUFACTURER_STRING -> 0, 0, 0x%x\n"},
        {25, ZDEV_IOCTL_GET_DEVICE_DESCR_STRING, "ZDEV_IOCTL_GET_DEVICE_DESCR_STRING -> 0, 0, 0x%x\n"},
        {26, ZDEV_IOCTL_GET_DEVICE_DESCR_STRING, "ZDEV_IOCTL_GET_DEVICE_DESCR_STRING -> 0, 0, 0x%x\n"},
    };
    if (path == Path::Handle) {
        handle();
    }
    for (const auto &t : texts) {
        for (uint32_t error : {uint32_t(ERROR_INVALID_PARAMETER), uint32_t(ERROR_GEN_FAILURE)}) {
            SCOPED_TRACE("item " + std::to_string(t.item) + " error " + std::to_string(error));
            // Items 23 and 24 trace the same text, as do 25 and 26. Clearing first ensures that
            // the line found below was written by this query and not by the previous one.
            sxplat_debug_clear();
            int rule = addRule(t.code, error);
            Bytes buffer(kRoomy, kFill);
            EXPECT_EQ(error == ERROR_INVALID_PARAMETER ? canERR_PARAM : canERR_DEVICE_QUERY_FAILED,
                      query(path, t.item, buffer.data(), kRoomy));
            EXPECT_EQ(Bytes(kRoomy, untouched(path)), buffer);
            char line[96];
            // The traced line ends in the driver's error in hexadecimal: ERROR_INVALID_PARAMETER
            // is 87, so it reads "-> 0, 0, 0x57".
            snprintf(line, sizeof line, t.trace, error);
            EXPECT_TRUE(debugHas(line)) << debugText();
            carddrv_rule_remove(rule);
        }
    }
}

TEST_P(PathTest, TextRequestsGoOutWithoutInputIntoBuffersOfTheRightSize)
{
    const Path path = GetParam();
    if (path == Path::Handle) {
        handle();
    }
    Bytes buffer(kRoomy, kFill);
    for (uint32_t item : {23u, 24u}) {
        carddrv_log_clear();
        ASSERT_EQ(0, query(path, item, buffer.data(), 40));
        long at = carddrv_log_find(CARDDRV_OP_CONTROL, ZDEV_IOCTL_GET_MANUFACTURER_STRING, 0);
        ASSERT_GE(at, 0);
        CarddrvLogEntry e;
        ASSERT_EQ(0, carddrv_log_get(size_t(at), &e));
        // The request must carry a null input pointer as well as a zero length.
        EXPECT_EQ(1u, e.inNull);
        EXPECT_EQ(0u, e.inLen);
        EXPECT_EQ(item == 23 ? 40u : 80u, e.outLen) << "the ANSI form asks for twice the size in UTF-16";
    }
}

TEST_F(ChannelDataTest, AnsiTextsAreConvertedToTheAnsiCodePage)
{
    const std::u16string m = u"Gr\u00FC\u00DFe \u20AC \U0001F600!";
    ASSERT_EQ(0, carddrv_channel_set_manufacturer(kBase, 0, kHwChannel, reinterpret_cast<const uint16_t *>(m.data()),
                                                  uint32_t(m.size())));
    // 32 bytes are enough for both forms: 11 for the ANSI text with its terminator, and 24 for the
    // wide text, whose 11 units count the surrogate pair as two.
    uint8_t buffer[32];
    ASSERT_EQ(0, canifGetChannelData(kListIndex, canCHANNELDATA_MANUFACTURER_ANSI, buffer, sizeof buffer));
    /* Latin-1 as it is; a character outside it, a surrogate pair too, becomes one '?'. */
    EXPECT_EQ(text("Gr\xFC\xDF" "e ? ?!"), Bytes(buffer, buffer + 11));
    ASSERT_EQ(0, canifGetChannelData(kListIndex, canCHANNELDATA_MANUFACTURER_WIDE, buffer, sizeof buffer));
    EXPECT_EQ(wide(m), Bytes(buffer, buffer + wide(m).size()));
}

TEST_P(PathTest, DeviceRequestStatusesBecomeAnswers)
{
    const Path path = GetParam();
    const struct {
        const char *what;
        uint32_t item;
        uint32_t code;
        uint32_t error;
        int32_t result;
    } cases[] = {
        {"quality of a device that is gone", 28, ZDEV_IOCTL_GET_CHANNEL_QUALITY, ERROR_FILE_NOT_FOUND, canERR_HARDWARE},
        {"round-trip time, generic failure", 29, ZDEV_IOCTL_GET_CHANNEL_QUALITY, 1234, canERR_INTERNAL_ERROR},
        {"bus type, bad parameter", 30, ZDEV_IOCTL_GET_CHANNEL_QUALITY, ERROR_INVALID_PARAMETER, canERR_PARAM},
        {"last seen, not supported", 32, ZDEV_IOCTL_GET_CHANNEL_QUALITY, ERROR_INVALID_FUNCTION,
         canERR_NOT_IMPLEMENTED},
        {"device name, whatever the cause", 31, ZDEV_IOCTL_GET_DEVICE_NAME, ERROR_FILE_NOT_FOUND,
         canERR_NOT_IMPLEMENTED},
        {"value query", 33, ZDEV_IOCTL_DEVICE_QUERY, ERROR_GEN_FAILURE, canERR_HARDWARE},
        {"string query", 35, ZDEV_IOCTL_DEVICE_QUERY, ERROR_INVALID_FUNCTION, canERR_NOT_IMPLEMENTED},
        {"customer channel name", 39, ZDEV_IOCTL_GET_CUST_CHANNEL_NAME, ERROR_GEN_FAILURE, canERR_NOT_IMPLEMENTED},
        {"misc information", 42, ZDEV_IOCTL_GET_MISC_INFO, ERROR_FILE_NOT_FOUND, canERR_HARDWARE},
        {"clock information", 46, TRNX_IOCTL_GET_CLOCK_FREQ, ERROR_INVALID_FUNCTION, canERR_NOT_IMPLEMENTED},
    };
    if (path == Path::Handle) {
        handle();
    }
    // Items 28, 29, 30 and 32 share one control code, so their rows differ by the driver error and
    // show how it maps to an answer. Items 31 and 39 give "not implemented" even for errors that
    // other items report as a hardware failure.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int rule = addRule(c.code, c.error);
        Bytes buffer(kRoomy, kFill);
        EXPECT_EQ(c.result, query(path, c.item, buffer.data(), kRoomy));
        Bytes expected(kRoomy, untouched(path));
        if (c.item == 31) {
            // By handle this leaves bytes 0 to 31 zero and 32 to 63 at the fill value; by channel
            // all 64 are zero anyway.
            std::fill(expected.begin(), expected.begin() + 32, 0); /* the zeroed record is copied */
        } else if (c.item == 39) {
            // The clearing comes after the channel-information record has been read. If that
            // record is refused, item 39 leaves the caller's bytes alone, as the refused-record
            // test expects.
            expected.assign(kRoomy, 0); /* cleared before the request */
        }
        EXPECT_EQ(expected, buffer);
        carddrv_rule_remove(rule);
    }
}

TEST_P(PathTest, DeviceStatusesOfSuccessfulRequests)
{
    const Path path = GetParam();
    if (path == Path::Handle) {
        handle();
    }
    uint8_t buffer[kRoomy];

    /* A field the device did not fill. */
    setServices([](CarddrvDeviceServices &s) { s.qualityMask = 0x02; });
    // With mask 0x02 the quality counts as filled and the round-trip time doesn't. Both use the
    // same successful request, yet the second is answered as not implemented.
    EXPECT_EQ(canOK, query(path, canCHANNELDATA_CHANNEL_QUALITY, buffer, sizeof buffer));
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, query(path, canCHANNELDATA_ROUNDTRIP_TIME, buffer, sizeof buffer));

    /* Misc information refused with a status word. */
    setServices([](CarddrvDeviceServices &s) { s.miscStatus = 2; });
    // The reply is delivered in spite of the failure, so the status word inside it chooses the
    // answer. The driver error stays the same for both queries below: status 2 gives a hardware
    // error and status 1 gives "not implemented".
    int rule = addRule(ZDEV_IOCTL_GET_MISC_INFO, ERROR_GEN_FAILURE, 0, true);
    EXPECT_EQ(canERR_HARDWARE, query(path, canCHANNELDATA_MISC_INFO_1A, buffer, sizeof buffer));
    setServices([](CarddrvDeviceServices &s) { s.miscStatus = 1; });
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, query(path, canCHANNELDATA_MISC_INFO_4, buffer, sizeof buffer));
    carddrv_rule_remove(rule);

    /* Customer name and queries the device does not support. */
    setServices([](CarddrvDeviceServices &s) { s.custStatus = 1; s.queryStatus = 15; });
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, query(path, canCHANNELDATA_CUST_CHANNEL_NAME, buffer, sizeof buffer));
    // Earlier queries have written to this buffer, so it needs a fresh pattern before the check
    // that nothing was written.
    memset(buffer, kFill, sizeof buffer);
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, query(path, canCHANNELDATA_DEVICE_QUERY_VALUE, buffer, sizeof buffer));
    EXPECT_EQ(Bytes(4, untouched(path)), Bytes(buffer, buffer + 4)) << "a failed answer writes nothing";
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, query(path, canCHANNELDATA_DEVICE_QUERY_STRING_2, buffer, sizeof buffer));

    /* A value query answered with a status the library does not know is an internal error, not
     * a success with nothing written. */
    setServices([](CarddrvDeviceServices &s) { s.queryStatus = 3; });
    memset(buffer, kFill, sizeof buffer);
    EXPECT_EQ(canERR_INTERNAL_ERROR, query(path, canCHANNELDATA_DEVICE_QUERY_VALUE, buffer, sizeof buffer));
    EXPECT_EQ(Bytes(4, untouched(path)), Bytes(buffer, buffer + 4));
    EXPECT_TRUE(debugHas("InternalError 1, VErr=255\n"));
}

TEST_F(ChannelDataTest, StringQueryKeepsTheChunksBeforeAFailedRequest)
{
    int32_t h = handle();
    // The 40-character string arrives in two requests, 22 characters and then 18. Failing the
    // second leaves one complete chunk behind.
    int rule = addRule(ZDEV_IOCTL_DEVICE_QUERY, ERROR_GEN_FAILURE, 2);
    Bytes buffer(kRoomy, kFill);
    EXPECT_EQ(canERR_HARDWARE, canifGetHandleData(h, canCHANNELDATA_DEVICE_QUERY_STRING_1, buffer.data(), kRoomy));
    Bytes expected(kRoomy, kFill);
    // The first 22 characters, "0123456789ABCDEFGHIJKL", stay in the buffer with no terminator
    // after them: byte 22 still holds the fill value. A caller can't treat the buffer as a string
    // after this error.
    std::copy(kQueryString1, kQueryString1 + 22, expected.begin());
    EXPECT_EQ(expected, buffer);
    carddrv_rule_remove(rule);
}

/* Access refusals: a handle decides by its setting; without a handle the refusal is reported. */
TEST_F(ChannelDataTest, AccessDeniedIsReportedWithoutAHandleAndAsTheHandleAsks)
{
    /* (Item 39's request turns every failure into "not supported".) */
    for (uint32_t item : {28u, 33u, 34u, 40u, 46u}) {
        SCOPED_TRACE(item);
        uint32_t code = item == 28 ? ZDEV_IOCTL_GET_CHANNEL_QUALITY
                        : item == 33 || item == 34 ? ZDEV_IOCTL_DEVICE_QUERY
                        : item == 40 ? ZDEV_IOCTL_GET_MISC_INFO
                                     : TRNX_IOCTL_GET_CLOCK_FREQ;
        int rule = addRule(code, ERROR_ACCESS_DENIED);
        uint8_t buffer[kRoomy];
        // The channel path has no handle whose setting could hide the refusal, so the error is
        // always passed on.
        EXPECT_EQ(canERR_ACCESS_DENIED, canifGetChannelData(kListIndex, item, buffer, sizeof buffer));

        int32_t h = handle();
        handleTable[h].reportAccessErrors = 0;
        // With the setting off, a refused request is answered with canOK, so success on such a
        // handle doesn't prove that the driver delivered data.
        EXPECT_EQ(canOK, canifGetHandleData(h, item, buffer, sizeof buffer));
        handleTable[h].reportAccessErrors = 1;
        EXPECT_EQ(canERR_ACCESS_DENIED, canifGetHandleData(h, item, buffer, sizeof buffer));
        // The handle is opened once and reused by the following passes, so the setting is put
        // back.
        handleTable[h].reportAccessErrors = 0;
        carddrv_rule_remove(rule);
    }
}

TEST_F(ChannelDataTest, ClockInformationMakesItsRequestBeforeLookingAtTheSize)
{
    uint8_t buffer[20];
    // The answer is five 32-bit values, 20 bytes, so 16 is too small. The log still has to show
    // one request, because the size is compared afterwards.
    EXPECT_EQ(canERR_PARAM, canifGetChannelData(kListIndex, canCHANNELDATA_CLOCK_INFO, buffer, 16));
    EXPECT_EQ(1u, requestsOf(TRNX_IOCTL_GET_CLOCK_FREQ));
    /* Entry, the request's own line, its status; no exit. */
    std::string log = debugText();
    size_t entry = log.find("canCHANNELDATA_CLOCK_INFO entry\n");
    size_t request = log.find("get_clock_freq_mhz() 1 -> ");
    size_t status = log.find("canCHANNELDATA_CLOCK_INFO 0\n");
    ASSERT_NE(std::string::npos, entry) << log;
    EXPECT_LT(entry, request);
    EXPECT_LT(request, status);
    // find() returns npos, the largest possible value, for a line that is absent, so the "less
    // than" check above would also pass without a status line. This one makes sure that it exists.
    EXPECT_NE(std::string::npos, status);
    EXPECT_EQ(std::string::npos, log.find("canCHANNELDATA_CLOCK_INFO exit\n"));

    sxplat_debug_clear();
    EXPECT_EQ(canOK, canifGetChannelData(kListIndex, canCHANNELDATA_CLOCK_INFO, buffer, 20));
    EXPECT_TRUE(hasInOrder(debugText(), {"canCHANNELDATA_CLOCK_INFO 0\n", "canCHANNELDATA_CLOCK_INFO exit\n"}));
}

TEST_F(ChannelDataTest, UnimplementedItemMakesNoRequest)
{
    // The handle path is used because the channel path would log opening its own instance.
    // handle() clears the log after its open, so the count below covers the query alone.
    int32_t h = handle();
    Bytes buffer(16, kFill);
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, canifGetHandleData(h, canCHANNELDATA_UNIMPLEMENTED_45, buffer.data(), 16));
    EXPECT_EQ(Bytes(16, kFill), buffer);
    EXPECT_EQ(0u, carddrv_log_count());
}

TEST_F(ChannelDataTest, InformationRecordsGoOutZeroedAndAreTraced)
{
    int32_t h = handle();
    uint8_t buffer[8];
    ASSERT_EQ(0, canifGetHandleData(h, canCHANNELDATA_CARD_IDENTITY, buffer, sizeof buffer));
    ASSERT_EQ(0, canifGetHandleData(h, canCHANNELDATA_TRANSCEIVER_INFO_64, buffer, sizeof buffer));
    ASSERT_EQ(0, canifGetHandleData(h, canCHANNELDATA_CUST_CHANNEL_NAME, buffer, sizeof buffer));
    const struct {
        uint32_t code;
        uint32_t size;
    } sent[] = {{ZDEV_IOCTL_GET_CARD_INFO_2, 128}, {TRNX_IOCTL_GET_TRANSCEIVER_INFO, 32}};
    for (const auto &s : sent) {
        long at = carddrv_log_find(CARDDRV_OP_CONTROL, s.code, 0);
        ASSERT_GE(at, 0);
        CarddrvLogEntry e;
        ASSERT_EQ(0, carddrv_log_get(size_t(at), &e));
        EXPECT_EQ(s.size, e.inLen);
        EXPECT_EQ(s.size, e.outLen);
        // The record is sent as input too, so it must be zeroed before the call or leftover memory
        // would go to the driver.
        EXPECT_EQ(Bytes(s.size, 0), Bytes(e.in, e.in + s.size));
    }
    std::string log = debugText();
    // The two numbers are the request's success flag and the byte count returned; the refused
    // request further down traces "0, 0".
    EXPECT_NE(std::string::npos, log.find("ioctl_card_info_2() -> 1, 128\n")) << log;
    EXPECT_NE(std::string::npos, log.find("ioctl_transceiver_info() -> 1, 32\n")) << log;
    EXPECT_TRUE(hasInOrder(log, {"get_channel_info() -> 1, 320\n", "canio_get_cust_channel_name(1)\n"})) << log;

    int rule = addRule(ZDEV_IOCTL_GET_CARD_INFO_2, ERROR_GEN_FAILURE);
    EXPECT_EQ(canERR_DEVICE_QUERY_FAILED, canifGetHandleData(h, canCHANNELDATA_CARD_IDENTITY, buffer, sizeof buffer));
    EXPECT_TRUE(debugHas("ioctl_card_info_2() -> 0, 0\n"));
    carddrv_rule_remove(rule);
}

/* ---- Answers kept sound against odd input ---- */

TEST_P(PathTest, UnterminatedTextReplyIsTerminatedAfterWhatTheDriverWrote)
{
    const Path path = GetParam();
    if (path == Path::Handle) {
        handle();
    }
    /* "Sor" without its terminator. */
    int rule = cutReply(ZDEV_IOCTL_GET_MANUFACTURER_STRING, 6);
    Bytes buffer(40, kFill);
    ASSERT_EQ(canOK, query(path, canCHANNELDATA_MANUFACTURER_WIDE, buffer.data(), 40));
    // Six bytes arrive, the library adds a two-byte terminator, and bytes 8 to 39 remain as the
    // path left them.
    Bytes expected(40, untouched(path));
    Bytes sor = wide(u"Sor");
    std::copy(sor.begin(), sor.end(), expected.begin());
    EXPECT_EQ(expected, buffer);

    /* A zero unit further on in the caller's buffer is not the reply's end: the stale bytes
     * between would read as part of the text. */
    buffer.assign(40, kFill);
    // This matters on the handle path. The channel path clears the buffer first, so these two
    // bytes are zero there in any case.
    buffer[30] = buffer[31] = 0;
    ASSERT_EQ(canOK, query(path, canCHANNELDATA_MANUFACTURER_WIDE, buffer.data(), 40));
    expected.assign(40, untouched(path));
    expected[30] = expected[31] = 0;
    std::copy(sor.begin(), sor.end(), expected.begin());
    EXPECT_EQ(expected, buffer);

    /* The ANSI form never reads past the reply into stale heap bytes. */
    buffer.assign(40, kFill);
    // The stated size is 20 although the buffer has 40 bytes, so the channel path clears only the
    // first 20 and the rest keeps the fill value on both paths.
    ASSERT_EQ(canOK, query(path, canCHANNELDATA_MANUFACTURER_ANSI, buffer.data(), 20));
    expected.assign(40, kFill);
    std::fill(expected.begin(), expected.begin() + 20, untouched(path));
    std::copy_n(text("Sor").begin(), 4, expected.begin());
    EXPECT_EQ(expected, buffer);
    // The next rule is for the same control code, so this one has to go first.
    carddrv_rule_remove(rule);

    /* A reply that claims the whole buffer and has no terminator in it ends in the last unit. */
    const std::u16string full = u"ABCDEFGHI"; /* 9 units and the terminator: 20 bytes */
    ASSERT_EQ(0, carddrv_channel_set_manufacturer(kBase, 0, kHwChannel, reinterpret_cast<const uint16_t *>(full.data()),
                                                  uint32_t(full.size())));
    // Nine units take 18 bytes, but the reply claims 20, so the last unit counts as received
    // though it was never written. The library has to put the terminator in bytes 18 and 19
    // itself, without touching byte 20.
    rule = cutReply(ZDEV_IOCTL_GET_MANUFACTURER_STRING, 18, 20);
    buffer.assign(40, kFill);
    ASSERT_EQ(canOK, query(path, canCHANNELDATA_MANUFACTURER_WIDE, buffer.data(), 20));
    expected.assign(40, kFill);
    Bytes cut = wide(full);
    std::copy(cut.begin(), cut.end(), expected.begin());
    EXPECT_EQ(expected, buffer);
    carddrv_rule_remove(rule);
}

TEST_F(ChannelDataTest, AnsiSizeWhoseDoubleOverflowsIsRefusedWithoutARequest)
{
    // These sizes go through the handle path only: the channel path clears the buffer by its
    // stated size before anything else and would run far past these 16 bytes.
    int32_t h = handle();
    Bytes buffer(16, kFill);
    // Doubled in 32 bits, 0x80000000 wraps to 0 and 0xFFFFFFFF to 0xFFFFFFFE. An unchecked product
    // would give an allocation that doesn't match the caller's size.
    for (uint32_t size : {0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(canERR_NO_MEMORY, canifGetHandleData(h, canCHANNELDATA_MANUFACTURER_ANSI, buffer.data(), size));
        EXPECT_EQ(canERR_NO_MEMORY, canifGetHandleData(h, canCHANNELDATA_DEVICE_DESCR_ANSI, buffer.data(), size));
    }
    EXPECT_EQ(Bytes(16, kFill), buffer);
    EXPECT_EQ(0u, carddrv_log_count());
}

TEST_F(ChannelDataTest, UnterminatedCardNameIsReadNoFurtherThanItsField)
{
    const std::string a32(32, 'A');
    // Fills the whole 32-byte name field, leaving no room for a terminator. It is set after
    // enumeration, so seeing it in the answer shows that the name is fetched when queried.
    ASSERT_EQ(0, carddrv_card_set_info(kBase, 0, 0, a32.data(), 32));
    char buffer[80];
    ASSERT_EQ(0, canifGetChannelData(kListIndex, canCHANNELDATA_CHANNEL_NAME, buffer, sizeof buffer));
    // The name is cut to 31 characters, and "#7" is the card number set by shapeCard. With the
    // 15-character suffix the result is 46 characters, well within the 80-byte buffer.
    EXPECT_EQ(std::string(31, 'A') + " #7 (Channel 1)", std::string(buffer));
}

INSTANTIATE_TEST_SUITE_P(BothPaths, PathTest, ::testing::Values(Path::Channel, Path::Handle),
                         [](const ::testing::TestParamInfo<Path> &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // suffixes, so the texts from PrintTo, which contain a space, can't
                             // be used.
                             return info.param == Path::Channel ? "ByChannel" : "ByHandle";
                         });

} // namespace
