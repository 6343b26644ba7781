/* Control API of a channel's I/O module: digital inputs and outputs, analog inputs and outputs
 * and relays, behind ZDEV_IOCTL_IO_PIN. Every call returns -1 for a channel that does not exist,
 * a pin out of range or a bad argument.
 *
 * The module's side of the request (the IoRequest record: sub-command, status, pin, extra, 20
 * data bytes; 4-byte values little-endian, analog values 32-bit floats). A channel without pins
 * fails the request with ERROR_INVALID_FUNCTION. The reply status is 0 or one of the
 * CARDDRV_IO_STATUS_* below (carddrv_io_force_status answers any other):
 *   1 number of pins         10 digital input      23 relay output as set
 *   2 / 3 pin-info item       11 digital output     24 analog output as set
 *   (extra: the item)        12 analog input       25 digital output as set
 *   22 confirm configuration  13 analog output      26 / 27 module image block (pin: module,
 *                            16 relay                       extra: block index)
 * Each value sub-command works on its own pin kind only (else CARDDRV_IO_STATUS_WRONG_KIND);
 * digital and relay values are 0 or 1, analog values within the pin's range (else
 * CARDDRV_IO_STATUS_BAD_VALUE). Outputs (11, 13, 16, 27) are driven only while the
 * configuration is confirmed: installing the pins or setting a pin-info item takes the
 * confirmation back (CARDDRV_IO_STATUS_NOT_CONFIRMED). Inputs are set through this API.
 *
 * Module image of module m: its pins in pin order, 4 value bytes each (the input value of an
 * input, the output of an output). Block b of the reply: s8 header (pins of the module), s8
 * total length, s8 byte offset 16 * b, s8 bytes in the block, 16 data bytes; a block past the
 * end is an empty one at the end (offset the total length, 0 bytes), a module without pins
 * CARDDRV_IO_STATUS_NO_PIN. Sub-command
 * 27 takes one block in that layout and sets the outputs it covers (bytes on input pins are
 * ignored); one that does not fit the image, or sets a value not allowed, changes nothing. */
#ifndef CARDDRV_IOPIN_API_H
#define CARDDRV_IOPIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Driver-form channel capability of a channel with an I/O module (canCHANNEL_CAP_IO_PINS in the
 * library); carddrv_io_set_pins sets and clears it in the ChannelInfo. */
#define CARDDRV_IO_CHANNEL_CAP 0x00008000u
#define CARDDRV_IO_MAX_PINS 64u
#define CARDDRV_IO_MAX_MODULES 8u
#define CARDDRV_IO_MODULE_MAX_PINS 31u /* a module image's length fits a signed byte */

/* Pin kinds. */
#define CARDDRV_IO_DIGITAL_IN 1u
#define CARDDRV_IO_DIGITAL_OUT 2u
#define CARDDRV_IO_ANALOG_IN 3u
#define CARDDRV_IO_ANALOG_OUT 4u
#define CARDDRV_IO_RELAY 5u

/* Pin-info items. */
#define CARDDRV_IO_ITEM_KIND 1u      /* u32 pin kind; read only */
#define CARDDRV_IO_ITEM_MODULE 2u    /* u32 module number; read only */
#define CARDDRV_IO_ITEM_RANGE_MIN 3u /* f32, analog pins; read only */
#define CARDDRV_IO_ITEM_RANGE_MAX 4u /* f32, analog pins; read only */
#define CARDDRV_IO_ITEM_DEBOUNCE 5u  /* u32 microseconds, digital inputs; settable */
#define CARDDRV_IO_ITEM_LABEL 6u     /* up to 20 bytes, every pin; settable (the bytes sent, the rest zero) */

/* Statuses the module answers with. */
#define CARDDRV_IO_STATUS_NO_PIN (-3)
#define CARDDRV_IO_STATUS_WRONG_KIND (-4)
#define CARDDRV_IO_STATUS_NO_ITEM (-5)
#define CARDDRV_IO_STATUS_BAD_VALUE (-6)
#define CARDDRV_IO_STATUS_NOT_CONFIRMED (-7)
#define CARDDRV_IO_STATUS_READ_ONLY (-8)
#define CARDDRV_IO_STATUS_UNKNOWN_COMMAND (-9)

typedef struct CarddrvIoPin {
    uint32_t kind;             /* CARDDRV_IO_* */
    uint32_t module;           /* below CARDDRV_IO_MAX_MODULES */
    float rangeMin, rangeMax;  /* analog pins: min < max */
    char label[20];            /* need not be terminated */
} CarddrvIoPin;

/* Installs pins 0..count-1 on the channel (count 0: none; the pins of a module at most
 * CARDDRV_IO_MODULE_MAX_PINS); every value 0 (analog: rangeMin), debounce 0, not confirmed.
 * Sets or clears CARDDRV_IO_CHANNEL_CAP, which the library reads when it enumerates. */
int carddrv_io_set_pins(const char *base, uint32_t slot, uint32_t channel, const CarddrvIoPin *pins, uint32_t count);
/* A module set of every kind, CARDDRV_IO_DEFAULT_PINS pins: module 0 digital in 0..1, digital
 * out 2..3, relay 4; module 1 analog in 5 (0..10), analog out 6 (-5..5). */
#define CARDDRV_IO_DEFAULT_PINS 7u
void carddrv_io_default_pins(CarddrvIoPin out[CARDDRV_IO_DEFAULT_PINS]);

/* Inputs: a digital input's value (any u32), an analog input's value (any float). */
int carddrv_io_set_digital_input(const char *base, uint32_t slot, uint32_t channel, uint32_t pin, uint32_t value);
int carddrv_io_set_analog_input(const char *base, uint32_t slot, uint32_t channel, uint32_t pin, float value);

typedef struct CarddrvIoPinState {
    uint32_t kind, module;
    uint32_t value;   /* digital and relay pins: the input or output */
    float analog;     /* analog pins */
    uint32_t debounceUs;
    uint8_t label[20];
} CarddrvIoPinState;
int carddrv_io_pin_state(const char *base, uint32_t slot, uint32_t channel, uint32_t pin, CarddrvIoPinState *out);
/* 1 while the configuration is confirmed, else 0; *count (may be NULL) the confirmations seen. */
int carddrv_io_confirmed(const char *base, uint32_t slot, uint32_t channel, uint32_t *count);
/* Every I/O request of the channel is answered with this status and zero data (0: the module's
 * own answers again). */
int carddrv_io_force_status(const char *base, uint32_t slot, uint32_t channel, int32_t status);

#ifdef __cplusplus
}
#endif

#endif
