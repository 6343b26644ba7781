/* Every channel request: its control code and record on the wire, the reply it takes, its
 * result on success and on a failed request, and its trace line. */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "canio_fixture.h"
#include "common/bytes.h"
#include "common/fmt.h"
#include "common/request_log.h"

namespace {

// Event handles go into the records as their low 32 bits, so expected records are built with the
// same cut.
uint32_t hw(HANDLE h)
{
    return (uint32_t)(uintptr_t)h;
}

// The kind decides how a result is judged. Plain gives 0 or -1 with the last error set, and Status
// returns the error code itself. Level returns the value read or 0xFFFFFFFF, Address the value
// read or 0, and OpenMode gives 0 even when the request fails.
enum class Kind { Plain, Status, Level, Address, OpenMode };

// One request on the wire.
struct Wire {
    uint32_t code;
    bool second;  // on the second device
    bool noInput; // sent with no input buffer
    Bytes in;     // the whole record sent (empty: no record)
};

using Log = std::vector<CarddrvLogEntry>;

// Most calls take a bare handle; portA serves the open mode calls, which want the whole port.
struct Devices {
    HANDLE a;
    HANDLE b;
    CanioPort *portA;
};

// One row of the table drives both the success check and the failure check. Rows that leave out
// the trailing fields fail at their first request and expect nothing to be sent after it.
struct WrapperCase {
    const char *name;
    std::function<int64_t(const Devices &)> call;
    std::vector<Wire> wire;
    Kind kind;
    // Expected debug output of a call from the log entries of its requests.
    std::function<std::string(const Log &)> trace;
    // Checks of the reply fields after a successful call.
    std::function<void(const Log &)> reply;
    size_t failAt = 0;         // the request made to fail
    size_t failedRequests = 1; // requests made when it fails
    bool served = true;        // the simulated driver answers it (not so for the two old queue requests, which
                               // canio_rx_queue_test.cpp serves with a driver of its own)
};

// Fits calls that trace a single request, as it reads entry 0 alone. The second number is the byte
// count the driver returned.
std::function<std::string(const Log &)> line(const char *name)
{
    // The pointer is captured, not the text, so the name has to outlive the closure; the string
    // literals in the table do.
    return [name](const Log &l) { return fmt("%s() -> %d, %d\n", name, l[0].failed ? 0 : 1, (int)l[0].returned); };
}

std::function<std::string(const Log &)> silent()
{
    return [](const Log &) { return std::string(); };
}

// Traces print success as 1, the reverse of the log entry's failed flag.
int ok(const CarddrvLogEntry &e)
{
    return e.failed ? 0 : 1;
}

// Out-parameters of the calls, looked at by the reply checks.
uint32_t o[6];
// These sit at file scope because the call and reply lambdas capture nothing and share them this
// way. run() refills o alone, so a case that uses tq has to prepare it itself.
uint8_t tq[56];
FwCapabilities caps;
HANDLE ev[7];

// The fixture holds two open ports, so requests that pass something from one channel to another
// can be told apart by device name.
class CanioChannelTest : public CanioTest {
  protected:
    CanioPort portA, portB;
    Devices dev;

    void SetUp() override
    {
        CanioTest::SetUp();
        // The ports are cleared before the name is filled in, so opening starts from known
        // contents.
        memset(&portA, 0, sizeof portA);
        memset(&portB, 0, sizeof portB);
        strcpy(portA.name, "sxpcie0a");
        strcpy(portB.name, "sxpcie0b");
        ASSERT_EQ(canio_open_port(&portA, 0), 0);
        ASSERT_EQ(canio_open_port(&portB, 0), 0);
        // The handles are copied out here, so this has to follow the opens; closing or reopening a
        // port would leave dev outdated.
        dev = {portA.handle, portB.handle, &portA};
        for (HANDLE &e : ev) {
            // Real, distinct events let a record that mixes up the order of its handles be
            // noticed. They are auto-reset and start unsignalled.
            e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            ASSERT_NE(e, nullptr);
        }
    }
    void TearDown() override
    {
        // The ports go first, while the events that were handed to the driver still exist.
        canio_close_port(&portA);
        canio_close_port(&portB);
        for (HANDLE e : ev) {
            CloseHandle(e);
        }
        CanioTest::TearDown();
    }

    Log controls() { return controlLog(); }

    void checkSuccess(const WrapperCase &c);
    void checkFailure(const WrapperCase &c);

    // Runs the call afresh and returns its result and the requests it made.
    int64_t run(const WrapperCase &c, Log &log)
    {
        // 0xEE in every byte keeps an out-parameter that was not written apart from one that was
        // set to zero.
        memset(o, 0xEE, sizeof o);
        // With both logs empty, entry 0 is the first request of this call and the debug text
        // belongs to it alone.
        carddrv_log_clear();
        sxplat_debug_clear();
        // An error left by an earlier case would otherwise pass for the one this call should set.
        SetLastError(0);
        int64_t r = c.call(dev);
        log = controls();
        return r;
    }
};

// The order of the rows matters: the get_chip_param rows expect the bit rates that the set rows
// just before them stored. The failure check of a set row runs in between, and the stored rate has
// to survive it.
std::vector<WrapperCase> cases()
{
    // The second argument of words() is the record length in bytes, and the length sent must match
    // it. Arguments do not always travel in call order. set_acceptance takes code then mask but
    // sends mask first, and set_ext_notification_event sends its second event before its first. In
    // the rows with two requests, the true in the second one marks a request that goes to port B.
    return {
        {"set_bitrate",
         [](const Devices &d) { return set_bitrate(d.a, 500000, 75); },
         {{0x8000200C, false, false, words({500000, 75}, 8)}},
         Kind::Plain,
         [](const Log &l) { return fmt("set_bitrate() -> %d, %d: 500000, 75\n", ok(l[0]), (int)l[0].returned); },
         nullptr},
        {"set_chip_param",
         [](const Devices &d) { return set_chip_param(d.a, 250000, 13, 2, 1, 3); },
         {{0x80002010, false, false, words({250000, 13, 2, 1, 3, 0}, 24)}},
         Kind::Plain,
         line("set_chip_param"),
         nullptr},
        {"get_chip_param",
         [](const Devices &d) { return get_chip_param(d.a, &o[0], &o[1], &o[2], &o[3], &o[4]); },
         {{0x80002014, false, false, Bytes(24, 0)}},
         Kind::Plain,
         line("get_chip_param"),
         [](const Log &l) {
             // The reply holds six words, and the first five go to the out-parameters in order.
             for (int i = 0; i < 5; i++) {
                 EXPECT_EQ(o[i], wordAt(l[0].out, 4 * i)) << i;
             }
             EXPECT_EQ(o[0], 250000u) << "as the case before set it";
         }},
        {"set_chip_param_fd",
         [](const Devices &d) { return set_chip_param_fd(d.a, 4000000, 7, 2, 2); },
         {{0x800020E4, false, false, words({4000000, 7, 2, 2, 0, 0}, 24)}},
         Kind::Plain,
         line("set_chip_param_fd"),
         nullptr},
        {"get_chip_param_fd",
         [](const Devices &d) { return get_chip_param_fd(d.a, &o[0], &o[1], &o[2], &o[3]); },
         {{0x800020E8, false, false, Bytes(24, 0)}},
         Kind::Plain,
         line("get_chip_param_fd"),
         [](const Log &l) {
             // The fd record is also six words long, but four of them are handed out.
             for (int i = 0; i < 4; i++) {
                 EXPECT_EQ(o[i], wordAt(l[0].out, 4 * i)) << i;
             }
             EXPECT_EQ(o[0], 4000000u) << "as the case before set it";
         }},
        {"set_bus_params_tq",
         [](const Devices &d) {
             // Counting from 1 to 56 gives each byte its own value, so a shifted or shortened
             // record cannot match. The buffer is filled on each call because the reply overwrites
             // it.
             for (int i = 0; i < 56; i++) {
                 tq[i] = (uint8_t)(i + 1);
             }
             return set_bus_params_tq(d.a, tq);
         },
         {{0x800020F8, false, false,
           [] {
               // The expected bytes are built when the table is made, not read from tq, whose
               // contents are replaced by the reply before the comparison runs.
               Bytes b(56);
               for (int i = 0; i < 56; i++)
                   b[i] = (uint8_t)(i + 1);
               return b;
           }()}},
         Kind::Status,
         [](const Log &l) {
             // The last number is the status the call returns: 0, or 113 for the ERROR_NOT_READY
             // that checkFailure() injects. Another injected error would need another number here.
             return fmt("set_bus_params_tq() -> %d   %d   %d\n", ok(l[0]), (int)l[0].returned, l[0].failed ? 113 : 0);
         },
         [](const Log &l) { EXPECT_EQ(0, memcmp(tq, l[0].out, 56)) << "the reply replaces the record"; }},
        {"get_bus_params_tq",
         [](const Devices &d) {
             // The caller's buffer is sent as the record, so it is cleared to match the 56 zero
             // bytes expected on the wire.
             memset(tq, 0, sizeof tq);
             return get_bus_params_tq(d.a, tq);
         },
         {{0x800020FC, false, false, Bytes(56, 0)}},
         Kind::Status,
         [](const Log &l) {
             return fmt("get_bus_params_tq() 1 -> %d   %d   %d\n", ok(l[0]), (int)l[0].returned, l[0].failed ? 113 : 0);
         },
         [](const Log &l) { EXPECT_EQ(0, memcmp(tq, l[0].out, 56)); }},
        {"secondary_sample_point",
         [](const Devices &d) {
             // o[0] goes both ways: 7 is sent as the first word, and the first word of the reply
             // comes back in it. It has to be set here because run() has just filled it with 0xEE.
             o[0] = 7;
             return secondary_sample_point(d.a, &o[0], 9);
         },
         {{0x800020EC, false, false, words({7, 9}, 8)}},
         Kind::Plain,
         line("secondary_sample_point"),
         [](const Log &l) { EXPECT_EQ(o[0], wordAt(l[0].out, 0)); }},
        {"set_notification_event",
         [](const Devices &d) { return set_notification_event(d.a, ev[0], 1); },
         {{0x80002084, false, false, words({hw(ev[0]), 1}, 8)}},
         Kind::Plain,
         line("set_notification_event"),
         nullptr},
        {"set_ext_notification_event",
         [](const Devices &d) { return set_ext_notification_event(d.a, ev[0], ev[1], ev[2], ev[3], ev[4], ev[5]); },
         {{0x80002804, false, false, words({hw(ev[1]), hw(ev[0]), hw(ev[2]), hw(ev[3]), hw(ev[4]), hw(ev[5])}, 24)}},
         Kind::Plain,
         line("set_ext_notification_event"),
         nullptr},
        {"set_exit_event",
         [](const Devices &d) { return set_exit_event(d.a, ev[6]); },
         {{0x800028E4, false, false, words({hw(ev[6]), 0}, 32)}},
         Kind::Plain,
         line("set_exit_event"),
         nullptr},
        {"set_rx_queue_size",
         [](const Devices &d) { return set_rx_queue_size(d.a, 20480); },
         {{0x80002070, false, false, words({20480}, 4)}},
         Kind::Plain,
         line("set_rx_queue_size"),
         nullptr},
        {"set_channel_index",
         [](const Devices &d) { return set_channel_index(d.a, 1); },
         {{0x80002090, false, false, words({1}, 4)}},
         Kind::Plain,
         line("set_channel_index"),
         nullptr},
        {"activate_channel",
         [](const Devices &d) { return activate_channel(d.a); },
         {{0x80002048, false, false, {}}},
         Kind::Plain,
         line("activate_channel"),
         nullptr},
        {"deactivate_channel",
         [](const Devices &d) { return deactivate_channel(d.a); },
         {{0x8000204C, false, false, {}}},
         Kind::Plain,
         line("deactivate_channel"),
         nullptr},
        {"request_statistic",
         [](const Devices &d) { return request_statistic(d.a); },
         {{0x8000202C, false, false, {}}},
         Kind::Plain,
         line("request_statistic"),
         nullptr},
        {"request_chip_state",
         [](const Devices &d) { return request_chip_state(d.a); },
         {{0x80002038, false, false, {}}},
         Kind::Plain,
         line("request_chip_state"),
         nullptr},
        {"reset_clock",
         [](const Devices &d) { return reset_clock(d.a); },
         {{0x8000203C, false, false, {}}},
         Kind::Plain,
         line("reset_clock"),
         nullptr},
        {"read_clock",
         [](const Devices &d) { return read_clock(d.a, &o[0]); },
         {{0x800020D8, false, false, Bytes(44, 0)}},
         Kind::Plain,
         line("read_clock"),
         [](const Log &l) { EXPECT_EQ(o[0], wordAt(l[0].out, 0)); }},
        {"copy_clock_offset",
         [](const Devices &d) { return copy_clock_offset(d.b, d.a); },
         {{0x80002040, false, false, Bytes(8, 0)}, {0x80002044, true, false, {}}},
         Kind::Plain,
         [](const Log &l) {
             // The offset is read from the second argument's device and set on the first one's, so
             // the get goes to port A and the set to port B.
             std::string s = fmt("copy_clock_offset/get() -> %d, %d\n", ok(l[0]), (int)l[0].returned);
             // When the get fails there is no second entry, and its line must be missing from the
             // trace too.
             if (l.size() > 1) {
                 s += fmt("copy_clock_offset/set() -> %d, %d\n", ok(l[1]), (int)l[1].returned);
             }
             return s;
         },
         [](const Log &l) {
             // A fatal check, because the next line reads entry 1.
             ASSERT_EQ(l.size(), 2u);
             // The table leaves the second record empty, since the offset is not known beforehand;
             // this comparison is what checks its contents.
             EXPECT_EQ(0, memcmp(l[1].in, l[0].out, 8)) << "the offset goes on unchanged";
         }},
        {"get_rx_queue_level",
         [](const Devices &d) { return (int64_t)get_rx_queue_level(d.a); },
         {{0x8000207C, false, false, Bytes(4, 0)}},
         Kind::Level,
         [](const Log &l) {
             // A failed read prints -1, while the call itself returns the same 32 bits as the
             // unsigned 0xFFFFFFFF.
             return fmt("get_rx_queue_level() -> %d, %d -> %d\n", ok(l[0]), (int)l[0].returned,
                        l[0].failed ? -1 : (int)wordAt(l[0].out, 0));
         },
         nullptr},
        {"flush_rx_queue",
         [](const Devices &d) { return flush_rx_queue(d.a); },
         {{0x80002074, false, false, {}}},
         Kind::Plain,
         line("flush_rx_queue"),
         nullptr},
        {"flush_tx_queue",
         [](const Devices &d) { return flush_tx_queue(d.a); },
         {{0x80002078, false, false, {}}},
         Kind::Plain,
         line("flush_tx_queue"),
         nullptr},
        {"set_acceptance standard",
         [](const Devices &d) { return set_acceptance(d.a, 0x123, 0x7FF); },
         {{0x8000201C, false, false, {}}, {0x80002018, false, false, words({0x7FF, 0x123}, 8)}},
         Kind::Plain,
         [](const Log &l) {
             // Both lines appear in the failure run as well. There the reset succeeds and the set,
             // request 1, is the one made to fail, hence the 1 and 2 that end this row.
             return fmt("set_acceptance/resetstd() -> %d, %d\n", ok(l[0]), (int)l[0].returned) +
                    fmt("set_acceptance(c=0x123 m=0x7ff) -> %d, %d\n", ok(l[1]), (int)l[1].returned);
         },
         nullptr,
         1,
         2},
        {"set_acceptance extended",
         [](const Devices &d) { return set_acceptance(d.a, 0x80000456, 0x9FFFFFFF); },
         {{0x80002020, false, false, {}}, {0x80002018, false, false, words({0x9FFFFFFF, 0x80000456}, 8)}},
         Kind::Plain,
         [](const Log &l) {
             // Bit 31 of the code picks the extended reset, and both values are traced with the
             // bit still in them.
             return fmt("set_acceptance/resetext() -> %d, %d\n", ok(l[0]), (int)l[0].returned) +
                    fmt("set_acceptance(c=0x80000456 m=0x9fffffff) -> %d, %d\n", ok(l[1]), (int)l[1].returned);
         },
         nullptr,
         1,
         2},
        {"set_output_mode",
         [](const Devices &d) { return set_output_mode(d.a, 1); },
         {{0x800020BC, false, false, words({1}, 4)}},
         Kind::Plain,
         line("set_output_mode"),
         nullptr},
        {"canio_get_output_mode",
         [](const Devices &d) { return canio_get_output_mode(d.a, &o[0]); },
         {{0x800020C0, false, true, {}}},
         Kind::Plain,
         silent(),
         [](const Log &l) {
             // checkWire() skips the output length of a request without input, so it is checked
             // here.
             EXPECT_EQ(l[0].outLen, 4u);
             EXPECT_EQ(o[0], wordAt(l[0].out, 0));
         }},
        {"set_transceiver_mode",
         [](const Devices &d) { return set_transceiver_mode(d.a, 5, 6); },
         {{0x80002050, false, false, words({0, 5, 6}, 12)}},
         Kind::Plain,
         line("set_transceiver_mode"),
         nullptr},
        {"get_transceiver_mode",
         [](const Devices &d) { return get_transceiver_mode(d.a, &o[0], &o[1]); },
         {{0x80002054, false, false, Bytes(12, 0)}},
         Kind::Plain,
         line("get_transceiver_mode"),
         [](const Log &l) {
             // Word 0 of the reply is passed over, just as the set request sends a zero there; the
             // two values sit at byte offsets 4 and 8.
             EXPECT_EQ(o[0], wordAt(l[0].out, 4));
             EXPECT_EQ(o[1], wordAt(l[0].out, 8));
         }},
        {"set_channel_mode",
         [](const Devices &d) { return set_channel_mode(d.a, 1, 0); },
         {{0x800020B0, false, false, words({1, 0}, 8)}},
         Kind::Plain,
         line("set_channel_mode"),
         nullptr},
        {"get_channel_mode",
         [](const Devices &d) { return get_channel_mode(d.a, &o[0], &o[1]); },
         {{0x800020B4, false, false, Bytes(8, 0)}},
         Kind::Plain,
         line("get_channel_mode"),
         [](const Log &l) {
             EXPECT_EQ(o[0], wordAt(l[0].out, 0));
             EXPECT_EQ(o[1], wordAt(l[0].out, 4));
         }},
        {"set_receive_mode",
         [](const Devices &d) { return set_receive_mode(d.a, 2, 0); },
         {{0x800020C4, false, false, words({2, 0}, 8)}},
         Kind::Plain,
         line("set_receive_mode"),
         nullptr},
        {"canio_set_client_name",
         [](const Devices &d) { return canio_set_client_name(d.a, "client"); },
         {{0x80002094, false, false,
           [] {
               // The record has a fixed length of 65 bytes, room for 64 characters and a
               // terminator, with zeros after the name.
               Bytes b(65, 0);
               memcpy(b.data(), "client", 6);
               return b;
           }()}},
         Kind::Plain,
         silent(),
         nullptr},
        {"get_clock_freq_mhz",
         [](const Devices &d) { return get_clock_freq_mhz(d.a, &o[0], &o[1], &o[2], &o[3], &o[4]); },
         {{0x800020F0, false, false, Bytes(20, 0)}},
         Kind::Status,
         [](const Log &l) {
             return fmt("get_clock_freq_mhz() 1 -> %d   %d   %d\n", ok(l[0]), (int)l[0].returned,
                        l[0].failed ? 113 : 0);
         },
         [](const Log &) {
             // These are fixed values of the simulated card, not a comparison with the reply, so a
             // change to its default clocks has to be made here too.
             EXPECT_EQ(o[0], 80u);
             EXPECT_EQ(o[1], 80u);
             EXPECT_EQ(o[2], 80u);
             EXPECT_EQ(o[3], 0u);
             EXPECT_EQ(o[4], 0u);
         }},
        {"canio_get_fw_capabilities",
         [](const Devices &d) { return canio_get_fw_capabilities(d.a, &caps); },
         {{0x8000291C, false, false, Bytes(128, 0)}},
         Kind::Plain,
         silent(),
         [](const Log &l) { EXPECT_EQ(0, memcmp(&caps, l[0].out, 128)); }},
        {"canio_set_open_mode",
         [](const Devices &d) { return canio_set_open_mode(d.portA, 1); },
         {{0x80002914, false, false, words({1, 1}, 48)}},
         Kind::OpenMode,
         silent(),
         nullptr},
        {"canio_get_open_mode",
         [](const Devices &d) { return canio_get_open_mode(d.portA, &o[0]); },
         {{0x80002914, false, false, words({0, 2}, 48)}},
         Kind::OpenMode,
         silent(),
         [](const Log &l) { EXPECT_EQ(o[0], wordAt(l[0].out, 0)); }},
        // Kept for drivers that offer them.
        {"set_timer_rate",
         [](const Devices &d) { return set_timer_rate(d.a, 100); },
         {{0x80002058, false, false, words({100}, 4)}},
         Kind::Plain,
         line("set_timer_rate"),
         nullptr},
        {"map_rx_queue",
         [](const Devices &d) { return (int64_t)(uintptr_t)map_rx_queue(d.a); },
         {{0x80002060, false, false, Bytes(4, 0)}},
         Kind::Address,
         line("map_rx_queue"),
         nullptr,
         0,
         1,
         false},
        {"reuse_rx_queue",
         [](const Devices &d) { return reuse_rx_queue(d.b, d.a); },
         {{0x80002068, false, false, Bytes(4, 0)}, {0x8000206C, true, false, {}}},
         Kind::Plain,
         // Only its failure here; canio_rx_queue_test.cpp has a driver that serves it.
         [](const Log &l) {
             // Both entries are the same get request to port A, first with a 4-byte record and
             // then with an 8-byte one. The set on port B, the second wire entry of this row, is
             // not reached.
             return fmt("get_rx_queue() -> 0, %d\n", (int)l[0].returned) +
                    fmt("WoW64 - get_rx_queue() -> 0, %d: 0\n", (int)l[1].returned);
         },
         nullptr,
         0,
         2,
         false},
        {"ioctl_filter_range set",
         [](const Devices &d) { return ioctl_filter_range(d.a, 10, 20, 1); },
         {{0x800020D4, false, false, words({10, 20}, 8)}},
         Kind::Plain,
         line("ioctl_filter_range"),
         nullptr},
        {"ioctl_filter_range clear",
         [](const Devices &d) { return ioctl_filter_range(d.a, 10, 20, 0); },
         {{0x800020CC, false, false, words({10, 20}, 8)}},
         Kind::Plain,
         line("ioctl_filter_range"),
         nullptr},
        {"canio_reset_acceptance extended",
         [](const Devices &d) { return canio_reset_acceptance(d.a, 1); },
         {{0x80002020, false, false, {}}},
         Kind::Plain,
         line("canio_reset_acceptance"),
         nullptr},
        {"canio_reset_acceptance standard",
         [](const Devices &d) { return canio_reset_acceptance(d.a, 0); },
         {{0x8000201C, false, false, {}}},
         Kind::Plain,
         line("canio_reset_acceptance"),
         nullptr},
        {"get_transceiver_info",
         [](const Devices &d) { return get_transceiver_info(d.a, &o[0], &o[1]); },
         {{0x800020A4, false, false, Bytes(32, 0)}},
         Kind::Plain,
         line("get_transceiver_info"),
         [](const Log &l) {
             // The reply is 32 bytes long, but the first two words are all that is handed out.
             EXPECT_EQ(o[0], wordAt(l[0].out, 0));
             EXPECT_EQ(o[1], wordAt(l[0].out, 4));
         }},
        {"lock_queue",
         [](const Devices &d) { return lock_queue(d.a); },
         {{0x800020A8, false, false, {}}},
         Kind::Plain,
         line("lock_queue"),
         nullptr},
        {"unlock_queue",
         [](const Devices &d) { return unlock_queue(d.a); },
         {{0x800020AC, false, false, {}}},
         Kind::Plain,
         line("unlock_queue"),
         nullptr},
    };
}

// Compares the log with the row's wire entries. The failure check passes false for all, which
// limits it to the first request.
void checkWire(const WrapperCase &c, const Log &log, const Devices &, bool all)
{
    // After a failure the later entries need not line up with the table: in reuse_rx_queue the
    // second log entry is a retry of the first request, not the set.
    size_t n = all ? c.wire.size() : 1;
    ASSERT_GE(log.size(), n);
    for (size_t i = 0; i < n; i++) {
        const Wire &w = c.wire[i];
        const CarddrvLogEntry &e = log[i];
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(e.code, w.code);
        // The device name in the log is the port name with .2 added, so these names depend on what
        // SetUp() wrote into the ports.
        EXPECT_EQ(std::string(e.device), w.second ? "sxpcie0b.2" : "sxpcie0a.2");
        if (w.noInput) {
            EXPECT_TRUE(e.inNull);
            EXPECT_EQ(e.inLen, 0u);
            continue;
        }
        // An empty record on the first request means that nothing travels either way. On a later
        // request it means the contents are not known to the table, and just the equal lengths
        // below are checked.
        if (w.in.empty() && i == 0) {
            EXPECT_EQ(e.inLen, 0u);
            EXPECT_EQ(e.outLen, 0u);
            continue;
        }
        EXPECT_EQ(e.inLen, e.outLen) << "one record both ways";
        if (!w.in.empty()) {
            ASSERT_EQ(e.inLen, w.in.size());
            EXPECT_EQ(Bytes(e.in, e.in + e.inLen), w.in);
        }
    }
}

// Success: the record, the result, the reply fields and the trace.
void CanioChannelTest::checkSuccess(const WrapperCase &c)
{
    Log log;
    int64_t r = run(c, log);
    // Checked before anything indexes the log; the trace and reply functions read entries by
    // position without looking at the size.
    ASSERT_EQ(log.size(), c.wire.size());
    checkWire(c, log, dev, true);
    for (const CarddrvLogEntry &e : log) {
        EXPECT_FALSE(e.failed);
    }
    switch (c.kind) {
    case Kind::Plain:
    case Kind::Status:
    case Kind::OpenMode:
        EXPECT_EQ(r, 0);
        break;
    case Kind::Level:
    case Kind::Address:
        // The result has to be the first word of the reply, passed on unchanged.
        EXPECT_EQ(r, (int64_t)wordAt(log[0].out, 0));
        break;
    }
    // The whole debug text is compared, so an extra line fails the case as much as a wrong one.
    EXPECT_EQ(debugText(), c.trace(log));
    if (c.reply) {
        c.reply(log);
    }
}

// A failed request: the result of its kind, and the last error left for the caller.
void CanioChannelTest::checkFailure(const WrapperCase &c)
{
    // The rule matches by control code, not by position. That is why both attempts of
    // reuse_rx_queue fail under one rule, while the reset in set_acceptance still succeeds.
    int rule = carddrv_fail_control(nullptr, c.wire[c.failAt].code, 0, ERROR_NOT_READY);
    ASSERT_GE(rule, 0);
    Log log;
    int64_t r = run(c, log);
    // Taken before the rule is removed, since later calls could replace the last error.
    DWORD err = GetLastError();
    // Removed ahead of the fatal check below. If that check returned early with the rule still in
    // place, the request would go on failing in the cases that follow.
    carddrv_rule_remove(rule);
    ASSERT_EQ(log.size(), c.failedRequests) << "nothing is sent on after a failed request";
    EXPECT_TRUE(log[c.failAt].failed);
    checkWire(c, log, dev, false);
    switch (c.kind) {
    case Kind::Plain:
        EXPECT_EQ(r, -1);
        EXPECT_EQ(err, (DWORD)ERROR_NOT_READY) << "left for the caller";
        break;
    case Kind::Status:
        EXPECT_EQ(r, 113) << "the VErr of ERROR_NOT_READY";
        break;
    case Kind::Level:
        // The level is widened from an unsigned 32-bit value, so failure reads as 0xFFFFFFFF and
        // not as a 64-bit -1.
        EXPECT_EQ(r, (int64_t)0xFFFFFFFFu);
        break;
    case Kind::Address:
        EXPECT_EQ(r, 0);
        EXPECT_EQ(err, (DWORD)ERROR_NOT_READY);
        break;
    case Kind::OpenMode:
        EXPECT_EQ(r, 0) << "a driver without the request does not stop the open";
        break;
    }
    // The same trace function serves success and failure, because it builds the text from the
    // failed flags and byte counts in the log.
    EXPECT_EQ(debugText(), c.trace(log));
}

// A fatal check inside checkSuccess() or checkFailure() ends that helper alone, so the loop still
// reaches the other cases.
TEST_F(CanioChannelTest, EveryRequestOnTheWireAndItsResults)
{
    for (const WrapperCase &c : cases()) {
        SCOPED_TRACE(c.name);
        // Requests the simulated driver does not serve can be checked for their failure here, but
        // not for a reply.
        if (c.served) {
            checkSuccess(c);
        }
        checkFailure(c);
    }
}

TEST_F(CanioChannelTest, FailureWithoutSystemErrorIsNeverSuccess)
{
    // Code 0 matches every request, and error 0 makes the driver fail without naming a reason. The
    // calls have to supply an error of their own.
    int rule = carddrv_fail_control(nullptr, 0, 0, 0);
    ASSERT_GE(rule, 0);
    // Cleared so that the mapped error below can only come from the call itself.
    SetLastError(0);
    EXPECT_EQ(activate_channel(dev.a), -1);
    EXPECT_NE(canio_map_last_error(), 0u) << "a caller mapping the last error sees a failure";
    uint8_t rec[56] = {};
    EXPECT_EQ(set_bus_params_tq(dev.a, rec), (int32_t)VERR_GEN_FAILURE);
    EXPECT_EQ(get_clock_freq_mhz(dev.a, &o[0], &o[1], &o[2], &o[3], &o[4]), (int32_t)VERR_GEN_FAILURE);
    CardInfo info = {};
    // get_card_info reports failure as 0, the value Plain calls use for success, so the last error
    // is what tells its caller more.
    EXPECT_EQ(get_card_info(dev.a, &info), 0);
    EXPECT_EQ(canio_map_last_error(), VERR_GEN_FAILURE);
}

TEST_F(CanioChannelTest, OutsOfAFailedRequestAreLeftAloneOrGetTheZeroedRecord)
{
    int rule = carddrv_fail_control(nullptr, 0, 0, ERROR_NOT_READY);
    ASSERT_GE(rule, 0);
    // Written only on success.
    memset(o, 0xEE, sizeof o);
    // These three calls cover all six words between them: 0 to 4 twice, then 5. One word written
    // on failure would break the 0xEE pattern.
    EXPECT_EQ(get_chip_param(dev.a, &o[0], &o[1], &o[2], &o[3], &o[4]), -1);
    EXPECT_EQ(get_clock_freq_mhz(dev.a, &o[0], &o[1], &o[2], &o[3], &o[4]), 113);
    EXPECT_EQ(canio_get_output_mode(dev.a, &o[5]), -1);
    for (uint32_t v : o) {
        EXPECT_EQ(v, 0xEEEEEEEEu);
    }
    // Written whether or not the request succeeded: the zeroes the record was sent with.
    EXPECT_EQ(get_transceiver_mode(dev.a, &o[0], &o[1]), -1);
    // Together with the calls on either side, this covers all six words, so every 0xEE has to be
    // gone afterwards.
    EXPECT_EQ(get_channel_mode(dev.a, &o[2], &o[3]), -1);
    EXPECT_EQ(get_transceiver_info(dev.a, &o[4], &o[5]), -1);
    for (uint32_t v : o) {
        EXPECT_EQ(v, 0u);
    }
    // NULL outs are allowed.
    EXPECT_EQ(get_channel_mode(dev.a, nullptr, nullptr), -1);
}

TEST_F(CanioChannelTest, AcceptanceResetsByBit31AndAFailedResetDoesNotStopTheSet)
{
    // The code 0x100 lacks bit 31, so the extended reset can only have been chosen because of the
    // mask.
    EXPECT_EQ(set_acceptance(dev.a, 0x100, 0x80000000u), 0) << "bit 31 in the mask only";
    Log log = controls();
    ASSERT_GE(log.size(), 2u);
    // The log was not cleared in this test, so the pair is counted from the end: the reset is the
    // last entry but one.
    EXPECT_EQ(log[log.size() - 2].code, 0x80002020u);

    // Only the standard reset is refused; the set that follows uses another code and goes through.
    int rule = carddrv_fail_control(nullptr, TRNX_IOCTL_RESET_ACCEPTANCE_STD, 0, ERROR_GEN_FAILURE);
    carddrv_log_clear();
    sxplat_debug_clear();
    EXPECT_EQ(set_acceptance(dev.a, 0x12, 0x7F0), 0);
    carddrv_rule_remove(rule);
    log = controls();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].failed);
    EXPECT_EQ(log[1].code, 0x80002018u);
    // Position 0 means the debug text starts with the failed reset's line.
    EXPECT_EQ(debugText().find("set_acceptance/resetstd() -> 0, "), 0u);
    CarddrvChannelState st;
    // Read from the simulated driver, this shows that the filter arrived although the reset before
    // it failed.
    ASSERT_EQ(carddrv_channel_state("sxpcie", 0, 0, &st), 0);
    EXPECT_EQ(st.stdCode, 0x12u);
    EXPECT_EQ(st.stdMask, 0x7F0u);
}

TEST_F(CanioChannelTest, ReadClockWithoutOutStillAsks)
{
    // The missing out-parameter gives -1, but the request is sent first, as the log shows.
    EXPECT_EQ(read_clock(dev.a, nullptr), -1);
    EXPECT_GE(carddrv_log_find(CARDDRV_OP_CONTROL, TRNX_IOCTL_READ_CLOCK, 0), 0);
}

TEST_F(CanioChannelTest, RxQueueLevelZeroIsAValidLevel)
{
    // Emptying the queue first makes the counts below exact. A level of 0 has to stay distinct
    // from the failure value 0xFFFFFFFF.
    ASSERT_EQ(flush_rx_queue(dev.a), 0);
    EXPECT_EQ(get_rx_queue_level(dev.a), 0u);
    // One 22-byte record raises the level by 1, so the level counts records and not bytes.
    uint8_t record[22] = {1};
    ASSERT_EQ(carddrv_device_inject("sxpcie0a.2", record, 1), 1);
    EXPECT_EQ(get_rx_queue_level(dev.a), 1u);
}

TEST_F(CanioChannelTest, SecondarySamplePointWithoutValueSendsZero)
{
    carddrv_log_clear();
    // A null pointer is not an error here: the first word goes out as 0 and the second argument
    // still travels, giving 0 and 4.
    EXPECT_EQ(secondary_sample_point(dev.a, nullptr, 4), 0);
    Log log = controls();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(Bytes(log[0].in, log[0].in + 8), words({0, 4}, 8));
}

TEST_F(CanioChannelTest, EventHandlesTravelAsThirtyTwoBitWordsAndTheExitEventSignExtended)
{
    // Bit 31 is set on purpose, because a smaller handle would look the same with or without sign
    // extension.
    HANDLE high = (HANDLE)(uintptr_t)0x80001234u;
    carddrv_log_clear();
    set_exit_event(dev.a, high);
    set_notification_event(dev.a, high, 1);
    Log log = controls();
    ASSERT_EQ(log.size(), 2u);
    // The exit event takes two words: 0x80001234 and, from the extended sign bit, 0xFFFFFFFF. In
    // the notification record below, the second word is the argument 1 instead.
    EXPECT_EQ(Bytes(log[0].in, log[0].in + 32), words({0x80001234u, 0xFFFFFFFFu}, 32));
    EXPECT_EQ(Bytes(log[1].in, log[1].in + 8), words({0x80001234u, 1}, 8));
}

TEST_F(CanioChannelTest, ClientNameIsCutTo64CharactersAndAlwaysTerminated)
{
    std::string longName(80, 'c');
    for (int i = 0; i < 80; i++) {
        // The repeating alphabet makes neighbouring characters differ, so a name copied from the
        // wrong place would be noticed.
        longName[i] = (char)('A' + i % 26);
    }
    carddrv_log_clear();
    EXPECT_EQ(canio_set_client_name(dev.a, longName.c_str()), 0);
    EXPECT_EQ(canio_set_client_name(dev.a, nullptr), 0);
    Log log = controls();
    ASSERT_EQ(log.size(), 2u);
    // Byte 64 stays zero in the expected record, so the 65th character of the name must not take
    // the terminator's place.
    Bytes cut(65, 0);
    memcpy(cut.data(), longName.data(), 64);
    EXPECT_EQ(Bytes(log[0].in, log[0].in + 65), cut);
    // A null name is sent as a full record of zeros, not as a shorter request.
    EXPECT_EQ(Bytes(log[1].in, log[1].in + 65), Bytes(65, 0));
    EXPECT_EQ(log[1].inLen, 65u);
}

TEST_F(CanioChannelTest, OpenModeRefusalsAndFailures)
{
    // A refused set: -1 with its line.
    ASSERT_EQ(carddrv_channel_force_status("sxpcie", 0, 0, CARDDRV_STATUS_OPEN_MODE_SET, 5), 0);
    // The debug line ends with the forced status 5 and the requested mode 1, in that order.
    EXPECT_EQ(canio_set_open_mode(&portA, 1), -1);
    EXPECT_EQ(debugText(), "CAN FD / CAN Mismatch -> can't open channel. 5 1\n");
    // Without this the forced status would also refuse the calls below, and the LIN refusal would
    // prove nothing.
    ASSERT_EQ(carddrv_channel_clear_status("sxpcie", 0, 0, CARDDRV_STATUS_OPEN_MODE_SET), 0);

    // LIN is refused by the driver's own answer.
    EXPECT_EQ(canio_set_open_mode(&portA, CANIO_OPEN_MODE_LIN), -1);
    // This leaves the channel in CAN FD mode, which the successful get further down reads back.
    EXPECT_EQ(canio_set_open_mode(&portA, CANIO_OPEN_MODE_CANFD), 0);

    // A refused get: -1 with its line, which has no newline.
    ASSERT_EQ(carddrv_channel_force_status("sxpcie", 0, 0, CARDDRV_STATUS_OPEN_MODE_GET, 3), 0);
    sxplat_debug_clear();
    // 77 must still be there after the refusal: a refused get does not touch the out-parameter,
    // unlike a failed request, which sets it to 0.
    o[0] = 77;
    EXPECT_EQ(canio_get_open_mode(&portA, &o[0]), -1);
    EXPECT_EQ(o[0], 77u);
    EXPECT_EQ(debugText(), "Could not read can open mode. Status: 3");
    ASSERT_EQ(carddrv_channel_clear_status("sxpcie", 0, 0, CARDDRV_STATUS_OPEN_MODE_GET), 0);

    EXPECT_EQ(canio_get_open_mode(&portA, &o[0]), 0);
    EXPECT_EQ(o[0], CANIO_OPEN_MODE_CANFD);

    // A failed get reads as mode 0, even when the failing driver wrote a reply.
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    // Set and get share this control code and differ in their records, {1, 1} against {0, 2} in
    // the table above, so the rule also covers the set at the end of the test.
    rule.code = ZDEV_IOCTL_OPEN_MODE;
    rule.fail = 1;
    rule.error = ERROR_INVALID_FUNCTION;
    // The failing driver fills in a reply as well, so a get that trusts the buffer without looking
    // at the result would be caught.
    rule.writeReply = 1;
    int id = carddrv_rule_add(&rule);
    ASSERT_GE(id, 0);
    o[0] = 77;
    EXPECT_EQ(canio_get_open_mode(&portA, &o[0]), 0);
    EXPECT_EQ(o[0], 0u);
    EXPECT_EQ(canio_set_open_mode(&portA, 1), 0);
}

TEST_F(CanioChannelTest, FirmwareCapabilitiesAreZeroAfterAFailure)
{
    memset(&caps, 0xAA, sizeof caps);
    ASSERT_EQ(canio_get_fw_capabilities(dev.a, &caps), 0);
    EXPECT_EQ(caps.caps1[0] & 1, 1) << "the default card executes the delay command";
    int rule = carddrv_fail_control(nullptr, ZDEV_IOCTL_GET_FW_CAPABILITIES, 0, ERROR_INVALID_FUNCTION);
    ASSERT_GE(rule, 0);
    // The pattern is written again so that the zeros checked below must come from the failing call
    // and not from the successful one before it.
    memset(&caps, 0xAA, sizeof caps);
    EXPECT_EQ(canio_get_fw_capabilities(dev.a, &caps), -1);
    // All 128 bytes are compared, so a caller that ignores the -1 finds no capability bit set.
    EXPECT_EQ(Bytes((uint8_t *)&caps, (uint8_t *)&caps + 128), Bytes(128, 0));
}

TEST_F(CanioChannelTest, RequestsWithoutADriverCall)
{
    SetLastError(0);
    EXPECT_EQ(canio_not_supported(1, 2), -1);
    EXPECT_EQ(canio_map_last_error(), VERR_NOT_SUPPORTED);
    carddrv_log_clear();
    // A negative bound is refused at either end, once for the set form and once for the clear
    // form.
    EXPECT_EQ(ioctl_filter_range(dev.a, -1, 5, 1), -1);
    EXPECT_EQ(ioctl_filter_range(dev.a, 1, -5, 0), -1);
    EXPECT_EQ(canio_map_last_error(), VERR_INVALID_ARGUMENT);
    // The count takes in every kind of operation, so no call to the driver of any sort was made.
    EXPECT_EQ(carddrv_log_count(), 0u);
}

TEST_F(CanioChannelTest, ReuseRxQueueFallsBackToTheWideReference)
{
    // The simulated driver serves neither size of the get request.
    carddrv_log_clear();
    // The 4-byte get is refused and tried again with 8 bytes; when that fails too, the call gives
    // up and leaves the driver's error for the caller.
    EXPECT_EQ(reuse_rx_queue(dev.b, dev.a), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FUNCTION);
    Log log = controls();
    // Two entries, both with the get code, also show that no set was sent to port B with a
    // reference that was not obtained.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].code, 0x80002068u);
    EXPECT_EQ(log[0].inLen, 4u);
    EXPECT_EQ(log[1].code, 0x80002068u);
    EXPECT_EQ(log[1].inLen, 8u);
    EXPECT_EQ(log[1].outLen, 8u);
    EXPECT_EQ(debugText(), "get_rx_queue() -> 0, 0\nWoW64 - get_rx_queue() -> 0, 0: 0\n");
}

} // namespace
