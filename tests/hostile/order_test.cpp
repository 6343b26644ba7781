/* Calls in the wrong order: reads before an attach, a start before a program, second detaches
 * and closes, and every operation on a deleted time domain, a freed object buffer, a closed
 * variable and an empty script slot. */
#include "export_table.h"

namespace hostile {
namespace {

// Google Test builds a new fixture for each test, so s starts afresh and h0 and h1 are open again
// even when the test before closed them.
class OrderTest : public HostileTest {
protected:
    Scratch s;
};

// Walks the analyzer through its states in turn: unattached, attached, programmed, running,
// stopped, detached. Each block relies on the state the block before it left, so calls cannot be
// moved between blocks without changing the expected answers.
TEST_F(OrderTest, AnalyzerOperationsOutOfOrder)
{
    DiagSample *sample = s.sample.get();
    // Before any attach no handle is the analyzer's.
    EXPECT_LT(diagifReadSample(h0, sample, 1), 0);
    // A timeout of 0 keeps the wait from blocking, whatever the answer.
    EXPECT_LT(diagifReadSampleWait(h0, sample, 0), 0);
    EXPECT_LT(diagifStart(h0), 0);
    EXPECT_LT(diagifCalculateBitrate(h0, &s.bitrate), 0);
    EXPECT_LE(diagifDetachAnalyzer(h0), 0);

    ASSERT_EQ(0, diagifAttachAnalyzer(h0, 0));
    EXPECT_EQ(canERR_PARAM, diagifAttachAnalyzer(h0, 0)) << "already attached";
    // There is one analyzer for the whole library, so h1 is refused as well while h0 has it
    // attached.
    EXPECT_EQ(canERR_PARAM, diagifAttachAnalyzer(h1, 0)) << "already attached";
    EXPECT_EQ(canERR_INTERNAL_ERROR, diagifStart(h0)) << "no program yet";
    EXPECT_EQ(0, diagifStop(h0)) << "nothing to stop";
    // An attached analyzer can be read without a program and simply has no sample, whereas the
    // wait below needs a program first.
    EXPECT_EQ(canERR_NO_MESSAGE, diagifReadSample(h0, sample, 1));
    EXPECT_EQ(canERR_INTERNAL_ERROR, diagifReadSampleWait(h0, sample, 0)) << "nothing to wait for before a program";
    EXPECT_LE(diagifCalculateBitrate(h0, &s.bitrate), 0);
    EXPECT_LE(diagifCalculateClockOffset(h0, 1, &s.d[0], &s.d[1], &s.d[2], &s.d[3], &s.u[0]), 0);
    EXPECT_LE(diagifResetBitrateCalculation(h0), 0);
    EXPECT_LE(diagifResetClockOffsetCalculation(h0), 0);

    ASSERT_EQ(0, diagifSetProgram(h0, diagPROGRAM_TYPE_NORMAL, kProgram));
    ASSERT_EQ(0, diagifStart(h0));
    EXPECT_EQ(canERR_PARAM, diagifStart(h0)) << "already running";
    EXPECT_EQ(canERR_PARAM, diagifSetProgram(h0, diagPROGRAM_TYPE_NORMAL, kProgram)) << "already running";
    EXPECT_LE(diagifCalculateBitrate(h0, &s.bitrate), 0) << "a sample trigger gives no estimate";
    EXPECT_LE(diagifResetBitrateCalculation(h0), 0);
    EXPECT_EQ(0, diagifStop(h0));
    EXPECT_EQ(0, diagifStop(h0)) << "a second stop";
    // Stop keeps the program, so this start succeeds without another diagifSetProgram. It also
    // leaves the analyzer running for the detach that follows.
    EXPECT_EQ(0, diagifStart(h0)) << "the program stays";

    // A detach while running stops first; a second detach finds nothing to do.
    EXPECT_EQ(0, diagifDetachAnalyzer(h0));
    EXPECT_EQ(0, diagifDetachAnalyzer(h0));
    EXPECT_EQ(canERR_INVALID_HANDLE, diagifDetachAnalyzer(h1));
    for (int32_t h : {h0, h1}) {
        // The handle that attached the analyzer is still known after the detach. Calls through h0
        // therefore fail because nothing is attached (canERR_INTERNAL_ERROR), while h1, which
        // never attached it, gets canERR_INVALID_HANDLE. The same distinction explains the two
        // detach answers above.
        int32_t want = h == h0 ? canERR_INTERNAL_ERROR : canERR_INVALID_HANDLE;
        EXPECT_EQ(want, diagifStart(h));
        EXPECT_EQ(want, diagifStop(h));
        EXPECT_EQ(want, diagifReadSample(h, sample, 0));
        EXPECT_EQ(want, diagifReadSampleRaw(h, s.bytes, sizeof s.bytes, &s.u[0]));
        EXPECT_EQ(want, diagifReadSampleWait(h, sample, 0));
        EXPECT_EQ(want, diagifSetProgram(h, diagPROGRAM_TYPE_NORMAL, kProgram));
        EXPECT_EQ(want, diagifCopyBusParams(h, 1, 2, 3, 4, 5, 6));
        EXPECT_EQ(want, diagifCalculateBitrate(h, &s.bitrate));
        EXPECT_EQ(want, diagifResetBitrateCalculation(h));
        EXPECT_EQ(want, diagifCalculateClockOffset(h, 1, &s.d[0], &s.d[1], &s.d[2], &s.d[3], &s.u[0]));
        EXPECT_EQ(want, diagifResetClockOffsetCalculation(h));
        uint32_t state = 0;
        EXPECT_EQ(0, diagifGetAnalyzerState(h, &state)) << "information on any open handle";
    }

    // Closing the handle that attached it runs stop and detach; another handle attaches then.
    attachAndStart(h0);
    // h0 keeps its number after the close, so the calls below pass a handle that was once valid
    // and is now closed.
    ASSERT_EQ(0, canifClose(h0));
    EXPECT_EQ(nullptr, diagData);
    EXPECT_EQ(canERR_INVALID_HANDLE, diagifReadSample(h0, sample, 1));
    EXPECT_EQ(canERR_INVALID_HANDLE, diagifDetachAnalyzer(h0)) << "a second detach, of a closed handle";
    attachAndStart(h1);
    EXPECT_EQ(0, diagifDetachAnalyzer(h1));
}

// The autobaud program is the one that yields bitrate estimates, so the calculation and its reset
// are tried at each stage: attached, programmed, running. Where the answer depends on the state
// reached, success and a defined error both pass.
TEST_F(OrderTest, AnalyzerAutobaudOutOfOrder)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(h0, 0));
    EXPECT_LE(diagifCalculateBitrate(h0, &s.bitrate), 0) << "before a program";
    ASSERT_EQ(0, diagifSetProgram(h0, diagPROGRAM_TYPE_AUTOBAUD, "{}"));
    EXPECT_LE(diagifCalculateBitrate(h0, &s.bitrate), 0) << "before a start";
    EXPECT_LE(diagifResetBitrateCalculation(h0), 0) << "a reset before a start";
    EXPECT_LE(diagifCalculateClockOffset(h0, 1, &s.d[0], &s.d[1], &s.d[2], &s.d[3], &s.u[0]), 0)
        << "a clock statistic under autobaud";
    EXPECT_LE(diagifStart(h0), 0) << "the reset may have started it";
    // Whichever of the reset and the start above got the analyzer going, it is running now, so
    // this answer is exact.
    EXPECT_EQ(canERR_PARAM, diagifStart(h0)) << "running";
    EXPECT_LE(diagifResetBitrateCalculation(h0), 0);
    EXPECT_LE(diagifResetBitrateCalculation(h0), 0) << "twice";
    EXPECT_LE(diagifCalculateBitrate(h0, &s.bitrate), 0);
    EXPECT_EQ(0, diagifDetachAnalyzer(h0));
}

// Covers three kinds of stale domain value: one deleted, one that never was a domain, and one that
// outlived the library. Valid handles are passed with them, so the refusal comes from the domain
// and not from the handle.
TEST_F(OrderTest, TimeDomainUsedAfterDelete)
{
    TimeDomainHandle d = nullptr, other = nullptr;
    ASSERT_EQ(0, sxifTimeDomainCreate(&d));
    ASSERT_EQ(0, sxifTimeDomainCreate(&other));
    ASSERT_EQ(0, sxifTimeDomainAddHandle(d, h0));
    // Adding a member again is accepted and not refused as a duplicate.
    ASSERT_EQ(0, sxifTimeDomainAddHandle(d, h0)) << "twice";
    ASSERT_EQ(0, sxifTimeDomainAddHandle(other, h1));
    // Opening and closing gives a handle number that is in range but names no open channel.
    int32_t closed = open(0);
    ASSERT_EQ(0, canifClose(closed));
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifTimeDomainAddHandle(d, closed));
    // Removing something that is not a member counts as success. The value is -1 seen as unsigned,
    // so it can match no handle.
    EXPECT_EQ(0, sxifTimeDomainRemoveHandle(d, 0xFFFFFFFFu)) << "not in the domain";
    EXPECT_EQ(0, sxifTimeDomainDelete(d));

    TimeDomainData data;
    // The delete takes d by value, so d still holds the old domain value and every call below
    // passes it on.
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainDelete(d)) << "a second delete";
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainAddHandle(d, h0));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainRemoveHandle(d, uint32_t(h0)));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainResetTime(d));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(d, &data, sizeof data));
    // A value that was never a domain.
    TimeDomainHandle junk = &data;
    // junk is not null and points to live memory on the stack, so a null check alone would not
    // refuse it.
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainDelete(junk));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainAddHandle(junk, h0));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainResetTime(junk));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(junk, &data, sizeof data));

    // The other domain's member closed: a reset prunes it and its card.
    ASSERT_EQ(0, canifClose(h1));
    EXPECT_EQ(0, sxifTimeDomainResetTime(other));
    ASSERT_EQ(0, sxifTimeDomainGetData(other, &data, sizeof data));
    // The counts are added up so that one comparison covers all four: a single card, group or
    // member left over makes the sum nonzero.
    EXPECT_EQ(0u, data.cards + data.groups + data.syncedMembers + data.nonsyncedMembers);
    EXPECT_EQ(0, sxifTimeDomainResetTime(other)) << "an empty domain";

    // Domains die with the library: after a restart the old value names nothing.
    ASSERT_EQ(0, canifUnloadLibrary());
    // With the library unloaded the delete reports that state, while the two calls below answer
    // for the unknown domain.
    EXPECT_EQ(canERR_NOT_INITIALISED, sxifTimeDomainDelete(other));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(other, &data, sizeof data));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainRemoveHandle(other, 0));
    // The restart gives h0 and h1 open channels again, so canERR_PARAM below can only be about the
    // old domain value.
    start();
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainDelete(other));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainAddHandle(other, h0));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainRemoveHandle(other, uint32_t(h0)));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainResetTime(other));
    EXPECT_EQ(canERR_PARAM, sxifTimeDomainGetData(other, &data, sizeof data));
}

// Frees a buffer and then tries each operation on its index. Nothing is allocated in between, so
// the index cannot have passed to a new buffer.
TEST_F(OrderTest, ObjectBufferUsedAfterFree)
{
    int32_t index = canifObjBufAllocate(h0, 1);
    ASSERT_GE(index, 0);
    uint32_t i = uint32_t(index);
    // A write that succeeds first shows that the same write after the free fails because of the
    // free, not because of its arguments.
    ASSERT_EQ(0, canifObjBufWrite(h0, i, 0x123, s.bytes, 8, 0));
    ASSERT_EQ(0, canifObjBufFree(h0, i));
    EXPECT_LT(canifObjBufFree(h0, i), 0) << "a second free";
    EXPECT_LT(canifObjBufWrite(h0, i, 0x123, s.bytes, 8, 0), 0);
    EXPECT_LT(canifObjBufEnable(h0, i), 0);
    EXPECT_LT(canifObjBufDisable(h0, i), 0);
    EXPECT_LT(canifObjBufSetFilter(h0, i, 0, 0), 0);
    EXPECT_LT(canifObjBufSetFlags(h0, i, 0), 0);
    EXPECT_LT(canifObjBufSetPeriod(h0, i, 10), 0);
    EXPECT_LT(canifObjBufSetMsgCount(h0, i, 1), 0);
    EXPECT_LT(canifObjBufSendBurst(h0, i, 1), 0);
    // Freeing all buffers succeeds even when the handle has none left.
    EXPECT_EQ(0, canifObjBufFreeAll(h0));
    EXPECT_EQ(0, canifObjBufFreeAll(h0)) << "twice";

    // A buffer of one handle through another: the card's answer, whatever it is.
    index = canifObjBufAllocate(h0, 1);
    ASSERT_GE(index, 0);
    EXPECT_LE(canifObjBufEnable(h1, uint32_t(index)), 0);
    // Whatever h1 is told, its free must not release the buffer of h0: the write through h0 below
    // has to succeed on the same index.
    EXPECT_LE(canifObjBufFree(h1, uint32_t(index)), 0);
    // Enabled and sending when its handle closes.
    ASSERT_EQ(0, canifObjBufWrite(h0, uint32_t(index), 0x123, s.bytes, 8, 0));
    ASSERT_EQ(0, canifObjBufSetPeriod(h0, uint32_t(index), 1000));
    EXPECT_LE(canifObjBufEnable(h0, uint32_t(index)), 0);
    ASSERT_EQ(0, canifClose(h0));
    // The handle is checked first, so a closed handle gives canERR_INVALID_HANDLE whatever the
    // index.
    EXPECT_EQ(canERR_INVALID_HANDLE, canifObjBufFree(h0, uint32_t(index)));
}

// Separates two refusals: canERR_INVALID_HANDLE when the channel handle is closed or does not hold
// the variable, and canERR_PARAM when the channel handle is open but the variable is not.
TEST_F(OrderTest, VariableUsedAfterClose)
{
    int64_t v = openVar(h0);
    ASSERT_GE(v, 0);
    int32_t value = 0;
    int32_t h2 = open(0); // a second handle on the channel whose script owns the variable
    // A variable's value carries its index in the upper 32 bits and the channel handle in the
    // lower 32. With index 1 and h2 equal to 2, v >> 32 gives 1 and other becomes 0x100000002: the
    // same variable addressed through h2.
    int64_t other = envvarOf(h2, int32_t(v >> 32));
    EXPECT_EQ(0, sxifScriptEnvvarGetInt(other, &value)) << "any open handle reads an open variable";
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarClose(other)) << "h2 does not hold it";
    // h0 was the only holder, so this close ends the variable for everyone; h0 itself stays open,
    // hence canERR_PARAM below.
    EXPECT_EQ(0, sxifScriptEnvvarClose(v));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarClose(v)) << "a second close";
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetInt(v, &value));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarSetInt(v, 1));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarSetData(v, s.bytes, 0, 4));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetData(v, s.bytes, 0, 4));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetFloat(v, &s.f));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarSetFloat(v, 1.0f));

    // The channel handle closed under an open variable.
    v = openVar(h0);
    int64_t again = openVar(h0);
    // Opening a variable again through the same handle gives the same value, so v stands for both
    // opens.
    ASSERT_EQ(v, again);
    // This time h2 opens the variable itself and gets a hold of its own, which must outlast the
    // close of h0.
    other = openVar(h2);
    ASSERT_EQ(0, canifClose(h0));
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarGetInt(v, &value));
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifScriptEnvvarClose(v));
    EXPECT_EQ(0, sxifScriptEnvvarGetInt(other, &value)) << "h2 still holds it";
    EXPECT_EQ(0, sxifScriptEnvvarClose(other));
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarClose(other));
    // A new handle that takes the closed one's number does not inherit its variable.
    int32_t reused = open(0);
    // The check below means something only if the number is reused, because v carries the old
    // handle number in its lower half.
    ASSERT_EQ(h0, reused);
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarGetInt(v, &value));
}

// Calls with a harmless outcome may succeed or fail, so they are checked with EXPECT_LE; those
// that cannot work, such as starting an empty slot, must fail and are checked with EXPECT_LT.
TEST_F(OrderTest, ScriptsAndFilesOutOfOrder)
{
    // Slot 1 is empty, slot 0 holds a script.
    EXPECT_LT(sxifScriptStart(h0, 1), 0);
    EXPECT_LE(sxifScriptStop(h0, 1, 0), 0);
    EXPECT_LE(sxifScriptSendEvent(h0, 1, 1, 0, 0), 0);
    EXPECT_LE(sxifScriptUnload(h0, 1), 0);
    EXPECT_LE(sxifScriptStop(h0, 0, 0), 0) << "not running";
    // The fixture put the script image in slot 0 before the start, so no load is needed here.
    EXPECT_EQ(0, sxifScriptStart(h0, 0));
    EXPECT_LE(sxifScriptStart(h0, 0), 0) << "already running";
    // The unload may be refused or may go through while the script runs. The stop and the unload
    // after it accept both cases, and either way slot 0 is empty for the last start.
    EXPECT_LE(sxifScriptUnload(h0, 0), 0) << "while running";
    EXPECT_LE(sxifScriptStop(h0, 0, 0), 0);
    EXPECT_LE(sxifScriptUnload(h0, 0), 0);
    EXPECT_LE(sxifScriptUnload(h0, 0), 0) << "a second unload";
    EXPECT_LT(sxifScriptStart(h0, 0), 0) << "unloaded";
    EXPECT_LE(sxifScriptRequestText(h0, 0, 2), 0) << "unsubscribed before a subscription";
    EXPECT_EQ(canERR_NO_MESSAGE, sxifScriptGetText(h0, &s.slot, &s.u[0], &s.u[1], (char *)s.bytes, 64));
    EXPECT_LT(sxifScriptLoadFileOnDevice(h0, 0, "NONE.SCR"), 0) << "no such file on the disk";

    // The preset gives the name lookup below a defined number even if the count call fails and
    // writes nothing: it then asks for file 8.
    uint32_t count = 7;
    EXPECT_LE(sxifFileGetCount(h0, &count), 0);
    EXPECT_LT(sxifFileDelete(h0, "NONE.TXT"), 0);
    EXPECT_LT(sxifFileGetName(h0, int32_t(count) + 1, (char *)s.bytes, 13), 0);
    EXPECT_LE(sxifFileDiskFormat(h0), 0);
    EXPECT_LE(sxifFileDiskFormat(h0), 0) << "twice";
}

// Uses the fixture's default pins, where pin 0 is a digital input and pin 2 a digital output.
TEST_F(OrderTest, PinsBeforeConfirmationAndAfterClose)
{
    EXPECT_LT(sxifIoPinSetDigital(h0, 2, 1), 0) << "outputs wait for a confirmation";
    EXPECT_EQ(0, sxifIoConfirmConfig(h0));
    EXPECT_EQ(0, sxifIoConfirmConfig(h0)) << "twice";
    EXPECT_EQ(0, sxifIoPinSetDigital(h0, 2, 1));
    // The configuration is confirmed by now, so these refusals come from the direction or kind of
    // the pin and not from a missing confirmation.
    EXPECT_LT(sxifIoPinSetDigital(h0, 0, 1), 0) << "an input";
    EXPECT_LT(sxifIoPinSetAnalog(h0, 2, 1.0f), 0) << "of another kind";
    EXPECT_LT(sxifIoPinGetAnalog(h0, 0, &s.f), 0) << "of another kind";
    ASSERT_EQ(0, canifClose(h0));
    EXPECT_EQ(canERR_INVALID_HANDLE, sxifIoPinSetDigital(h0, 2, 0));
}

} // namespace
} // namespace hostile
