/* Every device-service and analyzer export as one call on a channel handle, with arguments
 * that are otherwise sound, so that a table can aim each at bad handles and a bad state. */
#ifndef TESTS_HOSTILE_EXPORT_TABLE_H
#define TESTS_HOSTILE_EXPORT_TABLE_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostile_fixture.h"

namespace hostile {

// Builds a table of library calls, each paired with the codes expected when it is refused. The
// caller makes one Scratch, hands it to handleCalls, and gets back rows whose lambdas fix all
// arguments but the handle. Building the table calls nothing in the library; the work happens when
// a row's call is invoked, and its result is then compared with beforeStart or badHandle,
// depending on the state under test. The rows share that Scratch by reference, so it must outlive
// the vector, and a later call may overwrite what an earlier one left there.
struct HandleCall {
    std::string name;
    // The result is int64_t so that one signature fits all rows. A negative int32_t code keeps its
    // value when widened, so it still compares equal to the two expected fields below.
    std::function<int64_t(int32_t handle)> call;
    // Both expected fields are int32_t and are filled by position, so swapping them in a row would
    // still compile and only show up as wrong expectations.
    int32_t beforeStart; /* the answer before start-up */
    int32_t badHandle;   /* the answer for a handle out of range, never opened or closed */
};

/* Outputs of the calls; large enough for the largest size any call is given. */
struct Scratch {
    // The bound is set by diagifReadSampleRaw, which is told it may use 4096 bytes, the whole
    // array. A row that passes a larger size needs this raised with it. The array also serves as
    // input, for instance to canifObjBufWrite and sxifScriptEnvvarSetData, so the bytes those send
    // are whatever was last left here.
    uint8_t bytes[4096];
    // No row uses more than the first two elements, and where a call has two results they go to
    // different elements so that neither overwrites the other.
    uint32_t u[4];
    uint64_t u64;
    float f;
    // One element for each of the four double results of diagifCalculateClockOffset.
    double d[4];
    int32_t slot;
    DiagBitrateResult bitrate;
    // The unique_ptr makes Scratch impossible to copy, so the rows and the caller cannot end up
    // with separate copies by accident. The rows call get() when they run, not when the table is
    // built, so the pointer must still be set at that time.
    std::unique_ptr<DiagSample> sample{new DiagSample};
};

// Puts the process id in the name so that test processes running at the same time do not share a
// file. With process id 1234, the leaf "out.bin" gives "/tmp/sxhostile-1234-out.bin". Only the
// name is made here; no file is created.
inline std::string tempPath(const char *leaf)
{
    return "/tmp/sxhostile-" + std::to_string(long(getpid())) + "-" + leaf;
}

// The lambdas refer to the caller's Scratch itself, not to a copy, so destroying it before the
// last call leaves them with a dangling reference. Since the other arguments are meant to be
// sound, a valid open handle would let a row go through to the real operation, sxifFileDiskFormat
// and sxifFileDelete included.
inline std::vector<HandleCall> handleCalls(Scratch &s)
{
    // Short names for the pair of codes that all rows expect except sxifScriptGetMaxEnvvarSize,
    // which expects canERR_NOT_IMPLEMENTED both before start-up and for a bad handle.
    const int32_t I = canERR_NOT_INITIALISED, H = canERR_INVALID_HANDLE;
    // Static because the rows take c_str() when they are called, after this function has returned.
    // The name is made once, on the first call, and then shared by all tables in the process.
    // Nothing here creates the file, which is the source path for the script load and the copy to
    // the device.
    static const std::string missing = tempPath("missing.bin");
    static const std::string out = tempPath("out.bin");
    // Apart from sxifScriptEnvvarOpen, the envvar rows do not pass the channel handle on directly;
    // they pass what envvarOf makes of it and 0. That lets one channel handle drive them like the
    // rest of the table.
    auto ev = [](int32_t h) { return envvarOf(h, 0); };
    return {
        {"sxifScriptLoadFile", [&](int32_t h) { return sxifScriptLoadFile(h, 0, missing.c_str()); }, I, H},
        {"sxifScriptLoadFileOnDevice", [&](int32_t h) { return sxifScriptLoadFileOnDevice(h, 0, "A.SCR"); }, I, H},
        {"sxifScriptStart", [&](int32_t h) { return sxifScriptStart(h, 0); }, I, H},
        {"sxifScriptStop", [&](int32_t h) { return sxifScriptStop(h, 0, 0); }, I, H},
        {"sxifScriptUnload", [&](int32_t h) { return sxifScriptUnload(h, 0); }, I, H},
        {"sxifScriptSendEvent", [&](int32_t h) { return sxifScriptSendEvent(h, 0, 1, 0, 0); }, I, H},
        {"sxifScriptStatus", [&](int32_t h) { return sxifScriptStatus(h, 0, &s.u[0]); }, I, H},
        {"sxifScriptRequestText", [&](int32_t h) { return sxifScriptRequestText(h, 0, 1); }, I, H},
        {"sxifScriptGetText",
         [&](int32_t h) { return sxifScriptGetText(h, &s.slot, &s.u[0], &s.u[1], (char *)s.bytes, 64); }, I, H},
        {"sxifScriptEnvvarOpen", [&](int32_t h) { return sxifScriptEnvvarOpen(h, kVar, &s.u[0], &s.u[1]); }, I, H},
        {"sxifScriptEnvvarClose", [&](int32_t h) { return sxifScriptEnvvarClose(ev(h)); }, I, H},
        {"sxifScriptEnvvarSetInt", [&](int32_t h) { return sxifScriptEnvvarSetInt(ev(h), 7); }, I, H},
        {"sxifScriptEnvvarGetInt", [&](int32_t h) { return sxifScriptEnvvarGetInt(ev(h), (int32_t *)&s.u[0]); }, I, H},
        {"sxifScriptEnvvarSetFloat", [&](int32_t h) { return sxifScriptEnvvarSetFloat(ev(h), 1.5f); }, I, H},
        {"sxifScriptEnvvarGetFloat", [&](int32_t h) { return sxifScriptEnvvarGetFloat(ev(h), &s.f); }, I, H},
        {"sxifScriptEnvvarSetData", [&](int32_t h) { return sxifScriptEnvvarSetData(ev(h), s.bytes, 0, 4); }, I, H},
        {"sxifScriptEnvvarGetData", [&](int32_t h) { return sxifScriptEnvvarGetData(ev(h), s.bytes, 0, 4); }, I, H},
        {"sxifScriptGetMaxEnvvarSize", [&](int32_t h) { return sxifScriptGetMaxEnvvarSize(ev(h)); },
         canERR_NOT_IMPLEMENTED, canERR_NOT_IMPLEMENTED},

        {"sxifBeep", [&](int32_t h) { return sxifBeep(h, 1, 2); }, I, H},
        {"sxifSelfTest", [&](int32_t h) { return sxifSelfTest(h, &s.u[0]); }, I, H},
        {"sxifFlashLeds", [&](int32_t h) { return sxifFlashLeds(h, 1, 10); }, I, H},
        {"sxifAnnounceIdentity", [&](int32_t h) { return sxifAnnounceIdentity(h, s.bytes, 4); }, I, H},
        {"sxifAnnounceIdentityEx", [&](int32_t h) { return sxifAnnounceIdentityEx(h, 1, s.bytes, 4); }, I, H},
        {"sxifDeviceSetMode", [&](int32_t h) { return sxifDeviceSetMode(h, 0); }, I, H},
        {"sxifDeviceGetMode", [&](int32_t h) { return sxifDeviceGetMode(h, &s.u[0]); }, I, H},
        {"sxifPingRequest", [&](int32_t h) { return sxifPingRequest(h, &s.u[0]); }, I, H},
        {"sxifPingGetLatest", [&](int32_t h) { return sxifPingGetLatest(h, &s.u[0], &s.u[1]); }, I, H},
        {"sxifReadDeviceCustomerData",
         [&](int32_t h) { return sxifReadDeviceCustomerData(h, 100, 0, s.bytes, 8); }, I, H},
        {"sxifReadTimer", [&](int32_t h) { return sxifReadTimer(h, &s.u[0]); }, I, H},
        {"sxifReadTimer64", [&](int32_t h) { return sxifReadTimer64(h, &s.u64); }, I, H},
        {"sxifFileCopyToDevice", [&](int32_t h) { return sxifFileCopyToDevice(h, missing.c_str(), "A.TXT"); }, I, H},
        {"sxifFileCopyFromDevice", [&](int32_t h) { return sxifFileCopyFromDevice(h, "A.TXT", out.c_str()); }, I, H},
        {"sxifFileDelete", [&](int32_t h) { return sxifFileDelete(h, "A.TXT"); }, I, H},
        {"sxifFileDiskFormat", [&](int32_t h) { return sxifFileDiskFormat(h); }, I, H},
        {"sxifFileGetCount", [&](int32_t h) { return sxifFileGetCount(h, &s.u[0]); }, I, H},
        {"sxifFileGetName", [&](int32_t h) { return sxifFileGetName(h, 0, (char *)s.bytes, 13); }, I, H},

        {"sxifIoGetNumberOfPins", [&](int32_t h) { return sxifIoGetNumberOfPins(h, &s.u[0]); }, I, H},
        {"sxifIoPinGetInfo", [&](int32_t h) { return sxifIoPinGetInfo(h, 0, 1, s.bytes, 20); }, I, H},
        {"sxifIoPinSetInfo", [&](int32_t h) { return sxifIoPinSetInfo(h, 0, 1, s.bytes, 4); }, I, H},
        {"sxifIoPinGetDigital", [&](int32_t h) { return sxifIoPinGetDigital(h, 0, &s.u[0]); }, I, H},
        {"sxifIoPinSetDigital", [&](int32_t h) { return sxifIoPinSetDigital(h, 2, 1); }, I, H},
        {"sxifIoPinGetAnalog", [&](int32_t h) { return sxifIoPinGetAnalog(h, 5, &s.f); }, I, H},
        {"sxifIoPinSetAnalog", [&](int32_t h) { return sxifIoPinSetAnalog(h, 6, 1.0f); }, I, H},
        {"sxifIoPinSetRelay", [&](int32_t h) { return sxifIoPinSetRelay(h, 4, 1); }, I, H},
        {"sxifIoConfirmConfig", [&](int32_t h) { return sxifIoConfirmConfig(h); }, I, H},
        {"sxifIoPinGetOutputRelay", [&](int32_t h) { return sxifIoPinGetOutputRelay(h, 4, &s.u[0]); }, I, H},
        {"sxifIoPinGetOutputAnalog", [&](int32_t h) { return sxifIoPinGetOutputAnalog(h, 6, &s.f); }, I, H},
        {"sxifIoPinGetOutputDigital", [&](int32_t h) { return sxifIoPinGetOutputDigital(h, 2, &s.u[0]); }, I, H},
        {"sxifIoGetModulePins", [&](int32_t h) { return sxifIoGetModulePins(h, 0, s.bytes, 256); }, I, H},
        {"sxifIoSetModulePins", [&](int32_t h) { return sxifIoSetModulePins(h, 0, s.bytes, 20); }, I, H},

        {"canifObjBufAllocate", [&](int32_t h) { return canifObjBufAllocate(h, 1); }, I, H},
        {"canifObjBufFree", [&](int32_t h) { return canifObjBufFree(h, 0); }, I, H},
        {"canifObjBufFreeAll", [&](int32_t h) { return canifObjBufFreeAll(h); }, I, H},
        {"canifObjBufWrite", [&](int32_t h) { return canifObjBufWrite(h, 0, 0x100, s.bytes, 8, 0); }, I, H},
        {"canifObjBufSetFilter", [&](int32_t h) { return canifObjBufSetFilter(h, 0, 0, 0); }, I, H},
        {"canifObjBufSetFlags", [&](int32_t h) { return canifObjBufSetFlags(h, 0, 0); }, I, H},
        {"canifObjBufSetPeriod", [&](int32_t h) { return canifObjBufSetPeriod(h, 0, 100); }, I, H},
        {"canifObjBufSetMsgCount", [&](int32_t h) { return canifObjBufSetMsgCount(h, 0, 1); }, I, H},
        {"canifObjBufEnable", [&](int32_t h) { return canifObjBufEnable(h, 0); }, I, H},
        {"canifObjBufDisable", [&](int32_t h) { return canifObjBufDisable(h, 0); }, I, H},
        {"canifObjBufSendBurst", [&](int32_t h) { return canifObjBufSendBurst(h, 0, 1); }, I, H},

        {"diagifAttachAnalyzer", [&](int32_t h) { return diagifAttachAnalyzer(h, 0); }, I, H},
        {"diagifDetachAnalyzer", [&](int32_t h) { return diagifDetachAnalyzer(h); }, I, H},
        {"diagifGetAnalyzerInfo", [&](int32_t h) { return diagifGetAnalyzerInfo(h, 0, &s.u[0], &s.u[1]); }, I, H},
        {"diagifGetNumberOfAnalyzers", [&](int32_t h) { return diagifGetNumberOfAnalyzers(h, &s.u[0]); }, I, H},
        {"diagifGetAnalyzerState", [&](int32_t h) { return diagifGetAnalyzerState(h, &s.u[0]); }, I, H},
        {"diagifCopyBusParams", [&](int32_t h) { return diagifCopyBusParams(h, 1, 2, 3, 4, 5, 6); }, I, H},
        {"diagifSetProgram", [&](int32_t h) { return diagifSetProgram(h, diagPROGRAM_TYPE_NORMAL, kProgram); }, I,
         H},
        {"diagifSetGenericProgram", [&](int32_t h) { return diagifSetGenericProgram(h, s.bytes, 16); }, I, H},
        {"diagifStart", [&](int32_t h) { return diagifStart(h); }, I, H},
        {"diagifStop", [&](int32_t h) { return diagifStop(h); }, I, H},
        {"diagifReadSample", [&](int32_t h) { return diagifReadSample(h, s.sample.get(), 1); }, I, H},
        {"diagifReadSampleRaw", [&](int32_t h) { return diagifReadSampleRaw(h, s.bytes, 4096, &s.u[0]); }, I, H},
        {"diagifReadSampleWait", [&](int32_t h) { return diagifReadSampleWait(h, s.sample.get(), 0); }, I, H},
        {"diagifCalculateBitrate", [&](int32_t h) { return diagifCalculateBitrate(h, &s.bitrate); }, I, H},
        {"diagifResetBitrateCalculation", [&](int32_t h) { return diagifResetBitrateCalculation(h); }, I, H},
        {"diagifCalculateClockOffset",
         [&](int32_t h) {
             // The five results go to five separate places, so none overwrites another.
             return diagifCalculateClockOffset(h, 0x100, &s.d[0], &s.d[1], &s.d[2], &s.d[3], &s.u[0]);
         },
         I, H},
        {"diagifResetClockOffsetCalculation", [&](int32_t h) { return diagifResetClockOffsetCalculation(h); }, I, H},

        {"sxifTimeDomainAddHandle",
         [&](int32_t h) {
             // A domain alive for the call, where there can be one.
             TimeDomainHandle d = nullptr;
             if (sxifTimeDomainCreate(&d) != 0)
                 return int64_t(sxifTimeDomainAddHandle(&s, h));
             // The result is kept in r because the domain has to be deleted before returning,
             // whether or not the handle was accepted.
             int64_t r = sxifTimeDomainAddHandle(d, h);
             // EXPECT_EQ records a failed delete and carries on, so r still reaches the caller.
             // The ASSERT form returns without a value and would not compile in a lambda that
             // returns one.
             EXPECT_EQ(0, sxifTimeDomainDelete(d));
             return r;
         },
         I, H},
    };
}

} // namespace hostile

#endif
