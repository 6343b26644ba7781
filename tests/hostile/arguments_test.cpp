/* Bad arguments on open handles: NULL for every pointer, sizes at and past their limits (in
 * buffers of exactly the size given, so that a byte too far is seen), numbers just past their
 * ranges and at the extremes of their type. */
#include <fstream>

#include "export_table.h"

namespace hostile {
namespace {

// Both markers lie far below the int32_t range, so they cannot be mistaken for an exact status
// code a case expects.
constexpr int64_t kFails = INT64_MIN;     /* any defined error: negative */
constexpr int64_t kAnswers = INT64_MIN + 1; /* an error or a success, but an answer */

// One call with its label and expected result. The result is int64_t because script variable
// handles need that width; int32_t status codes widen into it without change.
struct Case {
    std::string what;
    std::function<int64_t()> call;
    int64_t want;
};

/* A buffer of exactly n bytes on the heap. */
struct Exact {
    // Size 0 still allocates one byte, so that get() has a real block to point past. The contents
    // are zeroed because several calls read from the buffer as input.
    explicit Exact(size_t n) : bytes(new uint8_t[n == 0 ? 1 : n]), size(n) { memset(bytes.get(), 0, size); }
    // For size 0 this is the address just behind the one-byte block: not null, yet a read or write
    // of even one byte there is out of bounds and visible to a memory checker.
    uint8_t *get() { return size == 0 ? bytes.get() + 1 : bytes.get(); }
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

// Runs the cases in the order given, so state left by one call is seen by the next. The checks are
// non-fatal, and a failing case does not hide those after it.
void expectCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        int64_t r = c.call();
        if (c.want == kFails) {
            EXPECT_LT(r, 0) << c.what;
        } else if (c.want == kAnswers) {
            // An int32_t result meets this bound by its type, so for such calls the case tests
            // that the call comes back at all without touching memory it should not.
            EXPECT_LE(r, int64_t(INT32_MAX)) << c.what;
        } else {
            EXPECT_EQ(c.want, r) << c.what;
        }
    }
}

// Gives the tests scratch outputs and two temporary paths. The host file exists with known
// contents from SetUp on, while outFile is just a name until a copy creates it.
class ArgumentTest : public HostileTest {
protected:
    Scratch s;
    std::string hostFile = tempPath("host.bin");
    std::string outFile = tempPath("copy.bin");

    void SetUp() override
    {
        HostileTest::SetUp();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(hostFile, std::ios::binary) << "logger file";
    }
    void TearDown() override
    {
        // The results are ignored because outFile may never have been created.
        remove(hostFile.c_str());
        remove(outFile.c_str());
        HostileTest::TearDown();
    }
};

// Passes null for one pointer at a time while the other arguments stay usable, so the null is what
// the answer depends on. A few cases pass several nulls together where the outputs are optional.
TEST_F(ArgumentTest, NullForEveryPointer)
{
    attachAndStart(h0);
    // First of three opens of this variable on h0; two cases in the table open it again and expect
    // the same handle value back.
    int64_t v = openVar(h0);
    ASSERT_GE(v, 0);
    TimeDomainHandle d = nullptr;
    ASSERT_EQ(0, sxifTimeDomainCreate(&d));
    const int32_t h = h0;
    // Short names for the scratch outputs. A call with several outputs gets a separate element for
    // each, so results do not overwrite one another.
    uint32_t *u = s.u;
    double *dd = s.d;
    char *text = reinterpret_cast<char *>(s.bytes);
    const char *host = hostFile.c_str();
    const char *out = outFile.c_str();
    // The lambdas may capture locals by reference because expectCases runs them before this
    // statement ends. Null is not refused everywhere: sxifScriptStatus succeeds without a status
    // pointer, the identity calls succeed with null and size 0, and a remote frame carries no
    // data, so its null data pointer merely has to get an answer. Where the exact code matters the
    // case names canERR_PARAM; otherwise a negative result is enough.
    expectCases({
        {"sxifScriptLoadFile path", [&] { return sxifScriptLoadFile(h, 1, nullptr); }, kFails},
        {"sxifScriptLoadFileOnDevice name", [&] { return sxifScriptLoadFileOnDevice(h, 1, nullptr); }, kFails},
        {"sxifScriptStatus status", [&] { return sxifScriptStatus(h, 0, nullptr); }, 0},
        {"sxifScriptGetText slot", [&] { return sxifScriptGetText(h, nullptr, u, u + 1, text, 64); }, canERR_PARAM},
        {"sxifScriptGetText time", [&] { return sxifScriptGetText(h, &s.slot, nullptr, u, text, 64); }, canERR_PARAM},
        {"sxifScriptGetText flags", [&] { return sxifScriptGetText(h, &s.slot, u, nullptr, text, 64); },
         canERR_PARAM},
        {"sxifScriptGetText buffer", [&] { return sxifScriptGetText(h, &s.slot, u, u + 1, nullptr, 64); },
         canERR_PARAM},
        {"sxifScriptEnvvarOpen name", [&] { return sxifScriptEnvvarOpen(h, nullptr, u, u + 1); }, kFails},
        // Outputs the host does not want are not written; the variable opens.
        {"sxifScriptEnvvarOpen type", [&] { return sxifScriptEnvvarOpen(h, kVar, nullptr, u + 1); }, v},
        {"sxifScriptEnvvarOpen size", [&] { return sxifScriptEnvvarOpen(h, kVar, u, nullptr); }, v},
        {"sxifScriptEnvvarOpen both", [&] { return sxifScriptEnvvarOpen(h1, kVar, nullptr, nullptr); },
         envvarOf(h1, 0)},
        {"sxifScriptEnvvarGetInt value", [&] { return sxifScriptEnvvarGetInt(v, nullptr); }, kFails},
        {"sxifScriptEnvvarGetFloat value", [&] { return sxifScriptEnvvarGetFloat(v, nullptr); }, kFails},
        {"sxifScriptEnvvarSetData buffer", [&] { return sxifScriptEnvvarSetData(v, nullptr, 0, 4); }, kFails},
        {"sxifScriptEnvvarGetData buffer", [&] { return sxifScriptEnvvarGetData(v, nullptr, 0, 4); }, kFails},

        {"sxifSelfTest result", [&] { return sxifSelfTest(h, nullptr); }, kFails},
        {"sxifDeviceGetMode mode", [&] { return sxifDeviceGetMode(h, nullptr); }, kFails},
        {"sxifAnnounceIdentity value", [&] { return sxifAnnounceIdentity(h, nullptr, 4); }, kFails},
        {"sxifAnnounceIdentity value, size 0", [&] { return sxifAnnounceIdentity(h, nullptr, 0); }, 0},
        {"sxifAnnounceIdentityEx value", [&] { return sxifAnnounceIdentityEx(h, 1, nullptr, 4); }, kFails},
        {"sxifAnnounceIdentityEx value, size 0", [&] { return sxifAnnounceIdentityEx(h, 0, nullptr, 0); }, 0},
        {"sxifPingRequest time", [&] { return sxifPingRequest(h, nullptr); }, kAnswers},
        {"sxifPingGetLatest both", [&] { return sxifPingGetLatest(h, nullptr, nullptr); }, kAnswers},
        {"sxifReadDeviceCustomerData data", [&] { return sxifReadDeviceCustomerData(h, 100, 0, nullptr, 8); },
         canERR_PARAM},
        {"sxifReadTimer time", [&] { return sxifReadTimer(h, nullptr); }, canERR_PARAM},
        {"sxifReadTimer64 time", [&] { return sxifReadTimer64(h, nullptr); }, canERR_PARAM},
        {"sxifFileCopyToDevice host path", [&] { return sxifFileCopyToDevice(h, nullptr, "A.TXT"); }, kFails},
        {"sxifFileCopyToDevice device name", [&] { return sxifFileCopyToDevice(h, host, nullptr); }, kFails},
        {"sxifFileCopyFromDevice device name", [&] { return sxifFileCopyFromDevice(h, nullptr, out); }, kFails},
        {"sxifFileCopyFromDevice host path", [&] { return sxifFileCopyFromDevice(h, "A.TXT", nullptr); }, kFails},
        {"sxifFileDelete name", [&] { return sxifFileDelete(h, nullptr); }, kFails},
        {"sxifFileGetCount count", [&] { return sxifFileGetCount(h, nullptr); }, canERR_PARAM},
        {"sxifFileGetName name", [&] { return sxifFileGetName(h, 0, nullptr, 13); }, canERR_PARAM},
        {"sxifGetSupportedInterfaceInfo all", [&] { return sxifGetSupportedInterfaceInfo(3, nullptr, 8, nullptr, nullptr); },
         0},

        {"sxifIoGetNumberOfPins", [&] { return sxifIoGetNumberOfPins(h, nullptr); }, canERR_PARAM},
        {"sxifIoPinGetInfo", [&] { return sxifIoPinGetInfo(h, 0, 1, nullptr, 20); }, canERR_PARAM},
        {"sxifIoPinSetInfo", [&] { return sxifIoPinSetInfo(h, 0, 1, nullptr, 4); }, canERR_PARAM},
        {"sxifIoPinGetDigital", [&] { return sxifIoPinGetDigital(h, 0, nullptr); }, canERR_PARAM},
        {"sxifIoPinGetAnalog", [&] { return sxifIoPinGetAnalog(h, 5, nullptr); }, canERR_PARAM},
        {"sxifIoPinGetOutputRelay", [&] { return sxifIoPinGetOutputRelay(h, 4, nullptr); }, canERR_PARAM},
        {"sxifIoPinGetOutputAnalog", [&] { return sxifIoPinGetOutputAnalog(h, 6, nullptr); }, canERR_PARAM},
        {"sxifIoPinGetOutputDigital", [&] { return sxifIoPinGetOutputDigital(h, 2, nullptr); }, canERR_PARAM},
        {"sxifIoGetModulePins", [&] { return sxifIoGetModulePins(h, 0, nullptr, 256); }, canERR_PARAM},
        {"sxifIoSetModulePins", [&] { return sxifIoSetModulePins(h, 0, nullptr, 20); }, canERR_PARAM},

        {"canifObjBufWrite data", [&] { return canifObjBufWrite(h, 0, 0x100, nullptr, 2, 0); }, canERR_PARAM},
        {"canifObjBufWrite remote frame", [&] { return canifObjBufWrite(h, 0, 0x100, nullptr, 2, canMSG_REMOTE); },
         kAnswers},

        {"diagifGetAnalyzerInfo type", [&] { return diagifGetAnalyzerInfo(h, 0, nullptr, u); }, kFails},
        {"diagifGetAnalyzerInfo version", [&] { return diagifGetAnalyzerInfo(h, 0, u, nullptr); }, kFails},
        {"diagifGetNumberOfAnalyzers", [&] { return diagifGetNumberOfAnalyzers(h, nullptr); }, kFails},
        {"diagifGetAnalyzerState", [&] { return diagifGetAnalyzerState(h, nullptr); }, kFails},
        {"diagifSetProgram", [&] { return diagifSetProgram(h, diagPROGRAM_TYPE_NORMAL, nullptr); }, kFails},
        {"diagifSetGenericProgram", [&] { return diagifSetGenericProgram(h, nullptr, 16); }, kFails},
        {"diagifReadSample", [&] { return diagifReadSample(h, nullptr, 1); }, kFails},
        {"diagifReadSampleRaw buffer", [&] { return diagifReadSampleRaw(h, nullptr, 4096, u); }, kFails},
        {"diagifReadSampleRaw length", [&] { return diagifReadSampleRaw(h, s.bytes, 4096, nullptr); }, kFails},
        {"diagifReadSampleWait", [&] { return diagifReadSampleWait(h, nullptr, 0); }, kFails},
        {"diagifCalculateBitrate", [&] { return diagifCalculateBitrate(h, nullptr); }, kFails},
        {"diagifCalculateClockOffset min",
         [&] { return diagifCalculateClockOffset(h, 1, nullptr, dd + 1, dd + 2, dd + 3, u); }, kFails},
        {"diagifCalculateClockOffset max",
         [&] { return diagifCalculateClockOffset(h, 1, dd, nullptr, dd + 2, dd + 3, u); }, kFails},
        {"diagifCalculateClockOffset mean",
         [&] { return diagifCalculateClockOffset(h, 1, dd, dd + 1, nullptr, dd + 3, u); }, kFails},
        {"diagifCalculateClockOffset stddev",
         [&] { return diagifCalculateClockOffset(h, 1, dd, dd + 1, dd + 2, nullptr, u); }, kFails},
        {"diagifCalculateClockOffset count",
         [&] { return diagifCalculateClockOffset(h, 1, dd, dd + 1, dd + 2, dd + 3, nullptr); }, kFails},

        {"sxifTimeDomainCreate", [&] { return sxifTimeDomainCreate(nullptr); }, canERR_PARAM},
        {"sxifTimeDomainDelete", [&] { return sxifTimeDomainDelete(nullptr); }, canERR_PARAM},
        {"sxifTimeDomainAddHandle", [&] { return sxifTimeDomainAddHandle(nullptr, h); }, canERR_PARAM},
        {"sxifTimeDomainRemoveHandle", [&] { return sxifTimeDomainRemoveHandle(nullptr, uint32_t(h)); },
         canERR_PARAM},
        {"sxifTimeDomainResetTime", [&] { return sxifTimeDomainResetTime(nullptr); }, canERR_PARAM},
        {"sxifTimeDomainGetData domain", [&] { return sxifTimeDomainGetData(nullptr, nullptr, 16); }, canERR_PARAM},
        {"sxifTimeDomainGetData data", [&] { return sxifTimeDomainGetData(d, nullptr, 16); }, canERR_PARAM},
    });
    // Balances the three successful opens on h0: openVar above, the case without a type output and
    // the case without a size output. The open with a null name failed and holds nothing.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(0, sxifScriptEnvvarClose(v)) << "each open holds the variable once more";
    }
    // The case without both outputs opened the variable through h1, which has its own entry 0 and
    // needs its own close.
    EXPECT_EQ(0, sxifScriptEnvvarClose(envvarOf(h1, 0)));
    // A fourth close finds nothing left to release. A missing or extra hold in the cases above
    // would show up here or in the loop.
    EXPECT_EQ(canERR_PARAM, sxifScriptEnvvarClose(v)) << "the entry is free again";
    EXPECT_EQ(0, sxifTimeDomainDelete(d));
}

// Walks sizes across each limit, with buffers as large as the size claimed wherever that is
// practical, so an access one byte too far leaves the allocation.
TEST_F(ArgumentTest, SizesAtAndPastTheirLimits)
{
    ASSERT_EQ(0, sxifIoConfirmConfig(h0));
    int64_t v = openVar(h0);
    ASSERT_GE(v, 0);
    TimeDomainHandle d = nullptr;
    ASSERT_EQ(0, sxifTimeDomainCreate(&d));
    const int32_t h = h0;
    // The cases are collected here and run at the end of the test. Their lambdas capture by value
    // because the loop variables are gone by then; the scratch member s is reached through the
    // captured this pointer.
    std::vector<Case> cases;
    // The item is 20 bytes at most, so the list has the sizes around 20 as well as 0 and 1.
    for (uint32_t n : {0u, 1u, 19u, 20u, 21u}) {
        cases.push_back({"sxifIoPinGetInfo size " + std::to_string(n),
                         [=] {
                             // The buffer is created inside the call, so it lives exactly as long
                             // as the library may use it.
                             Exact b(n);
                             return sxifIoPinGetInfo(h, 0, 1, b.get(), n);
                         },
                         n == 0 ? canERR_PARAM : kAnswers});
        // Setting has an upper limit that reading lacks: size 21 is refused here, while a read may
        // offer more room than needed. Thus 1, 19 and 20 get an answer, and 0 and 21 get
        // canERR_PARAM.
        cases.push_back({"sxifIoPinSetInfo size " + std::to_string(n),
                         [=] {
                             Exact b(n);
                             return sxifIoPinSetInfo(h, 0, 1, b.get(), n);
                         },
                         n == 0 || n > 20 ? canERR_PARAM : kAnswers});
    }
    // Taken as a signed number this size is -1, which would slip under a check for more than 20.
    cases.push_back({"sxifIoPinSetInfo huge", [=] { return sxifIoPinSetInfo(h, 0, 1, s.bytes, 0xFFFFFFFFu); },
                     canERR_PARAM});
    // Four bytes is the smallest size accepted: 3 gives canERR_PARAM for both calls, and 4 gets an
    // answer.
    for (uint32_t n : {0u, 1u, 3u, 4u, 5u, 23u, 24u}) {
        cases.push_back({"sxifIoGetModulePins size " + std::to_string(n),
                         [=] {
                             Exact b(n);
                             return sxifIoGetModulePins(h, 0, b.get(), n);
                         },
                         n < 4 ? canERR_PARAM : kAnswers});
        cases.push_back({"sxifIoSetModulePins size " + std::to_string(n),
                         [=] {
                             Exact b(n);
                             return sxifIoSetModulePins(h, 0, b.get(), n);
                         },
                         n < 4 ? canERR_PARAM : kAnswers});
    }
    // As signed 32-bit numbers these are INT32_MIN and -1, so a signed comparison would treat the
    // largest sizes as the smallest.
    for (uint32_t n : {0x80000000u, 0xFFFFFFFFu}) {
        // The image is far smaller than the room claimed: only what the blocks bring is written.
        cases.push_back({"sxifIoGetModulePins huge", [=] { return sxifIoGetModulePins(h, 0, s.bytes, n); }, 0});
        cases.push_back({"sxifIoSetModulePins huge", [=] { return sxifIoSetModulePins(h, 0, s.bytes, n); }, kAnswers});
    }
    // Short identities are accepted down to length 0, and the buffer ends right behind the claimed
    // bytes to show a read of a fixed four.
    for (uint32_t n : {0u, 1u, 2u, 3u}) {
        cases.push_back({"sxifAnnounceIdentity size " + std::to_string(n),
                         [=] {
                             Exact b(n);
                             return sxifAnnounceIdentity(h, b.get(), n);
                         },
                         0});
        cases.push_back({"sxifAnnounceIdentityEx size " + std::to_string(n),
                         [=] {
                             Exact b(n);
                             return sxifAnnounceIdentityEx(h, 1, b.get(), n);
                         },
                         0});
    }
    // Success is expected here, unlike sxifIoPinSetInfo with the same size: an overlong identity
    // is not an error.
    cases.push_back({"sxifAnnounceIdentity huge", [=] { return sxifAnnounceIdentity(h, s.bytes, 0xFFFFFFFFu); }, 0});
    // Any defined answer will do; the point is that a small buffer receives no more than its n
    // bytes.
    for (uint32_t n : {0u, 1u, 7u, 8u}) {
        cases.push_back({"sxifReadDeviceCustomerData size " + std::to_string(n),
                         [=] {
                             Exact b(n);
                             return sxifReadDeviceCustomerData(h, 100, 0, b.get(), n);
                         },
                         kAnswers});
    }
    // A device file name takes up to 12 characters, as in "ABCDEFGH.TXT", plus a terminator. Room
    // for 12 is therefore one too few, and negative sizes must not turn into large unsigned ones.
    for (int32_t n : {0, 1, 12, -1, INT32_MIN}) {
        cases.push_back({"sxifFileGetName size " + std::to_string(n),
                         [=] { return sxifFileGetName(h, 0, reinterpret_cast<char *>(s.bytes), n); }, canERR_PARAM});
    }
    // The smallest size accepted, in a buffer of exactly 13 bytes.
    cases.push_back({"sxifFileGetName size 13",
                     [=] {
                         Exact b(13);
                         return sxifFileGetName(h, 0, reinterpret_cast<char *>(b.get()), 13);
                     },
                     kAnswers});
    // Too small for even one character and its terminator, so refused before looking for a
    // message.
    for (uint32_t n : {0u, 1u}) {
        cases.push_back({"sxifScriptGetText size " + std::to_string(n),
                         [=] {
                             Exact b(n);
                             return sxifScriptGetText(h, &s.slot, &s.u[0], &s.u[1], (char *)b.get(), n);
                         },
                         canERR_PARAM});
    }
    // From 2 bytes on the size is accepted, and canERR_NO_MESSAGE shows that the call got as far
    // as looking for text. 65536 and 65537 lie on both sides of the largest room used.
    for (uint32_t n : {2u, 3u, 65536u, 65537u}) {
        cases.push_back({"sxifScriptGetText size " + std::to_string(n),
                         [=] {
                             Exact b(n);
                             return sxifScriptGetText(h, &s.slot, &s.u[0], &s.u[1], (char *)b.get(), n);
                         },
                         canERR_NO_MESSAGE});
    }
    cases.push_back({"sxifScriptGetText huge",
                     [=] {
                         Exact b(65536); // the room is cut to 65535 bytes and a terminator
                         return sxifScriptGetText(h, &s.slot, &s.u[0], &s.u[1], (char *)b.get(), 0xFFFFFFFFu);
                     },
                     canERR_NO_MESSAGE});
    // A start and length pair with the result expected from sxifScriptEnvvarGetData; the result
    // for the matching set is derived from it below.
    struct Range {
        int32_t start, length;
        int64_t want;
    };
    // A read must end within 4096 bytes: start 2 with length 4094 ends at 4096 and is let through,
    // while 2 with 4095 ends at 4097 and is refused. The pairs with INT32_MAX overflow a 32-bit
    // sum; INT32_MAX + 1 would wrap to a negative end and pass a plain comparison with 4096.
    for (Range r : std::vector<Range>{{0, 0, kAnswers},
                                      {0, int32_t(kVarSize), 0},
                                      {0, 4096, kAnswers},
                                      {0, 4097, canERR_PARAM},
                                      {4096, 1, canERR_PARAM},
                                      {4095, 1, kAnswers},
                                      {-1, 4, canERR_PARAM},
                                      {0, -1, canERR_PARAM},
                                      {INT32_MIN, 4, canERR_PARAM},
                                      {4, INT32_MIN, canERR_PARAM},
                                      {INT32_MAX, 1, canERR_PARAM},
                                      {1, INT32_MAX, canERR_PARAM},
                                      {INT32_MAX, INT32_MAX, canERR_PARAM},
                                      {2, 4094, kAnswers},
                                      {2, 4095, canERR_PARAM}}) {
        std::string at = " start " + std::to_string(r.start) + " length " + std::to_string(r.length);
        cases.push_back({"sxifScriptEnvvarGetData" + at,
                         [=] {
                             // Positive lengths up to 8192 get a buffer of that size, which covers
                             // 4097 as well. The rest get four bytes: a zero or negative length
                             // needs no room, and INT32_MAX would otherwise allocate 2 GiB for a
                             // call that must be refused.
                             Exact b(r.length > 0 && r.length <= 8192 ? size_t(r.length) : 4);
                             return sxifScriptEnvvarGetData(v, b.get(), r.start, r.length);
                         },
                         r.want});
        // Starts from the read's expectation and is loosened below. Start 4096 with length 1 is
        // refused for a read, since it ends at 4097, but a set gets an answer because its length
        // of 1 is within 4096. Start 0 with length 4097 stays canERR_PARAM for both.
        int64_t setWant = r.want;
        // A set sends length bytes from buffer + start: only the length is bounded by the device.
        if (r.start >= 0 && r.length >= 0 && r.length <= 4096 && int64_t(r.start) + r.length <= 8192)
            setWant = kAnswers;
        cases.push_back({"sxifScriptEnvvarSetData" + at,
                         [=] {
                             // The source bytes begin at buffer + start, so the buffer must hold
                             // start + length bytes: 4097 for start 4096 and length 1. The sum is
                             // made in 64 bits because INT32_MAX + 1 would overflow an int32_t.
                             bool fits = r.start >= 0 && r.length >= 0 && int64_t(r.start) + r.length <= 8192;
                             Exact b(fits ? size_t(r.start) + size_t(r.length) : 4);
                             return sxifScriptEnvvarSetData(v, b.get(), r.start, r.length);
                         },
                         setWant});
    }
    // The size must match exactly: 15 and 17 are both refused, and so is INT32_MAX, although it
    // claims more than enough room. The one size left out of this neighbourhood is 16.
    for (int32_t n : {0, 1, 15, 17, -1, INT32_MIN, INT32_MAX}) {
        cases.push_back({"sxifTimeDomainGetData size " + std::to_string(n),
                         [=] {
                             TimeDomainData data;
                             return sxifTimeDomainGetData(d, &data, n);
                         },
                         canERR_PARAM});
    }
    // Has to run before the variable and the time domain are released, because the collected
    // lambdas use both handles.
    expectCases(cases);
    // One close is enough: no case in this test opens the variable again.
    EXPECT_EQ(0, sxifScriptEnvvarClose(v));
    EXPECT_EQ(0, sxifTimeDomainDelete(d));
}

// Feeds the analyzer unusual program lengths and texts, then checks that it still accepts a good
// program, starts and honours tiny sample buffers.
TEST_F(ArgumentTest, AnalyzerLengthsAndTexts)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(h0, 0));
    const int32_t h = h0;
    // Well-formed JSON of more than 3000 characters, most of it in a member that serves as
    // padding.
    std::string longText = "{\"brp\":2,\"pad\":\"" + std::string(3000, 'x') + "\"}";
    // 5000 arrays nested in each other, balanced and valid as JSON, to drive a recursive parser
    // deep into its stack.
    std::string deep = std::string(5000, '[') + std::string(5000, ']');
    std::vector<Case> cases;
    // The buffer does not hold such lengths, so they must be refused before it is read. 0x10000000
    // is positive, but times 16 it is 2^32 and wraps to 0 in 32-bit arithmetic.
    for (int32_t n : {-1, INT32_MIN, INT32_MAX, 0x10000000}) {
        cases.push_back({"diagifSetGenericProgram length " + std::to_string(n),
                         [=] { return diagifSetGenericProgram(h, s.bytes, n); }, kFails});
    }
    for (int32_t n : {0, 1, 3}) {
        cases.push_back({"diagifSetGenericProgram length " + std::to_string(n),
                         [=] {
                             // The braces matter: with parentheses, Exact b(size_t(n)) would
                             // declare a function named b instead of a buffer.
                             Exact b{size_t(n)};
                             return diagifSetGenericProgram(h, b.get(), n);
                         },
                         kAnswers});
    }
    // After the long and the deep text come an unclosed object, an empty text, an array where an
    // object would be usual, and numbers out of range: 1e999 is too large for a double.
    for (const std::string &text : {longText, deep, std::string("{"), std::string(""), std::string("[1,2]"),
                                     std::string("{\"brp\":-1,\"tseg1\":1e999}")}) {
        // The label takes at most 20 characters of the text, so a failure does not print all 10000
        // brackets.
        cases.push_back({"diagifSetProgram " + text.substr(0, 20),
                         [=] {
                             // The text is copied into a block that ends right at its terminator,
                             // since a std::string may have spare capacity that would hide a read
                             // beyond the end.
                             std::unique_ptr<char[]> t(new char[text.size() + 1]);
                             memcpy(t.get(), text.c_str(), text.size() + 1);
                             return diagifSetProgram(h, diagPROGRAM_TYPE_NORMAL, t.get());
                         },
                         kAnswers});
    }
    for (uint32_t type : {2u, 4u, 0xFFFFFFFFu}) {
        cases.push_back({"diagifSetProgram type " + std::to_string(type),
                         [=] { return diagifSetProgram(h, type, kProgram); }, kFails});
    }
    // 255 is the largest index the uint8_t parameter can carry.
    for (uint32_t index : {1u, 2u, 255u}) {
        cases.push_back({"diagifGetAnalyzerInfo index " + std::to_string(index),
                         [=] { return diagifGetAnalyzerInfo(h, uint8_t(index), &s.u[0], &s.u[1]); }, kAnswers});
    }
    expectCases(cases);
    // The cases above may have left a program behind or none at all, so a known good one is set
    // before starting. This also shows that the bad input did not spoil the analyzer for later
    // use.
    ASSERT_EQ(0, diagifSetProgram(h, diagPROGRAM_TYPE_NORMAL, kProgram));
    ASSERT_EQ(0, diagifStart(h));
    for (uint32_t n : {0u, 1u, 2u, 3u}) {
        Exact b(n);
        uint32_t length = 0;
        int32_t r = diagifReadSampleRaw(h, b.get(), n, &length);
        // With room for at most 3 bytes the call may report success or an error, but no positive
        // value. The length starts at 0, so it also passes when an error leaves it unwritten.
        EXPECT_LE(r, 0) << n;
        EXPECT_LE(length, n) << n;
    }
}

// Puts one number out of range at a time, scripts, files, pins, buffers, frame lengths and
// variable entries among them, and keeps the other arguments ordinary so that the number decides
// the answer.
TEST_F(ArgumentTest, NumbersPastTheirRanges)
{
    ASSERT_EQ(0, sxifIoConfirmConfig(h0));
    const int32_t h = h0;
    std::vector<Case> cases;
    // Apart from the neighbours -1 and 4 and the extremes of the type, 255 and 256 catch a number
    // cut to one byte: 256 would become script 0, and 255 would become -1 if the byte is signed.
    for (int32_t no : {-1, 4, 255, 256, INT32_MIN, INT32_MAX}) {
        std::string at = " script " + std::to_string(no);
        cases.push_back({"sxifScriptStart" + at, [=] { return sxifScriptStart(h, no); }, kFails});
        cases.push_back({"sxifScriptStop" + at, [=] { return sxifScriptStop(h, no, 0xFFFFFFFFu); }, kFails});
        cases.push_back({"sxifScriptUnload" + at, [=] { return sxifScriptUnload(h, no); }, kFails});
        cases.push_back({"sxifScriptStatus" + at, [=] { return sxifScriptStatus(h, no, &s.u[0]); }, kFails});
        cases.push_back({"sxifScriptSendEvent" + at, [=] { return sxifScriptSendEvent(h, no, 1, no, 0); }, kFails});
        cases.push_back({"sxifScriptLoadFileOnDevice" + at,
                         [=] { return sxifScriptLoadFileOnDevice(h, no, "A.SCR"); }, kFails});
        cases.push_back({"sxifScriptLoadFile" + at, [=] { return sxifScriptLoadFile(h, no, hostFile.c_str()); },
                         kFails});
        cases.push_back({"sxifScriptRequestText" + at, [=] { return sxifScriptRequestText(h, no, 1); }, kAnswers});
        // Requests 1 and 2 are the defined ones. None of the listed numbers is either of them, so
        // each case here expects canERR_PARAM.
        cases.push_back({"sxifScriptRequestText request" + at, [=] { return sxifScriptRequestText(h, 0, no); },
                         no == 1 || no == 2 ? kAnswers : canERR_PARAM});
        // An unknown event type has its own code, different from that of a script number out of
        // range, so the script number is kept at 0.
        cases.push_back({"sxifScriptSendEvent type" + at, [=] { return sxifScriptSendEvent(h, 0, no, 0, 0); },
                         canERR_UNSUPPORTED_FEATURE});
        // The buffer has the full 13 bytes, which leaves the file number as the one reason to
        // fail.
        cases.push_back({"sxifFileGetName file" + at,
                         [=] {
                             Exact b(13);
                             return sxifFileGetName(h, no, reinterpret_cast<char *>(b.get()), 13);
                         },
                         kFails});
        cases.push_back({"sxifReadDeviceCustomerData item" + at,
                         [=] { return sxifReadDeviceCustomerData(h, 100, no, s.bytes, 8); }, canERR_PARAM});
    }
    // User 100 gets an answer in the size cases, so 99 is the nearest number below the range and
    // 201 tests its upper side.
    for (int32_t user : {99, 201, -1, INT32_MIN, INT32_MAX}) {
        cases.push_back({"sxifReadDeviceCustomerData user " + std::to_string(user),
                         [=] { return sxifReadDeviceCustomerData(h, user, 0, s.bytes, 8); }, canERR_PARAM});
    }
    // Types 0 and 1 are accepted in the other tests, which makes 2 the first value past them.
    for (uint32_t type : {2u, 0x80000000u, 0xFFFFFFFFu}) {
        cases.push_back({"sxifAnnounceIdentityEx type " + std::to_string(type),
                         [=] { return sxifAnnounceIdentityEx(h, type, s.bytes, 4); }, canERR_PARAM});
    }
    // One name of 13 characters, just too long for the device, and one of 12, which just fits.
    const std::string longName(13, 'A'), name12 = "ABCDEFGH.TXT";
    cases.push_back({"sxifScriptLoadFileOnDevice 13 characters",
                     [=] { return sxifScriptLoadFileOnDevice(h, 0, longName.c_str()); }, canERR_PARAM});
    // The length is allowed here, so the case asks for a failure of some kind and not for the
    // canERR_PARAM that the longer name must give.
    cases.push_back({"sxifScriptLoadFileOnDevice 12 characters",
                     [=] { return sxifScriptLoadFileOnDevice(h, 0, name12.c_str()); }, kFails});
    cases.push_back({"sxifFileCopyToDevice 13 characters",
                     [=] { return sxifFileCopyToDevice(h, hostFile.c_str(), longName.c_str()); }, canERR_PARAM});
    cases.push_back({"sxifFileCopyFromDevice 13 characters",
                     [=] { return sxifFileCopyFromDevice(h, longName.c_str(), outFile.c_str()); }, canERR_PARAM});
    cases.push_back({"sxifFileDelete 13 characters", [=] { return sxifFileDelete(h, longName.c_str()); },
                     canERR_PARAM});
    cases.push_back({"sxifFileCopyToDevice empty name", [=] { return sxifFileCopyToDevice(h, hostFile.c_str(), ""); },
                     kAnswers});
    cases.push_back({"sxifFileCopyFromDevice missing", [=] { return sxifFileCopyFromDevice(h, "NONE.TXT", outFile.c_str()); },
                     kFails});
    // The host path names an existing directory, which cannot be opened as a file for writing.
    cases.push_back({"sxifFileCopyFromDevice into a directory", [=] { return sxifFileCopyFromDevice(h, "A.TXT", "/tmp"); },
                     kFails});
    // On Linux fopen can open a directory for reading and it is the read that fails, so checking
    // the open alone would miss this.
    cases.push_back({"sxifFileCopyToDevice from a directory", [=] { return sxifFileCopyToDevice(h, "/tmp", "A.TXT"); },
                     kFails});
    // The null pointer cases use pins up to 6, and 7 is the next number. The others surround the
    // change of sign, where a pin held as a signed number would become negative and pass an upper
    // limit check.
    for (uint32_t pin : {7u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        std::string at = " pin " + std::to_string(pin);
        cases.push_back({"sxifIoPinGetInfo" + at, [=] { return sxifIoPinGetInfo(h, pin, 1, s.bytes, 20); }, kFails});
        cases.push_back({"sxifIoPinSetInfo" + at, [=] { return sxifIoPinSetInfo(h, pin, 1, s.bytes, 4); }, kFails});
        cases.push_back({"sxifIoPinGetDigital" + at, [=] { return sxifIoPinGetDigital(h, pin, &s.u[0]); }, kFails});
        cases.push_back({"sxifIoPinSetDigital" + at, [=] { return sxifIoPinSetDigital(h, pin, 1); }, kFails});
        cases.push_back({"sxifIoPinGetAnalog" + at, [=] { return sxifIoPinGetAnalog(h, pin, &s.f); }, kFails});
        cases.push_back({"sxifIoPinSetAnalog" + at, [=] { return sxifIoPinSetAnalog(h, pin, 1.0f); }, kFails});
        cases.push_back({"sxifIoPinSetRelay" + at, [=] { return sxifIoPinSetRelay(h, pin, 1); }, kFails});
        cases.push_back({"sxifIoPinGetOutputRelay" + at, [=] { return sxifIoPinGetOutputRelay(h, pin, &s.u[0]); },
                         kFails});
        cases.push_back({"sxifIoPinGetOutputAnalog" + at, [=] { return sxifIoPinGetOutputAnalog(h, pin, &s.f); },
                         kFails});
        cases.push_back({"sxifIoPinGetOutputDigital" + at, [=] { return sxifIoPinGetOutputDigital(h, pin, &s.u[0]); },
                         kFails});
        // The same numbers serve as module numbers here and, further down, as item numbers on the
        // valid pin 0.
        cases.push_back({"sxifIoGetModulePins module" + at, [=] { return sxifIoGetModulePins(h, pin, s.bytes, 256); },
                         kFails});
        cases.push_back({"sxifIoSetModulePins module" + at, [=] { return sxifIoSetModulePins(h, pin, s.bytes, 20); },
                         kFails});
        cases.push_back({"sxifIoPinSetInfo item" + at, [=] { return sxifIoPinSetInfo(h, 0, pin, s.bytes, 4); },
                         kFails});
    }
    // Reading an unknown item may give an error or a success, unlike setting one above, but it
    // must stay within the 20 bytes given.
    for (uint32_t item : {0u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        cases.push_back({"sxifIoPinGetInfo item " + std::to_string(item),
                         [=] {
                             Exact b(20);
                             return sxifIoPinGetInfo(h, 0, item, b.get(), 20);
                         },
                         kAnswers});
    }
    // NaN is the tricky value: it compares false with everything, so a test for below the minimum
    // or above the maximum lets it through. It must be refused like the two infinite or oversized
    // neighbours.
    for (float value : {-1e30f, 1e30f, __builtin_nanf(""), __builtin_inff()}) {
        cases.push_back({"sxifIoPinSetAnalog value", [=] { return sxifIoPinSetAnalog(h, 6, value); }, kFails});
    }
    // The outputs take 0 or 1, so 2 is the first value past them. Pin 2 is addressed as a digital
    // output and pin 4 as a relay, as in the null pointer cases.
    for (uint32_t value : {2u, 0xFFFFFFFFu}) {
        cases.push_back({"sxifIoPinSetDigital value", [=] { return sxifIoPinSetDigital(h, 2, value); }, kFails});
        cases.push_back({"sxifIoPinSetRelay value", [=] { return sxifIoPinSetRelay(h, 4, value); }, kFails});
    }
    // Used as a signed number, 0x80000000 and 0xFFFFFFFF are negative and would pass a check for
    // less than 64, then index in front of the table.
    for (uint32_t index : {64u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        std::string at = " buffer " + std::to_string(index);
        cases.push_back({"canifObjBufFree" + at, [=] { return canifObjBufFree(h, index); }, kFails});
        cases.push_back({"canifObjBufWrite" + at,
                         [=] { return canifObjBufWrite(h, index, 0x100, s.bytes, 8, 0); }, kFails});
        cases.push_back({"canifObjBufSetFilter" + at, [=] { return canifObjBufSetFilter(h, index, 0, 0); }, kFails});
        cases.push_back({"canifObjBufSetFlags" + at, [=] { return canifObjBufSetFlags(h, index, 0); }, kFails});
        cases.push_back({"canifObjBufSetPeriod" + at, [=] { return canifObjBufSetPeriod(h, index, 1); }, kFails});
        cases.push_back({"canifObjBufSetMsgCount" + at, [=] { return canifObjBufSetMsgCount(h, index, 1); }, kFails});
        cases.push_back({"canifObjBufEnable" + at, [=] { return canifObjBufEnable(h, index); }, kFails});
        cases.push_back({"canifObjBufDisable" + at, [=] { return canifObjBufDisable(h, index); }, kFails});
        cases.push_back({"canifObjBufSendBurst" + at, [=] { return canifObjBufSendBurst(h, index, 1); }, kFails});
        // Here the number is the buffer type to allocate and not an index, so a success would also
        // leave a buffer allocated.
        cases.push_back({"canifObjBufAllocate type" + at, [=] { return canifObjBufAllocate(h, index); }, kFails});
    }
    // A classic frame carries at most 8 bytes, so 9 is the first length refused.
    for (uint32_t dlc : {9u, 16u, 65u, 0xFFFFFFFFu}) {
        cases.push_back({"canifObjBufWrite classic length " + std::to_string(dlc),
                         [=] { return canifObjBufWrite(h, 0, 0x100, s.bytes, dlc, 0); }, canERR_PARAM});
    }
    // With canMSG_FD the limit moves to 64 bytes. Lengths such as 9 and 16, refused for a classic
    // frame, are therefore absent from this list.
    for (uint32_t dlc : {65u, 0x80000000u, 0xFFFFFFFFu}) {
        cases.push_back({"canifObjBufWrite FD length " + std::to_string(dlc),
                         [=] { return canifObjBufWrite(h, 0, 0x100, s.bytes, dlc, canMSG_FD); }, canERR_PARAM});
    }
    // Builds handles whose channel part is valid and whose entry number is not. They must give
    // canERR_INVALID_HANDLE, whereas closing a valid but free entry gives canERR_PARAM in the null
    // pointer test.
    for (int32_t index : {200, -1, INT32_MIN, INT32_MAX}) {
        int64_t v = envvarOf(h, index);
        std::string at = " entry " + std::to_string(index);
        cases.push_back({"sxifScriptEnvvarClose" + at, [=] { return sxifScriptEnvvarClose(v); },
                         canERR_INVALID_HANDLE});
        cases.push_back({"sxifScriptEnvvarSetInt" + at, [=] { return sxifScriptEnvvarSetInt(v, 1); },
                         canERR_INVALID_HANDLE});
        cases.push_back({"sxifScriptEnvvarGetInt" + at,
                         [=] { return sxifScriptEnvvarGetInt(v, reinterpret_cast<int32_t *>(&s.u[0])); },
                         canERR_INVALID_HANDLE});
        cases.push_back({"sxifScriptEnvvarSetFloat" + at, [=] { return sxifScriptEnvvarSetFloat(v, 1.0f); },
                         canERR_INVALID_HANDLE});
        cases.push_back({"sxifScriptEnvvarGetFloat" + at, [=] { return sxifScriptEnvvarGetFloat(v, &s.f); },
                         canERR_INVALID_HANDLE});
        cases.push_back({"sxifScriptEnvvarSetData" + at, [=] { return sxifScriptEnvvarSetData(v, s.bytes, 0, 4); },
                         canERR_INVALID_HANDLE});
        cases.push_back({"sxifScriptEnvvarGetData" + at, [=] { return sxifScriptEnvvarGetData(v, s.bytes, 0, 4); },
                         canERR_INVALID_HANDLE});
    }
    for (uint32_t type : {1u, 2u, 0xFFFFFFFFu}) {
        cases.push_back({"diagifAttachAnalyzer type " + std::to_string(type),
                         [=] {
                             int32_t r = diagifAttachAnalyzer(h, type);
                             // An accepted type is detached at once, so the next type is tried on
                             // a channel without an analyzer.
                             if (r == 0) {
                                 EXPECT_EQ(0, diagifDetachAnalyzer(h));
                             }
                             return r;
                         },
                         kAnswers});
    }
    expectCases(cases);
}

} // namespace
} // namespace hostile

namespace hostile {
namespace {

/* Object-buffer frames of every length code and flag mix, from buffers of exactly the bytes
 * the length code names: nothing is read past them. */
TEST_F(ArgumentTest, ObjectBufferFramesFromExactBuffers)
{
    // Bytes for each CAN FD length code: codes 0 to 8 stand for themselves, then 9 means 12 bytes
    // and so on up to 15, which means 64.
    static const uint32_t fdBytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
    int32_t index = canifObjBufAllocate(h0, 1);
    ASSERT_GE(index, 0);
    // The last two sets have nearly all bits on, with and without the top bit, and so combine
    // flags that do not belong together.
    const uint32_t flagSets[] = {0, canMSG_EXT, canMSG_FD, canMSG_FD | canMSG_FD_FLAG, canMSG_REMOTE,
                                 canMSG_FD | canMSG_REMOTE, canMSG_FD_FLAG, 0xFFFFFFFFu, 0x7FFFFFFFu};
    for (uint32_t flags : flagSets) {
        // Values up to 15 are length codes, 16 to 64 are direct byte counts, and 65 is just past
        // the largest frame.
        for (uint32_t dlc : {0u, 1u, 8u, 9u, 12u, 15u, 16u, 20u, 48u, 64u, 65u}) {
            bool fd = (flags & canMSG_FD) != 0;
            // Works out how many bytes the call may read. Length 12 with canMSG_FD is a code and
            // gives fdBytes[12], which is 24; without the flag it gives 8. Length 20 with the flag
            // is a plain count of 20, and 65 gives 65 bytes.
            uint32_t bytes = dlc <= 8 ? dlc : fd && dlc <= 15 ? fdBytes[dlc] : fd ? dlc : 8;
            Exact b(bytes);
            // 0x1FFFFFFF is the largest 29-bit identifier. It is also sent without canMSG_EXT,
            // where it exceeds the 11 bits of a standard one, so 0 and an error are both accepted.
            int32_t r = canifObjBufWrite(h0, uint32_t(index), 0x1FFFFFFFu, b.get(), dlc, flags);
            EXPECT_LE(r, 0) << std::hex << flags << std::dec << " " << dlc;
        }
    }
    // The buffer must still be allocated and releasable after the whole series of accepted and
    // refused writes.
    EXPECT_EQ(0, canifObjBufFree(h0, uint32_t(index)));
}

} // namespace
} // namespace hostile
