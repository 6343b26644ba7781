// What the two driver-reply targets share: carddrv rules read from the input, the check that
// every result is one the library defines, and the calls that read, report status and channel
// information on an open handle while the replies and records may be shaped by the input.
//
// A rule, read in order (missing bytes read as zero): the Nth request of a kind (a control
// request of any code, a read, an open) fails with an error (0 included) or not, its reply cut
// short (replyLimit) or its byte count misreported (returned, past the reply up to the caller's
// buffer), a word and a run of bytes of it overwritten.
#ifndef FUZZ_DRIVER_FUZZ_H
#define FUZZ_DRIVER_FUZZ_H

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
constexpr uint32_t kRecordBytes = 22;
constexpr size_t kMaxRecords = 64;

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

[[noreturn]] void fault(const char *what, int32_t r)
{
    std::fprintf(stderr, "fuzz: %s gave %d\n", what, r);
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
    // A read that reports a record where the driver has none (a byte count, or a failure without
    // an error), on every read from the Nth on, is a driver that never runs dry: each drain then
    // reads its whole budget of some 40,000 records, and a run some 400,000 (the endless-driver
    // tests cover it). Such a rule fires once here.
    if (rule.op == CARDDRV_OP_READ && (rule.returned > 0 || (rule.fail && rule.error == 0))) {
        rule.persist = 0;
    }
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

void addRules(FuzzedDataProvider &in)
{
    const size_t rules = in.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < rules; ++i) {
        addRule(in);
    }
}

// The rest of the input as whole driver records, at most kMaxRecords of them.
std::vector<uint8_t> takeRecords(FuzzedDataProvider &in)
{
    std::vector<uint8_t> records = in.ConsumeRemainingBytes<uint8_t>();
    size_t n = records.size() / kRecordBytes;
    records.resize((n < kMaxRecords ? n : kMaxRecords) * kRecordBytes);
    return records;
}

void injectRecords(const std::vector<uint8_t> &records)
{
    for (size_t at = 0; at < records.size(); at += kRecordBytes) {
        carddrv_inject(kBase, 0, 0, records.data() + at, 1);
    }
}

// Channel and handle information, the items whose bit is clear in `skip` (bit i - 1 for item i).
void channelInformation(int32_t channel, int32_t handle, uint32_t skip)
{
    uint8_t buffer[256];
    for (uint32_t item = 1; item <= 32; ++item) {
        if (skip & (1u << (item - 1))) {
            continue;
        }
        for (uint32_t size : {4u, uint32_t(sizeof buffer)}) {
            expectStatus("canifGetChannelData", canifGetChannelData(channel, item, buffer, size));
            if (handle >= 0) {
                expectStatus("canifGetHandleData", canifGetHandleData(handle, item, buffer, size));
            }
        }
    }
}

// A frame the waiting reads find at once: with nothing to read they wait until their timeout
// has passed, and a timeout of 0 has passed only once the millisecond counter moves.
void queueFrame(uint32_t id)
{
    uint8_t record[kRecordBytes] = {1}; // a received classic frame of one byte
    std::memcpy(record + 8, &id, sizeof id);
    record[13] = 1;
    carddrv_inject(kBase, 0, 0, record, 1);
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
    queueFrame(0x321);
    expectStatus("canifReadWait", canifReadWait(h, &id, msg, &dlc, &flags, &time, 0));
    expectStatus("canifReadSpecific", canifReadSpecific(h, 0x123, msg, &dlc, &flags, &time));
    expectStatus("canifReadSpecificSkip", canifReadSpecificSkip(h, 0x7FF, msg, &dlc, &flags, &time));
    queueFrame(0x55);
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

#endif
