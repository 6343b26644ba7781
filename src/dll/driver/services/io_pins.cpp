/* The I/O-pin exports: the pins of I/O modules attached to a device. Each checks the handle and
 * the channel's I/O capability and sends one I/O-pin request; only the module-image reader puts
 * several replies together. */
#include <string.h>

#include "canio_io_pin.h"
#include "dbg.h"
#include "driver_state.h"
#include "handle_guard.h"

namespace {

/* ModulePinsBlock: the 20 data bytes of a module-image reply. */
constexpr uint32_t BLOCK_HEADER = 0;
constexpr uint32_t BLOCK_TOTAL_LENGTH = 1;
constexpr uint32_t BLOCK_BYTE_OFFSET = 2;
constexpr uint32_t BLOCK_BYTES_TO_WRITE = 3;
constexpr uint32_t BLOCK_DATA = 4;
// The four leading bytes leave 20 - 4 = 16 bytes of pin data in each block.
constexpr uint32_t BLOCK_DATA_BYTES = IO_REQUEST_DATA_BYTES - BLOCK_DATA;
// In the host's image the header byte is widened to a 32-bit integer, so the pin data starts at
// byte 4 there.
constexpr uint32_t IMAGE_HEADER_BYTES = 4;
// Upper limit of the replies read for one image, so that a device whose blocks never complete it
// cannot hold the caller forever.
constexpr uint32_t MODULE_PINS_MAX_ATTEMPTS = 50;

/* The prologue of every I/O export: -8, -10, then the channel's I/O capability. canOK with the
 * handle held, or the error with nothing held. */
int32_t ioPrologue(int32_t handle, HandleRecord **rec)
{
    int32_t r = handleEnter(handle, rec);
    if (r != canOK) {
        return r;
    }
    if (!((*rec)->capabilities & CHCAP_IO_PINS)) {
        return handleLeaveWith(*rec, canERR_UNSUPPORTED_FEATURE);
    }
    return canOK;
}

/* A request's result, mapped, with the hold of ioPrologue given back. */
int32_t ioLeave(HandleRecord *rec, VErr v)
{
    return handleLeaveWith(rec, vErrResult(rec, v));
}

/* A signed block byte widened with its sign and read as unsigned, as the device means it. */
uint32_t blockWord(const uint8_t *block, uint32_t at)
{
    // 0x10 gives 16, while 0xF0 is -16 and gives 0xFFFFFFF0. The largest ordinary value is
    // therefore 127; the negative ones come out huge and run into the size checks of the image
    // reader.
    return (uint32_t)(int32_t)(int8_t)block[at];
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoGetNumberOfPins(int32_t handle, uint32_t *count)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_get_number_of_pins(rec->fileHandle, count));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinGetInfo(int32_t handle, uint32_t pin, uint32_t item, void *buffer,
                                                        uint32_t size)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_get_info(rec->fileHandle, pin, item, buffer, size));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinSetInfo(int32_t handle, uint32_t pin, uint32_t item,
                                                        const void *buffer, uint32_t size)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_set_info(rec->fileHandle, pin, item, buffer, size));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinGetDigital(int32_t handle, uint32_t pin, uint32_t *value)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_get_digital(rec->fileHandle, pin, value));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinSetDigital(int32_t handle, uint32_t pin, uint32_t value)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_set_digital(rec->fileHandle, pin, value));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinGetAnalog(int32_t handle, uint32_t pin, float *value)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_get_analog(rec->fileHandle, pin, value));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinSetAnalog(int32_t handle, uint32_t pin, float value)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    static_assert(sizeof value == 4, "the device takes a 32-bit float");
    return r != canOK ? r : ioLeave(rec, canio_io_pin_set_analog(rec->fileHandle, pin, &value));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinSetRelay(int32_t handle, uint32_t pin, uint32_t value)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_set_relay(rec->fileHandle, pin, value));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoConfirmConfig(int32_t handle)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_confirm_config(rec->fileHandle));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinGetOutputRelay(int32_t handle, uint32_t pin, uint32_t *value)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_get_output_relay(rec->fileHandle, pin, value));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinGetOutputAnalog(int32_t handle, uint32_t pin, float *value)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_get_output_analog(rec->fileHandle, pin, value));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoPinGetOutputDigital(int32_t handle, uint32_t pin, uint32_t *value)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    return r != canOK ? r : ioLeave(rec, canio_io_pin_get_output_digital(rec->fileHandle, pin, value));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoGetModulePins(int32_t handle, uint32_t module, void *buffer,
                                                           uint32_t size)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (size < IMAGE_HEADER_BYTES || buffer == nullptr) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    uint8_t *image = (uint8_t *)buffer;
    // 64-bit sums: a block's words are the device's, and a negative one reads as nearly 2^32.
    uint64_t written = 0;
    uint32_t block = 0;
    for (uint32_t attempts = 0;;) {
        uint8_t reply[IO_REQUEST_DATA_BYTES];
        VErr v = canio_io_get_module_pins(rec->fileHandle, module, reply, sizeof reply, block);
        if (v != VERR_SUCCESS) {
            return ioLeave(rec, v);
        }
        int32_t header = (int32_t)(int8_t)reply[BLOCK_HEADER];
        uint32_t totalLength = blockWord(reply, BLOCK_TOTAL_LENGTH);
        uint32_t byteOffset = blockWord(reply, BLOCK_BYTE_OFFSET);
        uint32_t bytesToWrite = blockWord(reply, BLOCK_BYTES_TO_WRITE);
        if ((uint64_t)totalLength + IMAGE_HEADER_BYTES > size) {
            dbg_printf("sxifIoGetModulePins: Buffer too small, bufsize was %u, fw required it to be: %u\r\n", size,
                       totalLength);
            return handleLeaveWith(rec, canERR_PARAM);
        }
        if (written == 0) {
            memcpy(image, &header, sizeof header);
            written = IMAGE_HEADER_BYTES;
        }
        if (byteOffset >= size) {
            dbg_printf("Error in sxifIoGetModulePins: byteOffset: %u, expected buffer size: %u\r\n", byteOffset,
                       totalLength);
            return handleLeaveWith(rec, canERR_INTERNAL_ERROR);
        }
        if ((uint64_t)byteOffset + bytesToWrite + IMAGE_HEADER_BYTES > size) {
            dbg_printf("Error in sxifIoGetModulePins: 1 + byteOffset + bytesToWrite > bufsize, byteOffset: %u, "
                       "bytesToWrite: %u, bufsize: %u\r\n",
                       byteOffset, bytesToWrite, size);
            return handleLeaveWith(rec, canERR_INTERNAL_ERROR);
        }
        // A block holds 16 data bytes; one that claims more is as inconsistent as a bad offset.
        if (bytesToWrite > BLOCK_DATA_BYTES) {
            dbg_printf("Error in sxifIoGetModulePins: bytesToWrite: %u, a block holds %u\r\n", bytesToWrite,
                       BLOCK_DATA_BYTES);
            return handleLeaveWith(rec, canERR_INTERNAL_ERROR);
        }
        memcpy(image + IMAGE_HEADER_BYTES + byteOffset, reply + BLOCK_DATA, bytesToWrite);
        written += bytesToWrite;
        block++;
        if (written >= (uint64_t)totalLength + IMAGE_HEADER_BYTES) {
            return handleLeaveWith(rec, canOK);
        }
        attempts++;
        if (written >= size || attempts >= MODULE_PINS_MAX_ATTEMPTS) {
            return handleLeaveWith(rec, canOK);
        }
    }
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifIoSetModulePins(int32_t handle, uint32_t module, const void *buffer,
                                                           uint32_t size)
{
    HandleRecord *rec = nullptr;
    int32_t r = ioPrologue(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (size < IMAGE_HEADER_BYTES || buffer == nullptr) {
        return handleLeaveWith(rec, canERR_PARAM);
    }
    // Only block 0 goes out: the caller's bytes are the block itself.
    uint8_t block[IO_REQUEST_DATA_BYTES];
    memset(block, 0, sizeof block);
    memcpy(block, buffer, size < sizeof block ? size : sizeof block);
    return ioLeave(rec, canio_io_set_module_pins(rec->fileHandle, module, block, sizeof block, 0));
}
