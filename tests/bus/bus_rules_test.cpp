/* Bus on and off and what they reset, and the off-bus/change/on-again rule of the setters, seen
 * in the driver's request log. The simulated controller refuses bit timing and output mode while
 * the device is on bus, so a setter that works on an on-bus handle has gone off bus first. */
#include <functional>

#include "bus_fixture.h"
#include "rxring.h"

namespace {

// Request codes as the driver's log records them. The tests compare whole sequences of these, so a
// request that is added, dropped or moved makes a comparison fail even when the calls still answer
// 0.
constexpr uint32_t ACTIVATE = 0x80002048;
constexpr uint32_t DEACTIVATE = 0x8000204C;
constexpr uint32_t FLUSH_RX = 0x80002074;
constexpr uint32_t SET_EVENT = 0x80002084;
constexpr uint32_t RESET_CLOCK = 0x8000203C;
constexpr uint32_t SET_CHIP_PARAM = 0x80002010;
constexpr uint32_t GET_CHIP_PARAM = 0x80002014;
constexpr uint32_t SET_BITRATE = 0x8000200C;
constexpr uint32_t SET_CHIP_PARAM_FD = 0x800020E4;
constexpr uint32_t SET_TQ = 0x800020F8;
constexpr uint32_t SET_OUTPUT_MODE = 0x800020BC;

using Codes = std::vector<uint32_t>;
// A completed bus off: the device is deactivated first, then its receive side is flushed. When an
// on-bus deactivation is refused, the flush is not sent.
const Codes kOff = {DEACTIVATE, FLUSH_RX};
// A completed bus on, with activation last. RESET_CLOCK drops out under MODE_KEEP_CLOCKS, and a
// handle that is already on bus sends ACTIVATE alone.
const Codes kOn = {SET_EVENT, RESET_CLOCK, ACTIVATE};

// Joins request sequences in the order they are sent. The left operand is taken by value, so kOff
// and kOn stay intact when they start a chain such as kOff + s.change + kOn.
Codes operator+(Codes a, const Codes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* Leaves state behind that bus on must clear, and state it must keep. */
void dirty(HandleRecord *rec)
{
    // Read and write positions differ, so the ring counts as holding entries 5 and 6. The other
    // fields also get values unlike their reset values, so one that bus on forgets to clear shows
    // up.
    rec->rasomRead = 5;
    rec->rasomWrite = 7;
    rec->rasomBuffer[0].valid = 1;
    rec->rasomBuffer[0].id = 0x55;
    rec->txErrors = 9;
    rec->rxErrors = 8;
    rec->txCounter = 3;
    rec->busStats1.word[1] = 4;
    rec->busStats1.half = 2;
    rec->busStats2.word[2] = 6;
    rec->overrunCount = 11;
    rec->hwOverrun = 1;
    rec->swOverrun = 1;
    // 4294967296.0 is 2^32, one full turn of a 32-bit counter. A double holds it exactly, so the
    // tests may compare it with EXPECT_EQ.
    rec->rxWraps = 4294967296.0;
    rec->rxLastRaw = 77;
    rec->clockWraps = 4294967296.0;
    rec->clockLastRaw = 88;
}

TEST_F(BusTest, BusOnResetsTheHandleAndGoesOnBus)
{
    // The log is not cleared before bus on, so the comparison with kOn relies on SetUp leaving it
    // empty.
    dirty(rec);
    ASSERT_EQ(0, canifBusOn(handle));
    EXPECT_EQ(kOn, controlCodes());
    std::vector<CarddrvLogEntry> log = controlLog();
    // Entry 0 is SET_EVENT, already pinned by the sequence check above. Its input is two 32-bit
    // words, the low half of the event handle and then 1, which makes 8 bytes.
    EXPECT_EQ(0, memcmp(log[0].in, words({(uint32_t)(uintptr_t)rec->rxEvent, 1}, 8).data(), 8))
        << "the receive event with the value 1";
    EXPECT_TRUE(driverOnBus());
    EXPECT_EQ(1u, rec->state & 1);
    // chipState is 8 after a successful bus on and 1 after bus off. A refused activation leaves it
    // alone, which the later tests rely on to tell the cases apart.
    EXPECT_EQ(8u, rec->chipState);
    EXPECT_EQ(0u, rec->rasomRead);
    EXPECT_EQ(0u, rec->rasomWrite);
    EXPECT_EQ(0, rec->rasomBuffer[0].valid);
    EXPECT_EQ(0u, rec->rasomBuffer[0].id);
    EXPECT_EQ(0u, rec->txErrors);
    EXPECT_EQ(0u, rec->rxErrors);
    EXPECT_EQ(0u, rec->txCounter);
    EXPECT_EQ(0u, rec->busStats1.word[1]);
    EXPECT_EQ(0u, rec->busStats1.half);
    EXPECT_EQ(0u, rec->busStats2.word[2]);
    EXPECT_EQ(0.0, rec->rxWraps);
    EXPECT_EQ(0u, rec->rxLastRaw);
    EXPECT_EQ(0.0, rec->clockWraps);
    EXPECT_EQ(0u, rec->clockLastRaw);
    EXPECT_EQ(11u, rec->overrunCount) << "overruns are not the bus's";
    EXPECT_EQ(1, rec->hwOverrun);
    EXPECT_EQ(1, rec->swOverrun);

    // On bus already: the activation again, nothing cleared.
    dirty(rec);
    // The record is dirtied again while bit 0 of state is set. That bit makes bus on skip the
    // whole reset, so unread ring entries and counters survive a repeated call.
    clearLogs();
    EXPECT_EQ(0, canifBusOn(handle));
    EXPECT_EQ((Codes{ACTIVATE}), controlCodes());
    EXPECT_EQ(5u, rec->rasomRead);
    EXPECT_EQ(9u, rec->txErrors);

    // Even a failing activation then answers 0.
    int rule = failEvery(ACTIVATE, ERROR_GEN_FAILURE);
    // This differs from the first bus on, where a refused activation is the result. Here the
    // handle is already on bus and the failure is dropped.
    EXPECT_EQ(0, canifBusOn(handle));
    carddrv_rule_remove(rule);
}

TEST_F(BusTest, BusOnKeepsTheClocksWhenAsked)
{
    // The flag holds back two things together: the RESET_CLOCK request and the clearing of the
    // four wrap fields in the record. The ring reset does not depend on it.
    rec->modeFlags |= MODE_KEEP_CLOCKS;
    dirty(rec);
    ASSERT_EQ(0, canifBusOn(handle));
    EXPECT_EQ((Codes{SET_EVENT, ACTIVATE}), controlCodes()) << "no clock reset";
    EXPECT_EQ(4294967296.0, rec->rxWraps);
    EXPECT_EQ(77u, rec->rxLastRaw);
    EXPECT_EQ(4294967296.0, rec->clockWraps);
    EXPECT_EQ(88u, rec->clockLastRaw);
    EXPECT_EQ(0u, rec->rasomWrite) << "the ring is emptied all the same";
}

TEST_F(BusTest, BusOnThatTheDriverRefuses)
{
    // The receive event is not needed to go on bus.
    int rule = failEvery(SET_EVENT, ERROR_INVALID_HANDLE);
    EXPECT_EQ(0, canifBusOn(handle));
    carddrv_rule_remove(rule);
    // The loop below needs a handle that is off bus, because on an on-bus handle a failing
    // activation would answer 0 and reset nothing.
    ASSERT_EQ(0, canifBusOff(handle));

    // Two of the errors give the same canERR_HARDWARE, so the number in the debug line (203 or
    // 129) is what separates them. The text before that number is the same in all three rows,
    // whatever result is returned.
    const struct {
        uint32_t error;
        int32_t result;
        int verr;
    } rows[] = {{ERROR_GEN_FAILURE, canERR_HARDWARE, 203}, {ERROR_INVALID_PARAMETER, canERR_PARAM, 101},
                {ERROR_FILE_NOT_FOUND, canERR_HARDWARE, 129}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.error);
        // Dirtied on each pass because the previous failing bus on has already reset the record.
        // The zeros checked below show that the reset comes before the activation and is not
        // undone when the activation fails.
        dirty(rec);
        clearLogs();
        rule = failEvery(ACTIVATE, r.error);
        EXPECT_EQ(r.result, canifBusOn(handle));
        carddrv_rule_remove(rule);
        EXPECT_NE(std::string::npos, debugText().find(fmt("canERR_PARAM: Originates from TRNX_ERROR: %d", r.verr)));
        EXPECT_EQ(0u, rec->state & 1);
        EXPECT_EQ(1u, rec->chipState) << "unchanged";
        EXPECT_EQ(0u, rec->rasomWrite) << "the ring and counters stay reset";
        EXPECT_EQ(0u, rec->txErrors);
        EXPECT_FALSE(driverOnBus());
    }
}

TEST_F(BusTest, BusOff)
{
    goOnBus();
    // Six entries wait in the ring (9 - 3), and chipState is neither the on-bus 8 nor the off-bus
    // 1, so each value checked below has to be set by bus off itself.
    rec->rasomRead = 3;
    rec->rasomWrite = 9;
    rec->txCounter = 4;
    rec->chipState = 2;
    ASSERT_EQ(0, canifBusOff(handle));
    EXPECT_EQ(kOff, controlCodes());
    EXPECT_FALSE(driverOnBus());
    EXPECT_EQ(0u, rec->state & 1);
    EXPECT_EQ(1u, rec->chipState);
    // The positions are compared with each other rather than with 0: bus off only has to make them
    // equal, wherever they meet.
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite) << "the ring is empty";
    EXPECT_EQ(0u, rec->txCounter);

    // Off bus: harmless, even when the driver refuses the deactivation.
    rec->rasomWrite = 9;
    rec->chipState = 4;
    int rule = failEvery(DEACTIVATE, ERROR_GEN_FAILURE);
    EXPECT_EQ(0, canifBusOff(handle));
    EXPECT_EQ(rec->rasomRead, rec->rasomWrite);
    EXPECT_EQ(1u, rec->chipState);
    carddrv_rule_remove(rule);

    // On bus, a refused deactivation is the result and changes nothing.
    goOnBus();
    // goOnBus has just emptied the ring and the log, so a write position of 9 that is still there
    // afterwards proves that the refused bus off returned before touching the ring.
    rec->rasomWrite = 9;
    rule = failEvery(DEACTIVATE, ERROR_GEN_FAILURE);
    EXPECT_EQ(canERR_HARDWARE, canifBusOff(handle));
    carddrv_rule_remove(rule);
    EXPECT_EQ(1u, rec->state & 1);
    EXPECT_EQ(8u, rec->chipState);
    EXPECT_EQ(9u, rec->rasomWrite);
    EXPECT_EQ((Codes{DEACTIVATE}), controlCodes()) << "no flush";
}

/* ---- the setters' rule ------------------------------------------------------------------------ */

struct Setter {
    const char *name;
    std::function<int32_t(int32_t)> call;
    Codes change;           /* the requests of the change */
    // This has to be the first request in change, because the tests expect nothing more of the
    // change after it fails. For canifSetBitrate a failing SET_BITRATE means GET_CHIP_PARAM is
    // never sent.
    uint32_t failCode;      /* the request a failing change fails */
    bool earlyExitOnFail;   /* a failed change leaves the handle off bus */
    bool onResultIgnored;   /* a failing bus on does not reach the result */
};

// The arguments are valid for the CAN FD handle that SetUp opens; a classic handle would refuse
// the Fd and Tq rows. Two rows stay off bus after a failed change (C200 and bitrate), and only
// output control hides a failing bus on.
std::vector<Setter> setters()
{
    return {
        {"canifSetBusParams", [](int32_t h) { return canifSetBusParams(h, 250000, 13, 2, 1, 1, 0); },
         {SET_CHIP_PARAM}, SET_CHIP_PARAM, false, false},
        {"canifSetBusParamsFd", [](int32_t h) { return canifSetBusParamsFd(h, 4000000, 7, 2, 2); },
         {SET_CHIP_PARAM_FD}, SET_CHIP_PARAM_FD, false, false},
        {"canifSetBusParamsTq",
         [](int32_t h) { return canifSetBusParamsTq(h, 16, 13, 2, 1, 0, 10, 20, 15, 4, 4, 0, 2, 1); }, {SET_TQ},
         SET_TQ, false, false},
        {"canifSetBusParamsC200", [](int32_t h) { return canifSetBusParamsC200(h, 0x00, 0x1C); }, {SET_CHIP_PARAM},
         SET_CHIP_PARAM, true, false},
        {"canifSetBitrate", [](int32_t h) { return canifSetBitrate(h, 250000); }, {SET_BITRATE, GET_CHIP_PARAM},
         SET_BITRATE, true, false},
        {"canifSetBusOutputControl", [](int32_t h) { return canifSetBusOutputControl(h, 1); }, {SET_OUTPUT_MODE},
         SET_OUTPUT_MODE, false, true},
    };
}

TEST_F(BusTest, SettersOffBusChangeOnly)
{
    for (const Setter &s : setters()) {
        SCOPED_TRACE(s.name);
        clearLogs();
        EXPECT_EQ(0, s.call(handle));
        EXPECT_EQ(s.change, controlCodes());
        EXPECT_EQ(0u, rec->state & 1);

        clearLogs();
        int rule = failEvery(s.failCode, ERROR_GEN_FAILURE);
        EXPECT_EQ(canERR_HARDWARE, s.call(handle));
        carddrv_rule_remove(rule);
        // Off bus the setter sends neither kOff nor kOn, and the failing request ends the
        // sequence.
        EXPECT_EQ((Codes{s.failCode}), controlCodes());
        EXPECT_FALSE(driverOnBus());
    }
}

TEST_F(BusTest, SettersOnBusGoOffChangeAndComeBack)
{
    for (const Setter &s : setters()) {
        SCOPED_TRACE(s.name);
        // From the second pass on the handle is still on bus, so this only activates again.
        // goOnBus then clears the log, which keeps that extra ACTIVATE out of the comparison.
        goOnBus();
        EXPECT_EQ(0, s.call(handle));
        // For canifSetBitrate this makes DEACTIVATE, FLUSH_RX, SET_BITRATE, GET_CHIP_PARAM,
        // SET_EVENT, RESET_CLOCK, ACTIVATE.
        EXPECT_EQ(kOff + s.change + kOn, controlCodes());
        EXPECT_EQ(1u, rec->state & 1);
        EXPECT_TRUE(driverOnBus());
    }
}

TEST_F(BusTest, SettersOnBusWhoseChangeFails)
{
    for (const Setter &s : setters()) {
        SCOPED_TRACE(s.name);
        goOnBus();
        int rule = failEvery(s.failCode, ERROR_GEN_FAILURE);
        EXPECT_EQ(canERR_HARDWARE, s.call(handle)) << "the change's error";
        carddrv_rule_remove(rule);
        Codes want = kOff + Codes{s.failCode};
        if (!s.earlyExitOnFail) {
            want = want + kOn;
        }
        EXPECT_EQ(want, controlCodes());
        EXPECT_EQ(!s.earlyExitOnFail, driverOnBus());
        EXPECT_EQ(s.earlyExitOnFail ? 0u : 1u, rec->state & 1);
        if (!s.earlyExitOnFail) {
            // Result rule A: a failing bus on after a failed change does not hide the change's error.
            goOnBus();
            // The two rules use different errors on purpose: the change maps to canERR_PARAM and
            // the activation to canERR_HARDWARE, so the result shows which of the two failures was
            // reported.
            int failChange = failEvery(s.failCode, ERROR_INVALID_PARAMETER);
            int failOn = failEvery(ACTIVATE, ERROR_GEN_FAILURE);
            EXPECT_EQ(canERR_PARAM, s.call(handle));
            carddrv_rule_remove(failChange);
            carddrv_rule_remove(failOn);
        }
        if (rec->state & 1) {
            ASSERT_EQ(0, canifBusOff(handle));
        }
    }
}

TEST_F(BusTest, SettersOnBusWhoseBusOnFails)
{
    for (const Setter &s : setters()) {
        SCOPED_TRACE(s.name);
        goOnBus();
        int rule = failEvery(ACTIVATE, ERROR_INVALID_PARAMETER);
        // canifSetBusOutputControl answers 0 although the handle ends up off bus, so its caller
        // learns of the failed bus on only from the bus state.
        EXPECT_EQ(s.onResultIgnored ? 0 : canERR_PARAM, s.call(handle));
        carddrv_rule_remove(rule);
        EXPECT_EQ(0u, rec->state & 1) << "bus on failed";
        // The refused ACTIVATE still appears, because the log records failed requests as well.
        EXPECT_EQ(kOff + s.change + kOn, controlCodes());
    }
}

TEST_F(BusTest, SettersWhoseBusOffFails)
{
    for (const Setter &s : setters()) {
        SCOPED_TRACE(s.name);
        goOnBus();
        int rule = failEvery(DEACTIVATE, ERROR_GEN_FAILURE);
        EXPECT_EQ(canERR_HARDWARE, s.call(handle));
        carddrv_rule_remove(rule);
        EXPECT_EQ((Codes{DEACTIVATE}), controlCodes()) << "nothing changed";
        EXPECT_EQ(1u, rec->state & 1);
        // The refused bus off left the handle on bus. With the rule removed, this takes it off so
        // that the next setter starts from the same state.
        ASSERT_EQ(0, canifBusOff(handle));
    }
}

/* Exits after going off bus: the handle stays off bus, except for a time-quanta phase mismatch. */
TEST_F(BusTest, EarlyExitsAfterGoingOffBus)
{
    // These arguments are judged only after the handle has gone off bus. A call that is refused
    // without sending its own request can therefore still cost the caller the bus.
    const struct {
        const char *name;
        std::function<int32_t(int32_t)> call;
        int32_t result;
        bool backOn;
    } rows[] = {
        {"output control 8", [](int32_t h) { return canifSetBusOutputControl(h, 8); }, canERR_UNSUPPORTED_OUTPUT,
         false},
        {"output control 2", [](int32_t h) { return canifSetBusOutputControl(h, 2); }, canERR_PARAM, false},
        {"output control 9", [](int32_t h) { return canifSetBusOutputControl(h, 9); }, canERR_PARAM, false},
        {"time quanta without a data phase on a CAN FD handle",
         [](int32_t h) { return canifSetBusParamsTq(h, 16, 13, 2, 1, 0, 10, 0, 0, 0, 0, 0, 0, 0); },
         canERR_INVALID_HANDLE, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        goOnBus();
        EXPECT_EQ(r.result, r.call(handle));
        // Neither sequence holds a SET_OUTPUT_MODE or SET_TQ request: the library itself refuses
        // the arguments.
        EXPECT_EQ(r.backOn ? kOff + kOn : kOff, controlCodes());
        EXPECT_EQ(r.backOn, driverOnBus());
        if (rec->state & 1) {
            ASSERT_EQ(0, canifBusOff(handle));
        }
    }

    openHandle(0); // classic
    goOnBus();
    EXPECT_EQ(canERR_INVALID_HANDLE, canifSetBusParamsFd(handle, 4000000, 7, 2, 2));
    EXPECT_EQ(kOff, controlCodes()) << "left off bus";
    EXPECT_FALSE(driverOnBus());
    goOnBus();
    // The mismatch is now the other way round, a data phase on a classic handle. It comes back on
    // bus like the row above, while canifSetBusParamsFd on the same handle does not.
    EXPECT_EQ(canERR_INVALID_HANDLE, canifSetBusParamsTq(handle, 16, 13, 2, 1, 0, 10, 20, 15, 4, 4, 0, 2, 1));
    EXPECT_EQ(kOff + kOn, controlCodes()) << "back on bus";
    EXPECT_TRUE(driverOnBus());
}

/* Driver mode, acceptance filters and the secondary sample point leave the bus alone. */
TEST_F(BusTest, SettingsThatDoNotTouchTheBus)
{
    goOnBus();
    uint32_t a, b;
    int32_t sp = 50;
    EXPECT_EQ(0, canifSetDriverMode(handle, 1, 2));
    EXPECT_EQ(0, canifGetDriverMode(handle, &a, &b));
    EXPECT_EQ(0, canifAccept(handle, 0x123, 3));
    EXPECT_EQ(0, canifSetAcceptanceFilter(handle, 0x100, 0x700, 1));
    EXPECT_EQ(0, canifFdSecondarySamplePoint(handle, &sp, 0));
    EXPECT_EQ(0, canifGetBusOutputControl(handle, &a));
    EXPECT_EQ(0, canifGetBusParams(handle, &a, nullptr, nullptr, nullptr, nullptr, nullptr));
    // These calls send requests of their own, so the log is searched for the two bus codes instead
    // of being compared with an exact sequence.
    for (uint32_t code : controlCodes()) {
        EXPECT_NE(DEACTIVATE, code);
        EXPECT_NE(ACTIVATE, code);
    }
    EXPECT_TRUE(driverOnBus());
    EXPECT_EQ(1u, rec->state & 1);
}

} // namespace
