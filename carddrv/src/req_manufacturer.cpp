// The manufacturer string: UTF-16 text into whatever output buffer the caller gives, with its
// control API.
#include "dispatch.h"

namespace carddrv {

namespace {

constexpr uint32_t ZDEV_IOCTL_GET_MANUFACTURER_STRING = 0x8000284Cu;
constexpr uint32_t kUnitSize = 2;

// A buffer that cannot take the text and its terminator is refused, as a card does.
uint32_t manufacturerString(RequestContext &r)
{
    const std::u16string &text = r.channel->manufacturer;
    const uint64_t need = (uint64_t(text.size()) + 1) * kUnitSize;
    if (uint64_t(r.outLen) < need)
        return ERROR_INVALID_PARAMETER;
    for (size_t i = 0; i < text.size(); ++i) {
        r.reply[kUnitSize * i] = uint8_t(text[i]);
        r.reply[kUnitSize * i + 1] = uint8_t(text[i] >> 8);
    }
    r.reply[kUnitSize * text.size()] = 0;
    r.reply[kUnitSize * text.size() + 1] = 0;
    r.replyLen = uint32_t(need);
    return 0;
}

const RequestEntry kEntries[] = {
    {ZDEV_IOCTL_GET_MANUFACTURER_STRING, 0, kCallerSize, kOnChannel, manufacturerString},
};

} // namespace

const RequestFamily kManufacturerRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv

using namespace carddrv;

extern "C" int carddrv_channel_set_manufacturer(const char *base, uint32_t slot, uint32_t channel,
                                                const uint16_t *text, uint32_t units)
{
    if ((!text && units) || units > CARDDRV_MANUFACTURER_MAX)
        return -1;
    CardAccess acc(base, slot);
    Channel *ch = acc.channel(channel);
    if (!ch)
        return -1;
    if (units)
        ch->manufacturer.assign(reinterpret_cast<const char16_t *>(text), units);
    else
        ch->manufacturer.clear();
    return 0;
}
