/* One export family called in a loop on one thread while another thread closes and reopens the
 * family's handle and, every few rounds, unloads the library and starts it again. Every answer
 * must be one the call can give: its own while the handle stays open (for the handle's own
 * channel), canERR_INVALID_HANDLE while it stays closed, canERR_NOT_INITIALISED while the library
 * stays unloaded, and one of those across a change. Nothing may crash or hang, the thread
 * checker must stay silent, and no thread or platform handle may stay behind. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_until.h"
#include "export_table.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using Answers = std::vector<int64_t>;

/* Stands for every answer of at least 0 (a handle, an index, a time). */
constexpr int64_t kAnyIndex = INT64_MIN;

/* What a call may answer: `ok` while its handle stays open, `closed` while it stays closed,
 * `unloaded` while the library stays unloaded, and across a change any of them or `stale` (an
 * object of the round that the change took away). */
struct Expect {
    Answers ok;
    Answers closed{canERR_INVALID_HANDLE};
    Answers unloaded{canERR_NOT_INITIALISED};
    Answers stale{};
};

/* What the other thread does to the library; `seq` is odd while it is doing something, so a call
 * that saw one even value before and after ran wholly in the state `state` tells. */
enum State : uint32_t { OPEN, CLOSED, UNLOADED };

struct Race {
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> state{OPEN};
    std::atomic<int32_t> handle{-1}; /* channel 0's handle, or the number it had while closed */
    std::atomic<int32_t> other{-1};  /* channel 1's handle, closed only by an unload */
    std::atomic<uint64_t> rounds{0};
    std::atomic<uint64_t> steadyCalls[3]{}; /* calls checked against one state's answers, by state */

    std::mutex faultLock;
    std::vector<std::string> faults;
    uint64_t faultCount = 0;

    /* The round's start: the value of seq every call of the round is checked against. */
    uint32_t roundSeq = 0;

    void fault(const std::string &what)
    {
        std::lock_guard<std::mutex> g(faultLock);
        if (faults.size() < 20) {
            faults.push_back(what);
        }
        faultCount++;
    }

    static bool among(const Answers &a, int64_t r)
    {
        for (int64_t x : a) {
            if (x == r || (x == kAnyIndex && r >= 0)) {
                return true;
            }
        }
        return false;
    }

    /* One call of the family, its answer checked against what its state allows. */
    template <class F> int64_t call(const char *name, const Expect &e, F f)
    {
        const uint32_t before = seq.load();
        const uint32_t st = state.load();
        int64_t r = f();
        const uint32_t after = seq.load();
        const bool steady = (roundSeq & 1u) == 0 && roundSeq == before && before == after;
        const Answers &want = st == OPEN ? e.ok : st == CLOSED ? e.closed : e.unloaded;
        if (steady) {
            steadyCalls[st]++;
            if (!among(want, r)) {
                fault(std::string(name) + " answered " + std::to_string(r) + " in state " + std::to_string(st));
            }
        } else if (!among(e.ok, r) && !among(e.closed, r) && !among(e.unloaded, r) && !among(e.stale, r)) {
            fault(std::string(name) + " answered " + std::to_string(r) + " across a change");
        }
        return r;
    }

    /* Whether the calls so far ran in one open state: only then are their outputs the channel's.
     * The state is read first: a change sets it between its two steps of seq, so seq still at the
     * round's start after that read says the state read is the round's. */
    bool steadyOpen() const
    {
        const uint32_t st = state.load();
        return (roundSeq & 1u) == 0 && st == OPEN && roundSeq == seq.load();
    }

    int32_t h() const { return handle.load(); }
};

const Expect kOk{{0}};
const Answers kClosed{canERR_INVALID_HANDLE};
const Answers kUnloaded{canERR_NOT_INITIALISED};

/* A family: one round of its exports on the race's handles. */
struct Family {
    const char *name;
    void (*round)(Race &r, Scratch &s);
};

void framesRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    memset(s.bytes, 0x5A, 64);
    // A CAN FD frame needs the handle opened for CAN FD: a record half set up refuses it.
    r.call("canifWrite", kOk, [&] { return canifWrite(h, 0x123, s.bytes, 64, canMSG_STD | canMSG_FD); });
    r.call("canifWriteSync", Expect{{0, canERR_TIMED_OUT}}, [&] { return canifWriteSync(h, 20); });
    r.call("canifRead", Expect{{0, canERR_NO_MESSAGE}},
           [&] { return canifRead(h, &s.u[0], s.bytes, &s.u[1], &s.u[2], &s.u[3]); });
    r.call("canifReadWait", Expect{{0, canERR_NO_MESSAGE}},
           [&] { return canifReadWait(h, &s.u[0], s.bytes, &s.u[1], &s.u[2], &s.u[3], 1); });
    r.call("canifReadSpecificSkip", Expect{{0, canERR_NO_MESSAGE}},
           [&] { return canifReadSpecificSkip(h, 0x321, s.bytes, &s.u[1], &s.u[2], &s.u[3]); });
    r.call("canifReadSync", Expect{{0, canERR_TIMED_OUT}}, [&] { return canifReadSync(h, 0); });
    r.call("canifWaitForEvent", Expect{{0, canERR_TIMED_OUT}}, [&] { return canifWaitForEvent(h, 0); });
    r.call("canifReadStatus", kOk, [&] { return canifReadStatus(h, &s.u[0]); });
    r.call("canifReadErrorCounters", kOk, [&] { return canifReadErrorCounters(h, &s.u[0], &s.u[1], &s.u[2]); });
    r.call("canifFlushReceiveQueue", kOk, [&] { return canifFlushReceiveQueue(h); });
    r.call("canifFlushTransmitQueue", kOk, [&] { return canifFlushTransmitQueue(h); });
}

void busParamsRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    r.call("canifSetBusParams", kOk, [&] { return canifSetBusParams(h, 500000, 13, 2, 1, 1, 0); });
    r.call("canifSetBusParamsFd", kOk, [&] { return canifSetBusParamsFd(h, 2000000, 15, 4, 4); });
    r.call("canifSetBusParamsC200", kOk, [&] { return canifSetBusParamsC200(h, 0x00, 0x1C); });
    r.call("canifSetBusOutputControl", kOk, [&] { return canifSetBusOutputControl(h, canBUS_OUTPUT_NORMAL); });
    uint32_t p[6] = {0, 0, 0, 0, 0, 0};
    if (r.call("canifGetBusParams", kOk,
               [&] { return canifGetBusParams(h, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]); }) == 0 &&
        r.steadyOpen()) {
        EXPECT_EQ(500000u, p[0]) << "the bitrate this handle was given";
    }
    r.call("canifGetBusParamsFd", kOk, [&] { return canifGetBusParamsFd(h, &s.u[0], &s.u[1], &s.u[2], &s.u[3]); });
    r.call("canifGetBusOutputControl", kOk, [&] { return canifGetBusOutputControl(h, &s.u[0]); });
    r.call("canifSetDriverMode", kOk, [&] { return canifSetDriverMode(h, 4, 0); });
    r.call("canifGetDriverMode", kOk, [&] { return canifGetDriverMode(h, &s.u[0], &s.u[1]); });
    uint32_t nominal[6], data[6];
    r.call("canifGetBusParamsTq", kOk, [&] { return canifGetBusParamsTq(h, nominal, data); });
    r.call("canifBusOff", kOk, [&] { return canifBusOff(h); });
    r.call("canifBusOn", kOk, [&] { return canifBusOn(h); });
}

void notifyCallback(uint32_t, uintptr_t, uint32_t) {}

void handleSettingsRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    r.call("canifAccept", kOk, [&] { return canifAccept(h, 0x123, canACCEPT_STD_CODE); });
    r.call("canifSetAcceptanceFilter", kOk, [&] { return canifSetAcceptanceFilter(h, 0, 0, 0); });
    r.call("canifReadTimer", Expect{{kAnyIndex}}, [&] { return canifReadTimer(h); });
    r.call("sxifReadTimer64", kOk, [&] { return sxifReadTimer64(h, &s.u64); });
    r.call("canifSetNotify", kOk, [&] { return canifSetNotify(h, nullptr, canNOTIFY_RX); });
    r.call("sxifSetNotifyCallback", kOk, [&] { return sxifSetNotifyCallback(h, notifyCallback, 7, canNOTIFY_ALL); });
    r.call("sxifSetNotifyCallback", kOk, [&] { return sxifSetNotifyCallback(h, nullptr, 0, 0); });
    r.call("canifIoCtl", kOk, [&] { return canifIoCtl(h, canIOCTL_GET_RX_COUNT, &s.u[0], 4); });
    r.call("canifRequestChipStatus", kOk, [&] { return canifRequestChipStatus(h); });
    r.call("canifRequestBusStatistics", kOk, [&] { return canifRequestBusStatistics(h); });
    r.call("canifGetBusStatistics", kOk, [&] { return canifGetBusStatistics(h, s.bytes, 28); });
    // The probe answers 1 or 0, never an error.
    r.call("canifProbeVersion", Expect{{1}, {0}, {0}}, [&] { return canifProbeVersion(h, 5, 51, 0, 0); });
    s.u[0] = 99;
    if (r.call("canifGetHandleData", kOk,
               [&] { return canifGetHandleData(h, canCHANNELDATA_CHANNEL_ON_CARD, &s.u[0], 4); }) == 0 &&
        r.steadyOpen()) {
        EXPECT_EQ(0u, s.u[0]) << "the handle answers for channel 0, the channel it was opened on";
    }
}

void variablesRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    int64_t v = r.call("sxifScriptEnvvarOpen", Expect{{kAnyIndex}},
                       [&] { return sxifScriptEnvvarOpen(h, kVar, &s.u[0], &s.u[1]); });
    if (v < 0) {
        return;
    }
    // A close of the channel handle gives the variable's slot up: the entry may be free by now.
    const Expect held{{0}, kClosed, kUnloaded, {canERR_PARAM, canERR_INVALID_HANDLE}};
    r.call("sxifScriptEnvvarSetInt", held, [&] { return sxifScriptEnvvarSetInt(v, 7); });
    r.call("sxifScriptEnvvarGetInt", held, [&] { return sxifScriptEnvvarGetInt(v, (int32_t *)&s.u[0]); });
    r.call("sxifScriptEnvvarSetFloat", held, [&] { return sxifScriptEnvvarSetFloat(v, 1.5f); });
    r.call("sxifScriptEnvvarGetData", held, [&] { return sxifScriptEnvvarGetData(v, s.bytes, 0, kVarSize); });
    r.call("sxifScriptEnvvarSetData", held, [&] { return sxifScriptEnvvarSetData(v, s.bytes, 0, 4); });
    r.call("sxifScriptEnvvarClose", held, [&] { return sxifScriptEnvvarClose(v); });
}

void timeDomainsRound(Race &r, Scratch &)
{
    TimeDomainHandle d = nullptr;
    // The domain exports take no channel handle: a closed one only refuses the add. An unload
    // deletes the domain; a restart makes its value name nothing (canERR_PARAM). The look and
    // the removal do not ask whether the library runs.
    const Answers ok{0}, gone{canERR_PARAM};
    const Expect use{ok, ok, kUnloaded, gone}, look{ok, ok, gone, gone};
    if (r.call("sxifTimeDomainCreate", Expect{ok, ok}, [&] { return sxifTimeDomainCreate(&d); }) != 0) {
        return;
    }
    const int32_t h = r.h(), o = r.other.load();
    r.call("sxifTimeDomainAddHandle", Expect{ok, kClosed, kUnloaded, gone},
           [&] { return sxifTimeDomainAddHandle(d, h); });
    // The other channel's number names a new handle after a restart, or none yet.
    r.call("sxifTimeDomainAddHandle", Expect{ok, ok, kUnloaded, {canERR_PARAM, canERR_INVALID_HANDLE}},
           [&] { return sxifTimeDomainAddHandle(d, o); });
    TimeDomainData data;
    memset(&data, 0, sizeof data);
    if (r.call("sxifTimeDomainGetData", look, [&] { return sxifTimeDomainGetData(d, &data, sizeof data); }) == 0 &&
        r.steadyOpen()) {
        EXPECT_EQ(2u, data.syncedMembers + data.nonsyncedMembers) << "both handles are members";
    }
    // A reset holds both members at once: each one's clock is reset or copied under its hold.
    r.call("sxifTimeDomainResetTime", use, [&] { return sxifTimeDomainResetTime(d); });
    r.call("sxifTimeDomainRemoveHandle", look, [&] { return sxifTimeDomainRemoveHandle(d, uint32_t(h)); });
    r.call("sxifTimeDomainDelete", use, [&] { return sxifTimeDomainDelete(d); });
}

void objectBuffersRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    r.call("canifObjBufFreeAll", kOk, [&] { return canifObjBufFreeAll(h); });
    int64_t index = r.call("canifObjBufAllocate", Expect{{kAnyIndex}}, [&] { return canifObjBufAllocate(h, 1); });
    const uint32_t i = index >= 0 ? uint32_t(index) : 0;
    // A buffer of the handle before a change is gone with the handle's device.
    const Expect held{{0}, kClosed, kUnloaded, {canERR_PARAM}};
    r.call("canifObjBufWrite", held, [&] { return canifObjBufWrite(h, i, 0x100, s.bytes, 8, 0); });
    r.call("canifObjBufSetPeriod", held, [&] { return canifObjBufSetPeriod(h, i, 1000); });
    r.call("canifObjBufEnable", held, [&] { return canifObjBufEnable(h, i); });
    r.call("canifObjBufDisable", held, [&] { return canifObjBufDisable(h, i); });
    r.call("canifObjBufFree", held, [&] { return canifObjBufFree(h, i); });
}

void ioPinsRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    // Outputs are set only after the configuration is confirmed, which a close of the channel's
    // handle takes back (canERR_VERR_215 before it).
    const Expect output{{0}, kClosed, kUnloaded, {canERR_VERR_215}};
    r.call("sxifIoConfirmConfig", kOk, [&] { return sxifIoConfirmConfig(h); });
    s.u[0] = 0;
    if (r.call("sxifIoGetNumberOfPins", kOk, [&] { return sxifIoGetNumberOfPins(h, &s.u[0]); }) == 0 &&
        r.steadyOpen()) {
        EXPECT_EQ(uint32_t(CARDDRV_IO_DEFAULT_PINS), s.u[0]) << "the module of channel 0";
    }
    r.call("sxifIoPinGetDigital", kOk, [&] { return sxifIoPinGetDigital(h, 0, &s.u[0]); });
    r.call("sxifIoPinSetDigital", output, [&] { return sxifIoPinSetDigital(h, 2, 1); });
    r.call("sxifIoPinGetOutputDigital", kOk, [&] { return sxifIoPinGetOutputDigital(h, 2, &s.u[0]); });
    r.call("sxifIoPinGetAnalog", kOk, [&] { return sxifIoPinGetAnalog(h, 5, &s.f); });
    r.call("sxifIoPinSetAnalog", output, [&] { return sxifIoPinSetAnalog(h, 6, 1.0f); });
    r.call("sxifIoPinGetInfo", kOk, [&] { return sxifIoPinGetInfo(h, 0, 1, s.bytes, 20); });
    r.call("sxifIoGetModulePins", kOk, [&] { return sxifIoGetModulePins(h, 0, s.bytes, 256); });
}

void scriptsRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    // The script runs on the card, whatever becomes of the handle: a round that a change cut may
    // leave it running (a start is refused as busy, canERR_HARDWARE) or stopped (an event finds
    // no script, canERR_VERR_204). So each round stops the script first: a start of a round that
    // runs wholly open then never finds it left running by the cut round before.
    r.call("sxifScriptStop", kOk, [&] { return sxifScriptStop(h, 0, 0); });
    r.call("sxifScriptRequestText", kOk, [&] { return sxifScriptRequestText(h, 0, sxifSCRIPT_TEXT_SUBSCRIBE); });
    r.call("sxifScriptStart", Expect{{0}, kClosed, kUnloaded, {canERR_HARDWARE}},
           [&] { return sxifScriptStart(h, 0); });
    r.call("sxifScriptStatus", kOk, [&] { return sxifScriptStatus(h, 0, &s.u[0]); });
    r.call("sxifScriptSendEvent", Expect{{0}, kClosed, kUnloaded, {canERR_VERR_204}},
           [&] { return sxifScriptSendEvent(h, 0, sxifSCRIPT_EVENT_KEY, 1, 2); });
    r.call("sxifScriptGetText", Expect{{0, canERR_NO_MESSAGE}},
           [&] { return sxifScriptGetText(h, &s.slot, &s.u[0], &s.u[1], (char *)s.bytes, 64); });
    r.call("sxifScriptStop", kOk, [&] { return sxifScriptStop(h, 0, 0); });
}

void utilitiesRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    r.call("sxifBeep", kOk, [&] { return sxifBeep(h, 1, 2); });
    r.call("sxifFlashLeds", kOk, [&] { return sxifFlashLeds(h, 1, 10); });
    r.call("sxifDeviceGetMode", kOk, [&] { return sxifDeviceGetMode(h, &s.u[0]); });
    r.call("sxifPingRequest", kOk, [&] { return sxifPingRequest(h, &s.u[0]); });
    r.call("sxifAnnounceIdentity", kOk, [&] { return sxifAnnounceIdentity(h, s.bytes, 4); });
    // The default card has no logger's disk.
    r.call("sxifFileGetCount", Expect{{canERR_NOT_IMPLEMENTED}}, [&] { return sxifFileGetCount(h, &s.u[0]); });
    r.call("sxifReadTimer", kOk, [&] { return sxifReadTimer(h, &s.u[0]); });
}

void analyzerRound(Race &r, Scratch &s)
{
    const int32_t h = r.h();
    r.call("diagifGetNumberOfAnalyzers", kOk, [&] { return diagifGetNumberOfAnalyzers(h, &s.u[0]); });
    r.call("diagifGetAnalyzerInfo", kOk, [&] { return diagifGetAnalyzerInfo(h, 0, &s.u[0], &s.u[1]); });
    if (r.call("diagifAttachAnalyzer", kOk, [&] { return diagifAttachAnalyzer(h, 0); }) != 0) {
        return;
    }
    // A close or an unload detaches what the handle attached.
    const Expect held{{0}, kClosed, kUnloaded, {canERR_INVALID_HANDLE}};
    r.call("diagifGetAnalyzerState", held, [&] { return diagifGetAnalyzerState(h, &s.u[0]); });
    r.call("diagifDetachAnalyzer", held, [&] { return diagifDetachAnalyzer(h); });
}

/* The calls that take no handle: they meet the unload at the gate of the library's calls. */
void libraryRound(Race &r, Scratch &s)
{
    const Answers ok{0}, maybeStarted{0, canERR_NOT_INITIALISED};
    // The enumeration starts the library again when it finds it unloaded.
    r.call("canifEnumHardware", Expect{ok, ok, maybeStarted},
           [&] { return canifEnumHardware(0, 0, &s.u[0], nullptr, 0, &s.u[1], &s.u[2]); });
    // While a shutdown runs no channel can be looked up.
    r.call("canifGetChannelData", Expect{ok, ok, ok, {canERR_PARAM}},
           [&] { return canifGetChannelData(1, canCHANNELDATA_CHANNEL_ON_CARD, &s.u[0], 4); });
    int64_t h = r.call("canifOpenInternal", Expect{{kAnyIndex}, {kAnyIndex}, {kAnyIndex, canERR_NOT_INITIALISED}},
                       [&] { return canifOpenInternal(1, 5, 0, canOPEN_FD); });
    if (h >= 0) {
        r.call("canifClose", Expect{ok, ok, maybeStarted, {canERR_INVALID_HANDLE}},
               [&] { return canifClose(int32_t(h)); });
    }
    r.call("canifEnumHardwareEx", Expect{ok, ok, maybeStarted}, [&] { return canifEnumHardwareEx(&s.u[0]); });
}

const Family kFamilies[] = {
    {"Frames", framesRound},       {"BusParameters", busParamsRound}, {"HandleSettings", handleSettingsRound},
    {"Variables", variablesRound}, {"TimeDomains", timeDomainsRound}, {"ObjectBuffers", objectBuffersRound},
    {"IoPins", ioPinsRound},       {"Scripts", scriptsRound},         {"Utilities", utilitiesRound},
    {"Analyzer", analyzerRound},   {"Library", libraryRound},
};

/* How long each family races, and the least it must go through whatever the machine's speed. */
constexpr auto kRaceTime = 2s;
constexpr int kMinCycles = 6;   /* closes and reopens */
constexpr int kUnloadEvery = 3; /* every third cycle unloads and restarts instead */

class ThreadedExportRace : public HostileTest, public ::testing::WithParamInterface<Family> {
protected:
    Race race;

    /* The other thread's change: seq odd while it runs. */
    template <class F> void change(State after, F f)
    {
        race.seq++;
        f();
        race.state = after;
        race.seq++;
    }

    /* Lets the racing thread make a few rounds in the new state. */
    void letRoundsPass()
    {
        const uint64_t seen = race.rounds.load();
        ASSERT_TRUE(sxtestWaitUntil([&] { return race.rounds.load() >= seen + 2; })) << "the racing thread hangs";
    }
};

TEST_P(ThreadedExportRace, LoopBesideCloseReopenAndUnload)
{
    const Family &family = GetParam();
    race.handle = h0;
    race.other = h1;
    std::atomic<bool> stop{false};
    auto racer = std::async(std::launch::async, [&] {
        Scratch s;
        while (!stop) {
            race.roundSeq = race.seq.load();
            family.round(race, s);
            race.rounds++;
        }
    });

    int cycles = 0, unloads = 0;
    const auto end = std::chrono::steady_clock::now() + kRaceTime;
    while (cycles < kMinCycles || std::chrono::steady_clock::now() < end) {
        cycles++;
        if (cycles % kUnloadEvery == 0) {
            change(UNLOADED, [&] { EXPECT_EQ(0, canifUnloadLibrary()); });
            unloads++;
            letRoundsPass();
            change(OPEN, [&] {
                uint32_t count = 0;
                EXPECT_EQ(0, canifEnumHardwareEx(&count));
                race.handle = open(0);
                race.other = open(1);
            });
        } else {
            change(CLOSED, [&] { EXPECT_EQ(0, canifClose(race.handle)); });
            letRoundsPass();
            change(OPEN, [&] { race.handle = open(0); });
        }
        letRoundsPass();
        if (HasFatalFailure()) {
            break;
        }
    }
    stop = true;
    if (racer.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the racing thread hangs";
        fflush(nullptr);
        abort();
    }
    h0 = race.handle;
    h1 = race.other;

    std::lock_guard<std::mutex> g(race.faultLock);
    EXPECT_EQ(0u, race.faultCount) << family.name << ": first answers out of place:\n"
                                   << [&] {
                                          std::string all;
                                          for (const std::string &f : race.faults)
                                              all += "  " + f + "\n";
                                          return all;
                                      }();
    EXPECT_GE(unloads, kMinCycles / kUnloadEvery);
    for (uint32_t st : {OPEN, CLOSED, UNLOADED}) {
        EXPECT_GT(race.steadyCalls[st].load(), 0u) << "calls ran wholly in state " << st;
    }
}

INSTANTIATE_TEST_SUITE_P(ThreadedFamilies, ThreadedExportRace, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family> &info) { return std::string(info.param.name); });

} // namespace
} // namespace hostile
