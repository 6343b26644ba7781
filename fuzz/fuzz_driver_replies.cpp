// Driver replies as a broken or hostile driver could give them: the library starts, opens a
// channel, sets its bus parameters, goes on bus, reads, reports status and channel information
// and shuts down, while every reply and every record it reads may be shaped by the input.
//
// Input, read in order (missing bytes read as zero):
// - up to 8 carddrv rules: the Nth request of a kind (a control request of any code, a read, an
//   open) fails with an error (0 included) or not, its reply cut short (replyLimit) or its byte
//   count misreported (returned, past the reply up to the caller's buffer), a word and a run of
//   bytes of it overwritten;
// - bytes written over the card information and the channel information replies;
// - open flags and driver records (any 22 bytes) queued for the open device after bus on.
// Every export called must answer with a result the library defines, and after the shutdown no
// handle, thread or device of the process may be left.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carddrv.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace {

constexpr const char *kBase = CARDDRV_DEFAULT_DRIVER;

// System errors a failed request may carry; 0 is a failure without an error.
constexpr uint32_t kErrors[] = {0, 1, 2, 5, 6, 21, 31, 87, 122, 234, 1167, 995, 0xFFFFFFFFu};

// The library's own result codes: 0, the positive results of the exports that give one, and the
// API errors; anything else is a fault.
bool definedError(int32_t r)
{
    static const int32_t kCodes[] = {-1,  -2,  -3,  -4,  -5,  -7,  -8,  -9,  -10, -12, -13, -15, -17, -19,
                                     -23, -26, -28, -29, -30, -31, -32, -33, -34, -35, -36, -37, -38, -39,
                                     -40, -43, -44, -45, -46, -47, -48};
    for (int32_t c : kCodes) {
        if (r == c) {
            return true;
        }
    }
    return false;
}

void fault(const char *what, int32_t r)
{
    std::fprintf(stderr, "fuzz_driver_replies: %s gave %d\n", what, r);
    std::abort();
}

void expectStatus(const char *what, int32_t r)
{
    if (r != 0 && !definedError(r)) {
        fault(what, r);
    }
}

void addRule(FuzzedDataProvider &in)
{
    static const uint32_t kOps[] = {CARDDRV_OP_CONTROL, CARDDRV_OP_CONTROL, CARDDRV_OP_CONTROL, CARDDRV_OP_READ,
                                    CARDDRV_OP_OPEN};
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = kOps[in.ConsumeIntegralInRange<size_t>(0, sizeof kOps / sizeof kOps[0] - 1)];
    rule.nth = in.ConsumeIntegralInRange<uint32_t>(1, 512);
    const uint8_t mode = in.ConsumeIntegral<uint8_t>();
    rule.persist = (mode & 0x80) != 0 && (mode & 0x40) != 0;
    rule.fail = (mode & 0x01) != 0;
    rule.writeReply = (mode & 0x02) != 0;
    rule.error = kErrors[in.ConsumeIntegralInRange<size_t>(0, sizeof kErrors / sizeof kErrors[0] - 1)];
    rule.replyLimit = (mode & 0x04) ? in.ConsumeIntegralInRange<int32_t>(0, 400) : -1;
    rule.returned = (mode & 0x08) ? in.ConsumeIntegralInRange<int32_t>(0, 10000) : -1;
    if (mode & 0x10) {
        rule.patchOffset = in.ConsumeIntegralInRange<int32_t>(0, 400);
        rule.patchValue = in.ConsumeIntegral<uint32_t>();
    }
    int id = carddrv_rule_add(&rule);
    if (id >= 0 && (mode & 0x20)) {
        uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 400);
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
        carddrv_rule_patch_bytes(id, offset, bytes.data(), uint32_t(bytes.size()));
    }
}

void patchInfo(FuzzedDataProvider &in)
{
    const uint8_t which = in.ConsumeIntegral<uint8_t>();
    if (which & 1) {
        uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 375);
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 376 - offset));
        carddrv_card_set_info(kBase, 0, offset, bytes.data(), uint32_t(bytes.size()));
    }
    if (which & 2) {
        uint32_t channel = which & 4 ? 1 : 0;
        uint32_t offset = in.ConsumeIntegralInRange<uint32_t>(0, 319);
        std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 320 - offset));
        carddrv_channel_set_info(kBase, 0, channel, offset, bytes.data(), uint32_t(bytes.size()));
    }
}

void channelInformation(int32_t channel, int32_t handle)
{
    uint8_t buffer[256];
    for (uint32_t item = 1; item <= 32; ++item) {
        for (uint32_t size : {4u, uint32_t(sizeof buffer)}) {
            expectStatus("canifGetChannelData", canifGetChannelData(channel, item, buffer, size));
            if (handle >= 0) {
                expectStatus("canifGetHandleData", canifGetHandleData(handle, item, buffer, size));
            }
        }
    }
}

void readEverything(int32_t h)
{
    uint32_t id, dlc, flags, time;
    uint8_t msg[64];
    for (int i = 0; i < 48; ++i) {
        int32_t r = canifRead(h, &id, msg, &dlc, &flags, &time);
        expectStatus("canifRead", r);
        if (r == canERR_NO_MESSAGE) {
            break;
        }
        // A CAN FD frame carries at most 64 bytes; a classic one keeps its length code (up to
        // 15, and whatever byte a driver sends on a handle opened for large codes).
        if (r == canOK && (dlc > 255 || ((flags & canMSG_FD) && dlc > 64))) {
            fault("canifRead length", int32_t(dlc));
        }
    }
    expectStatus("canifReadWait", canifReadWait(h, &id, msg, &dlc, &flags, &time, 0));
    expectStatus("canifReadSpecific", canifReadSpecific(h, 0x123, msg, &dlc, &flags, &time));
    expectStatus("canifReadSpecificSkip", canifReadSpecificSkip(h, 0x7FF, msg, &dlc, &flags, &time));
    expectStatus("canifReadSync", canifReadSync(h, 0));
    expectStatus("canifReadSyncSpecific", canifReadSyncSpecific(h, 0x55, 0));
    expectStatus("canifWaitForEvent", canifWaitForEvent(h, 0));
    uint32_t status = 0, tx = 0, rx = 0, overruns = 0;
    expectStatus("canifReadStatus", canifReadStatus(h, &status));
    expectStatus("canifReadErrorCounters", canifReadErrorCounters(h, &tx, &rx, &overruns));
    uint8_t stats[28];
    expectStatus("canifRequestBusStatistics", canifRequestBusStatistics(h));
    expectStatus("canifRequestChipStatus", canifRequestChipStatus(h));
    expectStatus("canifGetBusStatistics", canifGetBusStatistics(h, stats, sizeof stats));
    (void)canifReadTimer(h); // a time, or 0 when the clock cannot be read
    uint32_t value = 0;
    expectStatus("canifIoCtl", canifIoCtl(h, canIOCTL_GET_RX_COUNT, &value, 4));
    expectStatus("canifIoCtl", canifIoCtl(h, canIOCTL_GET_TX_COUNT, &value, 4));
    expectStatus("canifIoCtl", canifIoCtl(h, canIOCTL_DISCARD_RX, nullptr, 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192) {
        return 0;
    }
    FuzzedDataProvider in(data, size);
    carddrv_rules_clear();
    canifUnloadLibrary();
    carddrv_install_default();
    sxplat_debug_clear();
    const size_t handlesBefore = sxplat_live_handles();
    const size_t threadsBefore = sxplat_live_threads();

    const size_t rules = in.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < rules; ++i) {
        addRule(in);
    }
    patchInfo(in);
    const uint32_t openFlags = in.ConsumeIntegral<uint32_t>() & 0x1FF8u;
    std::vector<uint8_t> records = in.ConsumeRemainingBytes<uint8_t>();
    records.resize(records.size() / 22 * 22);

    uint32_t count = 0;
    int32_t r = canifEnumHardwareEx(&count);
    expectStatus("canifEnumHardwareEx", r);
    if (r == canOK && count > 64) {
        fault("canifEnumHardwareEx count", int32_t(count));
    }
    for (int32_t ch = 0; ch < int32_t(count) && ch < 2; ++ch) {
        char name[64];
        expectStatus("canifEnumHardware", canifEnumHardware(ch, 0, nullptr, name, sizeof name, nullptr, nullptr));
    }
    channelInformation(0, -1);

    int32_t h = canifOpenInternal(0, 1, 0, openFlags);
    if (h >= 64 || (h < 0 && !definedError(h))) {
        fault("canifOpenInternal", h);
    }
    if (h >= 0) {
        expectStatus("canifSetBusParams", canifSetBusParams(h, 500000, 13, 2, 1, 1, 0));
        expectStatus("canifSetBusParamsFd", canifSetBusParamsFd(h, 2000000, 15, 4, 4));
        expectStatus("canifBusOn", canifBusOn(h));
        for (size_t at = 0; at < records.size() && at < 64 * 22; at += 22) {
            carddrv_inject(kBase, 0, 0, records.data() + at, 1);
        }
        const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        expectStatus("canifWrite", canifWrite(h, 0x123, payload, 8, canMSG_STD));
        readEverything(h);
        channelInformation(0, h);
        expectStatus("canifBusOff", canifBusOff(h));
        // Nothing left to acknowledge, so the close does not wait for it.
        expectStatus("canifFlushTransmitQueue", canifFlushTransmitQueue(h));
        expectStatus("canifClose", canifClose(h));
    }
    carddrv_rules_clear();
    expectStatus("canifUnloadLibrary", canifUnloadLibrary());
    if (sxplat_live_handles() != handlesBefore) {
        fault("live handles after the shutdown", int32_t(sxplat_live_handles() - handlesBefore));
    }
    if (sxplat_live_threads() != threadsBefore) {
        fault("live threads after the shutdown", int32_t(sxplat_live_threads() - threadsBefore));
    }
    if (carddrv_open_devices() != 0) {
        fault("devices left open", int32_t(carddrv_open_devices()));
    }
    return 0;
}
