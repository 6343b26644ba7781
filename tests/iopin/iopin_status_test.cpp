/* What the device answers, mapped: every row of the pin-status table, failed requests, and the
 * module image put together from its 20-byte blocks. */
#include <climits>
#include <vector>

#include "canio_io_pin.h"
#include "common/bytes.h"
#include "iopin_fixture.h"

namespace {

/* A rule that patches the first four data bytes of I/O replies (the block's header, total
 * length, byte offset and bytes to write) from the nth on (0: every one). */
int patchBlock(int8_t header, int8_t total, int8_t offset, int8_t count, uint32_t nth = 0)
{
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = ZDEV_IOCTL_IO_PIN;
    rule.nth = nth;
    rule.persist = nth != 0;
    rule.patchOffset = 16;
    rule.patchValue = (uint32_t)(uint8_t)header | (uint32_t)(uint8_t)total << 8 | (uint32_t)(uint8_t)offset << 16 |
                      (uint32_t)(uint8_t)count << 24;
    return carddrv_rule_add(&rule);
}

} // namespace

TEST_F(IoPinTest, EveryDeviceStatusMapsAsTheTableSays)
{
    struct Row {
        int32_t status;
        VErr verr;
        int32_t api;
    } rows[] = {
        {0, 0, canOK},
        {-1, 214, canERR_VERR_214},
        {-2, 216, canERR_VERR_216},
        {-3, 101, canERR_PARAM},
        {-4, 101, canERR_PARAM},
        {-5, 101, canERR_PARAM},
        {-6, 101, canERR_PARAM},
        {-7, 215, canERR_VERR_215},
        {-8, 101, canERR_PARAM},
        {-9, 15, canERR_NOT_IMPLEMENTED},
        {-10, 203, canERR_HARDWARE},
        {-11, 213, canERR_VERR_213},
        {-12, 203, canERR_HARDWARE},
        {-13, 203, canERR_HARDWARE},
        {-14, 203, canERR_HARDWARE},
        {-15, 203, canERR_HARDWARE},
        {-16, 101, canERR_PARAM},
        {-17, 255, canERR_INTERNAL_ERROR},
        {1, 255, canERR_INTERNAL_ERROR},
        {INT32_MAX, 255, canERR_INTERNAL_ERROR},
        {INT32_MIN, 255, canERR_INTERNAL_ERROR},
    };
    ASSERT_EQ(canOK, sxifIoConfirmConfig(io));
    for (const Row &r : rows) {
        SCOPED_TRACE(r.status);
        EXPECT_EQ(r.verr, canio_io_status(r.status));
        ASSERT_EQ(0, carddrv_io_force_status(kBase, 0, 0, r.status));
        uint32_t count = 0xDEADBEEF;
        EXPECT_EQ(r.api, sxifIoGetNumberOfPins(io, &count));
        // A read's buffer is zeroed, and filled only when the device said 0.
        EXPECT_EQ(r.status == 0 ? CARDDRV_IO_DEFAULT_PINS : 0u, count);
        EXPECT_EQ(r.api, sxifIoPinSetRelay(io, kRelay, 0));
    }
}

TEST_F(IoPinTest, AFailedRequestGivesTheSystemErrorAndLeavesTheBufferAlone)
{
    int rule = carddrv_fail_control(kIoDevice, ZDEV_IOCTL_IO_PIN, 0, ERROR_FILE_NOT_FOUND);
    uint32_t value = 0x12345678;
    EXPECT_EQ(canERR_HARDWARE, sxifIoPinGetDigital(io, kDI0, &value));
    EXPECT_EQ(0x12345678u, value);
    EXPECT_EQ(CANIO_HW_NOT_PRESENT, canio_io_pin_get_digital(handleTable[io].fileHandle, kDI0, &value));
    carddrv_rule_remove(rule);
    rule = carddrv_fail_control(kIoDevice, ZDEV_IOCTL_IO_PIN, 0, ERROR_INVALID_FUNCTION);
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, sxifIoConfirmConfig(io));
    carddrv_rule_remove(rule);
}

TEST_F(IoPinTest, ModuleImageIsPutTogetherFromItsBlocks)
{
    ASSERT_EQ(0, carddrv_io_set_digital_input(kBase, 0, 0, kDI1, 1));
    ASSERT_EQ(canOK, sxifIoConfirmConfig(io));
    ASSERT_EQ(canOK, sxifIoPinSetDigital(io, kDO1, 1));
    ASSERT_EQ(canOK, sxifIoPinSetAnalog(io, kAO, 2.5f));
    carddrv_log_clear();
    // Module 0: five pins, 20 bytes in a block of 16 and one of 4.
    uint8_t image[32];
    memset(image, 0xEE, sizeof image);
    EXPECT_EQ(canOK, sxifIoGetModulePins(io, 0, image, 24));
    EXPECT_EQ(2u, controlRequestCount(ZDEV_IOCTL_IO_PIN));
    EXPECT_EQ(words({5, 0, 1, 0, 1, 0}, 24), Bytes(image, image + 24)) << "header 5, then DI0 DI1 DO0 DO1 relay";
    EXPECT_EQ(0xEE, image[24]);
    // Module 1: an analog input at its range's low end and the output as set.
    float ai = 0, ao = 2.5f;
    uint32_t aoBits, aiBits;
    memcpy(&aoBits, &ao, 4);
    memcpy(&aiBits, &ai, 4);
    EXPECT_EQ(canOK, sxifIoGetModulePins(io, 1, image, sizeof image));
    EXPECT_EQ(words({2, aiBits, aoBits}, 12), Bytes(image, image + 12));

    // Too small for what the device has: the log line, -1 and nothing copied.
    memset(image, 0xEE, sizeof image);
    sxplat_debug_clear();
    EXPECT_EQ(canERR_PARAM, sxifIoGetModulePins(io, 0, image, 23));
    EXPECT_TRUE(debugHas("sxifIoGetModulePins: Buffer too small, bufsize was 23, fw required it to be: 20\r\n"));
    EXPECT_EQ(Bytes(23, 0xEE), Bytes(image, image + 23));
    EXPECT_EQ(canERR_PARAM, sxifIoGetModulePins(io, 0, image, 3));
    EXPECT_EQ(canERR_PARAM, sxifIoGetModulePins(io, 0, nullptr, 24));
    // A module without pins is the device's refusal.
    EXPECT_EQ(canERR_PARAM, sxifIoGetModulePins(io, 5, image, sizeof image));
}

TEST_F(IoPinTest, BlocksThatDoNotFitTogetherAreRefusedWithoutWritingPastTheBuffer)
{
    uint8_t image[40];
    struct Case {
        const char *name;
        int8_t total, offset, count;
        int32_t result;
        const char *line;
    } cases[] = {
        {"negative offset", 20, (int8_t)0x80, 4, canERR_INTERNAL_ERROR,
         "Error in sxifIoGetModulePins: byteOffset: 4294967168, expected buffer size: 20\r\n"},
        {"past the end", 20, 16, 8, canERR_INTERNAL_ERROR,
         "Error in sxifIoGetModulePins: 1 + byteOffset + bytesToWrite > bufsize, byteOffset: 16, bytesToWrite: 8, "
         "bufsize: 24\r\n"},
        // A negative count wraps a 32-bit sum back into range: it must not reach the copy.
        {"negative count", 20, 0, -4, canERR_INTERNAL_ERROR,
         "Error in sxifIoGetModulePins: 1 + byteOffset + bytesToWrite > bufsize"},
        {"more than a block holds", 20, 0, 20, canERR_INTERNAL_ERROR, "bytesToWrite: 20"},
        {"negative total", -1, 0, 4, canERR_PARAM, "Buffer too small"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sxplat_debug_clear();
        memset(image, 0xEE, sizeof image);
        int rule = patchBlock(1, c.total, c.offset, c.count);
        EXPECT_EQ(c.result, sxifIoGetModulePins(io, 0, image, 24));
        EXPECT_TRUE(debugHas(c.line)) << debugText();
        EXPECT_EQ(Bytes(16, 0xEE), Bytes(image + 24, image + 40)) << "nothing past the buffer";
        carddrv_rule_remove(rule);
    }
    // Blocks that bring nothing: 50 requests, then what has arrived.
    carddrv_log_clear();
    int rule = patchBlock(-2, 20, 0, 0);
    EXPECT_EQ(canOK, sxifIoGetModulePins(io, 0, image, 24));
    EXPECT_EQ(50u, controlRequestCount(ZDEV_IOCTL_IO_PIN));
    EXPECT_EQ(u32le(0xFFFFFFFEu), Bytes(image, image + 4)) << "the header widened with its sign";
    carddrv_rule_remove(rule);
    // The two-block example: header 1, 16 bytes then 4 at offset 16.
    carddrv_log_clear();
    memset(image, 0xEE, sizeof image);
    int first = patchBlock(1, 20, 0, 16, 1);
    int second = patchBlock(1, 20, 16, 4, 2);
    EXPECT_EQ(canOK, sxifIoGetModulePins(io, 0, image, 24));
    EXPECT_EQ(2u, controlRequestCount(ZDEV_IOCTL_IO_PIN));
    EXPECT_EQ(u32le(1), Bytes(image, image + 4));
    carddrv_rule_remove(first);
    carddrv_rule_remove(second);
}

TEST_F(IoPinTest, SetModulePinsSendsOneBlockAndDrivesTheOutputsItCovers)
{
    ASSERT_EQ(canOK, sxifIoConfirmConfig(io));
    // Block 0 of module 0 over bytes 8..19: DO0, DO1 and the relay on.
    Bytes block(30, 0x77);
    Bytes head = {5, 20, 8, 12};
    Bytes values = words({1, 1, 1, 0}, 16);
    std::copy(head.begin(), head.end(), block.begin());
    std::copy(values.begin(), values.end(), block.begin() + 4);
    carddrv_log_clear();
    EXPECT_EQ(canOK, sxifIoSetModulePins(io, 0, block.data(), (uint32_t)block.size()));
    CarddrvLogEntry e;
    ASSERT_EQ(0, carddrv_log_get((size_t)carddrv_log_find(CARDDRV_OP_CONTROL, ZDEV_IOCTL_IO_PIN, 0), &e));
    Bytes want = words({27, 0, 0, 0}, 36);
    std::copy(block.begin(), block.begin() + 20, want.begin() + 16);
    EXPECT_EQ(want, Bytes(e.in, e.in + 36)) << "only the first 20 bytes, as block 0";
    EXPECT_EQ(1u, pin(kDO0).value);
    EXPECT_EQ(1u, pin(kDO1).value);
    EXPECT_EQ(1u, pin(kRelay).value);
    // A short block is zero-filled; a value the pins do not take changes nothing.
    uint8_t off[8] = {5, 20, 8, 4, 0, 0, 0, 0};
    EXPECT_EQ(canOK, sxifIoSetModulePins(io, 0, off, 4)) << "4 bytes: a block that writes no data";
    EXPECT_EQ(canOK, sxifIoSetModulePins(io, 0, off, 8));
    EXPECT_EQ(0u, pin(kDO0).value);
    uint8_t bad[8] = {5, 20, 12, 4, 2, 0, 0, 0};
    EXPECT_EQ(canERR_PARAM, sxifIoSetModulePins(io, 0, bad, 8));
    EXPECT_EQ(1u, pin(kDO1).value);
    EXPECT_EQ(canERR_PARAM, sxifIoSetModulePins(io, 0, off, 3));
    EXPECT_EQ(canERR_PARAM, sxifIoSetModulePins(io, 0, nullptr, 8));
}

TEST_F(IoPinTest, ACutReplyLeavesWhatTheLibrarySentInPlace)
{
    ASSERT_EQ(0, carddrv_io_set_digital_input(kBase, 0, 0, kDI1, 1));
    ASSERT_EQ(0, carddrv_io_set_analog_input(kBase, 0, 0, kAI, 3.0f));
    CarddrvRule rule;
    carddrv_rule_init(&rule);
    rule.op = CARDDRV_OP_CONTROL;
    rule.code = ZDEV_IOCTL_IO_PIN;
    rule.replyLimit = 8; // the status word comes back, the data do not
    int id = carddrv_rule_add(&rule);
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(canOK, sxifIoPinGetDigital(io, kDI1, &value));
    EXPECT_EQ(0u, value) << "the zeroed data the request carried";
    ASSERT_EQ(0, carddrv_io_force_status(kBase, 0, 0, CARDDRV_IO_STATUS_UNKNOWN_COMMAND));
    EXPECT_EQ(canERR_NOT_IMPLEMENTED, sxifIoPinGetDigital(io, kDI1, &value));
    carddrv_rule_remove(id);
    // Cut before the status: the request's own zero status, so a completed read of zeros.
    rule.replyLimit = 4;
    id = carddrv_rule_add(&rule);
    float f = 1;
    EXPECT_EQ(canOK, sxifIoPinGetAnalog(io, kAI, &f));
    EXPECT_EQ(0.0f, f);
    carddrv_rule_remove(id);
}
