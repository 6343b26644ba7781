/* Every driver request an export makes fails once, for every N: the Nth open, control request,
 * read or write after the export is called fails with a system error, or with error 0. The export
 * answers with one of the library's defined results, nothing leaks (the process's live handles
 * and threads, the driver's open devices), and the handle still answers afterwards and closes
 * cleanly. */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "carddrv.h"
#include "common/driver_records.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace {

/* The library's results besides 0 and positive values: its API errors. */
bool definedResult(int32_t r)
{
    // The gaps count: -6, -11 or -14, for example, would fail the test. An error code newly
    // returned by an export under test needs an entry here.
    static const int32_t kErrors[] = {-1,  -2,  -3,  -4,  -5,  -7,  -8,  -9,  -10, -12, -13, -15, -17, -19,
                                      -23, -26, -28, -29, -30, -31, -32, -33, -34, -35, -36, -37, -38, -39,
                                      -40, -43, -44, -45, -46, -47, -48};
    if (r >= 0) {
        return true;
    }
    for (int32_t e : kErrors) {
        if (r == e) {
            return true;
        }
    }
    return false;
}

/* One export under test; the handle is open (and on bus when asked) before the rule is added. */
struct Export {
    // The tests fill this struct by position, so a new or moved field changes the meaning of every
    // initialiser below.
    std::string name;
    bool needsHandle;
    uint32_t openFlags;
    bool onBus;
    // Gets the handle that loop opened, or -1 when needsHandle is false; calls of that kind ignore
    // the argument.
    std::function<int32_t(int32_t handle)> call;
    bool opens = false; /* the export's result is a handle */
};

Rec frameRecord()
{
    Rec r = head(DEV_TAG_MESSAGE, 100);
    // The id takes bytes 8 to 11, the length byte 13 and the data bytes 14 to 21. The specific
    // reads below ask for this same 0x123, so they have a frame to find.
    put32(r.b + 8, 0x123);
    r.b[13] = 8;
    memset(r.b + 14, 0x5A, 8);
    return r;
}

class FaultLoops : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override
    {
        // Rules go before the unload, so that a leftover rule cannot fail a request made while the
        // library closes its devices.
        carddrv_rules_clear();
        canifUnloadLibrary();
        carddrv_install_default();
    }

    // Runs before each test and again before each round of loop, so that nothing a failed request
    // left behind reaches the next N.
    static void fresh()
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        carddrv_install_default();
        uint32_t count = 0;
        // A failed ASSERT only returns from this function; the caller goes on after it.
        ASSERT_EQ(canOK, canifEnumHardwareEx(&count));
        ASSERT_EQ(2u, count);
        sxplat_debug_clear();
    }

    /* Fails the Nth request of each kind, for every N until the export makes no Nth request. */
    static void loop(const Export &e)
    {
        const uint32_t ops[] = {CARDDRV_OP_OPEN, CARDDRV_OP_CONTROL, CARDDRV_OP_READ, CARDDRV_OP_WRITE};
        for (uint32_t op : ops) {
            // With error 0 the request fails while the system error reads as success, which
            // catches code that judges a request by the error code alone.
            for (uint32_t error : {(uint32_t)ERROR_GEN_FAILURE, 0u}) {
                // An export that makes two control requests runs with n = 1 and n = 2, each
                // hitting the rule, and stops after n = 3, where nothing is hit. One that makes no
                // request of this kind stops after n = 1.
                for (uint32_t n = 1;; n++) {
                    SCOPED_TRACE(testing::Message() << e.name << ": op " << op << ", error " << error << ", request "
                                                    << n);
                    fresh();
                    // Counted with the library started but before any handle is opened, so the
                    // close further down has to bring both numbers back exactly.
                    const size_t handles = sxplat_live_handles();
                    const size_t threads = sxplat_live_threads();
                    int32_t h = -1;
                    if (e.needsHandle) {
                        h = canifOpenInternal(0, 1, 0, e.openFlags);
                        ASSERT_GE(h, 0);
                        if (e.onBus) {
                            ASSERT_EQ(canOK, canifBusOn(h));
                        }
                        // One frame is queued before the rule is added, so that the reading
                        // exports have something to fetch even with a timeout of 0.
                        Rec frame = frameRecord();
                        ASSERT_EQ(1, carddrv_inject(CARDDRV_DEFAULT_DRIVER, 0, 0, &frame, 1));
                    }
                    CarddrvRule rule;
                    carddrv_rule_init(&rule);
                    rule.op = op;
                    rule.nth = n;
                    rule.fail = 1;
                    rule.error = error;
                    int id = carddrv_rule_add(&rule);
                    ASSERT_GE(id, 0);
                    const int32_t r = e.call(h);
                    const uint32_t hits = carddrv_rule_hits(id);
                    // The hits are read while the rule still exists. The rule then goes before the
                    // checks, because one whose Nth request has not yet come could otherwise fail
                    // the status, flush or close calls below.
                    carddrv_rule_remove(id);
                    EXPECT_TRUE(definedResult(r)) << r;

                    if (e.needsHandle) {
                        // The handle still answers and closes.
                        uint32_t status = 0;
                        EXPECT_EQ(canOK, canifReadStatus(h, &status));
                        EXPECT_EQ(canOK, canifFlushTransmitQueue(h)); // no close waits for a lost ack
                        EXPECT_EQ(canOK, canifClose(h));
                    } else if (e.opens && r >= 0) {
                        // Handles index the table of 64 records, so the highest valid one is 63.
                        EXPECT_LT(r, 64);
                        EXPECT_EQ(canOK, canifClose(r)); // an open that succeeded all the same
                    }
                    EXPECT_EQ(handles, sxplat_live_handles());
                    EXPECT_EQ(threads, sxplat_live_threads());
                    EXPECT_EQ(0u, carddrv_open_devices());
                    // The channel is left as the next opener expects it.
                    int32_t again = canifOpenInternal(0, 2, 0, 0);
                    // This open comes after the leak checks, which an extra open handle would
                    // upset, and it runs without a rule, so a failure here points to state left
                    // behind by the faulted call.
                    EXPECT_GE(again, 0);
                    EXPECT_EQ(canOK, canifClose(again));
                    // Tested last, so that the final round, in which no request failed, goes
                    // through the same checks as the others.
                    if (hits == 0) {
                        break;
                    }
                    // Stops an export that goes on making more requests as N grows, which would
                    // otherwise keep this loop running for ever.
                    ASSERT_LT(n, 500u) << "the loop ends";
                }
            }
        }
    }
};

TEST_F(FaultLoops, Open)
{
    for (uint32_t flags : {0u, (uint32_t)canOPEN_FD, (uint32_t)(canOPEN_EXCLUSIVE | canOPEN_FD_NON_ISO),
                           (uint32_t)canOPEN_WITHOUT_INIT_ACCESS}) {
        // No handle is prepared, as the export opens its own while the rule is active. The final
        // true makes loop close a handle that was returned in spite of the fault; otherwise it
        // would be counted as a leak.
        loop({"canifOpenInternal " + std::to_string(flags), false, 0, false,
              [flags](int32_t) { return canifOpenInternal(0, 1, 0, flags); }, true});
    }
}

TEST_F(FaultLoops, BusOnAndOff)
{
    // Bus on starts from a handle that is off bus and bus off from one that is on, so each call
    // has a real change of state to make.
    loop({"canifBusOn", true, canOPEN_FD, false, [](int32_t h) { return canifBusOn(h); }});
    loop({"canifBusOff", true, canOPEN_FD, true, [](int32_t h) { return canifBusOff(h); }});
}

TEST_F(FaultLoops, BusParameters)
{
    const std::vector<Export> exports = {
        {"canifSetBusParams", true, canOPEN_FD, true,
         [](int32_t h) { return canifSetBusParams(h, 500000, 13, 2, 1, 1, 0); }},
        {"canifSetBusParamsFd", true, canOPEN_FD, true,
         [](int32_t h) { return canifSetBusParamsFd(h, 2000000, 15, 4, 4); }},
        {"canifGetBusParams", true, 0, false,
         [](int32_t h) {
             // The values are not looked at: after a fault only the result code and the state of
             // the handle matter.
             uint32_t v[6];
             return canifGetBusParams(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         }},
        {"canifGetBusParamsFd", true, canOPEN_FD, false,
         [](int32_t h) {
             uint32_t v[4];
             return canifGetBusParamsFd(h, &v[0], &v[1], &v[2], &v[3]);
         }},
        {"canifSetBusParamsTq", true, canOPEN_FD, true,
         [](int32_t h) { return canifSetBusParamsTq(h, 500000, 80, 1, 63, 16, 16, 2000000, 20, 1, 15, 4, 4, 1); }},
    };
    for (const Export &e : exports) {
        loop(e);
    }
}

TEST_F(FaultLoops, Reading)
{
    const std::vector<Export> exports = {
        {"canifRead", true, 0, true,
         [](int32_t h) {
             uint32_t id, dlc, flags, time;
             uint8_t msg[8];
             return canifRead(h, &id, msg, &dlc, &flags, &time);
         }},
        {"canifReadWait", true, 0, true,
         [](int32_t h) {
             uint32_t id, dlc, flags, time;
             uint8_t msg[8];
             // Timeout 0 lets the call return at once even when the failed request costs it the
             // queued frame.
             return canifReadWait(h, &id, msg, &dlc, &flags, &time, 0);
         }},
        {"canifReadSpecific", true, 0, true,
         [](int32_t h) {
             uint8_t msg[8];
             return canifReadSpecific(h, 0x123, msg, nullptr, nullptr, nullptr);
         }},
        {"canifReadSync", true, 0, true, [](int32_t h) { return canifReadSync(h, 0); }},
        {"canifReadSyncSpecific", true, 0, true, [](int32_t h) { return canifReadSyncSpecific(h, 0x123, 0); }},
        {"canifWaitForEvent", true, 0, true, [](int32_t h) { return canifWaitForEvent(h, 0); }},
        {"canifFlushReceiveQueue", true, 0, true, [](int32_t h) { return canifFlushReceiveQueue(h); }},
        {"canifWrite", true, 0, true,
         [](int32_t h) {
             const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             return canifWrite(h, 0x55, data, 8, canMSG_STD);
         }},
    };
    for (const Export &e : exports) {
        loop(e);
    }
}

TEST_F(FaultLoops, Status)
{
    const std::vector<Export> exports = {
        {"canifReadStatus", true, 0, true,
         [](int32_t h) {
             uint32_t s;
             return canifReadStatus(h, &s);
         }},
        {"canifReadErrorCounters", true, 0, true,
         [](int32_t h) {
             uint32_t tx, rx, ov;
             return canifReadErrorCounters(h, &tx, &rx, &ov);
         }},
        {"canifRequestChipStatus", true, 0, true, [](int32_t h) { return canifRequestChipStatus(h); }},
        {"canifRequestBusStatistics", true, 0, true, [](int32_t h) { return canifRequestBusStatistics(h); }},
        {"canifGetBusStatistics", true, 0, true,
         [](int32_t h) {
             uint8_t stats[28];
             return canifGetBusStatistics(h, stats, sizeof stats);
         }},
        {"canifReadTimer", true, 0, true,
         [](int32_t h) {
             canifReadTimer(h); // a time, or 0 when the clock cannot be read: any value
             // A fixed result stands in for the time, since a value above 2147483647 would turn
             // negative as an int32_t and could fail definedResult.
             return canOK;
         }},
    };
    for (const Export &e : exports) {
        loop(e);
    }
}

TEST_F(FaultLoops, ChannelInformation)
{
    // The numbers are tried in a plain run, without regard to which items exist: a refusal passes
    // as long as its code is in kErrors.
    for (uint32_t item = 1; item <= 40; ++item) {
        loop({"canifGetChannelData " + std::to_string(item), false, 0, false, [item](int32_t) {
                  uint8_t buffer[256];
                  return canifGetChannelData(0, item, buffer, sizeof buffer);
              }});
        // The same item is asked through an open handle, so this loop also checks that the handle
        // survives the fault, which the channel form above cannot.
        loop({"canifGetHandleData " + std::to_string(item), true, canOPEN_FD, false, [item](int32_t h) {
                  uint8_t buffer[256];
                  return canifGetHandleData(h, item, buffer, sizeof buffer);
              }});
    }
}

TEST_F(FaultLoops, ControlCodes)
{
    // Goes one past canIOCTL_LAST, so that a code beyond the last one must also give a defined
    // result.
    for (uint32_t code = 1; code <= canIOCTL_LAST + 1; ++code) {
        loop({"canifIoCtl " + std::to_string(code), true, canOPEN_FD, true, [code](int32_t h) {
                  uint8_t buffer[256];
                  memset(buffer, 0, sizeof buffer);
                  put32(buffer, 64); // a queue size, time unit, tick or interval the driver takes
                  // Four bytes cover the word written above; the switch raises the length for
                  // codes given larger blocks. A code refused for its length before it made any
                  // request would end the loop at n = 1 with no fault tried.
                  uint32_t length = 4;
                  switch (code) {
                  case canIOCTL_PASS_A10:
                  case canIOCTL_PASS_A11:
                  // 256 is the whole buffer, so a longer length for any code needs a larger array
                  // above.
                  case canIOCTL_READ_TREFLIST: length = 256; break;
                  case canIOCTL_GET_DEVICE_NAME: length = 32; break;
                  case canIOCTL_PASS_A0E:
                  case canIOCTL_PASS_A0F:
                  case canIOCTL_PASS_A46: length = 16; break;
                  default: break;
                  }
                  return canifIoCtl(h, code, buffer, length);
              }});
    }
}

} // namespace
