/* The I/O-pin exports: every export with every pin kind, the capability check, pin information,
 * the confirmation of the configuration and outputs read back. */
#include <functional>

#include "common/bytes.h"
#include "iopin_fixture.h"

namespace {

// Gives exports of different signatures one shape, so that a loop can run them all with just a
// handle and a pin. The name is also a lookup key: EveryExportWithEveryPinKind finds its entries
// by comparing this text, so a name changed in kExports must change in that test's rows too.
struct Export {
    const char *name;
    std::function<int32_t(int32_t handle, uint32_t pin)> call;
};

// Shared targets for the calls in kExports. The lambdas there capture nothing, so what they write
// to must have static storage. Values left here by one call stay for the next, and the tests look
// only at the result codes of these calls.
uint32_t gU32;
float gF32;
uint8_t gBuf[24];

// Each entry fixes every argument other than handle and pin to one the export accepts, so an error
// in a loop comes from the handle, the pin's kind or the library's state. An entry whose second
// parameter is unnamed ignores the pin.
const Export kExports[] = {
    {"GetNumberOfPins", [](int32_t h, uint32_t) { return sxifIoGetNumberOfPins(h, &gU32); }},
    {"PinGetInfo", [](int32_t h, uint32_t p) { return sxifIoPinGetInfo(h, p, CARDDRV_IO_ITEM_KIND, gBuf, 4); }},
    {"PinSetInfo", [](int32_t h, uint32_t p) { return sxifIoPinSetInfo(h, p, CARDDRV_IO_ITEM_LABEL, "x", 1); }},
    {"PinGetDigital", [](int32_t h, uint32_t p) { return sxifIoPinGetDigital(h, p, &gU32); }},
    {"PinSetDigital", [](int32_t h, uint32_t p) { return sxifIoPinSetDigital(h, p, 1); }},
    {"PinGetAnalog", [](int32_t h, uint32_t p) { return sxifIoPinGetAnalog(h, p, &gF32); }},
    {"PinSetAnalog", [](int32_t h, uint32_t p) { return sxifIoPinSetAnalog(h, p, 0.5f); }},
    {"PinSetRelay", [](int32_t h, uint32_t p) { return sxifIoPinSetRelay(h, p, 1); }},
    {"ConfirmConfig", [](int32_t h, uint32_t) { return sxifIoConfirmConfig(h); }},
    {"PinGetOutputRelay", [](int32_t h, uint32_t p) { return sxifIoPinGetOutputRelay(h, p, &gU32); }},
    {"PinGetOutputAnalog", [](int32_t h, uint32_t p) { return sxifIoPinGetOutputAnalog(h, p, &gF32); }},
    {"PinGetOutputDigital", [](int32_t h, uint32_t p) { return sxifIoPinGetOutputDigital(h, p, &gU32); }},
    {"GetModulePins", [](int32_t h, uint32_t) { return sxifIoGetModulePins(h, 0, gBuf, sizeof gBuf); }},
    {"SetModulePins", [](int32_t h, uint32_t) { return sxifIoSetModulePins(h, 0, gBuf, 4); }},
};

} // namespace

TEST_F(IoPinTest, OnlyAChannelWithTheCapabilityAnswersAndBadHandlesAndStateComeFirst)
{
    uint32_t caps[2] = {0, 0};
    ASSERT_EQ(canOK, canifGetChannelData(0, canCHANNELDATA_CHANNEL_CAP, &caps[0], 4));
    ASSERT_EQ(canOK, canifGetChannelData(1, canCHANNELDATA_CHANNEL_CAP, &caps[1], 4));
    EXPECT_TRUE(caps[0] & canCHANNEL_CAP_IO_PINS);
    EXPECT_FALSE(caps[1] & canCHANNEL_CAP_IO_PINS);
    // Drops whatever was logged so far, so that the zero count below speaks for the refused calls
    // alone.
    carddrv_log_clear();
    for (const Export &x : kExports) {
        EXPECT_EQ(canERR_UNSUPPORTED_FEATURE, x.call(plain, 0)) << x.name;
        for (int32_t bad : {-1, 64, 50}) {
            EXPECT_EQ(canERR_INVALID_HANDLE, x.call(bad, 0)) << x.name;
        }
    }
    // Code 0 counts control requests of every code. The loop above made 14 exports times 4
    // handles, 56 calls, and none may have reached the driver.
    EXPECT_EQ(0u, controlRequestCount(0)) << "refused before any request";
    // A channel whose driver has no pins, though the handle claims them: the driver's refusal.
    handleTable[plain].capabilities |= CHCAP_IO_PINS;
    // The flag set above gets the call past the library's capability check. The different error
    // shows who refused: canERR_UNSUPPORTED_FEATURE came from the library, this one answers a
    // request that was sent.
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, sxifIoGetNumberOfPins(plain, &gU32));
    // Has to come last, because after it every export answers canERR_NOT_INITIALISED, even for a
    // handle number in range.
    canifUnloadLibrary();
    for (const Export &x : kExports) {
        EXPECT_EQ(canERR_NOT_INITIALISED, x.call(0, 0)) << x.name;
    }
}

TEST_F(IoPinTest, EveryExportWithEveryPinKind)
{
    // Both inputs are set on the simulated card, away from zero, for the reads after the table.
    // The confirmation must precede the table as well: without it the output setters answer
    // canERR_VERR_215 and their OK cells fail.
    ASSERT_EQ(0, carddrv_io_set_digital_input(kBase, 0, 0, kDI1, 1));
    ASSERT_EQ(0, carddrv_io_set_analog_input(kBase, 0, 0, kAI, 7.25f));
    ASSERT_EQ(canOK, sxifIoConfirmConfig(io));
    const uint32_t kinds[] = {kDI1, kDO0, kAI, kAO, kRelay}; // one pin of each kind
    constexpr int32_t OK = canOK, P = canERR_PARAM;
    // The columns of result follow the order of kinds, so the two must be changed together.
    // PinSetAnalog, for example, is OK only at index 3, which is kAO. PinSetInfo and the four
    // exports that ignore the pin have no row.
    struct Row {
        const char *name;
        int32_t result[5]; // digital in, digital out, analog in, analog out, relay
    } rows[] = {
        {"PinGetInfo", {OK, OK, OK, OK, OK}},
        {"PinGetDigital", {OK, P, P, P, P}},
        {"PinSetDigital", {P, OK, P, P, P}},
        {"PinGetAnalog", {P, P, OK, P, P}},
        {"PinSetAnalog", {P, P, P, OK, P}},
        {"PinSetRelay", {P, P, P, P, OK}},
        {"PinGetOutputRelay", {P, P, P, P, OK}},
        {"PinGetOutputAnalog", {P, P, P, OK, P}},
        {"PinGetOutputDigital", {P, OK, P, P, P}},
    };
    for (const Row &r : rows) {
        const Export *x = nullptr;
        for (const Export &e : kExports) {
            if (strcmp(e.name, r.name) == 0) {
                x = &e;
            }
        }
        // Stops the test when a row's name matches no entry, before the null pointer is used.
        ASSERT_NE(nullptr, x);
        for (int k = 0; k < 5; k++) {
            // Cleared for each call, so the count of 1 belongs to that call. It is expected for
            // the P cells too: a pin of the wrong kind is refused only after a request went out,
            // not by the library beforehand.
            carddrv_log_clear();
            EXPECT_EQ(r.result[k], x->call(io, kinds[k])) << r.name << " pin " << kinds[k];
            EXPECT_EQ(1u, controlRequestCount(ZDEV_IOCTL_IO_PIN)) << "one request each";
        }
    }
    // What the outputs were set to reads back, and is what the module drives.
    uint32_t u = 9;
    // Neither 9 is an expected answer, and each successful read down to the relay's expects
    // something other than what its variable already holds, so a read that writes nothing shows.
    float f = 9;
    EXPECT_EQ(canOK, sxifIoPinGetDigital(io, kDI1, &u));
    EXPECT_EQ(1u, u);
    EXPECT_EQ(canOK, sxifIoPinGetDigital(io, kDI0, &u));
    EXPECT_EQ(0u, u);
    EXPECT_EQ(canOK, sxifIoPinGetAnalog(io, kAI, &f));
    EXPECT_EQ(7.25f, f);
    EXPECT_EQ(canOK, sxifIoPinSetDigital(io, kDO1, 1));
    // The table left this pin at 1 through PinSetDigital, so writing 0 is a real change.
    EXPECT_EQ(canOK, sxifIoPinSetDigital(io, kDO0, 0));
    EXPECT_EQ(canOK, sxifIoPinSetAnalog(io, kAO, -4.5f));
    EXPECT_EQ(canOK, sxifIoPinSetRelay(io, kRelay, 1));
    EXPECT_EQ(canOK, sxifIoPinGetOutputDigital(io, kDO1, &u));
    EXPECT_EQ(1u, u);
    EXPECT_EQ(canOK, sxifIoPinGetOutputDigital(io, kDO0, &u));
    EXPECT_EQ(0u, u);
    EXPECT_EQ(canOK, sxifIoPinGetOutputAnalog(io, kAO, &f));
    EXPECT_EQ(-4.5f, f);
    EXPECT_EQ(canOK, sxifIoPinGetOutputRelay(io, kRelay, &u));
    EXPECT_EQ(1u, u);
    EXPECT_EQ(1u, pin(kDO1).value);
    EXPECT_EQ(-4.5f, pin(kAO).analog);
    EXPECT_EQ(1u, pin(kRelay).value);
    // Values the pins do not take, and pins that are not there.
    EXPECT_EQ(canERR_PARAM, sxifIoPinSetDigital(io, kDO0, 2));
    EXPECT_EQ(canERR_PARAM, sxifIoPinSetAnalog(io, kAO, 5.5f));
    EXPECT_EQ(canERR_PARAM, sxifIoPinSetRelay(io, kRelay, 7));
    EXPECT_EQ(canERR_PARAM, sxifIoPinGetDigital(io, 7, &u));
    // The refused 7 must leave the relay as it was set before.
    EXPECT_EQ(1u, pin(kRelay).value);
    EXPECT_EQ(canOK, sxifIoGetNumberOfPins(io, &u));
    EXPECT_EQ(CARDDRV_IO_DEFAULT_PINS, u);
}

TEST_F(IoPinTest, ValuesTravelAsFourBytesAtTheRecordsOffsets)
{
    ASSERT_EQ(canOK, sxifIoConfirmConfig(io));
    CarddrvLogEntry e;
    ASSERT_EQ(0, carddrv_log_get((size_t)carddrv_log_find(CARDDRV_OP_CONTROL, ZDEV_IOCTL_IO_PIN, 0), &e));
    // The record is compared as 32-bit words: word 0 is the operation (22 here, 13 and 2 below),
    // word 2 the pin, word 3 the item and word 4, at byte 16, the value.
    EXPECT_EQ(words({22, 0, 0, 0, 0}, 36), Bytes(e.in, e.in + 36)) << "confirm: four zero bytes";
    EXPECT_EQ(36u, e.inLen);
    EXPECT_EQ(36u, e.outLen);
    carddrv_log_clear();
    float v = 1.75f;
    uint32_t bits;
    // Copies the bit pattern, 0x3FE00000 for 1.75; a plain conversion would give 1 instead.
    memcpy(&bits, &v, 4);
    ASSERT_EQ(canOK, sxifIoPinSetAnalog(io, kAO, v));
    ASSERT_EQ(0, carddrv_log_get((size_t)carddrv_log_find(CARDDRV_OP_CONTROL, ZDEV_IOCTL_IO_PIN, 0), &e));
    EXPECT_EQ(words({13, 0, kAO, 0, bits}, 36), Bytes(e.in, e.in + 36));
    carddrv_log_clear();
    uint8_t label[20];
    ASSERT_EQ(canOK, sxifIoPinGetInfo(io, kDI0, CARDDRV_IO_ITEM_LABEL, label, sizeof label));
    ASSERT_EQ(0, carddrv_log_get((size_t)carddrv_log_find(CARDDRV_OP_CONTROL, ZDEV_IOCTL_IO_PIN, 0), &e));
    // The caller's buffer size of 20 appears nowhere in the request; only pin and item are sent.
    EXPECT_EQ(words({2, 0, kDI0, CARDDRV_IO_ITEM_LABEL}, 36), Bytes(e.in, e.in + 36));
}

TEST_F(IoPinTest, PinInformationAndTheConfirmationItTakesBack)
{
    uint32_t u = 0;
    float f = 0;
    EXPECT_EQ(canOK, sxifIoPinGetInfo(io, kAO, CARDDRV_IO_ITEM_KIND, &u, 4));
    EXPECT_EQ(CARDDRV_IO_ANALOG_OUT, u);
    EXPECT_EQ(canOK, sxifIoPinGetInfo(io, kAO, CARDDRV_IO_ITEM_MODULE, &u, 4));
    EXPECT_EQ(1u, u);
    EXPECT_EQ(canOK, sxifIoPinGetInfo(io, kAO, CARDDRV_IO_ITEM_RANGE_MIN, &f, 4));
    EXPECT_EQ(-5.0f, f);
    // A digital output has no range to report, unlike the analog one above.
    EXPECT_EQ(canERR_PARAM, sxifIoPinGetInfo(io, kDO0, CARDDRV_IO_ITEM_RANGE_MAX, &f, 4));
    EXPECT_EQ(canERR_PARAM, sxifIoPinSetInfo(io, kAO, CARDDRV_IO_ITEM_KIND, &u, 4)) << "read only";
    EXPECT_EQ(canERR_PARAM, sxifIoPinGetInfo(io, kAO, 99, &u, 4)) << "no such item";

    // Outputs wait for the confirmation; a changed item takes it back.
    EXPECT_EQ(canERR_VERR_215, sxifIoPinSetRelay(io, kRelay, 1));
    EXPECT_EQ(canOK, sxifIoConfirmConfig(io));
    EXPECT_EQ(canOK, sxifIoPinSetRelay(io, kRelay, 1));
    uint32_t debounce = 2500;
    EXPECT_EQ(canOK, sxifIoPinSetInfo(io, kDI0, CARDDRV_IO_ITEM_DEBOUNCE, &debounce, 4));
    EXPECT_EQ(2500u, pin(kDI0).debounceUs);
    // The return value tells whether the configuration is confirmed now; the last argument, null
    // when not wanted, receives how often it was confirmed.
    EXPECT_EQ(0, carddrv_io_confirmed(kBase, 0, 0, nullptr));
    EXPECT_EQ(canERR_VERR_215, sxifIoPinSetRelay(io, kRelay, 0));
    EXPECT_EQ(canOK, sxifIoConfirmConfig(io));
    uint32_t confirmations = 0;
    EXPECT_EQ(1, carddrv_io_confirmed(kBase, 0, 0, &confirmations));
    // One for each sxifIoConfirmConfig in this test; taking the confirmation back does not reset
    // the count.
    EXPECT_EQ(2u, confirmations);

    // A label of 1 to 20 bytes; reads zero the whole buffer and fill at most 20 bytes.
    const char name[21] = "twenty-byte-label-ok";
    // The length leaves out the terminating zero, so all 20 bytes are label text.
    EXPECT_EQ(canOK, sxifIoPinSetInfo(io, kDO1, CARDDRV_IO_ITEM_LABEL, name, 20));
    uint8_t big[40];
    memset(big, 0xEE, sizeof big);
    EXPECT_EQ(canOK, sxifIoPinGetInfo(io, kDO1, CARDDRV_IO_ITEM_LABEL, big, sizeof big));
    EXPECT_EQ(0, memcmp(big, name, 20));
    EXPECT_EQ(Bytes(20, 0), Bytes(big + 20, big + 40));
    memset(big, 0xEE, sizeof big);
    // A buffer shorter than the label gets its first bytes with no error and no terminating zero.
    EXPECT_EQ(canOK, sxifIoPinGetInfo(io, kDO1, CARDDRV_IO_ITEM_LABEL, big, 2));
    EXPECT_EQ(0, memcmp(big, "tw", 2));
    EXPECT_EQ(0xEE, big[2]) << "only size bytes are touched";

    // Buffer faults are the library's, before any request.
    carddrv_log_clear();
    // One byte over the limit of 20. The array itself has 40 bytes, so it is the length that is
    // refused.
    EXPECT_EQ(canERR_PARAM, sxifIoPinSetInfo(io, kDO1, CARDDRV_IO_ITEM_LABEL, big, 21));
    EXPECT_EQ(canERR_PARAM, sxifIoPinSetInfo(io, kDO1, CARDDRV_IO_ITEM_LABEL, big, 0));
    EXPECT_EQ(canERR_PARAM, sxifIoPinSetInfo(io, kDO1, CARDDRV_IO_ITEM_LABEL, nullptr, 4));
    EXPECT_EQ(canERR_PARAM, sxifIoPinGetInfo(io, kDO1, CARDDRV_IO_ITEM_LABEL, big, 0));
    EXPECT_EQ(canERR_PARAM, sxifIoPinGetDigital(io, kDI0, nullptr));
    EXPECT_EQ(canERR_PARAM, sxifIoGetNumberOfPins(io, nullptr));
    EXPECT_EQ(canERR_PARAM, sxifIoPinGetOutputAnalog(io, kAO, nullptr));
    EXPECT_EQ(0u, controlRequestCount(0));
}
