/* The script exports against the simulated card: a slot's life through its status word, the
 * device's refusals, every row of the script status table, the records on the wire, the argument
 * and handle checks and the trace lines. */
#include "scripts_fixture.h"

#include <functional>

#include "canio.h"
#include "canio_script.h"

namespace {

// These tests send script commands through the exports and compare three views of each: the API
// result, the slot as the card holds it, and the request record in the card's log. A slot goes
// from unloaded to loaded, running and stopped, and the tests both follow that path and try the
// steps it forbids. Failures are staged with rules that fail the request, replace the status word
// or cut the reply. Because a status query is itself a request, tests that count requests clear
// the log just before the call they examine.
class ScriptControlTest : public ScriptTest {
protected:
    // A failed ASSERT in a helper leaves only the helper, and the test goes on without the file. A
    // second call must keep the files already stored: RecordsOnTheWire puts two and then loads
    // both.
    void diskFile(const char *name, const Bytes &bytes)
    {
        ASSERT_EQ(0, carddrv_disk_set_capacity(kBase, 0, 1 << 20));
        ASSERT_EQ(0, carddrv_disk_put(kBase, 0, name, bytes.data(), bytes.size()));
    }

    uint32_t status(int32_t scriptNo)
    {
        // The odd start value exposes a call that reports canOK without filling the word.
        uint32_t s = 0xDEADu;
        EXPECT_EQ(canOK, sxifScriptStatus(handle, scriptNo, &s));
        return s;
    }

    /* The one script-control request logged since the last clear. */
    CarddrvLogEntry onlyRequest()
    {
        std::vector<CarddrvLogEntry> l = controlLog();
        // GoogleTest's ASSERT macros need a void function, so this one uses EXPECT and hands back
        // an empty entry when nothing was logged.
        EXPECT_EQ(1u, l.size());
        return l.empty() ? CarddrvLogEntry{} : l[0];
    }
};

TEST_F(ScriptControlTest, StatusWordFollowsTheCommands)
{
    Bytes code = patternBytes(700);
    diskFile("ENGINE.TXE", code);
    EXPECT_EQ(CARDDRV_SCRIPT_UNLOADED, status(0));
    // The name is found although its case differs from the file on the disk, and the slot records
    // it as the caller spelled it.
    ASSERT_EQ(canOK, sxifScriptLoadFileOnDevice(handle, 0, "engine.txe"));
    EXPECT_EQ(code, slotImage(0));
    EXPECT_STREQ("engine.txe", slotInfo(0).fileName);
    EXPECT_EQ(CARDDRV_SCRIPT_LOADED, status(0));
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0));
    EXPECT_EQ(CARDDRV_SCRIPT_RUNNING, status(0));
    ASSERT_EQ(canOK, sxifScriptSendEvent(handle, 0, sxifSCRIPT_EVENT_KEY, 65, 0x01020304u));
    // The card receives only 0x03 of 0x1203, while the trace line checked below prints the whole
    // value in decimal, 4611.
    ASSERT_EQ(canOK, sxifScriptStop(handle, 0, 0x1203u));
    EXPECT_EQ(CARDDRV_SCRIPT_STOPPED, status(0));
    CarddrvScriptSlot s = slotInfo(0);
    EXPECT_EQ(1u, s.starts);
    EXPECT_EQ(1u, s.events);
    EXPECT_EQ(0x03u, s.lastStopMode); /* the low byte of the stop mode */
    EXPECT_EQ(1u, s.lastEvent[0]);
    EXPECT_EQ(65u, s.lastEvent[1]);
    EXPECT_EQ(0x01020304u, s.lastEvent[2]);
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0)); /* a stopped script starts again */
    // The stop has to come before the unload, since a running script refuses to be unloaded, as
    // DeviceRefusals shows.
    ASSERT_EQ(canOK, sxifScriptStop(handle, 0, 0));
    ASSERT_EQ(canOK, sxifScriptUnload(handle, 0));
    EXPECT_EQ(CARDDRV_SCRIPT_UNLOADED, status(0));
    EXPECT_TRUE(slotImage(0).empty());
    std::string text = debugText();
    EXPECT_NE(std::string::npos, text.find("sxifScriptLoadFileOnDevice(" + fmt("%x", handle) + ", 0, engine.txe) CALLED\n"));
    EXPECT_NE(std::string::npos, text.find("sxifScriptStop(4611) calling canio...\n"));
    EXPECT_NE(std::string::npos, text.find("sxifScriptSendEvent calling canio...\n"));
    EXPECT_NE(std::string::npos, text.find("sxifScriptUnload calling canio...\n"));
    // A request that went through is traced with 1 and the 28 bytes of the record; one failed by
    // the system shows 0, 0 in SystemFailuresAndCutReplies.
    EXPECT_NE(std::string::npos, text.find(fmt("hnd: 0x%x, canio_script_control(6) -> 1, 28\n", (unsigned)(uintptr_t)rec->fileHandle)));
    EXPECT_NE(std::string::npos, text.find("canio_script_control: status = 2\n"));
}

TEST_F(ScriptControlTest, DeviceRefusals)
{
    // The file exists so that the load into slot 3 can fail only because that slot is running.
    diskFile("A.TXE", patternBytes(10));
    struct Refusal {
        const char *what;
        std::function<int32_t()> call;
        int32_t result;
    };
    // The calls are stored as lambdas and run in the loop further down, after the slots have been
    // prepared: 1 stays empty, 2 is loaded and 3 is running.
    const Refusal refusals[] = {
        {"start of an empty slot", [&] { return sxifScriptStart(handle, 1); }, canERR_VERR_204},
        {"stop of an empty slot", [&] { return sxifScriptStop(handle, 1, 0); }, canERR_VERR_204},
        {"unload of an empty slot", [&] { return sxifScriptUnload(handle, 1); }, canERR_VERR_204},
        {"event to a script not running", [&] { return sxifScriptSendEvent(handle, 2, 1, 0, 0); }, canERR_VERR_204},
        {"start of a running script", [&] { return sxifScriptStart(handle, 3); }, canERR_HARDWARE},
        {"unload of a running script", [&] { return sxifScriptUnload(handle, 3); }, canERR_HARDWARE},
        {"load into a running slot", [&] { return sxifScriptLoadFileOnDevice(handle, 3, "A.TXE"); }, canERR_HARDWARE},
        {"file not on the disk", [&] { return sxifScriptLoadFileOnDevice(handle, 1, "B.TXE"); }, canERR_VERR_211},
        {"no such slot", [&] { return sxifScriptStart(handle, 4); }, canERR_PARAM},
        {"negative slot", [&] { return sxifScriptStatus(handle, -1, nullptr); }, canERR_PARAM},
    };
    loadedScript(2);
    loadedScript(3);
    ASSERT_EQ(canOK, sxifScriptStart(handle, 3));
    for (const Refusal &r : refusals) {
        EXPECT_EQ(r.result, r.call()) << r.what;
    }
    // A refused command must leave the slot in the state it had.
    EXPECT_EQ(CARDDRV_SCRIPT_UNLOADED, status(1));
    EXPECT_EQ(CARDDRV_SCRIPT_LOADED, status(2));
    EXPECT_EQ(CARDDRV_SCRIPT_RUNNING, status(3));
    /* the number of slots is the card's */
    ASSERT_EQ(0, carddrv_script_set_slots(kBase, 0, 0, 8));
    // Slot 4 was refused above while the card had fewer slots. With eight, 7 is the last valid
    // number and 8 is the first one refused.
    EXPECT_EQ(CARDDRV_SCRIPT_UNLOADED, status(7));
    EXPECT_EQ(canERR_PARAM, sxifScriptStart(handle, 8));
}

// The result is what the caller sees after both conversions, from status word to VErr and from
// VErr to API error.
struct StatusRow {
    uint32_t status;
    int32_t result;
};

/* The device's status word -> VErr -> API error, every row of the table and three outside it. */
const StatusRow kStatusRows[] = {
    {0, canOK},
    {1, canERR_NO_MEMORY},         {4, canERR_NO_MEMORY},         {7, canERR_NO_MEMORY},
    {2, canERR_VERR_204},          {3, canERR_VERR_204},          {5, canERR_VERR_204},
    {6, canERR_VERR_204},          {8, canERR_VERR_204},          {16, canERR_HARDWARE},
    {20, canERR_NOT_IMPLEMENTED},  {43, canERR_NOT_IMPLEMENTED},  {22, canERR_VERR_211},
    {23, canERR_PARAM},            {9, canERR_VERR_210},          {44, canERR_VERR_210},
    {0xFFFFFFFFu, canERR_VERR_210},
};

TEST_F(ScriptControlTest, EveryRowOfTheStatusTable)
{
    loadedScript(0);
    for (const StatusRow &row : kStatusRows) {
        SCOPED_TRACE(row.status);
        // The status word lies at byte 12 of the record, and the rule puts the row's value there
        // in each reply until it is removed.
        int rule = answerStatus(ZDEV_IOCTL_SCRIPT_CONTROL, 12, row.status);
        EXPECT_EQ(row.result, sxifScriptUnload(handle, 0));
        uint32_t word = 0x5A5Au;
        EXPECT_EQ(row.result, sxifScriptStatus(handle, 0, &word));
        /* the slot's word only comes back with status 0 */
        EXPECT_EQ(row.status == 0 ? CARDDRV_SCRIPT_UNLOADED : 0x5A5Au, word);
        carddrv_rule_remove(rule);
        // The unload can empty the slot, as the row with status 0 reads back, so every row begins
        // with a loaded script again.
        loadedScript(0);
        /* and the VErr itself */
        ScriptControlRequest reply;
        // With all other fields zero, the conversion can depend on nothing but the status word.
        memset(&reply, 0, sizeof reply);
        reply.status = row.status;
        EXPECT_EQ(row.result, row.status == 0 ? canOK : vErrToCanError(nullptr, canio_script_status(&reply)));
    }
    // Status 16 is the one row that gives canERR_HARDWARE, so this trace line belongs to it.
    EXPECT_TRUE(debugHas("canERR_HARDWARE, VErr=120\n"));
}

TEST_F(ScriptControlTest, RecordsOnTheWire)
{
    loadedScript(2);
    ASSERT_EQ(canOK, sxifScriptStart(handle, 2));
    // The load and the start must not be in the log, because onlyRequest expects exactly one
    // entry.
    carddrv_log_clear();
    ASSERT_EQ(canOK, sxifScriptSendEvent(handle, 2, 1, -5, 0xA1B2C3D4u));
    CarddrvLogEntry e = onlyRequest();
    EXPECT_EQ(28u, e.inLen);
    // The words are slot, command, channel and status, the last sent as 0, followed by 12 bytes of
    // payload. The event's -5 travels as 0xFFFFFFFB.
    EXPECT_EQ(words({2, 4, 0, 0, 1, 0xFFFFFFFBu, 0xA1B2C3D4u}, 28), Bytes(e.in, e.in + 28));

    carddrv_log_clear();
    ASSERT_EQ(canOK, sxifScriptStop(handle, 2, 0xFFFFFF81u));
    e = onlyRequest();
    // Only the low byte of the stop mode is sent, and without sign extension: 0xFFFFFF81 becomes
    // 0x81, not a negative word.
    EXPECT_EQ(words({2, 2, 0, 0, 0x81}, 28), Bytes(e.in, e.in + 28));

    /* an 11-character name goes with its NUL, a 12-character one fills the payload */
    diskFile("ABCDEFG.TXE", patternBytes(5, 1));
    diskFile("ABCDEFGH.TXE", patternBytes(6, 2));
    carddrv_log_clear();
    ASSERT_EQ(canOK, sxifScriptLoadFileOnDevice(handle, 1, "ABCDEFG.TXE"));
    e = onlyRequest();
    EXPECT_EQ(0, memcmp(e.in + 16, "ABCDEFG.TXE\0", 12));
    carddrv_log_clear();
    ASSERT_EQ(canOK, sxifScriptLoadFileOnDevice(handle, 3, "ABCDEFGH.TXE"));
    e = onlyRequest();
    // Twelve characters leave no room for a NUL, so the reader of the record has to stop at the
    // field's end. The image check that follows shows that the card found the right file.
    EXPECT_EQ(0, memcmp(e.in + 16, "ABCDEFGH.TXE", 12));
    EXPECT_EQ(patternBytes(6, 2), slotImage(3));

    /* the status request with and without a word to fill */
    carddrv_log_clear();
    uint32_t word = 0;
    ASSERT_EQ(canOK, sxifScriptStatus(handle, 3, &word));
    e = onlyRequest();
    EXPECT_EQ(6u, wordAt(e.in, 4));
    EXPECT_EQ(CARDDRV_SCRIPT_LOADED, word);
    carddrv_log_clear();
    // A null pointer only means that the word is not wanted. The request is still sent, and a
    // refusal by the device is still reported, as the last call here shows.
    EXPECT_EQ(canOK, sxifScriptStatus(handle, 3, nullptr));
    onlyRequest();
    answerStatus(ZDEV_IOCTL_SCRIPT_CONTROL, 12, 2);
    EXPECT_EQ(canERR_VERR_204, sxifScriptStatus(handle, 3, nullptr));
}

TEST_F(ScriptControlTest, HandleOfAnotherChannelAddressesItsSlots)
{
    int32_t other = canifOpenInternal(1, 78, 0, 0);
    ASSERT_GE(other, 0);
    carddrv_log_clear();
    // The image goes straight into slot 1 of channel 1, so the only request in the log is the
    // start.
    ASSERT_EQ(0, carddrv_script_put_image(kBase, 0, 1, 1, "x", 1));
    ASSERT_EQ(canOK, sxifScriptStart(other, 1));
    std::vector<CarddrvLogEntry> l = controlLog();
    ASSERT_EQ(1u, l.size());
    // The third word of the record carries the handle's channel.
    EXPECT_EQ(1u, wordAt(l[0].in, 8));
    EXPECT_STREQ("sxpcie0b.init", l[0].device);
    EXPECT_EQ(CARDDRV_SCRIPT_RUNNING, slotInfo(1, 1).status);
    // Slot 1 of channel 0 has the same number but must not be touched by a handle of channel 1.
    EXPECT_EQ(CARDDRV_SCRIPT_UNLOADED, slotInfo(1, 0).status);
    EXPECT_EQ(canOK, canifClose(other));
}

TEST_F(ScriptControlTest, ArgumentChecksSendNothing)
{
    loadedScript(0);
    // With the script running, the card would accept an event. The refusals below therefore come
    // from the host, and an event that slipped through would show in the slot's count.
    ASSERT_EQ(canOK, sxifScriptStart(handle, 0));
    carddrv_log_clear();
    sxplat_debug_clear();
    EXPECT_EQ(canERR_UNSUPPORTED_FEATURE, sxifScriptSendEvent(handle, 0, 2, 1, 0));
    EXPECT_EQ(canERR_UNSUPPORTED_FEATURE, sxifScriptSendEvent(handle, 0, 0, 1, 0));
    // The trace line is written before the event type is checked, so it appears even though
    // nothing is sent.
    EXPECT_TRUE(debugHas("sxifScriptSendEvent calling canio...\n"));
    // The name has 13 characters, one more than the 12-byte payload can hold.
    EXPECT_EQ(canERR_PARAM, sxifScriptLoadFileOnDevice(handle, 0, "ABCDEFGHI.TXE"));
    EXPECT_EQ(canERR_PARAM, sxifScriptLoadFileOnDevice(handle, 0, nullptr));
    EXPECT_EQ(0u, controlRequestCount(0));
    EXPECT_EQ(0u, slotInfo(0).events);
}

TEST_F(ScriptControlTest, SystemFailuresAndCutReplies)
{
    loadedScript(0);
    struct Failure {
        uint32_t error;
        int32_t result;
    };
    // Two system errors have results of their own, and the other two tried here both come out as
    // canERR_HARDWARE.
    for (Failure f : {Failure{ERROR_NOT_ENOUGH_MEMORY, canERR_NO_MEMORY}, Failure{ERROR_INVALID_FUNCTION, canERR_NOT_IMPLEMENTED},
                      Failure{ERROR_FILE_NOT_FOUND, canERR_HARDWARE}, Failure{ERROR_GEN_FAILURE, canERR_HARDWARE}}) {
        int rule = carddrv_fail_control(nullptr, ZDEV_IOCTL_SCRIPT_CONTROL, 0, f.error);
        // Each round must find its own trace line, not one left by the round before.
        sxplat_debug_clear();
        EXPECT_EQ(f.result, sxifScriptStart(handle, 0)) << f.error;
        /* the trace line before the check keeps the error */
        EXPECT_TRUE(debugHas(fmt("hnd: 0x%x, canio_script_control(1) -> 0, 0\n", (unsigned)(uintptr_t)rec->fileHandle)));
        carddrv_rule_remove(rule);
    }
    EXPECT_EQ(0u, slotInfo(0).starts);

    /* a reply cut before its status word leaves the status as sent, 0 */
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = ZDEV_IOCTL_SCRIPT_CONTROL;
    // Twelve bytes end just before the status word at bytes 12 to 15, so neither it nor the
    // payload after it is returned.
    rule.replyLimit = 12;
    int id = carddrv_rule_add(&rule);
    EXPECT_EQ(canOK, sxifScriptStart(handle, 0));
    uint32_t word = 0x77;
    EXPECT_EQ(canOK, sxifScriptStatus(handle, 0, &word));
    EXPECT_EQ(0x77u, word); /* the payload sent: the caller's own word */
    carddrv_rule_remove(id);
    // The cut affects only the reply. The card had already carried out the start.
    EXPECT_EQ(CARDDRV_SCRIPT_RUNNING, slotInfo(0).status);
}

TEST_F(ScriptControlTest, HandleChecksBeforeAnyRequest)
{
    const std::function<int32_t(int32_t)> calls[] = {
        [](int32_t h) { return sxifScriptLoadFile(h, 0, "/nonexistent"); },
        [](int32_t h) { return sxifScriptLoadFileOnDevice(h, 0, "A.TXE"); },
        [](int32_t h) { return sxifScriptStart(h, 0); },
        [](int32_t h) { return sxifScriptStop(h, 0, 0); },
        [](int32_t h) { return sxifScriptUnload(h, 0); },
        [](int32_t h) { return sxifScriptSendEvent(h, 0, 1, 0, 0); },
        [](int32_t h) { return sxifScriptStatus(h, 0, nullptr); },
        [](int32_t h) { return sxifScriptRequestText(h, 0, 1); },
        [](int32_t h) {
            // The arguments are all usable, so that the handle is the only thing to refuse.
            int32_t slot;
            uint32_t time, flags;
            char buf[8];
            return sxifScriptGetText(h, &slot, &time, &flags, buf, sizeof buf);
        },
    };
    carddrv_log_clear();
    for (const auto &call : calls) {
        // The bad handles are a negative number, the number 64, and the neighbour of the handle in
        // use, which is not open.
        EXPECT_EQ(canERR_INVALID_HANDLE, call(-1));
        EXPECT_EQ(canERR_INVALID_HANDLE, call(64));
        EXPECT_EQ(canERR_INVALID_HANDLE, call(handle + 1));
    }
    EXPECT_EQ(0u, controlRequestCount(0));
    canifUnloadLibrary();
    for (const auto &call : calls) {
        // Once the library is unloaded, its state is reported ahead of any verdict on the handle.
        EXPECT_EQ(canERR_NOT_INITIALISED, call(0));
    }
    /* these argument checks come before the library's state */
    EXPECT_EQ(canERR_PARAM, sxifScriptLoadFileOnDevice(0, 0, "ABCDEFGHI.TXE"));
    EXPECT_EQ(canERR_PARAM, sxifScriptRequestText(0, 0, 0));
    EXPECT_EQ(canERR_PARAM, sxifScriptRequestText(0, 0, 3));
    // The handle ended with the library, and -1 keeps its old number from being used again.
    handle = -1;
}

} // namespace
