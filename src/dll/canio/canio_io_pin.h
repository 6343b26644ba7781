/* I/O-pin requests: the pins of add-on I/O modules, all through ZDEV_IOCTL_IO_PIN, whose record
 * names a sub-command, a pin and an extra word and carries up to 20 data bytes each way. The
 * library does not interpret the data, the pin-info items or the statuses: they are the
 * device's. Every function returns a VErr. */
#ifndef CANIO_IO_PIN_H
#define CANIO_IO_PIN_H

#include <stddef.h>
#include <stdint.h>

#include "canio.h"

constexpr uint32_t IO_REQUEST_DATA_BYTES = 20;

/* Input and output of ZDEV_IOCTL_IO_PIN. */
struct IoRequest {
    uint32_t subCommand;
    int32_t status;  /* reply: 0 done, negative the device's refusal */
    uint32_t pin;    /* the module number for the module-image sub-commands */
    uint32_t extra;  /* the pin-info item, or the block index of a module image */
    uint8_t data[IO_REQUEST_DATA_BYTES];
};
static_assert(sizeof(IoRequest) == 36, "IoRequest size");
static_assert(offsetof(IoRequest, status) == 4, "IoRequest layout");
static_assert(offsetof(IoRequest, pin) == 8, "IoRequest layout");
static_assert(offsetof(IoRequest, extra) == 12, "IoRequest layout");
static_assert(offsetof(IoRequest, data) == 16, "IoRequest layout");

/* Sub-commands. */
constexpr uint32_t IO_SUB_GET_NUMBER_OF_PINS = 1;
constexpr uint32_t IO_SUB_PIN_GET_INFO = 2;
constexpr uint32_t IO_SUB_PIN_SET_INFO = 3;
constexpr uint32_t IO_SUB_PIN_GET_DIGITAL = 10;
constexpr uint32_t IO_SUB_PIN_SET_DIGITAL = 11;
constexpr uint32_t IO_SUB_PIN_GET_ANALOG = 12;
constexpr uint32_t IO_SUB_PIN_SET_ANALOG = 13;
constexpr uint32_t IO_SUB_PIN_SET_RELAY = 16;
constexpr uint32_t IO_SUB_CONFIRM_CONFIG = 22;
constexpr uint32_t IO_SUB_PIN_GET_OUTPUT_RELAY = 23;
constexpr uint32_t IO_SUB_PIN_GET_OUTPUT_ANALOG = 24;
constexpr uint32_t IO_SUB_PIN_GET_OUTPUT_DIGITAL = 25;
constexpr uint32_t IO_SUB_GET_MODULE_PINS = 26;
constexpr uint32_t IO_SUB_SET_MODULE_PINS = 27;

/* The device's signed pin status as a VErr. */
VErr canio_io_status(int32_t status);

/* A read: min(size, 20) reply bytes reach the buffer, whose first size bytes are zeroed first;
 * a failed request leaves it untouched. 101 for a NULL buffer or a size of 0, without a request. */
VErr canio_io_get(HANDLE device, uint32_t pin, uint32_t subCommand, uint32_t extra, void *buffer, uint32_t size);
/* A write of 1 to 20 bytes; 101 without a request otherwise. */
VErr canio_io_set(HANDLE device, uint32_t pin, uint32_t subCommand, uint32_t extra, const void *buffer,
                  uint32_t size);

VErr canio_io_get_number_of_pins(HANDLE device, uint32_t *count);
VErr canio_io_pin_get_info(HANDLE device, uint32_t pin, uint32_t item, void *buffer, uint32_t size);
VErr canio_io_pin_set_info(HANDLE device, uint32_t pin, uint32_t item, const void *buffer, uint32_t size);
VErr canio_io_pin_get_digital(HANDLE device, uint32_t pin, uint32_t *value);
VErr canio_io_pin_set_digital(HANDLE device, uint32_t pin, uint32_t value);
VErr canio_io_pin_get_analog(HANDLE device, uint32_t pin, void *value4);
VErr canio_io_pin_set_analog(HANDLE device, uint32_t pin, const void *value4);
VErr canio_io_pin_set_relay(HANDLE device, uint32_t pin, uint32_t value);
VErr canio_io_confirm_config(HANDLE device);
VErr canio_io_pin_get_output_relay(HANDLE device, uint32_t pin, uint32_t *value);
VErr canio_io_pin_get_output_analog(HANDLE device, uint32_t pin, void *value4);
VErr canio_io_pin_get_output_digital(HANDLE device, uint32_t pin, uint32_t *value);
VErr canio_io_get_module_pins(HANDLE device, uint32_t module, void *buffer, uint32_t size, uint32_t block);
VErr canio_io_set_module_pins(HANDLE device, uint32_t module, const void *buffer, uint32_t size, uint32_t block);

#endif
