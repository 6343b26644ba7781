/* I/O-pin requests: one read and one write of the IoRequest record, and the thin wrappers of
 * the sub-commands. No trace lines: the exports above them log what matters. */
#include <string.h>

#include "canio_io_pin.h"
#include "canio_request.h"

namespace {

// Reads and sets I/O pins by exchanging one IoRequest record with the driver. The public wrappers
// choose a sub-command and pass their arguments to canio_io_get or canio_io_set, which build the
// record, send it and translate the outcome. Failure can come from two levels: a refused system
// call goes through canio_map_last_error, while a delivered request carries its own status,
// translated by canio_io_status.
constexpr uint32_t VALUE_BYTES = 4;

uint32_t minU32(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

// Clearing the whole record first keeps stack contents out of the request and leaves the data
// bytes after a short value at zero.
void prepare(IoRequest *req, uint32_t pin, uint32_t subCommand, uint32_t extra)
{
    memset(req, 0, sizeof *req);
    req->subCommand = subCommand;
    req->pin = pin;
    req->extra = extra;
}

} // namespace

// Several device codes share one result, so the original code cannot be recovered from it: -3 and
// -16 both give VERR_INVALID_ARGUMENT. Positive values and those below -16 fall to VERR_GENERIC.
VErr canio_io_status(int32_t status)
{
    switch (status) {
    case 0:
        return VERR_SUCCESS;
    case -1:
        return VERR_PIN_214;
    case -2:
        return VERR_PIN_216;
    case -3:
    case -4:
    case -5:
    case -6:
    case -8:
    case -16:
        return VERR_INVALID_ARGUMENT;
    case -7:
        return VERR_PIN_215;
    case -9:
        return VERR_NOT_SUPPORTED;
    case -10:
    case -12:
    case -13:
    case -14:
    case -15:
        return VERR_GEN_FAILURE;
    case -11:
        return VERR_PIN_213;
    default:
        return VERR_GENERIC;
    }
}

// The buffer is left untouched when the arguments are rejected or the system call fails. Once the
// request was delivered it is fully overwritten, even if the device reports an error.
VErr canio_io_get(HANDLE device, uint32_t pin, uint32_t subCommand, uint32_t extra, void *buffer, uint32_t size)
{
    if (buffer == NULL || size == 0) {
        return VERR_INVALID_ARGUMENT;
    }
    IoRequest req;
    prepare(&req, pin, subCommand, extra);
    DWORD returned = 0;
    if (!canio_ioctl(device, ZDEV_IOCTL_IO_PIN, &req, sizeof req, &returned)) {
        return canio_map_last_error();
    }
    // Clearing comes before the status test, so a device error leaves zeros, and so do bytes
    // beyond what the record can supply.
    memset(buffer, 0, size);
    if (req.status == 0) {
        // A buffer larger than the data area is allowed here; the copy stops at
        // IO_REQUEST_DATA_BYTES.
        memcpy(buffer, req.data, minU32(size, IO_REQUEST_DATA_BYTES));
    }
    return canio_io_status(req.status);
}

VErr canio_io_set(HANDLE device, uint32_t pin, uint32_t subCommand, uint32_t extra, const void *buffer,
                  uint32_t size)
{
    // Unlike a read, an oversized write is refused, because cutting it short would send only part
    // of the value.
    if (buffer == NULL || size == 0 || size > IO_REQUEST_DATA_BYTES) {
        return VERR_INVALID_ARGUMENT;
    }
    IoRequest req;
    prepare(&req, pin, subCommand, extra);
    memcpy(req.data, buffer, size);
    DWORD returned = 0;
    if (!canio_ioctl(device, ZDEV_IOCTL_IO_PIN, &req, sizeof req, &returned)) {
        return canio_map_last_error();
    }
    return canio_io_status(req.status);
}

// The request concerns the device as a whole, so the pin field is 0. A NULL count is rejected by
// canio_io_get.
VErr canio_io_get_number_of_pins(HANDLE device, uint32_t *count)
{
    return canio_io_get(device, 0, IO_SUB_GET_NUMBER_OF_PINS, 0, count, VALUE_BYTES);
}

// The item number travels in the record's extra field, and the caller's size decides how many
// bytes come back.
VErr canio_io_pin_get_info(HANDLE device, uint32_t pin, uint32_t item, void *buffer, uint32_t size)
{
    return canio_io_get(device, pin, IO_SUB_PIN_GET_INFO, item, buffer, size);
}

VErr canio_io_pin_set_info(HANDLE device, uint32_t pin, uint32_t item, const void *buffer, uint32_t size)
{
    return canio_io_set(device, pin, IO_SUB_PIN_SET_INFO, item, buffer, size);
}

VErr canio_io_pin_get_digital(HANDLE device, uint32_t pin, uint32_t *value)
{
    return canio_io_get(device, pin, IO_SUB_PIN_GET_DIGITAL, 0, value, VALUE_BYTES);
}

VErr canio_io_pin_set_digital(HANDLE device, uint32_t pin, uint32_t value)
{
    uint32_t copy = value;
    return canio_io_set(device, pin, IO_SUB_PIN_SET_DIGITAL, 0, &copy, VALUE_BYTES);
}

// The value is handled as four raw bytes without conversion, and value4 must have room for all of
// them.
VErr canio_io_pin_get_analog(HANDLE device, uint32_t pin, void *value4)
{
    return canio_io_get(device, pin, IO_SUB_PIN_GET_ANALOG, 0, value4, VALUE_BYTES);
}

VErr canio_io_pin_set_analog(HANDLE device, uint32_t pin, const void *value4)
{
    uint8_t copy[VALUE_BYTES];
    // This check cannot be left to canio_io_set, since the memcpy below reads value4 before that
    // call.
    if (value4 == NULL) {
        return VERR_INVALID_ARGUMENT;
    }
    memcpy(copy, value4, sizeof copy);
    return canio_io_set(device, pin, IO_SUB_PIN_SET_ANALOG, 0, copy, VALUE_BYTES);
}

VErr canio_io_pin_set_relay(HANDLE device, uint32_t pin, uint32_t value)
{
    uint32_t copy = value;
    return canio_io_set(device, pin, IO_SUB_PIN_SET_RELAY, 0, &copy, VALUE_BYTES);
}

VErr canio_io_confirm_config(HANDLE device)
{
    // The sub-command has no value of its own, but canio_io_set refuses an empty buffer, so four
    // zero bytes are passed.
    uint8_t zero[VALUE_BYTES] = {0, 0, 0, 0};
    return canio_io_set(device, 0, IO_SUB_CONFIRM_CONFIG, 0, zero, VALUE_BYTES);
}

VErr canio_io_pin_get_output_relay(HANDLE device, uint32_t pin, uint32_t *value)
{
    return canio_io_get(device, pin, IO_SUB_PIN_GET_OUTPUT_RELAY, 0, value, VALUE_BYTES);
}

VErr canio_io_pin_get_output_analog(HANDLE device, uint32_t pin, void *value4)
{
    return canio_io_get(device, pin, IO_SUB_PIN_GET_OUTPUT_ANALOG, 0, value4, VALUE_BYTES);
}

VErr canio_io_pin_get_output_digital(HANDLE device, uint32_t pin, uint32_t *value)
{
    return canio_io_get(device, pin, IO_SUB_PIN_GET_OUTPUT_DIGITAL, 0, value, VALUE_BYTES);
}

// Here the pin field carries the module number and the extra field the block.
VErr canio_io_get_module_pins(HANDLE device, uint32_t module, void *buffer, uint32_t size, uint32_t block)
{
    return canio_io_get(device, module, IO_SUB_GET_MODULE_PINS, block, buffer, size);
}

// The field use is the same as in the read, but size may not exceed IO_REQUEST_DATA_BYTES; larger
// data needs several calls.
VErr canio_io_set_module_pins(HANDLE device, uint32_t module, const void *buffer, uint32_t size, uint32_t block)
{
    return canio_io_set(device, module, IO_SUB_SET_MODULE_PINS, block, buffer, size);
}
