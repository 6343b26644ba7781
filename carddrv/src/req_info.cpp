// Card and channel information: the records the library's discovery and enumeration read.
#include "dispatch.h"

namespace carddrv {

namespace {

constexpr uint32_t TRNX_IOCTL_GET_CARD_INFO = 0x8000209Cu;
constexpr uint32_t TRNX_IOCTL_GET_CHANNEL_INFO = 0x800020A0u;

uint32_t getCardInfo(RequestContext &r)
{
    std::memcpy(r.reply, r.card.info, kCardInfoSize);
    r.replyLen = kCardInfoSize;
    return 0;
}

uint32_t getChannelInfo(RequestContext &r)
{
    std::memcpy(r.reply, r.channel->info, kChannelInfoSize);
    r.replyLen = kChannelInfoSize;
    return 0;
}

// The card information needs no input: the discovery probe sends none.
const RequestEntry kEntries[] = {
    {TRNX_IOCTL_GET_CARD_INFO, 0, kCardInfoSize, kOnAny, getCardInfo},
    {TRNX_IOCTL_GET_CHANNEL_INFO, 0, kChannelInfoSize, kOnChannel, getChannelInfo},
};

} // namespace

const RequestFamily kInfoRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
