/* The pass-through requests: records of the host library and the card that the library hands
 * on without looking inside, and the control codes that send them. A failed request is
 * canERR_PARAM; its system error is not mapped. */
#include <string.h>

#include "dbg.h"
#include "ioctl.h"

namespace {

/* One synchronous request with the buffers as given; traced like every request. */
int32_t passRequest(const char *name, HANDLE device, uint32_t code, void *in, uint32_t inLen, void *out,
                    uint32_t outLen, uint32_t *returned)
{
    DWORD count = 0;
    // With no OVERLAPPED structure DeviceIoControl needs somewhere to put the byte count, so the
    // local count is passed even when the caller wants none.
    BOOL ok = DeviceIoControl(device, code, in, inLen, out, outLen, &count, nullptr);
    dbg_printf("%s() -> %d, %d\n", name, ok ? 1 : 0, (int)count);
    // The count is handed over on failure as well, so callers must look at the result first.
    if (returned != nullptr) {
        *returned = count;
    }
    return ok ? 0 : -1;
}

// Sends one little-endian word and expects no reply: 0x100 travels as the bytes 00 01 00 00.
int32_t passWord(const char *name, HANDLE device, uint32_t code, uint32_t value)
{
    uint8_t word[4];
    ioctlWriteValue(word, sizeof word, value);
    return passRequest(name, device, code, word, sizeof word, nullptr, 0, nullptr);
}

} // namespace

int32_t ioctl_func_a0e(HANDLE device, void *buffer, uint32_t length)
{
    // The reply overwrites the request in place, and its byte count goes only to the trace.
    return passRequest("ioctl_func_a0e", device, ZDEV_IOCTL_FUNC_A0E, buffer, length, buffer, length, nullptr);
}

int32_t ioctl_func_a0f(HANDLE device, void *buffer, uint32_t length)
{
    return passRequest("ioctl_func_a0f", device, ZDEV_IOCTL_FUNC_A0F, buffer, length, buffer, length, nullptr);
}

int32_t ioctl_func_a46(HANDLE device, void *buffer, uint32_t length)
{
    return passRequest("ioctl_func_a46", device, ZDEV_IOCTL_FUNC_A46, buffer, length, buffer, length, nullptr);
}

int32_t ioctl_func_a10(HANDLE device, uint8_t block[IOCTL_PASS_BLOCK_SIZE], uint32_t *returned)
{
    // The full 256 bytes are offered in both directions, so the count in returned is the only sign
    // of how much of the block is reply.
    return passRequest("ioctl_func_a10", device, ZDEV_IOCTL_FUNC_A10, block, IOCTL_PASS_BLOCK_SIZE, block,
                       IOCTL_PASS_BLOCK_SIZE, returned);
}

int32_t ioctl_func_a11(HANDLE device, uint8_t block[IOCTL_PASS_BLOCK_SIZE], uint32_t *returned)
{
    return passRequest("ioctl_func_a11", device, ZDEV_IOCTL_FUNC_A11, block, IOCTL_PASS_BLOCK_SIZE, block,
                       IOCTL_PASS_BLOCK_SIZE, returned);
}

int32_t ioctl_func_a15(HANDLE device, uint32_t value)
{
    uint8_t word[4];
    ioctlWriteValue(word, sizeof word, value);
    // The reply lands on the local word and is dropped with it; the caller's value does not
    // change.
    return passRequest("ioctl_func_a15", device, ZDEV_IOCTL_FUNC_A15, word, sizeof word, word, sizeof word, nullptr);
}

int32_t ioctl_func_a52(HANDLE device, uint32_t word)
{
    return passWord("ioctl_func_a52", device, ZDEV_IOCTL_FUNC_A52, word);
}

int32_t ioctl_func_a5f(HANDLE device, uint32_t tickUs)
{
    return passWord("ioctl_func_a5f", device, ZDEV_IOCTL_FUNC_A5F, tickUs);
}

int32_t ioctl_func_a60(HANDLE device, uint32_t *tickUs)
{
    // Zeroed first, so bytes that a short reply does not fill read as 0. On failure *tickUs is not
    // written.
    uint8_t word[4] = {0, 0, 0, 0};
    if (passRequest("ioctl_func_a60", device, ZDEV_IOCTL_FUNC_A60, nullptr, 0, word, sizeof word, nullptr) != 0) {
        return -1;
    }
    *tickUs = ioctlReadValue(word, sizeof word);
    return 0;
}

/* Codes 22, 23 and 43. */
int32_t ioctlPassBuffer(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length)
{
    int32_t r;
    if (code == canIOCTL_PASS_A0E) {
        r = ioctl_func_a0e(rec->fileHandle, buffer, length);
    } else if (code == canIOCTL_PASS_A0F) {
        r = ioctl_func_a0f(rec->fileHandle, buffer, length);
    } else {
        // The table sends only code 43 to this branch; a further code given this action would also
        // go out as A46 unless it gets its own test.
        r = ioctl_func_a46(rec->fileHandle, buffer, length);
    }
    return r == 0 ? canOK : canERR_PARAM;
}

/* Codes 24 and 25: the caller's bytes travel in a block of 256, zero beyond them, and only what
 * the driver returned comes back, never more than the caller gave. */
int32_t ioctlPassBlock(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length)
{
    uint8_t block[IOCTL_PASS_BLOCK_SIZE];
    // Clears the stack bytes, which would otherwise go to the driver behind a short request.
    memset(block, 0, sizeof block);
    // A longer buffer is cut: of 300 bytes the first 256 are sent. Length 0 sends a block of
    // zeros.
    uint32_t in = length < IOCTL_PASS_BLOCK_SIZE ? length : IOCTL_PASS_BLOCK_SIZE;
    // With length 0 the buffer may be NULL, which memcpy does not accept even for no bytes.
    if (in > 0) {
        memcpy(block, buffer, in);
    }
    uint32_t returned = 0;
    int32_t r = code == canIOCTL_PASS_A10 ? ioctl_func_a10(rec->fileHandle, block, &returned)
                                          : ioctl_func_a11(rec->fileHandle, block, &returned);
    if (r != 0) {
        return canERR_PARAM;
    }
    // With 8 bytes given and 256 returned, 8 are copied back; with 4 returned, the caller's last 4
    // bytes keep their old content. As in is at most 256, the copy also stays inside the block.
    uint32_t back = returned < in ? returned : in;
    if (back > 0) {
        memcpy(buffer, block, back);
    }
    return canOK;
}

int32_t ioctlPassA15(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    return ioctl_func_a15(rec->fileHandle, ioctlReadValue(buffer, length)) == 0 ? canOK : canERR_PARAM;
}

/* Code 45. */
int32_t ioctlPassA52(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t value = ioctlReadValue(buffer, length);
    // A bit outside 0x60 refuses the whole value: 0x21 leaves 0x01 after the mask, so nothing is
    // sent.
    if (value & ~IOCTL_A52_ALLOWED) {
        return canERR_PARAM;
    }
    uint32_t word = 0;
    // Bit 0x20 wins when both are set, so 0x60 sends 0x100, as 0x20 alone does. Value 0 is still
    // sent, as word 0.
    if (value & 0x20) {
        word = IOCTL_A52_WORD_FOR_0x20;
    } else if (value & 0x40) {
        word = IOCTL_A52_WORD_FOR_0x40;
    }
    return ioctl_func_a52(rec->fileHandle, word) == 0 ? canOK : canERR_PARAM;
}

int32_t ioctlSetDriverTick(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t tick = ioctlReadValue(buffer, length);
    // Zero selects the default, so both the driver and the record get 10, not 0.
    if (tick == 0) {
        tick = IOCTL_DEFAULT_TICK_US;
    }
    if (ioctl_func_a5f(rec->fileHandle, tick) != 0) {
        return canERR_PARAM;
    }
    // Stored only once the driver has accepted it, so a refused tick leaves the record at its
    // former value.
    rec->driverTickUs = tick;
    return canOK;
}

int32_t ioctlGetDriverTick(HandleRecord *rec, uint32_t, void *buffer, uint32_t length)
{
    uint32_t tick = 0;
    if (ioctl_func_a60(rec->fileHandle, &tick) != 0) {
        return canERR_PARAM;
    }
    ioctlWriteValue(buffer, length, tick);
    // Reading also refreshes the handle's copy with the driver's answer; a failed request changes
    // neither the copy nor the caller's buffer.
    rec->driverTickUs = tick;
    return canOK;
}
