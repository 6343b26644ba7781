// The I/O module's request: ZDEV_IOCTL_IO_PIN and its sub-commands (carddrv_iopin.h).
#include "dispatch.h"

#include <algorithm>
#include <cmath>

namespace carddrv {

namespace {

// Runs one I/O module command for each request: ioPin echoes the 36-byte record, wraps its fields
// in an Io, and run picks the handler by sub-command. Command errors travel in the status word
// while the request itself succeeds. Pins live in the channel's IoModule and can be reached singly
// or as a module image of 4 bytes a pin. Driving an output needs the confirmed flag, which
// kSubConfirm sets and a change of debounce time or label clears.
constexpr uint32_t ZDEV_IOCTL_IO_PIN = 0x8000294Cu;
constexpr uint32_t kRecordBytes = 36;
constexpr uint32_t kOffSub = 0, kOffStatus = 4, kOffPin = 8, kOffExtra = 12, kOffData = 16;
constexpr uint32_t kDataBytes = 20;
constexpr uint32_t kValueBytes = 4;
// A module block fills the 20 data bytes: pin count, image length, offset and block length in one
// byte each, then up to 16 image bytes.
constexpr uint32_t kBlockData = 4, kBlockDataBytes = 16;

// The Get value commands read inputs; the Out commands read back what outputs were last set to.
enum : uint32_t {
    kSubPins = 1, kSubGetInfo = 2, kSubSetInfo = 3,
    kSubGetDigital = 10, kSubSetDigital = 11, kSubGetAnalog = 12, kSubSetAnalog = 13, kSubSetRelay = 16,
    kSubConfirm = 22, kSubOutRelay = 23, kSubOutAnalog = 24, kSubOutDigital = 25,
    kSubGetModule = 26, kSubSetModule = 27,
};

// Copying the bytes avoids a misaligned or wrongly typed read through the record pointer.
float f32(const uint8_t *p)
{
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void putF32(uint8_t *p, float v) { std::memcpy(p, &v, sizeof v); }

bool isOutput(uint32_t kind)
{
    return kind == CARDDRV_IO_DIGITAL_OUT || kind == CARDDRV_IO_ANALOG_OUT || kind == CARDDRV_IO_RELAY;
}

// Both ends belong to the range: with -10 to 10, 10 passes and 10.5 does not. NaN is refused.
bool analogAllowed(const IoPinModel &p, float v)
{
    return !std::isnan(v) && v >= p.pin.rangeMin && v <= p.pin.rangeMax;
}

// A pin's 4 value bytes, as a module image carries them.
void valueBytes(const IoPinModel &p, uint8_t out[kValueBytes])
{
    if (isAnalog(p.pin.kind))
        putF32(out, p.analog);
    else
        wr32(out, p.value);
}

// The pointers lead into io.pins and hold only while that container is not resized. List order
// sets the image layout: entry k owns bytes 4k to 4k + 3.
std::vector<IoPinModel *> modulePins(IoModule &io, uint32_t module)
{
    std::vector<IoPinModel *> list;
    for (IoPinModel &p : io.pins) {
        if (p.pin.module == module)
            list.push_back(&p);
    }
    return list;
}

// The meaning of two fields depends on the command: pinNo is a module number for the module
// commands, and extra is an item for info and a block number for getModule.
struct Io {
    IoModule &io;
    uint32_t sub, pinNo, extra;
    const uint8_t *data; // the request's 20 data bytes
    uint8_t *reply;      // the reply's 20 data bytes, zero
};

// Writes *status only on failure, so callers test the pointer first.
IoPinModel *pinOfKind(Io &q, uint32_t kind, int32_t *status)
{
    if (q.pinNo >= q.io.pins.size()) {
        *status = CARDDRV_IO_STATUS_NO_PIN;
        return nullptr;
    }
    IoPinModel &p = q.io.pins[q.pinNo];
    if (p.pin.kind != kind) {
        *status = CARDDRV_IO_STATUS_WRONG_KIND;
        return nullptr;
    }
    return &p;
}

int32_t info(Io &q, bool set)
{
    if (q.pinNo >= q.io.pins.size())
        return CARDDRV_IO_STATUS_NO_PIN;
    IoPinModel &p = q.io.pins[q.pinNo];
    switch (q.extra) {
    case CARDDRV_IO_ITEM_KIND:
    case CARDDRV_IO_ITEM_MODULE:
        if (set)
            return CARDDRV_IO_STATUS_READ_ONLY;
        wr32(q.reply, q.extra == CARDDRV_IO_ITEM_KIND ? p.pin.kind : p.pin.module);
        return 0;
    case CARDDRV_IO_ITEM_RANGE_MIN:
    case CARDDRV_IO_ITEM_RANGE_MAX:
        // Kind is tested before access, so setting a range on a digital pin reports the wrong
        // kind, not read-only.
        if (!isAnalog(p.pin.kind))
            return CARDDRV_IO_STATUS_WRONG_KIND;
        if (set)
            return CARDDRV_IO_STATUS_READ_ONLY;
        putF32(q.reply, q.extra == CARDDRV_IO_ITEM_RANGE_MIN ? p.pin.rangeMin : p.pin.rangeMax);
        return 0;
    case CARDDRV_IO_ITEM_DEBOUNCE:
        if (p.pin.kind != CARDDRV_IO_DIGITAL_IN)
            return CARDDRV_IO_STATUS_WRONG_KIND;
        if (set) {
            p.debounceUs = rd32(q.data);
            // The changed setting must be confirmed again before outputs can be driven.
            q.io.confirmed = false;
        } else {
            wr32(q.reply, p.debounceUs);
        }
        return 0;
    case CARDDRV_IO_ITEM_LABEL:
        if (set) {
            std::memcpy(p.label, q.data, sizeof p.label);
            q.io.confirmed = false;
        } else {
            std::memcpy(q.reply, p.label, sizeof p.label);
        }
        return 0;
    default:
        return CARDDRV_IO_STATUS_NO_ITEM;
    }
}

int32_t getModule(Io &q)
{
    std::vector<IoPinModel *> pins = modulePins(q.io, q.pinNo);
    if (pins.empty())
        return CARDDRV_IO_STATUS_NO_PIN;
    uint32_t total = uint32_t(pins.size()) * kValueBytes;
    // A block past the end is an empty one at the end of the image.
    uint64_t offset = std::min<uint64_t>(uint64_t(q.extra) * kBlockDataBytes, total);
    // Six pins make 24 bytes: block 0 gives 16 from offset 0, block 1 gives 8 from 16, block 2
    // gives 0 from 24. The 64-bit product above keeps a huge block number from wrapping to a low
    // offset.
    uint32_t n = std::min<uint32_t>(kBlockDataBytes, total - uint32_t(offset));
    q.reply[0] = uint8_t(pins.size());
    q.reply[1] = uint8_t(total);
    q.reply[2] = uint8_t(offset);
    q.reply[3] = uint8_t(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = uint32_t(offset) + i;
        uint8_t v[kValueBytes];
        // Image byte 18 is byte 2 of the module's pin 4.
        valueBytes(*pins[at / kValueBytes], v);
        q.reply[kBlockData + i] = v[at % kValueBytes];
    }
    return 0;
}

int32_t setModule(Io &q)
{
    std::vector<IoPinModel *> pins = modulePins(q.io, q.pinNo);
    if (pins.empty())
        return CARDDRV_IO_STATUS_NO_PIN;
    if (!q.io.confirmed)
        return CARDDRV_IO_STATUS_NOT_CONFIRMED;
    int32_t offset = int8_t(q.data[2]), n = int8_t(q.data[3]);
    int32_t total = int32_t(pins.size() * kValueBytes);
    // Negative values must go before the size_t casts below. A block may start at any byte and end
    // exactly at the image's end: of 24 bytes, offset 16 takes length 8 but not 9.
    if (offset < 0 || n < 0 || n > int32_t(kBlockDataBytes) || offset + n > total)
        return CARDDRV_IO_STATUS_BAD_VALUE;
    // The image as it stands, the block's bytes over it, then every output checked before any
    // is driven.
    std::vector<uint8_t> image(static_cast<size_t>(total));
    for (size_t i = 0; i < pins.size(); ++i)
        valueBytes(*pins[i], &image[i * kValueBytes]);
    // Merging over current values lets a block cover part of a pin; the bytes it leaves out keep
    // their present value.
    std::memcpy(&image[size_t(offset)], q.data + kBlockData, size_t(n));
    for (size_t i = 0; i < pins.size(); ++i) {
        const IoPinModel &p = *pins[i];
        const uint8_t *v = &image[i * kValueBytes];
        // Input bytes are neither checked nor stored, so an image read by getModule can be sent
        // back whole.
        if (!isOutput(p.pin.kind))
            continue;
        if (isAnalog(p.pin.kind) ? !analogAllowed(p, f32(v)) : rd32(v) > 1)
            return CARDDRV_IO_STATUS_BAD_VALUE;
    }
    // Nothing can fail from here on, which makes the write all or nothing.
    for (size_t i = 0; i < pins.size(); ++i) {
        IoPinModel &p = *pins[i];
        const uint8_t *v = &image[i * kValueBytes];
        if (!isOutput(p.pin.kind))
            continue;
        if (isAnalog(p.pin.kind))
            p.analog = f32(v);
        else
            p.value = rd32(v);
    }
    return 0;
}

// A missing pin or wrong kind is reported ahead of a missing confirmation, and a refused value
// leaves the pin unchanged.
int32_t setValue(Io &q, uint32_t kind)
{
    int32_t status = 0;
    IoPinModel *p = pinOfKind(q, kind, &status);
    if (!p)
        return status;
    if (!q.io.confirmed)
        return CARDDRV_IO_STATUS_NOT_CONFIRMED;
    if (isAnalog(kind)) {
        float v = f32(q.data);
        if (!analogAllowed(*p, v))
            return CARDDRV_IO_STATUS_BAD_VALUE;
        p->analog = v;
    } else {
        uint32_t v = rd32(q.data);
        if (v > 1)
            return CARDDRV_IO_STATUS_BAD_VALUE;
        p->value = v;
    }
    return 0;
}

int32_t getValue(Io &q, uint32_t kind)
{
    int32_t status = 0;
    IoPinModel *p = pinOfKind(q, kind, &status);
    if (!p)
        return status;
    valueBytes(*p, q.reply);
    return 0;
}

int32_t run(Io &q)
{
    switch (q.sub) {
    case kSubPins:
        wr32(q.reply, uint32_t(q.io.pins.size()));
        return 0;
    case kSubGetInfo:
        return info(q, false);
    case kSubSetInfo:
        return info(q, true);
    case kSubGetDigital:
        return getValue(q, CARDDRV_IO_DIGITAL_IN);
    case kSubSetDigital:
        return setValue(q, CARDDRV_IO_DIGITAL_OUT);
    case kSubGetAnalog:
        return getValue(q, CARDDRV_IO_ANALOG_IN);
    case kSubSetAnalog:
        return setValue(q, CARDDRV_IO_ANALOG_OUT);
    case kSubSetRelay:
        return setValue(q, CARDDRV_IO_RELAY);
    case kSubConfirm:
        // Stays in force for any number of writes, not just the next one.
        q.io.confirmed = true;
        ++q.io.confirmations;
        return 0;
    case kSubOutRelay:
        return getValue(q, CARDDRV_IO_RELAY);
    case kSubOutAnalog:
        return getValue(q, CARDDRV_IO_ANALOG_OUT);
    case kSubOutDigital:
        return getValue(q, CARDDRV_IO_DIGITAL_OUT);
    case kSubGetModule:
        return getModule(q);
    case kSubSetModule:
        return setModule(q);
    default:
        return CARDDRV_IO_STATUS_UNKNOWN_COMMAND;
    }
}

uint32_t ioPin(RequestContext &r)
{
    IoModule &io = r.channel->io;
    // A channel without pins has no module, so the request itself fails instead of answering a
    // status.
    if (io.pins.empty())
        return ERROR_INVALID_FUNCTION;
    std::memcpy(r.reply, r.in, kRecordBytes);
    std::memset(r.reply + kOffData, 0, kDataBytes);
    // A non-zero forcedStatus skips the command, so no pin or flag changes and the data returns as
    // zeros.
    int32_t status = io.forcedStatus;
    if (status == 0) {
        Io q{io, rd32(r.in + kOffSub), rd32(r.in + kOffPin), rd32(r.in + kOffExtra), r.in + kOffData,
             r.reply + kOffData};
        status = run(q);
        if (status != 0)
            std::memset(r.reply + kOffData, 0, kDataBytes);
    }
    // Written after the echo, replacing whatever the caller had in the status word.
    wr32(r.reply + kOffStatus, uint32_t(status));
    r.replyLen = kRecordBytes;
    return 0;
}

const RequestEntry kEntries[] = {
    {ZDEV_IOCTL_IO_PIN, kRecordBytes, kRecordBytes, kOnChannel, ioPin},
};

} // namespace

const RequestFamily kIoPinRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
