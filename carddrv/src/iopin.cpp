// Control API of a channel's I/O module (carddrv_iopin.h).
#include "model.h"

#include <cmath>

using namespace carddrv;

namespace {

// Defines a channel's I/O pins, feeds its inputs and reads back what the pins hold. Calls that
// touch the model take the state lock through Locked, find the channel and work on its IoModule. A
// pin number is a position in the vector carddrv_io_set_pins builds, so that call has to come
// before those for single pins. On failure they return -1 and change nothing in the model.
IoPinModel *pinAt(Channel *ch, uint32_t pin)
{
    return ch && pin < ch->io.pins.size() ? &ch->io.pins[pin] : nullptr;
}

// Analog pins need a finite range with min below max, so 0 to 0 is refused; for digital and relay
// pins the range is ignored.
bool pinAllowed(const CarddrvIoPin &p)
{
    if (p.kind < CARDDRV_IO_DIGITAL_IN || p.kind > CARDDRV_IO_RELAY || p.module >= CARDDRV_IO_MAX_MODULES)
        return false;
    return !isAnalog(p.kind) || (std::isfinite(p.rangeMin) && std::isfinite(p.rangeMax) && p.rangeMin < p.rangeMax);
}

} // namespace

extern "C" int carddrv_io_set_pins(const char *base, uint32_t slot, uint32_t channel, const CarddrvIoPin *pins,
                                   uint32_t count)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch || count > CARDDRV_IO_MAX_PINS || (count && !pins))
        return -1;
    uint32_t perModule[CARDDRV_IO_MAX_MODULES] = {};
    for (uint32_t i = 0; i < count; ++i) {
        if (!pinAllowed(pins[i]) || ++perModule[pins[i].module] > CARDDRV_IO_MODULE_MAX_PINS)
            return -1;
    }
    IoModule io;
    io.forcedStatus = ch->io.forcedStatus;
    for (uint32_t i = 0; i < count; ++i) {
        IoPinModel p;
        p.pin = pins[i];
        p.analog = isAnalog(pins[i].kind) ? pins[i].rangeMin : 0;
        std::memcpy(p.label, pins[i].label, sizeof p.label);
        io.pins.push_back(p);
    }
    ch->io = io;
    uint32_t caps = rd32(ch->info + 52);
    wr32(ch->info + 52, count ? caps | CARDDRV_IO_CHANNEL_CAP : caps & ~CARDDRV_IO_CHANNEL_CAP);
    return 0;
}

extern "C" void carddrv_io_default_pins(CarddrvIoPin out[CARDDRV_IO_DEFAULT_PINS])
{
    const CarddrvIoPin pins[CARDDRV_IO_DEFAULT_PINS] = {
        {CARDDRV_IO_DIGITAL_IN, 0, 0, 0, "DI0"},       {CARDDRV_IO_DIGITAL_IN, 0, 0, 0, "DI1"},
        {CARDDRV_IO_DIGITAL_OUT, 0, 0, 0, "DO0"},      {CARDDRV_IO_DIGITAL_OUT, 0, 0, 0, "DO1"},
        {CARDDRV_IO_RELAY, 0, 0, 0, "RL0"},            {CARDDRV_IO_ANALOG_IN, 1, 0.0f, 10.0f, "AI0"},
        {CARDDRV_IO_ANALOG_OUT, 1, -5.0f, 5.0f, "AO0"},
    };
    std::memcpy(out, pins, sizeof pins);
}

extern "C" int carddrv_io_set_digital_input(const char *base, uint32_t slot, uint32_t channel, uint32_t pin,
                                            uint32_t value)
{
    CardAccess acc(base, slot);
    IoPinModel *p = pinAt(acc.channel(channel), pin);
    if (!p || p->pin.kind != CARDDRV_IO_DIGITAL_IN)
        return -1;
    p->value = value;
    return 0;
}

extern "C" int carddrv_io_set_analog_input(const char *base, uint32_t slot, uint32_t channel, uint32_t pin,
                                           float value)
{
    CardAccess acc(base, slot);
    IoPinModel *p = pinAt(acc.channel(channel), pin);
    if (!p || p->pin.kind != CARDDRV_IO_ANALOG_IN)
        return -1;
    p->analog = value;
    return 0;
}

extern "C" int carddrv_io_pin_state(const char *base, uint32_t slot, uint32_t channel, uint32_t pin,
                                    CarddrvIoPinState *out)
{
    CardAccess acc(base, slot);
    IoPinModel *p = pinAt(acc.channel(channel), pin);
    if (!p || !out)
        return -1;
    std::memset(out, 0, sizeof *out);
    out->kind = p->pin.kind;
    out->module = p->pin.module;
    out->value = p->value;
    out->analog = p->analog;
    out->debounceUs = p->debounceUs;
    std::memcpy(out->label, p->label, sizeof out->label);
    return 0;
}

extern "C" int carddrv_io_confirmed(const char *base, uint32_t slot, uint32_t channel, uint32_t *count)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    if (count)
        *count = ch->io.confirmations;
    return ch->io.confirmed ? 1 : 0;
}

extern "C" int carddrv_io_force_status(const char *base, uint32_t slot, uint32_t channel, int32_t status)
{
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    ch->io.forcedStatus = status;
    return 0;
}
