/* Attach to detach through the exports: the information queries, who may attach, the versions
 * served, the parameter text, start and stop, and the texts of each refusal. */
#include "analyzer_fixture.h"

#include "clock_tolerance.h"
#include "common/request_log.h"
#include "common/wait_until.h"

using namespace ant;

namespace {

class AnalyzerLifecycle : public AnalyzerTest {};

TEST_F(AnalyzerLifecycle, TheInformationQueriesWorkOnAnyOpenHandle)
{
    // type and state start at values other than the expected 0, so a query that succeeds without
    // writing its result is caught.
    uint32_t type = 99, version = 0, count = 0, state = 7;
    EXPECT_EQ(0, diagifGetAnalyzerInfo(tx, 0, &type, &version));
    EXPECT_EQ(0x40000u, version);
    EXPECT_EQ(0u, type);
    EXPECT_EQ(0, diagifGetNumberOfAnalyzers(tx, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0, diagifGetAnalyzerState(ax, &state));
    EXPECT_EQ(0u, state);
    std::string name = handleTable[tx].deviceName;
    // The exact text also shows that diagifGetAnalyzerState logs nothing, while the information
    // query logs both its call and the card's answer.
    EXPECT_EQ(name + ".diagifDiagGetAnalyzerInfo()\nZDEV_IOCTL_ZDI_GET_INFO -> ver: 0x40000, type: 0\n" + name +
                  ".diagifDiagGetNumberOfAnalyzers()\n",
              debugText());
    EXPECT_EQ(-1, diagifGetAnalyzerInfo(tx, 0, nullptr, &version));
    EXPECT_EQ(-1, diagifGetAnalyzerInfo(tx, 0, &type, nullptr));
    EXPECT_EQ(-1, diagifGetNumberOfAnalyzers(tx, nullptr));
    EXPECT_EQ(-1, diagifGetAnalyzerState(tx, nullptr));

    // Two analyzers of type 5 are now reported, and the query below asks for the second one, index
    // 1.
    ASSERT_EQ(0, carddrv_analyzer_set(kDrv, 0, 1, 2, 5, 0x1000001));
    EXPECT_EQ(0, diagifGetAnalyzerInfo(ax, 1, &type, &version));
    EXPECT_EQ(0x1000001u, version);
    EXPECT_EQ(5u, type);
    EXPECT_EQ(0, diagifGetNumberOfAnalyzers(ax, &count));
    EXPECT_EQ(2u, count);
    // The nth of 0 makes the rule hit both queries below, not just the first.
    carddrv_fail_control(kAxDevice, ZDEV_IOCTL_ZDI_GET_INFO, 0, ERROR_GEN_FAILURE);
    sxplat_debug_clear();
    // A failed query must leave the caller's variables alone, so all three keep the 42.
    type = version = count = 42;
    EXPECT_EQ(-30, diagifGetAnalyzerInfo(ax, 0, &type, &version));
    EXPECT_EQ(-30, diagifGetNumberOfAnalyzers(ax, &count));
    EXPECT_EQ(42u, type);
    EXPECT_EQ(42u, version);
    EXPECT_EQ(42u, count);
    EXPECT_EQ(2u, countOf(debugText(), "ERROR: Failed call to ZDEV_IOCTL_ZDI_GET_INFO\n"));
    // The queries get by without a single control command, which is why they need no attach and
    // work on either handle.
    EXPECT_EQ(0u, controlRequestCount(ZDEV_IOCTL_ZDI_CONTROL));
}

TEST_F(AnalyzerLifecycle, OneAttachAtATimeThroughAnyHandle)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    // The attachment is recorded twice, as a mark on the library's handle and in the card; the two
    // have to change together here and at the detach.
    EXPECT_EQ(1u, handleTable[ax].analyzerAttached);
    EXPECT_EQ(1u, analyzerState().attached);
    sxplat_debug_clear();
    // The library holds one analyzer at a time, so a second attach is refused for the owning
    // handle and for another one alike.
    EXPECT_EQ(-1, diagifAttachAnalyzer(ax, 0));
    EXPECT_EQ(-1, diagifAttachAnalyzer(tx, 0));
    EXPECT_EQ(2u, countOf(debugText(), "sxifDiagAttachAnalyzer: No analyzer available!\n"));
    EXPECT_EQ(0u, handleTable[tx].analyzerAttached) << "a failed attach leaves the mark";
    sxplat_debug_clear();
    // Only the handle that attached may detach; channel 0's handle gets -10 and the attachment
    // stays.
    EXPECT_EQ(-10, diagifDetachAnalyzer(tx));
    EXPECT_EQ("sxifDiagDetachAnalyzer: No such handle!\n", debugText());
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    EXPECT_EQ(0u, handleTable[ax].analyzerAttached);
    EXPECT_EQ(0u, analyzerState().attached);
    sxplat_debug_clear();
    // Detaching again through the same handle is no error: it returns 0 and only leaves a text.
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    EXPECT_EQ("sxifDiagDetachAnalyzer: Analyzer already detached!\n", debugText());
    // The last attach's handle now meets no analyzer; any other handle is not it.
    sxplat_debug_clear();
    // The handle of the last attach is still remembered after the detach. So ax passes the handle
    // check and fails with -30 on the missing analyzer, while tx already fails the handle check
    // with -10.
    EXPECT_EQ(-30, diagifStart(ax));
    EXPECT_EQ(-10, diagifStop(tx));
    EXPECT_EQ(handleTable[ax].deviceName + std::string(".diagifStart()\nsxifDiagStart: DiagData can't be null!\n") +
                  handleTable[tx].deviceName + ".diagifStop()\nsxifDiagStop: No such handle!\n",
              debugText());
    // The analyzer of channel 1 listens to the bus: channel 0's handle may attach it too.
    EXPECT_EQ(0, diagifAttachAnalyzer(tx, 0));
    EXPECT_EQ(0, diagifDetachAnalyzer(tx));
    expectNothingLeft();
}

TEST_F(AnalyzerLifecycle, AnAnalyzerHeldByAnotherOpenerOrOfAnotherTypeIsNotAttached)
{
    // Another process holds the analyzer through its own device of the channel.
    HANDLE other = CreateFileA("\\\\.\\sxpcie0b.7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    ZdiControlRequest req = {ZDI_ATTACH, 16, 0, 0};
    DWORD n = 0;
    // The request buffer serves as input and output; the card writes its verdict to status, where
    // 1 means the attach was granted.
    ASSERT_TRUE(DeviceIoControl(other, ZDEV_IOCTL_ZDI_CONTROL, &req, 16, &req, 16, &n, nullptr));
    ASSERT_EQ(1u, req.status);
    sxplat_debug_clear();
    // The request itself goes through and only the answer is a refusal, hence -5 and not the -30
    // of a failed request.
    EXPECT_EQ(-5, diagifAttachAnalyzer(ax, 0));
    EXPECT_EQ("", debugText()) << "a refused attach has no text";
    EXPECT_EQ(nullptr, diagData);
    EXPECT_EQ(0u, handleTable[ax].analyzerAttached);
    // Closing the device gives up its attachment; without this the attach further down would be
    // refused too.
    CloseHandle(other);

    carddrv_log_clear();
    EXPECT_EQ(-1, diagifAttachAnalyzer(ax, 1));
    EXPECT_EQ("attach_analyzer: Unknown type \"1\"\n", debugText());
    // A code of 0 counts requests of any code.
    EXPECT_EQ(0u, controlRequestCount(0)) << "nothing is sent for another type";
    EXPECT_EQ(nullptr, diagData);
    EXPECT_EQ(0, diagifAttachAnalyzer(ax, 0));
    EXPECT_STREQ(kAxDevice, analyzerState().attachedBy);
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    expectNothingLeft();
}

TEST_F(AnalyzerLifecycle, EachServedVersionGetsItsProgramWithTheTextsTiming)
{
    for (uint32_t version : {0x30000u, 0x40000u, 0x60000u, 0x1000001u}) {
        // The version is changed while nothing is attached, and each pass ends detached, so the
        // next version starts from a fresh attach.
        ASSERT_EQ(0, carddrv_analyzer_set(kDrv, 0, 1, 1, 0, version));
        attachAndStart();
        CarddrvAnalyzerState s = analyzerState();
        EXPECT_EQ(CARDDRV_PROGRAM_SAMPLE_TRIGGER, s.programKind) << std::hex << version;
        EXPECT_EQ(1u, s.running);
        EXPECT_EQ(2u, s.nominal.brp);
        EXPECT_EQ(63u, s.nominal.tseg1);
        EXPECT_EQ(16u, s.nominal.tseg2);
        EXPECT_EQ(16u, s.nominal.sjw);
        EXPECT_EQ(1u, s.data.brp);
        EXPECT_EQ(29u, s.data.tseg1);
        EXPECT_EQ(10u, s.data.tseg2);
        EXPECT_EQ(10u, s.data.sjw);
        EXPECT_EQ(0u, s.nbsampleEnabled);
        // The bit rate follows from the nominal timing: 80 MHz / (2 * (1 + 63 + 16)) = 80,000,000
        // / 160 = 500,000.
        EXPECT_EQ(500000u, diagData->bitrate);
        EXPECT_EQ(DIAG_PROGRAM_TYPE_NORMAL, diagData->triggertype);
        uint8_t image[1024];
        ASSERT_EQ(0, carddrv_analyzer_image(kDrv, 0, 1, image));
        EXPECT_EQ(0, memcmp(image, currentProgram->image, 1024)) << "the image goes whole";
        EXPECT_EQ(0, diagifStop(ax));
        // Stop does not just power the analyzer down, it also replaces the trigger program with a
        // halt program.
        EXPECT_EQ(CARDDRV_PROGRAM_HALT, analyzerState().programKind);
        EXPECT_EQ(0, diagifDetachAnalyzer(ax));
        expectNothingLeft();
    }
}

TEST_F(AnalyzerLifecycle, AVersionNotServedIsRefused)
{
    ASSERT_EQ(0, carddrv_analyzer_set(kDrv, 0, 1, 1, 0, 0x50000));
    // Attach does not look at the version; an unsupported one is refused only when a program has
    // to be chosen for it.
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    sxplat_debug_clear();
    EXPECT_EQ(-17, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram));
    EXPECT_EQ("ERROR: Analyzer v5.0 (0x50000) not supported. Upgrade buskit.\n", debugText());
    EXPECT_EQ(nullptr, currentProgram);
    // With nth 1 only the next information request fails. Set-program asks the card for the
    // version again on each call, so the failure is reported as -30 before the version is judged.
    carddrv_fail_control(kAxDevice, ZDEV_IOCTL_ZDI_GET_INFO, 1, ERROR_GEN_FAILURE);
    sxplat_debug_clear();
    EXPECT_EQ(-30, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram));
    EXPECT_EQ("ERROR: Failed call to ZDEV_IOCTL_ZDI_GET_INFO\n", debugText());
}

TEST_F(AnalyzerLifecycle, InvalidTextsAndTimingAreConfigurationErrors)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    // Each row is a set-program call with its result and its entire log text. Broken JSON and
    // unusable timing give -37; an sjw of 17 fails because it exceeds the tseg2 of 16. The plain
    // {} fails because no bus parameters have been copied yet.
    struct Case {
        uint32_t type;
        const char *text;
        int32_t result;
        const char *log;
    } cases[] = {
        {0, "[1]", -37, "Invalid JSON data.\n"},
        {0, "{\"brp\":2} }", -37, "Invalid JSON data.\n"},
        {0, nullptr, -1, "ERROR: configBuffer is NULL\n"},
        {0, "{}", -37, "Error getting bitrate setup for trigger.\n"},
        {0, R"({"brp":0,"tseg1":63,"tseg2":16,"sjw":16})", -37, "Error getting bitrate setup for trigger.\n"},
        {0, R"({"brp":2,"tseg1":63,"tseg2":16,"sjw":17})", -37, "Error getting bitrate setup for trigger.\n"},
        {0, R"({"brp":2,"tseg1":-63,"tseg2":16,"sjw":16})", -37, "Error getting bitrate setup for trigger.\n"},
        {2, "{}", -1, "ERROR: configuration invalid\n"},
        {1, "{", -37, "Invalid JSON data.\n"},
    };
    for (const Case &c : cases) {
        sxplat_debug_clear();
        EXPECT_EQ(c.result, diagifSetProgram(ax, c.type, c.text)) << (c.text ? c.text : "NULL");
        EXPECT_EQ(c.log, debugText()) << (c.text ? c.text : "NULL");
    }
    EXPECT_EQ(nullptr, threadCtx) << "no set-program got as far as its context";
    // Type 2 left no program: start says so and makes no reader.
    sxplat_debug_clear();
    carddrv_log_clear();
    // Start sends its first three requests before it finds the program missing, so they reach the
    // card even though the result is -30.
    EXPECT_EQ(-30, diagifStart(ax));
    EXPECT_TRUE(debugHas("ERROR: Analyzer program is not configured\nERROR: Could not download analyzer program\n"));
    EXPECT_EQ(3u, controlRequestCount(0)) << "trigger stop, flush and power up";
    // The analyzer is still attached, so the sample queue's mutex is the one extra handle allowed.
    expectNothingLeft(1);
    // The host's bus parameters stand in for a text without brp.
    EXPECT_EQ(0, diagifCopyBusParams(ax, 1, 60, 16, 16, 3, 2));
    // The same {} was refused in the table above; now it yields the bit rate that kProgram gives.
    EXPECT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, "{}"));
    EXPECT_EQ(500000u, diagData->bitrate);
    EXPECT_EQ(-10, diagifCopyBusParams(tx, 1, 2, 3, 4, 5, 6));
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    EXPECT_EQ(0u, DiagBusParams[5]) << "detach forgets the bus parameters";
    // The handle is still that of the last attach, so this gets past the handle check and fails on
    // the missing analyzer, unlike the -10 for tx.
    EXPECT_EQ(-30, diagifCopyBusParams(ax, 1, 2, 3, 4, 5, 6));
}

TEST_F(AnalyzerLifecycle, GenericPrograms)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    // One byte more than the 1024 of a program image, for the first case below.
    std::vector<uint8_t> program(1025, 0x11);
    struct Case {
        const uint8_t *bytes;
        int32_t length;
        int32_t result;
        const char *log;
    } cases[] = {
        {program.data(), 1025, -37, "ERROR: Generic program too large.\n"},
        {program.data(), -5, -37, "ERROR: Generic program too large.\n"},
        {nullptr, 4, -37, "ERROR: Generic program buffer cannot be NULL.\n"},
        {program.data(), 1024, 0, ""},
    };
    // A negative length is refused with the same text as one that is too large, and the last case
    // takes exactly the maximum. That accepted program is what sets the trigger type checked after
    // the loop.
    for (const Case &c : cases) {
        sxplat_debug_clear();
        EXPECT_EQ(c.result, diagifSetGenericProgram(ax, c.bytes, c.length)) << c.length;
        EXPECT_EQ(c.log, debugText()) << c.length;
    }
    EXPECT_EQ(DIAG_PROGRAM_TYPE_GENERIC, diagData->triggertype);
    // A generic program that is the built-in sample trigger's image runs as one.
    TriggerHandler *builtIn = sample_trigger_new(0x40000);
    ASSERT_EQ(0, diagifSetGenericProgram(ax, builtIn->image, 1024));
    // The handler is freed before the start, so the program that runs must be the library's own
    // copy of the image.
    handler_free(&builtIn);
    ASSERT_EQ(0, diagifStart(ax));
    EXPECT_EQ(CARDDRV_PROGRAM_SAMPLE_TRIGGER, analyzerState().programKind);
    EXPECT_EQ(0, diagifStop(ax));
    // No bytes: an all-zero image, which the analyzer takes for a halt.
    ASSERT_EQ(0, diagifSetGenericProgram(ax, program.data(), 0));
    ASSERT_EQ(0, diagifStart(ax));
    uint8_t image[1024];
    ASSERT_EQ(0, carddrv_analyzer_image(kDrv, 0, 1, image));
    EXPECT_EQ(std::vector<uint8_t>(1024, 0), std::vector<uint8_t>(image, image + 1024));
    EXPECT_EQ(CARDDRV_PROGRAM_HALT, analyzerState().programKind);
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    expectNothingLeft();
}

TEST_F(AnalyzerLifecycle, StartAndStopInEachState)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    carddrv_log_clear();
    EXPECT_EQ(0, diagifStop(ax)) << "no context: nothing to stop";
    EXPECT_EQ(0u, controlRequestCount(0));
    ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram));
    carddrv_log_clear();
    EXPECT_EQ(0, diagifStop(ax)) << "a context but no acquisition";
    // Set-program alone creates the context, and with it stop sends both requests although no
    // reader thread ever ran.
    EXPECT_EQ(2u, controlRequestCount(0)) << "power down and the halt program";
    EXPECT_EQ(1u, controlRequestCount(ZDEV_IOCTL_ZDI_PUT_DATA));
    expectNothingLeft(1);

    ASSERT_EQ(0, diagifStart(ax));
    EXPECT_EQ(threads + 1, sxplat_live_threads()) << "the reader thread";
    sxplat_debug_clear();
    // While the reader runs, a second start and a new program are both refused with -1; the
    // acquisition has to be stopped first.
    EXPECT_EQ(-1, diagifStart(ax));
    EXPECT_TRUE(debugHas("ERROR: Data acquisition already started for the given analyzer.\n"));
    EXPECT_EQ(-1, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram));
    EXPECT_TRUE(debugHas("ERROR: Analyzer has already been started.\n"));

    // What was captured stays readable after the stop, until the next start empties the queue.
    send(mixFrame(1));
    send(mixFrame(2));
    // The packets must have left the card before the stop ends the reader, or the read below,
    // which does not wait, could find nothing.
    ASSERT_TRUE(sxtestWaitUntil([&] { return analyzerState().fifoPackets == 0; }));
    EXPECT_EQ(0, diagifStop(ax));
    EXPECT_EQ(threads, sxplat_live_threads());
    // Only the first of the two frames is read, so the next start still has frame 2 to throw away.
    EXPECT_TRUE(nextFrameSample(0));
    EXPECT_EQ(mixFrame(1).id, sample->id);
    ASSERT_EQ(0, diagifStart(ax));
    EXPECT_EQ(canERR_NO_MESSAGE, diagifReadSample(ax, sample.get(), 1)) << "the start emptied the queue";
    ASSERT_EQ(0, clocktolerance_alloc()) << "clock statistics, as a clock-offset operation keeps them";
    EXPECT_EQ(0, diagifDetachAnalyzer(ax)) << "detach stops a running acquisition";
    EXPECT_EQ(0u, analyzerState().attached);
    EXPECT_EQ(0u, idStorages.created) << "detach frees the clock statistics";
    // After the detach the queue's mutex has to be gone as well, hence no allowance here.
    expectNothingLeft();
}

TEST_F(AnalyzerLifecycle, ReadsWithNothingCapturedAndWaitsThatTimeOut)
{
    attachAndStart();
    std::vector<uint8_t> raw(8196);
    // The 5 has to be overwritten: a raw read of an empty queue reports success with length 0,
    // where the sample reads return canERR_NO_MESSAGE.
    uint32_t length = 5;
    EXPECT_EQ(0, diagifReadSampleRaw(ax, raw.data(), 8196, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(canERR_NO_MESSAGE, diagifReadSample(ax, sample.get(), 0));
    EXPECT_EQ(canERR_NO_MESSAGE, diagifReadSampleWait(ax, sample.get(), 0));
    // Only a lower bound is checked, since a busy machine may take longer; the unsigned difference
    // stays right even if the millisecond counter wraps.
    DWORD t0 = timeGetTime();
    EXPECT_EQ(canERR_NO_MESSAGE, diagifReadSampleWait(ax, sample.get(), 150));
    EXPECT_GE(timeGetTime() - t0, 150u);
    sxplat_debug_clear();
    // One byte short of the minimum is refused even though the queue is empty, so the size check
    // does not depend on what is waiting.
    EXPECT_EQ(-1, diagifReadSampleRaw(ax, raw.data(), 8195, &length));
    EXPECT_TRUE(debugHas("diag_get_sample: sample buffer is too small, 8195 vs 8196\n"));
    EXPECT_EQ(0, diagifStop(ax));
    sxplat_debug_clear();
    // While the acquisition ran, an empty queue meant a timeout; once it is stopped, the same wait
    // fails with -30 at resetting its event.
    EXPECT_EQ(-30, diagifReadSampleWait(ax, sample.get(), 10)) << "no acquisition to wait for";
    EXPECT_TRUE(debugHas("ERROR: failed to reset event\n"));
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    EXPECT_EQ(-30, diagifReadSampleRaw(ax, raw.data(), 8196, &length));
    EXPECT_EQ(-30, diagifReadSample(ax, sample.get(), 1));
}

TEST_F(AnalyzerLifecycle, TheWrappersCheckTheLibraryAndTheHandle)
{
    uint32_t u = 0;
    std::vector<uint8_t> raw(8196);
    // Calls the exports one after another with the given handle and collects their results. The
    // pointers passed are valid, so the handle or the library state is what decides the result.
    auto all = [&](int32_t h) {
        std::vector<int32_t> r = {
            diagifAttachAnalyzer(h, 0),
            diagifDetachAnalyzer(h),
            diagifGetAnalyzerInfo(h, 0, &u, &u),
            diagifGetNumberOfAnalyzers(h, &u),
            diagifGetAnalyzerState(h, &u),
            diagifCopyBusParams(h, 1, 2, 3, 4, 5, 6),
            diagifSetProgram(h, 0, "{}"),
            diagifSetGenericProgram(h, raw.data(), 4),
            diagifStart(h),
            diagifStop(h),
            diagifReadSample(h, sample.get(), 1),
            diagifReadSampleRaw(h, raw.data(), 8196, &u),
            diagifReadSampleWait(h, sample.get(), 0),
        };
        return r;
    };
    // None of these is a handle the fixture opened, and each wrapper has to say so with -10 before
    // it does anything else.
    for (int32_t h : {-1, 64, 5}) {
        for (int32_t r : all(h)) {
            EXPECT_EQ(-10, r) << h;
        }
    }
    // ax was valid until here, so -8 instead of -10 shows that the library check comes before the
    // handle check. TearDown unloads once more, which therefore has to work on an unloaded
    // library.
    canifUnloadLibrary();
    // Cleared after the unload, so that any text of the shutdown is not taken for one of the
    // wrappers'.
    sxplat_debug_clear();
    for (int32_t r : all(ax)) {
        EXPECT_EQ(-8, r);
    }
    EXPECT_EQ("", debugText());
}

} // namespace
