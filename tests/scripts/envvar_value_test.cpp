/* Values of environment variables through the card: integer, float and data round trips, the
 * offsets of the data calls, the sizes the device gives, every refusal, the status table of the
 * variable requests, the change notification, and the request wrappers' own rules. */
#include "envvar_fixture.h"

#include <atomic>

#include "canio_script.h"
#include "common/wait_until.h"

namespace {

// These tests drive the sxifScriptEnvvar exports against the simulated card and check both ends:
// what the caller gets back and what the card holds or was sent. A variable is opened first, and
// the number that returns is what the get, set and close calls take. Refusals are staged with
// rules that fail a request or plant a word in its reply, and a rule stays in force until it is
// removed. Counts of logged requests hold only from the last carddrv_log_clear, so the log is
// cleared after any open.
TEST_F(EnvvarTest, IntegerFloatAndDataRoundTrips)
{
    int64_t i = open(handle, "abc");
    int64_t f = open(handle, "Speed");
    int64_t d = open(second, "Blob");
    ASSERT_GE(i, 0);
    ASSERT_GE(f, 0);
    ASSERT_GE(d, 0);
    int32_t iv = 0;
    ASSERT_EQ(canOK, sxifScriptEnvvarGetInt(i, &iv));
    EXPECT_EQ(42, iv); /* the script's own start value */
    // The two extremes catch a sign lost on the way: 0x80000000 must come back as -2147483648,
    // which is also how the trace line checked below prints it.
    for (int32_t value : {0, -1, 0x7FFFFFFF, (int32_t)0x80000000}) {
        ASSERT_EQ(canOK, sxifScriptEnvvarSetInt(i, value));
        int32_t onCard = 0;
        // Reading the card directly keeps a set and a get that share the same mistake from passing
        // as a round trip.
        ASSERT_EQ(4, carddrv_script_var_get(kBase, 0, 0, "abc", &onCard, 4));
        EXPECT_EQ(value, onCard);
        ASSERT_EQ(canOK, sxifScriptEnvvarGetInt(i, &iv));
        EXPECT_EQ(value, iv);
    }
    // 1e-40f is below the smallest normal float, so it survives only if the bits are carried
    // unchanged. That is also why the comparison can be exact.
    for (float value : {0.0f, -1.5f, 3.25e30f, 1e-40f}) {
        ASSERT_EQ(canOK, sxifScriptEnvvarSetFloat(f, value));
        float fv = 0;
        ASSERT_EQ(canOK, sxifScriptEnvvarGetFloat(f, &fv));
        EXPECT_EQ(value, fv);
    }
    Bytes blob = patternBytes(64, 21);
    ASSERT_EQ(canOK, sxifScriptEnvvarSetData(d, blob.data(), 0, 64));
    Bytes back(64, 0);
    ASSERT_EQ(canOK, sxifScriptEnvvarGetData(d, back.data(), 0, 64));
    EXPECT_EQ(blob, back);
    /* the largest size a request carries */
    int64_t big = open(handle, "Big");
    ASSERT_GE(big, 0);
    Bytes large = patternBytes(4096, 22);
    ASSERT_EQ(canOK, sxifScriptEnvvarSetData(big, large.data(), 0, 4096));
    Bytes largeBack(4096, 0);
    ASSERT_EQ(canOK, sxifScriptEnvvarGetData(big, largeBack.data(), 0, 4096));
    EXPECT_EQ(large, largeBack);
    std::string text = debugText();
    // The hash is that of "abc": its MD5 digest starts with bytes 90 01 50 98, and read with the
    // low byte first they give 0x98500190.
    EXPECT_NE(std::string::npos, text.find("sxifScriptEnvvarSetInt(-2147483648), hash: 0x98500190\n"));
    EXPECT_NE(std::string::npos, text.find(fmt("sxifScriptEnvvarSetFloat(%f), hash: 0x%x\n", -1.5, envvarNameHash("Speed"))));
    EXPECT_NE(std::string::npos, text.find("sxifScriptEnvvarGetInt()\n"));
    EXPECT_NE(std::string::npos, text.find("sxifScriptEnvvarGetData()\n"));
    EXPECT_NE(std::string::npos, text.find(fmt("canio_script_set_envvar(%x), len: 4096\n", envvarNameHash("Big"))));
    EXPECT_NE(std::string::npos, text.find(fmt("canio_script_get_envvar(%x), len: 4\n", 0x98500190u)));
}

TEST_F(EnvvarTest, DataCallsTakeTheirOffsetsOnTheHostSide)
{
    int64_t d = open(handle, "Blob");
    ASSERT_GE(d, 0);
    // This must equal the value Blob starts with, since the test compares against it before
    // writing anything.
    Bytes card = patternBytes(64, 9);
    /* get(2, 4): the request asks for 4 bytes, the buffer receives bytes 2..5 */
    carddrv_log_clear();
    uint8_t got[4] = {};
    ASSERT_EQ(canOK, sxifScriptEnvvarGetData(d, got, 2, 4));
    EXPECT_EQ(Bytes(card.begin() + 2, card.begin() + 6), Bytes(got, got + 4));
    std::vector<CarddrvLogEntry> l = controlLog();
    ASSERT_EQ(1u, l.size());
    // The record keeps its full size however little is asked for: 4096 bytes of data field and 16
    // bytes of other fields, here for a request of 4.
    EXPECT_EQ(4112u, l[0].inLen);
    /* set(2, 4): buffer bytes 2..5 become the value's first four */
    const uint8_t src[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    // The offset applies to the caller's buffer only. A2 A3 A4 A5 land in card bytes 0 to 3, and
    // bytes 4 to 63 must keep the old pattern.
    ASSERT_EQ(canOK, sxifScriptEnvvarSetData(d, src, 2, 4));
    Bytes now(64);
    ASSERT_EQ(64, carddrv_script_var_get(kBase, 0, 0, "Blob", now.data(), 64));
    Bytes expected = card;
    memcpy(expected.data(), src + 2, 4);
    EXPECT_EQ(expected, now);
}

TEST_F(EnvvarTest, Refusals)
{
    /* the device does not know it */
    uint32_t type = 0xAA, size = 0xBB;
    EXPECT_EQ(canERR_VERR_210, sxifScriptEnvvarOpen(handle, "Unknown", &type, &size));
    EXPECT_EQ(canERR_VERR_210, sxifScriptEnvvarOpen(handle, nullptr, &type, &size)); /* identifier 0 */
    EXPECT_EQ(0xAAu, type); /* untouched */
    EXPECT_EQ(0xBBu, size);
    /* a variable reported with type 0 */
    ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 0, "Typeless", 0, 4, nullptr, 0));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarOpen(handle, "Typeless", &type, &size));
    expectTableConsistent();
    // Nothing is open yet, so a leaked entry would be expected here, in the first place of the
    // table.
    EXPECT_EQ(0u, envvarTable[0].openCount); /* the entry stayed free */
    /* the request refused by the system */
    int rule = carddrv_fail_control(nullptr, ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL, 0, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(canERR_NO_MEMORY, sxifScriptEnvvarOpen(handle, "abc", &type, &size));
    carddrv_rule_remove(rule);
    EXPECT_EQ(0u, envvarTable[0].openCount);
    /* more bytes than the variable's size */
    int64_t i = open(handle, "abc");
    ASSERT_GE(i, 0);
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes fit a request record but not this 4-byte variable, hence canERR_NO_MEMORY and
    // not the canERR_PARAM of the oversized calls below.
    EXPECT_EQ(canERR_NO_MEMORY, sxifScriptEnvvarSetData(i, buf, 0, 8));
    EXPECT_EQ(canERR_NO_MEMORY, sxifScriptEnvvarGetData(i, buf, 0, 8));
    EXPECT_EQ(8, buf[7]); /* untouched */
    /* what does not fit a request record is refused before it */
    carddrv_log_clear();
    std::vector<uint8_t> huge(5000);
    int64_t big = open(handle, "Big");
    ASSERT_GE(big, 0);
    // The open just above sends a request of its own, so the log is emptied again before the count
    // of zero can mean anything.
    carddrv_log_clear();
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarSetData(big, huge.data(), 0, 4097));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarSetData(big, huge.data(), -1, 4));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarSetData(big, huge.data(), 0, -1));
    // Offset and length count together: 1 + 4096 is one byte more than the 4096 a record holds.
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetData(big, huge.data(), 1, 4096));
    // The sum here is 4, which would pass a check of the sum alone, so a negative offset has to be
    // refused by itself.
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetData(big, huge.data(), -4, 8));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetData(big, nullptr, 0, 8));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetInt(big, nullptr));
    EXPECT_EQ(0u, controlRequestCount(0));
    /* a variable of an unloaded script is gone; the host's entry stays until closed */
    ASSERT_EQ(canOK, sxifScriptUnload(handle, 0));
    int32_t v = 0;
    // The number from the earlier open is still accepted by the host, and the refusal is about the
    // variable, which went with its script.
    EXPECT_EQ(canERR_VERR_210, sxifScriptEnvvarGetInt(i, &v));
    EXPECT_EQ(canERR_VERR_210, sxifScriptEnvvarOpen(handle, "Speed", &type, &size));
    EXPECT_EQ(canOK, sxifScriptEnvvarClose(i));
}

TEST_F(EnvvarTest, EveryRowOfTheVariableStatusTable)
{
    struct Row {
        uint32_t status;
        int32_t result;
    };
    // Only 0 and 3 have results of their own. The other rows, up to the far value 0xFFFFFFFF,
    // share canERR_VERR_210.
    const Row rows[] = {{0, canOK}, {3, canERR_NO_MEMORY}, {1, canERR_VERR_210}, {2, canERR_VERR_210},
                        {4, canERR_VERR_210}, {0xFFFFFFFFu, canERR_VERR_210}};
    int64_t i = open(handle, "abc");
    ASSERT_GE(i, 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        // Each request keeps its status word at a different place in its record: byte 4104 for
        // set, 4108 for get and 40 for the control request.
        int r1 = answerStatus(ZDEV_IOCTL_SCRIPT_SET_ENVVAR, 4104, row.status);
        int r2 = answerStatus(ZDEV_IOCTL_SCRIPT_GET_ENVVAR, 4108, row.status);
        int r3 = answerStatus(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL, 40, row.status);
        EXPECT_EQ(row.result, sxifScriptEnvvarSetInt(i, 5));
        int32_t v = 0x1234;
        EXPECT_EQ(row.result, sxifScriptEnvvarGetInt(i, &v));
        // With status 0 the 5 just set is read back; with any other status the caller's word must
        // stay as it was.
        EXPECT_EQ(row.status == 0 ? 5 : 0x1234, v);
        int64_t other = open(second, "Speed");
        // An open returns a number of zero or more, or a negative API error. Any good number
        // therefore counts as canOK, and an error is narrowed to 32 bits for the comparison.
        EXPECT_EQ(row.result, row.status == 0 ? (other >= 0 ? canOK : (int32_t)other) : (int32_t)other);
        if (other >= 0) {
            sxifScriptEnvvarClose(other);
        }
        // The rules go before the next row, or the old status could still answer its requests.
        carddrv_rule_remove(r1);
        carddrv_rule_remove(r2);
        carddrv_rule_remove(r3);
        EXPECT_EQ(row.status == 3 ? VERR_NO_MEMORY : row.status == 0 ? VERR_SUCCESS : VERR_SCRIPT_UNEXPECTED,
                  canio_envvar_status(row.status));
    }
}

// Atomic, so that the callback may count on one thread while the test polls on another. It
// outlives a single test, hence the reset before use.
std::atomic<int> envvarNotes{0};

void SXAPI noteEnvvar(uint32_t, uintptr_t, uint32_t event)
{
    if (event == canNOTIFY_ENVVAR) {
        envvarNotes++;
    }
}

TEST_F(EnvvarTest, ScriptChangesOnEventsAreNotified)
{
    const int32_t changed = 1000;
    // The card's script is told to set abc to 1000 when an event arrives, a value distinct from
    // its start value of 42.
    ASSERT_EQ(0, carddrv_script_on_event_set(kBase, 0, 0, 0, "abc", &changed, 4));
    envvarNotes = 0;
    ASSERT_EQ(canOK, sxifSetNotifyCallback(handle, noteEnvvar, 0, canNOTIFY_ENVVAR));
    int64_t i = open(handle, "abc");
    ASSERT_GE(i, 0);
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0));
    // Starting the script changes no variable, so a count here would mean a notification without a
    // cause.
    EXPECT_EQ(0, envvarNotes.load());
    ASSERT_EQ(canOK, sxifScriptSendEvent(handle, 0, 1, 13, 0));
    // The notification may arrive after the send has returned, so the test waits for it instead of
    // checking once.
    EXPECT_TRUE(sxtestWaitUntil([] { return envvarNotes.load() >= 1; }));
    int32_t v = 0;
    ASSERT_EQ(canOK, sxifScriptEnvvarGetInt(i, &v));
    EXPECT_EQ(1000, v);
}

/* A variable the script declares with no bytes: setting, getting and an event's change copy
 * nothing, and the calls still succeed. */
TEST_F(EnvvarTest, AZeroSizeVariableTakesNoBytes)
{
    ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 0, "Empty", kTypeData, 0, nullptr, 0));
    const uint8_t none = 0;
    ASSERT_EQ(0, carddrv_script_on_event_set(kBase, 0, 0, 0, "Empty", &none, 0));
    uint32_t size = 99;
    int64_t e = open(handle, "Empty", nullptr, &size);
    ASSERT_GE(e, 0);
    EXPECT_EQ(0u, size);
    uint8_t buf[4] = {1, 2, 3, 4};
    EXPECT_EQ(canOK, sxifScriptEnvvarSetData(e, buf, 0, 0));
    EXPECT_EQ(canOK, sxifScriptEnvvarGetData(e, buf, 0, 0));
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0));
    ASSERT_EQ(canOK, sxifScriptSendEvent(handle, 0, 1, 13, 0));
    EXPECT_EQ(canOK, sxifScriptEnvvarGetData(e, buf, 0, 0));
    EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(buf, buf + 4));
}

/* The wrappers' own rules, below the exports. */
TEST_F(EnvvarTest, RequestWrappers)
{
    // The wrappers take the device handle itself, which leaves out the exports' own checks and
    // conversion to API errors.
    HANDLE dev = rec->fileHandle;
    /* the reply's data length bounds what is copied back */
    uint8_t info[24];
    memset(info, 0xCC, sizeof info);
    memcpy(info, "\x90\x01\x50\x98", 4);
    // The word at byte 36 is the reply's data length. With 8 planted there, only the name hash and
    // the type, bytes 0 to 7 of the 24, may reach the caller.
    int rule = answerStatus(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL, 36, 8);
    ASSERT_EQ(VERR_SUCCESS, canio_script_envvar_control(dev, 0x98500190u, 1, 0, info, 24));
    EXPECT_EQ(kTypeInt, wordAt(info, 4));
    EXPECT_EQ(0xCCu, info[8]); /* past the 8 bytes the device gave */
    carddrv_rule_remove(rule);
    /* a negative length from the device copies nothing */
    rule = answerStatus(ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL, 36, 0xFFFFFFF0u);
    memset(info, 0xCC, sizeof info);
    ASSERT_EQ(VERR_SUCCESS, canio_script_envvar_control(dev, 0x98500190u, 1, 0, info, 24));
    EXPECT_EQ(0xCCu, info[4]);
    carddrv_rule_remove(rule);
    /* data that does not fit its record field: refused, nothing sent */
    carddrv_log_clear();
    uint8_t big[4100] = {};
    // Each length is just past its limit: 25 against 24, 4097 against 4096, and 4000 + 97 = 4097
    // for the get. The script control limit depends on the command: 13 is one over for command 5,
    // while command 4 already refuses 5.
    EXPECT_EQ(VERR_INVALID_ARGUMENT, canio_script_envvar_control(dev, 1, 1, 0, big, 25));
    EXPECT_EQ(VERR_INVALID_ARGUMENT, canio_script_set_envvar(dev, 1, big, 4097));
    EXPECT_EQ(VERR_INVALID_ARGUMENT, canio_script_get_envvar(dev, 1, big, 4000, 97));
    EXPECT_EQ(VERR_INVALID_ARGUMENT, canio_script_control(dev, 0, 5, 0, 0, 0, big, 13, 0));
    EXPECT_EQ(VERR_INVALID_ARGUMENT, canio_script_control(dev, 0, 4, 0, 0, 0, big, 5, 0));
    EXPECT_EQ(0u, controlRequestCount(0));
    /* command 6 with status 2: 204 and the caller's word not written */
    uint32_t word = 0x99;
    rule = answerStatus(ZDEV_IOCTL_SCRIPT_CONTROL, 12, 2);
    EXPECT_EQ(VERR_DEVICE_REFUSED, canio_script_control(dev, 0, 6, 0, 0, 0, &word, 4, 0));
    EXPECT_EQ(0x99u, word);
    carddrv_rule_remove(rule);
    /* the set and get requests refused by the system */
    rule = carddrv_fail_control(nullptr, ZDEV_IOCTL_SCRIPT_SET_ENVVAR, 0, ERROR_GEN_FAILURE);
    EXPECT_EQ(VERR_GEN_FAILURE, canio_script_set_envvar(dev, 0x98500190u, big, 4));
    carddrv_rule_remove(rule);
    rule = carddrv_fail_control(nullptr, ZDEV_IOCTL_SCRIPT_GET_ENVVAR, 0, ERROR_INVALID_FUNCTION);
    // The fill shows that a failed get leaves the caller's buffer alone.
    memset(big, 0x3C, 8);
    EXPECT_EQ(VERR_NOT_SUPPORTED, canio_script_get_envvar(dev, 0x98500190u, big, 0, 4));
    EXPECT_EQ(0x3C, big[0]);
    carddrv_rule_remove(rule);
}

} // namespace
