/* Every device-information and device-service request: its control code and record on the
 * wire, its result on success and on a failed request, what it takes from the reply and its
 * trace; then the rules of the wrappers with results of their own and the device-status maps. */
#include <functional>

#include "bus_fixture.h"
#include "bus_param_limits.h"
#include "canio_device.h"

namespace {

/* What the calls write, for the reply checks. */
struct Outs {
    // Before a call, run() fills the whole struct with 0xEE, so a word that the wrapper leaves
    // alone reads back as 0xEEEEEEEE. The reply checks and some trace checks rely on that pattern
    // to tell an untouched output from a written zero.
    uint32_t w[6];
    // Larger than the longest reply copied here, the 256 bytes of canio_read_treflist, so a check
    // can look at bytes past the end of what a wrapper should write.
    uint8_t buf[300];
    MiscInfoRecord misc;
};

// One row of the table in cases(). The rows are brace-initialised by position, so a new or moved
// field means touching each row. A row is run twice, first against a device that answers and then
// with its request forced to fail, and the same trace function must predict the debug text of both
// runs.
struct DeviceCase {
    const char *name;
    // Receives the open port handle and the freshly filled Outs. A wrapper whose argument is also
    // an input needs that argument set inside the call, otherwise 0xEEEEEEEE goes out on the wire.
    std::function<int64_t(HANDLE, Outs &)> call;
    uint32_t code;
    // The length must match exactly, while the contents are compared up to the CARDDRV_LOG_BYTES
    // that a log entry holds.
    Bytes in;             /* the whole record sent; empty: sent without input */
    uint32_t outLen;      /* output length given */
    int64_t okResult;     /* result when the device answers */
    int64_t failResult;   /* result when the request fails with ERROR_NOT_READY */
    bool leavesError;     /* a plain failure: the system error is left for the caller */
    /* Debug text of the call, from its request's log entry. */
    std::function<std::string(HANDLE, const CarddrvLogEntry &, const Outs &)> trace;
    // Called after the successful run and skipped when nullptr. The failed run is not passed to
    // it; OutputsAfterAFailedRequest covers outputs in that situation.
    std::function<void(const Outs &)> reply;
};

// Cuts the handle to 32 bits, the width that the %x in the expected trace lines prints.
unsigned hnd(HANDLE h)
{
    return (unsigned)(uintptr_t)h;
}

// Trace for wrappers that write no debug text. The comparison is exact, so such a row fails if
// either run prints anything.
std::function<std::string(HANDLE, const CarddrvLogEntry &, const Outs &)> silent()
{
    return [](HANDLE, const CarddrvLogEntry &, const Outs &) { return std::string(); };
}

// Builds the 128-byte record shared by the value and the string query: the sub-code in the first
// word, the length asked for at offset 44 and the 16-bit item at offset 52. For queryRecord(22,
// 32, 2) the word at 44 is 32, byte 52 is 2 and byte 53 is 0.
Bytes queryRecord(uint32_t sub, uint32_t requestLength, uint16_t item)
{
    Bytes b = words({sub, 0, 32}, 128);
    putWord(b, 44, requestLength);
    // The item goes in low byte first and fills just two bytes, which is why StringQueryChunks
    // masks the word at 52 with 0xFFFF when it reads the item back.
    b[52] = (uint8_t)item;
    b[53] = (uint8_t)(item >> 8);
    return b;
}

// Shares no byte with the 1 to 8 that the read_user_param case sends, so a wrapper that handed
// back its own request would be noticed.
const uint8_t kUserParam[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

/* The answers every case finds in the simulated device. */
void fillDevice()
{
    // The services are fetched, changed and stored back, so fields not named here keep the
    // simulator's defaults; answers such as "SX Device" and "rev A" come from there. The ASSERT
    // macros need a void function and on failure leave just this helper, not the SetUp that called
    // it.
    CarddrvDeviceServices s;
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 0, &s));
    s.throttleScaled = 42;
    s.selfTestResult = 0x5A5A;
    s.pingTime = 1234;
    s.pingLatest[0] = 5;
    s.pingLatest[1] = 6;
    for (int i = 0; i < 256; i++) {
        // Descending values make all 256 bytes differ and put 255 at index 0, so a shifted or
        // repeated copy shows up at once.
        s.treflist[i] = (uint8_t)(255 - i);
    }
    s.txInterval = 900;
    // Index 150 is the user number that the read_user_param calls in these tests ask for.
    memcpy(s.userParam[150], kUserParam, 8);
    // Row 1 answers item 2, so the index is the item less one. The bytes run from 1 to 120, and
    // the trace therefore shows the first little-endian word as 0x04030201.
    for (int i = 0; i < 120; i++) {
        s.miscInfo[1][i] = (uint8_t)(i + 1);
    }
    for (int i = 0; i < 128; i++) {
        s.cardInfo2[i] = (uint8_t)(0x80 + i);
    }
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));
    // Reading the second channel into the same struct discards the changes made for the first one,
    // so there just the customer name departs from the defaults.
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 1, &s));
    strcpy(s.custName, "Right side");
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 1, &s));
}

// The order of the rows matters: all of them run against one device without a reset between them,
// and canio_device_get_mode expects the 3 that canio_device_set_mode stored just before it.
std::vector<DeviceCase> cases()
{
    const uint32_t all = 0xFFFFFFFFu;
    return {
        {"ledctrl", [](HANDLE d, Outs &) { return ledctrl(d, 7, 500); }, 0x80002860, words({7, 500}, 8), 8, 0, -1,
         true, [](HANDLE d, const CarddrvLogEntry &, const Outs &) { return fmt("ledctrl: hnd: 0x%x\n", hnd(d)); },
         nullptr},
        {"canio_set_usb_throttle", [](HANDLE d, Outs &) { return canio_set_usb_throttle(d, 5); }, 0x80002868,
         words({5, 0}, 40), 40, 0, -1, true,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             // The first number is the value in the reply and the one in parentheses is the value
             // sent, as the scaled read shows with 42 (0). A failed request prints no line at all.
             return e.failed ? std::string() : std::string("Scaled throttle value: 5 (5)\n");
         },
         nullptr},
        {"canio_usb_throttle read scaled",
         [](HANDLE d, Outs &o) {
             // The caller's word is sent even for a read, so it has to be cleared of the 0xEE fill
             // to match the record {0, 1} and the (0) in the trace.
             o.w[0] = 0;
             return canio_usb_throttle(d, &o.w[0], 1);
         },
         0x80002868, words({0, 1}, 40), 40, 0, -1, true,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             return e.failed ? std::string() : std::string("Scaled throttle value: 42 (0)\n");
         },
         [](const Outs &o) { EXPECT_EQ(o.w[0], 42u); }},
        {"canio_usb_throttle set scaled",
         [](HANDLE d, Outs &o) {
             // Here the word is a true input: 30 is the first word of the record, and the 2 beside
             // it is the mode argument.
             o.w[0] = 30;
             return canio_usb_throttle(d, &o.w[0], 2);
         },
         0x80002868, words({30, 2}, 40), 40, 0, -1, true,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             return e.failed ? std::string() : std::string("Scaled throttle value: 30 (30)\n");
         },
         [](const Outs &o) { EXPECT_EQ(o.w[0], 30u) << "a set leaves the caller's value"; }},
        {"canio_announce_identity", [](HANDLE d, Outs &) { return canio_announce_identity(d, 0x11223344); },
         0x80002864, words({0x11223344}, 4), 4, 0, -1, true, silent(), nullptr},
        {"canio_announce_identity_ex", [](HANDLE d, Outs &) { return canio_announce_identity_ex(d, 0x55); },
         0x800028F8, words({0x55}, 32), 32, 0, -1, true, silent(), nullptr},
        {"canio_beep", [](HANDLE d, Outs &) { return canio_beep(d, 440, 100); }, 0x8000286C, words({440, 100}, 40),
         40, 0, -1, true, silent(), nullptr},
        {"canio_self_test", [](HANDLE d, Outs &o) { return canio_self_test(d, &o.w[0]); }, 0x80002870, Bytes(4, 0),
         4, 0, -1, true, silent(), [](const Outs &o) { EXPECT_EQ(o.w[0], 0x5A5Au); }},
        {"canio_get_rx_pending",
         [](HANDLE d, Outs &o) {
             // Two 22-byte records lie back to back, so recs[22] is the first byte of the second.
             // They go in through the simulator's control API and add no control request to the
             // log, which must still hold exactly one entry. The failed run injects two more, but
             // the count is not checked there.
             uint8_t recs[2 * 22] = {};
             recs[0] = recs[22] = 4; // two chip-state records waiting
             carddrv_inject(kBase, 0, 0, recs, 2);
             return canio_get_rx_pending(d, &o.w[0]);
         },
         0x80002874, Bytes(4, 0), 4, 0, -1, true, silent(), [](const Outs &o) { EXPECT_EQ(o.w[0], 2u); }},
        {"canio_device_set_mode", [](HANDLE d, Outs &) { return canio_device_set_mode(d, 3); }, 0x800028D8,
         words({3}, 32), 32, 0, 113, false,
         [](HANDLE d, const CarddrvLogEntry &, const Outs &) {
             return fmt("hnd: 0x%x, canio_device_set_mode(3)\n", hnd(d));
         },
         nullptr},
        {"canio_device_get_mode", [](HANDLE d, Outs &o) { return canio_device_get_mode(d, &o.w[0]); }, 0x800028DC,
         Bytes(32, 0), 32, 0, 113, false,
         [](HANDLE d, const CarddrvLogEntry &, const Outs &o) {
             // The trace prints the caller's word even when the request failed and left it alone.
             // In the failed run w[0] is still 0xEEEEEEEE, so the expected text ends in "result:
             // -286331154".
             return fmt("hnd: 0x%x, canio_device_get_mode(), result: %d\n", hnd(d), (int)o.w[0]);
         },
         [](const Outs &o) { EXPECT_EQ(o.w[0], 3u) << "as the case before set it"; }},
        {"canio_device_message_subscription",
         [](HANDLE d, Outs &) { return canio_device_message_subscription(d, 2, 1); }, 0x800028D0, words({2, 1}, 24),
         24, 0, 113, false,
         [](HANDLE d, const CarddrvLogEntry &e, const Outs &) {
             // The number after the arrow stays 1, the second argument of the call; the last one
             // tells success (1) from failure (0).
             return fmt("canio_device_message_subscription(%x 2)->1, %d\n", hnd(d), e.failed ? 0 : 1);
         },
         nullptr},
        {"canio_set_txecho", [](HANDLE d, Outs &) { return canio_set_txecho(d, 1); }, 0x800028E0, words({1}, 16), 16,
         0, -1, true,
         [](HANDLE d, const CarddrvLogEntry &, const Outs &) {
             return fmt("hnd: 0x%x, canio_set_txecho(1)\n", hnd(d));
         },
         nullptr},
        {"canio_get_channel_quality",
         [](HANDLE d, Outs &o) {
             return canio_get_channel_quality(d, &o.w[0], &o.w[1], &o.w[2], &o.w[3], &o.w[4]);
         },
         0x800028EC, words({0, all, all, all, all}, 32), 32, 0, 255, true,
         [](HANDLE d, const CarddrvLogEntry &e, const Outs &) {
             // This prefix is written without a line break before the outcome is known, so after a
             // failure it is the entire text. The lines for the separate fields follow only a
             // successful request.
             std::string s = fmt("hnd: 0x%x, canio_get_channel_quality() ", hnd(d));
             if (!e.failed) {
                 s += "canio_get_channel_quality(quality) 80\ncanio_get_channel_quality(rtt) 2\n"
                      "canio_get_channel_quality(bus_type) 1\ncanio_get_channel_quality(timestamp) 4\n"
                      "canio_get_channel_quality(last_seen) 3\n";
             }
             return s;
         },
         [](const Outs &o) {
             // The fourth output is the last-seen value (3) and the fifth the timestamp (4), while
             // the trace prints the timestamp first. Swapping the two in the wrapper would fail
             // either here or in the trace check.
             EXPECT_EQ(o.w[0], 80u);
             EXPECT_EQ(o.w[1], 2u);
             EXPECT_EQ(o.w[2], 1u);
             EXPECT_EQ(o.w[3], 3u);
             EXPECT_EQ(o.w[4], 4u);
         }},
        {"canio_get_device_name", [](HANDLE d, Outs &o) { return canio_get_device_name(d, (char *)o.buf, 32); },
         0x800028E8, Bytes(32, 0), 32, 0, -1, true,
         [](HANDLE d, const CarddrvLogEntry &e, const Outs &) {
             // The 21 is the value of ERROR_NOT_READY, the error forced on the second run; the
             // other failure traces show the same number, one of them as 0x15.
             return fmt("hnd: 0x%x, canio_get_device_name() ", hnd(d)) +
                    (e.failed ? std::string("canio_get_device_name: failed 21\n") : std::string());
         },
         [](const Outs &o) {
             // The initialiser pads the array with zeros, so comparing all 32 bytes also requires
             // the rest of the name field to be cleared.
             uint8_t want[32] = "SX Device";
             EXPECT_EQ(0, memcmp(o.buf, want, 32));
             EXPECT_EQ(o.buf[32], 0xEE) << "nothing past the 32 bytes";
         }},
        {"canio_ping_request", [](HANDLE d, Outs &o) { return canio_ping_request(d, &o.w[0]); }, 0x800028F0,
         Bytes(8, 0), 8, 0, -1, true,
         [](HANDLE d, const CarddrvLogEntry &e, const Outs &) {
             // After a failure the time is printed as 0, the same value the caller receives, and
             // neither outcome ends in a line break.
             return fmt("hnd: 0x%x, canio_ping_request() ", hnd(d)) +
                    (e.failed ? std::string("canio_ping_request: failed\ncanio_ping_request() t:0")
                              : std::string("canio_ping_request() t:1234"));
         },
         [](const Outs &o) { EXPECT_EQ(o.w[0], 1234u); }},
        {"canio_ping_get_latest", [](HANDLE d, Outs &o) { return canio_ping_get_latest(d, &o.w[0], &o.w[1]); },
         0x800028F4, Bytes(8, 0), 8, 0, -1, true,
         [](HANDLE d, const CarddrvLogEntry &e, const Outs &) {
             return fmt("hnd: 0x%x, canio_ping_get_latest() ", hnd(d)) +
                    (e.failed ? std::string("canio_ping_get_latest: failed\n") : std::string());
         },
         [](const Outs &o) {
             EXPECT_EQ(o.w[0], 5u);
             EXPECT_EQ(o.w[1], 6u);
         }},
        {"canio_device_query_value", [](HANDLE d, Outs &o) { return canio_device_query_value(d, 1, &o.w[0], 4); },
         0x800028A8, queryRecord(20, 0, 0), 128, 0, 113, false, silent(),
         [](const Outs &o) { EXPECT_EQ(o.w[0], 7u); }},
        {"canio_device_query_string",
         [](HANDLE d, Outs &o) { return canio_device_query_string(d, 2, (char *)o.buf, 100); }, 0x800028A8,
         queryRecord(22, 32, 2), 128, 0, 113, false, silent(),
         [](const Outs &o) { EXPECT_STREQ((const char *)o.buf, "rev A"); }},
        {"canio_read_treflist", [](HANDLE d, Outs &o) { return canio_read_treflist(d, o.buf, 256); }, 0x8000290C,
         Bytes(), 256, 0, 113, false,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             // This wrapper traces failures alone. The byte count is taken from the log entry, so
             // the row does not depend on what the simulator reports for a failed request.
             return e.failed ? fmt("canio_read_treflist() -> 0, %d\n", (int)e.returned) : std::string();
         },
         [](const Outs &o) {
             for (int i = 0; i < 256; i++) {
                 ASSERT_EQ(o.buf[i], (uint8_t)(255 - i)) << i;
             }
         }},
        {"canio_tx_interval",
         [](HANDLE d, Outs &o) {
             // A failed request leaves the caller's word as it was, and the failure trace must
             // show 0, so the 0xEE fill is cleared first.
             o.w[0] = 0;
             return canio_tx_interval(d, &o.w[0]);
         },
         0x80002910, Bytes(16, 0), 16, 0, -1, true,
         [](HANDLE d, const CarddrvLogEntry &e, const Outs &) {
             return fmt("hnd: 0x%x, canio_tx_interval(), result: %d\n", hnd(d), e.failed ? 0 : 900);
         },
         [](const Outs &o) { EXPECT_EQ(o.w[0], 900u); }},
        {"read_user_param",
         [](HANDLE d, Outs &o) {
             // The buffer goes out with the request although this is a read: bytes 1 to 8 appear
             // in the record as the words 0x04030201 and 0x08070605. On success the same buffer is
             // overwritten with kUserParam.
             for (int i = 0; i < 8; i++) {
                 o.buf[i] = (uint8_t)(i + 1);
             }
             return read_user_param(d, 150, 1, o.buf, 8);
         },
         0x800028CC,
         [] {
             // The fourth word, at offset 12, is the length and the data begins at offset 16;
             // UserParameterLengths checks the same offsets with other sizes.
             Bytes b = words({150, 1, 0, 8, 0x04030201, 0x08070605}, 144);
             return b;
         }(),
         144, 0, 15, false,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             // The three numbers are success, bytes returned and system error.
             return e.failed ? std::string("read_user_param() -> 0, 0, 21\n")
                             : fmt("read_user_param() -> 1, %d, 0\n", (int)e.returned);
         },
         [](const Outs &o) { EXPECT_EQ(0, memcmp(o.buf, kUserParam, 8)); }},
        {"get_cust_channel_name", [](HANDLE d, Outs &o) { return get_cust_channel_name(d, 1, (char *)o.buf, 65); },
         0x80002924, words({0, 1}, 72), 72, 0, 15, false,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             return std::string("get_cust_channel_name(1)\n") +
                    (e.failed ? std::string("get_cust_channel_name() -> 0, 0, 21\n")
                              : fmt("get_cust_channel_name() -> 1, %d, 0\n", (int)e.returned));
         },
         [](const Outs &o) {
             EXPECT_STREQ((const char *)o.buf, "Right side");
             // "Right side" has 10 characters, so index 10 is its terminator. The rest of the 65
             // bytes must be zero as well although run() had filled them with 0xEE, so the wrapper
             // writes the whole buffer it was given.
             for (int i = 10; i < 65; i++) {
                 ASSERT_EQ(o.buf[i], 0) << i;
             }
         }},
        {"canio_get_misc_info",
         [](HANDLE d, Outs &o) {
             // The 0xEE fill has to go because the record itself is the input: the item picks the
             // data, and the data words are printed as 0, 0, 0 when the request fails.
             memset(&o.misc, 0, sizeof o.misc);
             o.misc.item = 2;
             o.misc.status = 0x77; // the wrapper sends 0
             // The 99 does not reach the wire; the item word of the record is 2, taken from the
             // struct.
             return canio_get_misc_info(d, 99, &o.misc, 128);
         },
         0x80002928, words({2, 0}, 128), 128, 0, 113, false,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             return e.failed ? std::string("canio_get_misc_info: 113 - 2 0, 0, 0\n")
                             : fmt("canio_get_misc_info: 0 - 2 %u, %u, %u\n", 0x04030201u, 0x08070605u, 0x0C0B0A09u);
         },
         [](const Outs &o) {
             for (int i = 0; i < 120; i++) {
                 ASSERT_EQ(o.misc.data[i], (uint8_t)(i + 1)) << i;
             }
         }},
        // Kept for drivers that offer them.
        {"canio_get_card_info2", [](HANDLE d, Outs &o) { return canio_get_card_info2(d, o.buf); }, 0x80002810,
         Bytes(128, 0), 128, 0, -1, true, silent(),
         [](const Outs &o) {
             // The source is 0x80 + offset in every byte; the sync flag (+20) is non-zero.
             const struct {
                 // Each entry says that n bytes at offset out of the result come from offset from
                 // of the reply. For {8, 24, 12} the result bytes 8 to 19 must be 0x98 to 0xA3.
                 // The gap at 32 to 63 is the text, checked separately below.
                 size_t out, from, n;
             } fields[] = {{0, 16, 4},  {4, 20, 4},  {8, 24, 12}, {20, 80, 4}, {24, 36, 4},
                           {28, 40, 4}, {64, 76, 4}, {68, 84, 4}, {72, 0, 8}};
             for (const auto &f : fields) {
                 for (size_t i = 0; i < f.n; i++) {
                     ASSERT_EQ(o.buf[f.out + i], (uint8_t)(0x80 + f.from + i)) << f.out + i;
                 }
             }
             // The text is taken from reply offsets 44 to 74. The next source byte would be 0xCB,
             // so the zero at result offset 63 has to be a terminator written by the wrapper.
             for (size_t i = 0; i < 31; i++) {
                 ASSERT_EQ(o.buf[32 + i], (uint8_t)(0x80 + 44 + i)) << "text " << i;
             }
             EXPECT_EQ(o.buf[63], 0) << "31 characters of the text";
             // The reply supplies nothing for this range, and the fill was 0xEE, so the zeros show
             // that the wrapper clears its whole 240-byte result.
             for (size_t i = 80; i < 240; i++) {
                 ASSERT_EQ(o.buf[i], 0) << i;
             }
         }},
        {"canio_get_device_descr_string",
         [](HANDLE d, Outs &o) { return canio_get_device_descr_string(d, (char *)o.buf, 32); }, 0x80002850, Bytes(),
         64, 0, 113, false,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             // Traces failures alone, with the system error in hex. The request asks for 64 bytes
             // of output even though the caller's buffer here has 32.
             return e.failed ? fmt("ZDEV_IOCTL_GET_DEVICE_DESCR_STRING -> 0, %d, 0x15\n", (int)e.returned)
                             : std::string();
         },
         [](const Outs &o) { EXPECT_STREQ((const char *)o.buf, "SX Dual FD"); }},
        {"get_bus_param_limits",
         [](HANDLE d, Outs &o) { return get_bus_param_limits(d, &o.w[0], &o.w[1], &o.w[2], &o.w[3], &o.w[4]); },
         0x800020F4, Bytes(20, 0), 20, 0, 113, false,
         [](HANDLE, const CarddrvLogEntry &e, const Outs &) {
             // The numbers after the arrow are success, bytes returned and the wrapper's own
             // result, so a failure ends in 113 rather than in the system error 21.
             return fmt("get_bus_param_limits() 1 -> %d   %d   %d\n", e.failed ? 0 : 1, (int)e.returned,
                        e.failed ? 113 : 0);
         },
         [](const Outs &o) {
             EXPECT_EQ(o.w[0], 1000000u) << "the simulated controller's nominal maximum";
             EXPECT_NE(o.w[2], 0u);
         }},
    };
}

// Fixture with one open port on a freshly installed simulated driver whose answers come from
// fillDevice(). Tests may change services and add rules freely, because both are reset between
// tests.
class DeviceRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        carddrv_install_default();
        memset(&port, 0, sizeof port);
        strcpy(port.name, "sxpcie0a");
        ASSERT_EQ(0, canio_open_port(&port, 0));
        fillDevice();
        // Cleared last, so that whatever opening the port logged is not counted; tests that check
        // carddrv_log_count() without clearing it themselves depend on this.
        carddrv_log_clear();
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        // The port is closed while the driver it was opened on is still installed. Clearing the
        // rules afterwards matters when an ASSERT ended a test before it removed its own rule,
        // which would otherwise make requests of the next test fail.
        canio_close_port(&port);
        carddrv_rules_clear();
        carddrv_install_default();
    }

    /* Runs a case afresh; the log of its requests and the debug text it wrote. */
    int64_t run(const DeviceCase &c, std::vector<CarddrvLogEntry> &log, std::string &text)
    {
        // Outputs, log, debug text and system error are all reset here, so nothing a previous case
        // left behind can satisfy a check on this one.
        memset(&outs, 0xEE, sizeof outs);
        carddrv_log_clear();
        sxplat_debug_clear();
        // Without this, an ERROR_NOT_READY left by the preceding case could pass the leavesError
        // check even if the wrapper lost the error.
        SetLastError(0);
        int64_t r = c.call(port.handle, outs);
        // Read directly after the call, before the log and text helpers run and possibly change
        // the thread's last error.
        lastError = GetLastError();
        log = controlLog();
        text = debugText();
        return r;
    }

    CanioPort port;
    // Kept in the fixture because the trace and reply functions read it after run() has returned.
    // It holds the outputs of the latest run only.
    Outs outs;
    DWORD lastError = 0;
};

TEST_F(DeviceRequestTest, EveryWrapperOnTheWireOnSuccessAndFailure)
{
    // The returned vector lives until the loop ends, so the reference c stays valid through both
    // runs of a row.
    for (const DeviceCase &c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<CarddrvLogEntry> log;
        std::string text;

        int64_t r = run(c, log, text);
        EXPECT_EQ(r, c.okResult);
        // Fatal, because log[0] is read next; a wrapper that sent nothing, or sent two requests,
        // ends the whole test at this row.
        ASSERT_EQ(log.size(), 1u);
        const CarddrvLogEntry &e = log[0];
        EXPECT_EQ(e.code, c.code);
        EXPECT_FALSE(e.failed);
        if (c.in.empty()) {
            EXPECT_TRUE(e.inNull) << "sent without input";
        } else {
            ASSERT_EQ(e.inLen, c.in.size());
            // The comparison stops at the bytes the log entry keeps; for a longer record the
            // length check above still covers its full size.
            EXPECT_EQ(0, memcmp(e.in, c.in.data(), std::min<size_t>(c.in.size(), CARDDRV_LOG_BYTES)))
                << "record bytes";
        }
        EXPECT_EQ(e.outLen, c.outLen);
        EXPECT_EQ(text, c.trace(port.handle, e, outs));
        // The reply has to be checked before the second run, which fills outs with 0xEE again.
        if (c.reply) {
            c.reply(outs);
        }

        // The rule matches this one control code and is removed straight after the run, before an
        // ASSERT can leave the test, so it does not reach the next row.
        int rule = failEvery(c.code, ERROR_NOT_READY);
        r = run(c, log, text);
        carddrv_rule_remove(rule);
        EXPECT_EQ(r, c.failResult) << "failed request";
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].failed);
        EXPECT_EQ(text, c.trace(port.handle, log[0], outs));
        if (c.leavesError) {
            EXPECT_EQ(lastError, (DWORD)ERROR_NOT_READY) << "the caller maps the last error";
        }
    }
}

/* Outputs that are written whatever the request did get the zeros of the record, never what a
 * failing driver left in the buffer. */
TEST_F(DeviceRequestTest, OutputsAfterAFailedRequest)
{
    // No code is set, so the rule applies to every control request made below. With writeReply the
    // simulator delivers its normal answer along with the failure: the self test would yield
    // 0x5A5A and the ping 1234 if a wrapper copied the reply without looking at the outcome.
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.fail = 1;
    rule.error = ERROR_GEN_FAILURE;
    rule.writeReply = 1;
    int id = carddrv_rule_add(&rule);

    // The presets tell two behaviours apart: an output that becomes 0 was written despite the
    // failure, one that stays 0xEE was left alone.
    uint32_t result = 0xEE, t = 0xEE, a = 0xEE, b = 0xEE, count = 0xEE, mode = 0xEE, quality = 0xEE;
    EXPECT_EQ(-1, canio_self_test(port.handle, &result));
    EXPECT_EQ(0u, result);
    EXPECT_EQ(-1, canio_ping_request(port.handle, &t));
    EXPECT_EQ(0u, t);
    EXPECT_EQ(-1, canio_ping_get_latest(port.handle, &a, &b));
    EXPECT_EQ(0u, a);
    EXPECT_EQ(0u, b);
    EXPECT_EQ(-1, canio_get_rx_pending(port.handle, &count));
    EXPECT_EQ(0u, count);
    // 203 is the result for ERROR_GEN_FAILURE, where the table above gets 113 for ERROR_NOT_READY;
    // wrappers of this kind translate the system error instead of returning -1.
    EXPECT_EQ(203, canio_device_get_mode(port.handle, &mode));
    EXPECT_EQ(0xEEu, mode) << "the mode only on success";
    EXPECT_EQ(255, canio_get_channel_quality(port.handle, &quality, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0xEEu, quality);
    char name[40];
    memset(name, 'x', sizeof name);
    // The buffer has room for 40 bytes, but just the 32 of the name field are cleared, so the x at
    // index 32 must survive.
    EXPECT_EQ(-1, canio_get_device_name(port.handle, name, sizeof name));
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(name[i], 0) << i;
    }
    EXPECT_EQ(name[32], 'x');
    uint32_t interval = 17;
    EXPECT_EQ(-1, canio_tx_interval(port.handle, &interval));
    EXPECT_EQ(17u, interval);
    uint8_t list[256];
    memset(list, 0x33, sizeof list);
    EXPECT_EQ(203, canio_read_treflist(port.handle, list, sizeof list));
    EXPECT_EQ(0x33, list[0]) << "the list only on success";
    carddrv_rule_remove(id);
}

/* Arguments refused before anything is sent. */
TEST_F(DeviceRequestTest, RefusalsWithoutARequest)
{
    uint32_t v = 5;
    char small[16];
    MiscInfoRecord misc;
    memset(&misc, 0, sizeof misc);
    uint8_t list[256];
    // Modes 1 and 2 are the ones used in the table; 3 gets a result of its own, -2, and leaves the
    // caller's value alone.
    EXPECT_EQ(-2, canio_usb_throttle(port.handle, &v, 3));
    EXPECT_EQ(5u, v);
    EXPECT_EQ(101, canio_tx_interval(port.handle, nullptr));
    // One byte short of the 256-byte list; the size is refused outright instead of being filled in
    // part.
    EXPECT_EQ(101, canio_read_treflist(port.handle, list, 255));
    EXPECT_EQ(101, canio_device_query_value(port.handle, 1, nullptr, 4));
    EXPECT_EQ(101, canio_device_query_value(port.handle, 1, &v, 3));
    // Set again so that the check after the next call does not depend on what the calls above did
    // to v.
    v = 5;
    EXPECT_EQ(15, canio_device_query_value(port.handle, 2, &v, 4));
    EXPECT_EQ(5u, v) << "an unknown item does not write the out";
    EXPECT_EQ(101, canio_device_query_string(port.handle, 1, nullptr, 16));
    // 3 is just under the smallest size in use; StringQueryChunks shows that 4 is accepted.
    EXPECT_EQ(101, canio_device_query_string(port.handle, 1, small, 3));
    // Items 0 and 4 lie outside the range the string query knows and give 15, whereas a bad buffer
    // gives 101.
    EXPECT_EQ(15, canio_device_query_string(port.handle, 0, small, 16));
    EXPECT_EQ(15, canio_device_query_string(port.handle, 4, small, 16));
    EXPECT_EQ(101, read_user_param(port.handle, 150, 1, nullptr, 8));
    EXPECT_EQ(101, get_cust_channel_name(port.handle, 0, nullptr, 8));
    // Size 0 has no room for the terminator; size 1 is accepted and yields an empty name, as
    // CustomerChannelNameSizes shows.
    EXPECT_EQ(101, get_cust_channel_name(port.handle, 0, small, 0));
    EXPECT_EQ(101, canio_get_misc_info(port.handle, 1, nullptr, 128));
    EXPECT_EQ(101, canio_get_misc_info(port.handle, 1, &misc, 3));
    // This wrapper reports bad arguments as -1, though a failed request gives 113, so a caller has
    // to expect both kinds of result.
    EXPECT_EQ(-1, canio_get_device_descr_string(port.handle, small, 1));
    EXPECT_EQ(-1, canio_get_device_descr_string(port.handle, nullptr, 16));
    EXPECT_EQ(0u, carddrv_log_count()) << "nothing was sent";
}

/* ---- device-status maps ---------------------------------------------------------------------- */

TEST(DeviceStatusMap, ReplyStatusesToDriverStatus)
{
    // The query map passes 0 and 15 through and turns the other statuses listed into 255. The user
    // map gives 101 for 4 and 10, and 15 for the remaining non-zero ones. The last row takes the
    // largest 32-bit status down the default path of both.
    const struct {
        uint32_t status;
        VErr query, user;
    } rows[] = {
        {0, 0, 0}, {1, 255, 15}, {4, 255, 101}, {10, 255, 101}, {15, 15, 15}, {16, 255, 15}, {0xFFFFFFFF, 255, 15},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(canio_device_query_status(row.status), row.query) << row.status;
        EXPECT_EQ(canio_user_param_status(row.status), row.user) << row.status;
    }
    // The first argument is the result already derived from the system error, the second the
    // status word of the reply. With 113 the words 1 and 2 replace the result; 129 with word 3 is
    // passed on unchanged.
    EXPECT_EQ(canio_misc_info_status(113, 2), 121u);
    EXPECT_EQ(canio_misc_info_status(113, 1), 15u);
    EXPECT_EQ(canio_misc_info_status(113, 0), 113u);
    EXPECT_EQ(canio_misc_info_status(129, 3), 129u);
}

/* The maps as the wrappers apply them to what the device answers. */
TEST_F(DeviceRequestTest, DeviceStatusesThroughTheWrappers)
{
    // The same struct is changed and stored back again and again below, so a setting stays in
    // force until it is reset.
    CarddrvDeviceServices s;
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 0, &s));
    uint32_t v = 0;
    uint8_t buf[16];

    const struct {
        uint32_t status;
        int32_t value, user;
    } rows[] = {{15, 15, 15}, {4, 255, 101}, {10, 255, 101}, {3, 255, 15}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        s.queryStatus = row.status;
        s.userParamStatus = row.status;
        ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));
        v = 0xAB;
        EXPECT_EQ(row.value, canio_device_query_value(port.handle, 1, &v, 4));
        // For status 4, for example, the result is 255 and v keeps 0xAB; for status 15 the result
        // is 15 and v becomes 1.
        EXPECT_EQ(row.value == 15 ? 1u : 0xABu, v) << "15 stores 1, other statuses leave the out";
        memset(buf, 0x5C, sizeof buf);
        EXPECT_EQ(row.user, read_user_param(port.handle, 150, 1, buf, 8));
        EXPECT_EQ(0x5C, buf[0]) << "the parameter only on status 0";
    }

    // The device's own refusals: a user number it does not have, an item it does not know.
    s.queryStatus = 0;
    // With both forced statuses back at 0 the simulated device judges the requests itself, so the
    // 101 in the next two checks is its own refusal.
    s.userParamStatus = 0;
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));
    EXPECT_EQ(101, read_user_param(port.handle, 300, 1, buf, 8));
    EXPECT_EQ(101, read_user_param(port.handle, 150, 2, buf, 8));

    // A presence word of 0 stores 1 and succeeds.
    s.queryPresence = 0;
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));
    v = 0;
    // The result is 0 and the value 1, not the 7 the device gives otherwise, so a caller cannot
    // tell a missing presence word from a real value of 1.
    EXPECT_EQ(0, canio_device_query_value(port.handle, 1, &v, 4));
    EXPECT_EQ(1u, v);

    // A failed request that is not supported stores 1 too.
    int rule = failEvery(0x800028A8, ERROR_INVALID_FUNCTION);
    // Cleared because the step before left a 1 in v, which would hide a wrapper that stores
    // nothing.
    v = 0;
    EXPECT_EQ(15, canio_device_query_value(port.handle, 1, &v, 4));
    EXPECT_EQ(1u, v);
    carddrv_rule_remove(rule);

    // Customer channel name: a non-zero status, and a channel the card does not have.
    char name[65];
    // The services must be read again for this channel; storing the struct as it stood would copy
    // the other channel's settings, including the cleared presence word.
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 1, &s));
    s.custStatus = 2;
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 1, &s));
    EXPECT_EQ(15, get_cust_channel_name(port.handle, 1, name, sizeof name));
    EXPECT_EQ(15, get_cust_channel_name(port.handle, 7, name, sizeof name));
    // The name was not initialised, so the terminator must have been written by the wrapper even
    // though the call returned 15.
    EXPECT_EQ(0, name[0]);
}

/* A failed misc-info request with a status word in its reply: 2 is a timeout, 1 not supported;
 * a successful request is 0 whatever the word says. */
TEST_F(DeviceRequestTest, MiscInfoStatusWords)
{
    // Rows 1 and 2 appear with and without a failed request: status 2 gives 121 when the request
    // fails and 0 when it succeeds. A failed request with another word, 0 or 3, falls back to 113,
    // the result for ERROR_NOT_READY.
    const struct {
        uint32_t status;
        bool fail;
        int32_t result;
    } rows[] = {{2, true, 121}, {1, true, 15}, {3, true, 113}, {0, true, 113}, {2, false, 0}, {1, false, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(fmt("status %u fail %d", row.status, row.fail));
        CarddrvDeviceServices s;
        ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 0, &s));
        s.miscStatus = row.status;
        ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));
        CarddrvRule rule;
        carddrv_rule_init(&rule);
        rule.op = CARDDRV_OP_CONTROL;
        rule.code = 0x80002928;
        // With fail at 0 the rule still matches but the request goes through, so both kinds of row
        // share the same setup.
        rule.fail = row.fail ? 1 : 0;
        rule.error = ERROR_NOT_READY;
        // Needed for the failing rows: the status word sits in the reply, and without this there
        // would be nothing for the wrapper to read after a failure.
        rule.writeReply = 1;
        int id = carddrv_rule_add(&rule);
        MiscInfoRecord misc;
        memset(&misc, 0, sizeof misc);
        misc.item = 1;
        EXPECT_EQ(row.result, canio_get_misc_info(port.handle, 1, &misc, 4)) << "size only has to reach 4";
        carddrv_rule_remove(id);
    }
}

TEST_F(DeviceRequestTest, ChannelQualityFieldsTheDeviceDidNotFill)
{
    CarddrvDeviceServices s;
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 0, &s));
    s.qualityMask = 0x02; // quality only
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));

    uint32_t rtt = 0xAAAA, quality = 0;
    // The request itself succeeds; the 15 comes from asking for a field that the device did not
    // supply, and the caller's value is kept.
    EXPECT_EQ(15, canio_get_channel_quality(port.handle, nullptr, &rtt, nullptr, nullptr, nullptr));
    EXPECT_EQ(0xAAAAu, rtt);
    EXPECT_NE(std::string::npos, debugText().find("canio_get_channel_quality(rtt) failed\n"));
    EXPECT_EQ(0, canio_get_channel_quality(port.handle, &quality, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(80u, quality);
    // Only requested fields count: with no output asked for, the call succeeds even though the
    // device left most of them empty.
    EXPECT_EQ(0, canio_get_channel_quality(port.handle, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DeviceRequestTest, DeviceNameNeedsThirtyTwoBytes)
{
    char name[32];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(-1, canio_get_device_name(port.handle, name, 31));
    EXPECT_EQ('x', name[0]) << "a short buffer is not touched";
    EXPECT_EQ(1u, carddrv_log_count()) << "the request is made all the same";
    // A null buffer with a sufficient size succeeds, and the name is simply not delivered.
    EXPECT_EQ(0, canio_get_device_name(port.handle, nullptr, 32));
}

/* The string query: chunks, the room of the buffer, and devices that misbehave. */
TEST_F(DeviceRequestTest, StringQueryChunks)
{
    CarddrvDeviceServices s;
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 0, &s));
    // 40 characters against 22 per reply need two requests, the second for the remaining 18.
    const char *forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    strcpy(s.queryString[0], forty);
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));

    char buf[100];
    carddrv_log_clear();
    EXPECT_EQ(0, canio_device_query_string(port.handle, 1, buf, sizeof buf));
    EXPECT_STREQ(forty, buf);
    std::vector<CarddrvLogEntry> log = controlLog();
    ASSERT_EQ(2u, log.size()) << "22 and 18 bytes";
    // The low half of the word at offset 48 is the position in the text from which the device is
    // to answer: 0 first, then 22.
    EXPECT_EQ(0u, wordAt(log[0].in, 48) & 0xFFFF);
    EXPECT_EQ(22u, wordAt(log[1].in, 48) & 0xFFFF) << "the second asks for what follows";
    EXPECT_EQ(1u, wordAt(log[1].in, 52) & 0xFFFF);
    // The record is not rebuilt between requests: the upper half of the word at offset 12 was
    // filled by the first reply with its chunk length, 22, and goes out again with the second.
    EXPECT_EQ(22u, wordAt(log[1].in, 12) >> 16) << "and carries what the first reply left";

    // A 4-byte buffer: one request, three characters and a NUL.
    char four[5] = "zzzz";
    carddrv_log_clear();
    EXPECT_EQ(0, canio_device_query_string(port.handle, 1, four, 4));
    EXPECT_STREQ("012", four);
    EXPECT_EQ(1u, controlLog().size());

    // A device that always claims a full chunk is asked at most 500 times.
    s.queryChunk = 22;
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));
    // 500 requests of 22 bytes bring 11000 bytes, well under 20000, so it is the limit on requests
    // and not the room in the buffer that ends the loop.
    static char big[20000];
    carddrv_log_clear();
    EXPECT_EQ(0, canio_device_query_string(port.handle, 1, big, sizeof big));
    EXPECT_EQ(500u, controlLog().size());
    EXPECT_EQ('\0', big[500 * 22]) << "terminated after what arrived";

    // A chunk length beyond the reply area is cut at the area's 26 bytes.
    s.queryChunk = 200;
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(0, canio_device_query_string(port.handle, 1, buf, sizeof buf));
    EXPECT_EQ(0, memcmp(buf, forty, 22));
    // Bytes 22 to 25 are the unused end of the 26-byte area and byte 26 is the terminator, which
    // makes the five zeros.
    EXPECT_EQ(0, memcmp(buf + 22, "\0\0\0\0\0", 5)) << "the rest of the area, then the terminator";
    EXPECT_EQ('x', buf[27]) << "nothing past the 26 bytes of the area";

    // A device status of 15 in the last reply.
    s.queryChunk = 0;
    s.queryStatus = 15;
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));
    EXPECT_EQ(15, canio_device_query_string(port.handle, 1, buf, sizeof buf));
    EXPECT_STREQ(forty, buf);
}

TEST_F(DeviceRequestTest, UserParameterLengths)
{
    uint8_t four[4] = {9, 9, 9, 9};
    carddrv_log_clear();
    EXPECT_EQ(0, read_user_param(port.handle, 150, 1, four, sizeof four));
    std::vector<CarddrvLogEntry> log = controlLog();
    ASSERT_EQ(1u, log.size());
    // The length sent is the caller's size as long as that is no more than 8; the 16-byte buffer
    // further down is sent as 8.
    EXPECT_EQ(4u, wordAt(log[0].in, 12));
    EXPECT_EQ(0x09090909u, wordAt(log[0].in, 16));
    EXPECT_EQ(0u, wordAt(log[0].in, 20)) << "only the caller's four bytes go out";
    EXPECT_EQ(0, memcmp(four, kUserParam, 4));

    uint8_t sixteen[16];
    memset(sixteen, 0x42, sizeof sixteen);
    carddrv_log_clear();
    EXPECT_EQ(0, read_user_param(port.handle, 150, 1, sixteen, sizeof sixteen));
    EXPECT_EQ(8u, wordAt(controlLog()[0].in, 12));
    EXPECT_EQ(0, memcmp(sixteen, kUserParam, 8));
    // The wrapper fills at most 8 bytes, so a larger buffer keeps its old contents behind them and
    // the caller must not take the whole of it as the parameter.
    for (int i = 8; i < 16; i++) {
        ASSERT_EQ(0x42, sixteen[i]) << i;
    }
}

TEST_F(DeviceRequestTest, CustomerChannelNameSizes)
{
    CarddrvDeviceServices s;
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 0, &s));
    // With the field full to the last byte, the end of the name must come from the wrapper. The
    // three buffers below take 0, 64 and 63 characters of it.
    memset(s.custName, 'N', sizeof s.custName); // 64 bytes, no terminator
    ASSERT_EQ(0, carddrv_channel_set_services(kBase, 0, 0, &s));

    char one[1] = {'x'};
    EXPECT_EQ(0, get_cust_channel_name(port.handle, 0, one, 1));
    EXPECT_EQ(0, one[0]);
    char big[100];
    memset(big, 'x', sizeof big);
    EXPECT_EQ(0, get_cust_channel_name(port.handle, 0, big, sizeof big));
    EXPECT_EQ(64u, strlen(big));
    for (int i = 64; i < 100; i++) {
        ASSERT_EQ(0, big[i]) << i;
    }
    char exact[64];
    EXPECT_EQ(0, get_cust_channel_name(port.handle, 0, exact, sizeof exact));
    // strnlen keeps the check inside the array should the terminator be missing.
    EXPECT_EQ(63u, strnlen(exact, sizeof exact)) << "size - 1 bytes and the terminator";
}

/* ---- functions on the card slots' information devices ---------------------------------------- */

class CardSlotRequestTest : public ::testing::Test {
protected:
    // The driver and slot lists are global, so entries from an earlier test are freed before
    // discovery runs against the fresh driver. Logs are cleared after discovery, whose own
    // requests must not be counted.
    void SetUp() override
    {
        carddrv_install_default();
        canio_free_driver_lists();
        ASSERT_EQ(0, canio_discover_drivers());
        ASSERT_NE(nullptr, canio_card_slot_list.head);
        carddrv_log_clear();
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        // The lists describe the installed driver, so they are dropped before it is replaced.
        canio_free_driver_lists();
        carddrv_rules_clear();
        carddrv_install_default();
    }
};

TEST_F(CardSlotRequestTest, DeviceListByNameAndKey)
{
    CarddrvCardServices cs;
    ASSERT_EQ(0, carddrv_card_services(kBase, 0, &cs));
    // Row 2 repeats the name and the triple of row 0, row 3 has no name, and row 4 differs from
    // row 0 only in its last number. Two names should therefore remain, with two entries under
    // "alpha".
    const struct {
        const char *name;
        uint32_t w72, w76, w80;
    } devices[] = {{"alpha", 1, 2, 3}, {"beta", 1, 2, 3}, {"alpha", 1, 2, 3}, {"", 9, 9, 9}, {"alpha", 1, 2, 4}};
    cs.enumCount = 5;
    for (uint32_t i = 0; i < 5; i++) {
        strcpy(cs.enumDevices[i].name, devices[i].name);
        cs.enumDevices[i].word[0] = devices[i].w72;
        cs.enumDevices[i].word[1] = devices[i].w76;
        cs.enumDevices[i].word[2] = devices[i].w80;
        // These words carry the row number, so a kept entry can be traced to its source: 100 means
        // row 0, where 102 would mean that the repeated row 2 had replaced it.
        cs.enumDevices[i].word[3] = 100 + i;
        cs.enumDevices[i].word[4] = 200 + i;
    }
    ASSERT_EQ(0, carddrv_card_set_services(kBase, 0, &cs));

    DeviceListName *list = canio_build_device_list();
    ASSERT_NE(nullptr, list);
    EXPECT_STREQ("alpha", list->name);
    ASSERT_NE(nullptr, list->next);
    EXPECT_STREQ("beta", list->next->name);
    EXPECT_EQ(nullptr, list->next->next) << "an empty name is not filed";
    DeviceListEntry *a = list->devices;
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(3u, a->key80);
    EXPECT_EQ(100u, a->word84) << "the first of a repeated triple is kept";
    ASSERT_NE(nullptr, a->next);
    EXPECT_EQ(4u, a->next->key80);
    EXPECT_EQ(nullptr, a->next->next);
    // The key that varies comes first: 4 is the third number of the triple, followed by the first
    // two, 1 and 2.
    EXPECT_EQ(a->next, canio_devlist_find_entry(list, 4, 1, 2));
    EXPECT_EQ(nullptr, canio_devlist_find_entry(list, 5, 1, 2));
    EXPECT_EQ(list->next, canio_devlist_find(list, "beta"));
    EXPECT_EQ(6u, controlLog().size()) << "indices 0 to 4 and the failing 5";
    canio_free_device_list(list);
    // This fixture opens no port, so a count other than 0 would be a device that the list builder
    // left open.
    EXPECT_EQ(0u, carddrv_open_devices()) << "the information device is closed again";
}

TEST_F(CardSlotRequestTest, DriverStringAlwaysTerminated)
{
    const char *text = canio_read_driver_string();
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("sxsim driver 5.51", text);

    CarddrvCardServices cs;
    ASSERT_EQ(0, carddrv_card_services(kBase, 0, &cs));
    // The whole field is filled, leaving no terminator in the device's answer, so the end of the
    // string has to be set by the reader.
    memset(cs.driverString, 'D', sizeof cs.driverString);
    ASSERT_EQ(0, carddrv_card_set_services(kBase, 0, &cs));
    text = canio_read_driver_string();
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(80u, strlen(text)) << "81 bytes without a terminator are cut to 80 characters";

    int rule = failEvery(0x800020B8, ERROR_INVALID_FUNCTION);
    // A failed request gives a null pointer, not an empty string, so callers must test the result
    // before using it.
    EXPECT_EQ(nullptr, canio_read_driver_string());
    carddrv_rule_remove(rule);
}

TEST_F(CardSlotRequestTest, DebugStringsOncePerDriverAndBounded)
{
    // Without the registry key the built-in drivers are probed, every slot of each.
    ASSERT_EQ(0, carddrv_reg_remove_key());
    ASSERT_EQ(0, carddrv_driver_add("sxusb"));
    CarddrvCardConfig cfg;
    carddrv_card_config_default(&cfg);
    ASSERT_EQ(0, carddrv_card_add(kBase, 1, &cfg));
    ASSERT_EQ(0, carddrv_card_add("sxusb", 0, &cfg));
    // SetUp has already discovered the default setup; the lists have to be emptied and built again
    // before they can contain the added cards.
    canio_free_driver_lists();
    ASSERT_EQ(0, canio_discover_drivers());
    CarddrvCardServices cs;
    ASSERT_EQ(0, carddrv_card_services(kBase, 0, &cs));
    strcpy((char *)cs.debugText, "pcie0;");
    ASSERT_EQ(0, carddrv_card_set_services(kBase, 0, &cs));
    ASSERT_EQ(0, carddrv_card_services(kBase, 1, &cs));
    // This text must not turn up in the result: slot 1 follows slot 0 of the same driver in the
    // list, and the driver has been asked by then.
    strcpy((char *)cs.debugText, "pcie1;");
    ASSERT_EQ(0, carddrv_card_set_services(kBase, 1, &cs));
    ASSERT_EQ(0, carddrv_card_services("sxusb", 0, &cs));
    memset(cs.debugText, 'u', sizeof cs.debugText); // fills its part of the reply without a terminator
    ASSERT_EQ(0, carddrv_card_set_services("sxusb", 0, &cs));

    // Gathered just for the failure message below, which prints how many slots were found.
    std::vector<std::string> slots;
    for (CardSlotNode *n = canio_card_slot_list.head; n; n = n->next) {
        slots.push_back(n->name);
    }
    char buf[2000];
    carddrv_log_clear();
    EXPECT_EQ(0, canio_get_debug_strings(buf, sizeof buf));
    EXPECT_EQ(2u, controlLog().size()) << "one request per driver of consecutive slots";
    // The 1024 is the length at which the unterminated text is cut, and the next driver's text is
    // appended directly, with no separator.
    EXPECT_EQ(std::string("pcie0;") + std::string(1024, 'u'), std::string(buf)) << slots.size();

    char small[10];
    EXPECT_EQ(0, canio_get_debug_strings(small, sizeof small));
    // Ten bytes hold nine characters and the terminator: six from the first driver and three from
    // the second.
    EXPECT_STREQ("pcie0;uuu", small);
    EXPECT_EQ(-1, canio_get_debug_strings(small, 0));

    int rule = failEvery(0x800020DC, ERROR_GEN_FAILURE);
    // A driver that fails is skipped, and the call still returns 0 with an empty text, so the
    // failure is visible in the debug output alone; 0x1f there is ERROR_GEN_FAILURE, 31.
    EXPECT_EQ(0, canio_get_debug_strings(buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_NE(std::string::npos, debugText().find("TRNX_IOCTL_GET_DEBUG_STRINGS failed, stat=0x1f\n"));
    carddrv_rule_remove(rule);

    canio_info_ioctl_all();
    ASSERT_EQ(0, carddrv_card_services(kBase, 1, &cs));
    // Unlike the debug strings, this call does reach the second slot of the same driver, once.
    EXPECT_EQ(1u, cs.func838Count);
    ASSERT_EQ(0, carddrv_card_services("sxusb", 0, &cs));
    EXPECT_EQ(1u, cs.func838Count);
}

TEST(DeviceTables, ApplicationNamesAndHardwareStatusTexts)
{
    char buf[CANIO_APP_NAME_SIZE];
    for (int32_t i = 0; i < CANIO_APP_NAME_ROWS; i++) {
        ASSERT_EQ(0, canio_app_key_name(i, buf));
        ASSERT_EQ(0, canio_app_display_name(i, buf));
    }
    EXPECT_EQ(0, canio_app_key_name(0, buf));
    EXPECT_STREQ("", buf) << "row 0: no known application";
    // The loop above accepted each row below CANIO_APP_NAME_ROWS; 33 and -1 test the bounds at
    // both ends.
    EXPECT_EQ(-1, canio_app_key_name(33, buf));
    EXPECT_EQ(-1, canio_app_display_name(-1, buf));
    EXPECT_EQ(-1, canio_app_key_name(1, nullptr));

    char text[40];
    EXPECT_EQ(1, canio_hw_status_text(0, text, sizeof text));
    EXPECT_STREQ("Hardware OK", text);
    EXPECT_EQ(1, canio_hw_status_text(2, text, sizeof text));
    EXPECT_STREQ("Battery problem", text);
    // 0xFFFF is a listed status, so the call returns 1; an unlisted one such as 7 returns 0 but
    // still fills in a fallback text.
    EXPECT_EQ(1, canio_hw_status_text(0xFFFF, text, sizeof text));
    EXPECT_EQ(0, canio_hw_status_text(7, text, sizeof text));
    EXPECT_STREQ("Undefined hardware problem", text);
    char four[5] = {'.', '.', '.', '.', '.'};
    EXPECT_EQ(1, canio_hw_status_text(1, four, 4));
    // The text is cut to four characters and gets no terminator, as the untouched dot in the fifth
    // byte shows; a caller with a short buffer has to terminate it. That is why the bytes are
    // compared and not the string.
    EXPECT_EQ(0, memcmp(four, "Radi.", 5)) << "at most length characters";
}

} // namespace

namespace {

/* The control API of the device answers refuses what it cannot address or hold. */
TEST(DeviceServicesControl, Refusals)
{
    // This test has no fixture, so it installs the default driver itself.
    carddrv_install_default();
    CarddrvDeviceServices s;
    CarddrvCardServices cs;
    EXPECT_EQ(-1, carddrv_channel_services("nosuch", 0, 0, &s));
    EXPECT_EQ(-1, carddrv_channel_services(kBase, 0, 2, &s));
    EXPECT_EQ(-1, carddrv_channel_services(kBase, 0, 0, nullptr));
    // Loaded with valid contents first, so that the refusal on the next line is due to the card
    // index and not to what the struct holds.
    ASSERT_EQ(0, carddrv_channel_services(kBase, 0, 0, &s));
    EXPECT_EQ(-1, carddrv_channel_set_services(kBase, 1, 0, &s));
    EXPECT_EQ(-1, carddrv_card_services(kBase, 3, &cs));
    ASSERT_EQ(0, carddrv_card_services(kBase, 0, &cs));
    // One more than the enumDevices table is meant to hold; the rest of the struct is as the
    // simulator supplied it, so the count is the sole reason for the refusal.
    cs.enumCount = CARDDRV_ENUM_DEVICES_MAX + 1;
    EXPECT_EQ(-1, carddrv_card_set_services(kBase, 0, &cs));
}

} // namespace
