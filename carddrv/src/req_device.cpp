// Device-service and device-information requests: LEDs, identity, throttle, beep, self test,
// pending records, device queries, user parameters, message subscription, device mode, transmit
// echo, device name, channel quality, ping, treflist, transmit interval, customer channel names,
// miscellaneous and second card information and the description; on a card's information device
// the device list, driver string, debug strings and FUNC_838. With their control API.
#include "dispatch.h"

#include <algorithm>

namespace carddrv {

namespace {

// Answers the device-service requests mostly from stored values: svc reaches the channel's
// CarddrvDeviceServices, the card's unit holds what its channels share (identity, device mode,
// pings under way), and cardServices feeds the information device. Handlers that return a changed
// copy of the request call echoInput first and then write their fields over it. The control
// functions at the end read and replace the same stored values under the state lock, so a value
// set there is what the next request answers, and counters raised by requests can be read back
// there.
constexpr uint32_t TRNX_IOCTL_ENUM_DEVICE = 0x80002098u;
constexpr uint32_t TRNX_IOCTL_GET_DRIVER_STRING = 0x800020B8u;
constexpr uint32_t TRNX_IOCTL_GET_DEBUG_STRINGS = 0x800020DCu;
constexpr uint32_t TRNX_IOCTL_FUNC_838 = 0x800020E0u;
constexpr uint32_t ZDEV_IOCTL_GET_CARD_INFO_2 = 0x80002810u;
constexpr uint32_t ZDEV_IOCTL_GET_DEVICE_DESCR_STRING = 0x80002850u;
constexpr uint32_t ZDEV_IOCTL_LEDCTRL = 0x80002860u;
constexpr uint32_t ZDEV_IOCTL_ANNOUNCE_IDENTITY = 0x80002864u;
constexpr uint32_t ZDEV_IOCTL_USB_THROTTLE = 0x80002868u;
constexpr uint32_t ZDEV_IOCTL_BEEP = 0x8000286Cu;
constexpr uint32_t ZDEV_IOCTL_SELF_TEST = 0x80002870u;
constexpr uint32_t ZDEV_IOCTL_GET_RX_PENDING = 0x80002874u;
constexpr uint32_t ZDEV_IOCTL_DEVICE_QUERY = 0x800028A8u;
constexpr uint32_t ZDEV_IOCTL_READ_USER_PARAM = 0x800028CCu;
constexpr uint32_t ZDEV_IOCTL_DEVICE_MESSAGE_SUBSCRIPTION = 0x800028D0u;
constexpr uint32_t ZDEV_IOCTL_DEVICE_SET_MODE = 0x800028D8u;
constexpr uint32_t ZDEV_IOCTL_DEVICE_GET_MODE = 0x800028DCu;
constexpr uint32_t ZDEV_IOCTL_SET_TXECHO = 0x800028E0u;
constexpr uint32_t ZDEV_IOCTL_GET_DEVICE_NAME = 0x800028E8u;
constexpr uint32_t ZDEV_IOCTL_GET_CHANNEL_QUALITY = 0x800028ECu;
constexpr uint32_t ZDEV_IOCTL_PING_REQUEST = 0x800028F0u;
constexpr uint32_t ZDEV_IOCTL_PING_GET_LATEST = 0x800028F4u;
constexpr uint32_t ZDEV_IOCTL_ANNOUNCE_IDENTITY_EX = 0x800028F8u;
constexpr uint32_t ZDEV_IOCTL_READ_TREFLIST = 0x8000290Cu;
constexpr uint32_t ZDEV_IOCTL_TX_INTERVAL = 0x80002910u;
constexpr uint32_t ZDEV_IOCTL_GET_CUST_CHANNEL_NAME = 0x80002924u;
constexpr uint32_t ZDEV_IOCTL_GET_MISC_INFO = 0x80002928u;

constexpr uint32_t kQuerySize = 128;
constexpr uint32_t kQueryValue = 20;
constexpr uint32_t kQueryString = 22;
constexpr uint32_t kQueryNotSupported = 15;
constexpr uint32_t kChunk = 22;     // the device's chunk of a string
constexpr uint32_t kUserParamSize = 144;
constexpr uint32_t kUserStatusRange = 4;  // no such user number
constexpr uint32_t kUserStatusItem = 10;  // no such item
constexpr uint32_t kCustNameSize = 72;
constexpr uint32_t kCustStatusNoChannel = 1;
constexpr uint32_t kMiscSize = 128;
constexpr uint32_t kEnumSize = 92;
constexpr uint32_t kDebugSize = 10000;
// Two bytes for each character, because descriptionString sends 16-bit units.
constexpr uint32_t kDescrOutSize = 2 * CARDDRV_DESCRIPTION_SIZE;

CarddrvDeviceServices &svc(RequestContext &r) { return r.channel->deviceServices.s; }

// Little-endian whatever the host's order: bytes 34 12 (hex) give 0x1234.
uint16_t rd16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void wr16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

uint32_t ledCtrl(RequestContext &r)
{
    svc(r).ledAction = rd32(r.in);
    svc(r).ledTimeout = rd32(r.in + 4);
    // Counts requests, so a repeat of the same action and timeout can still be told from no
    // request.
    ++svc(r).ledCount;
    return 0;
}

// Identity and mode are the device's, whichever channel is asked (req_logger.h).
uint32_t announceIdentity(RequestContext &r)
{
    r.card.unit.identity = rd32(r.in);
    ++r.card.unit.identityCount;
    return 0;
}

uint32_t announceIdentityEx(RequestContext &r)
{
    r.card.unit.identityEx = rd32(r.in);
    ++r.card.unit.identityExCount;
    return 0;
}

// Word 0 the value, word 4 the operation: 0 set, 1 read the scaled value, 2 set the scaled value.
uint32_t usbThrottle(RequestContext &r)
{
    CarddrvDeviceServices &s = svc(r);
    uint32_t value = rd32(r.in), op = rd32(r.in + 4);
    // Runs before the switch so that operation 1 can put the scaled value over word 0 of the echo.
    echoInput(r, 40);
    switch (op) {
    case 0:
        s.throttle = value;
        break;
    case 1:
        wr32(r.reply, s.throttleScaled);
        break;
    case 2:
        // Only the scaled value is limited: 100 is stored, 101 fails the request and keeps the old
        // one. Operation 0 takes any 32-bit value.
        if (value > 100)
            return ERROR_INVALID_PARAMETER;
        s.throttleScaled = value;
        break;
    default:
        return ERROR_INVALID_PARAMETER;
    }
    return 0;
}

uint32_t beep(RequestContext &r)
{
    svc(r).beep[0] = rd32(r.in);
    svc(r).beep[1] = rd32(r.in + 4);
    ++svc(r).beepCount;
    return 0;
}

uint32_t selfTest(RequestContext &r)
{
    // No test is run; the answer is the result stored in the services.
    wr32(r.reply, svc(r).selfTestResult);
    r.replyLen = 4;
    return 0;
}

uint32_t rxPending(RequestContext &r)
{
    // Looks at the asking device's own queue and takes nothing out of it.
    wr32(r.reply, r.dev.rx.size());
    r.replyLen = 4;
    return 0;
}

// Value query: presence at +12, value at +16. String query: item at +52, offset of the wanted
// chunk at +48; chunk length at +14, the chunk from +18.
uint32_t deviceQuery(RequestContext &r)
{
    const CarddrvDeviceServices &s = svc(r);
    echoInput(r, kQuerySize);
    uint32_t sub = rd32(r.in);
    uint32_t status = 0;
    if (sub == kQueryValue) {
        wr32(r.reply + 12, s.queryPresence);
        wr32(r.reply + 16, s.queryValue);
    } else if (sub == kQueryString) {
        uint32_t item = rd16(r.in + 52);
        uint32_t offset = rd16(r.in + 48);
        // Clears bytes 12..43, which hold the chunk length and the chunk (18..39), so no request
        // bytes pass for text. The offset at 48 and the item at 52 lie beyond and are kept.
        std::memset(r.reply + 12, 0, 32);
        // Items count from 1, hence item - 1 below; item 0 is answered as not supported.
        if (item >= 1 && item <= CARDDRV_QUERY_STRINGS) {
            const char *text = s.queryString[item - 1];
            // The bound keeps the scan inside the array even when the text fills it with no zero
            // byte.
            uint32_t length = uint32_t(strnlen(text, CARDDRV_QUERY_STRING_SIZE));
            // An offset at or past the end gives 0 instead of wrapping below zero. For the 7
            // characters of "SX-0001", offset 0 yields 7 bytes, offset 5 yields the last 2 and
            // offset 7 none.
            uint32_t left = offset < length ? length - offset : 0;
            uint32_t n = std::min(left, kChunk);
            if (n)
                std::memcpy(r.reply + 18, text + offset, n);
            // A non-zero queryChunk changes only the reported length; the bytes copied are still
            // n. The cap keeps a large value from wrapping in the 16-bit field, where 65536 would
            // read as 0.
            wr16(r.reply + 14, uint16_t(s.queryChunk ? std::min(s.queryChunk, 0xFFFFu) : n));
        } else {
            status = kQueryNotSupported;
        }
    } else {
        status = kQueryNotSupported;
    }
    // A stored queryStatus wins over the computed one, but the data written above stays in the
    // reply.
    wr32(r.reply + 4, s.queryStatus ? s.queryStatus : status);
    return 0;
}

// User number at +0, item at +4, status at +8, length at +12, the parameter's 8 bytes at +16.
uint32_t readUserParam(RequestContext &r)
{
    const CarddrvDeviceServices &s = svc(r);
    echoInput(r, kUserParamSize);
    uint32_t user = rd32(r.in), item = rd32(r.in + 4);
    uint32_t status = 0;
    // The user number is checked before it indexes userParam, and before the item, so a request
    // wrong in both reports the range status. Users count from 0 and item 1 is the only one.
    if (user >= CARDDRV_USER_NUMBERS)
        status = kUserStatusRange;
    else if (item != 1)
        status = kUserStatusItem;
    else
        std::memcpy(r.reply + 16, s.userParam[user], 8);
    wr32(r.reply + 8, s.userParamStatus ? s.userParamStatus : status);
    return 0;
}

uint32_t messageSubscription(RequestContext &r)
{
    svc(r).subscription[0] = rd32(r.in);
    svc(r).subscription[1] = rd32(r.in + 4);
    ++svc(r).subscriptionCount;
    // The channel keeps just the latest pair of words, whichever device sent it; this call passes
    // them on for the asking device itself.
    scriptSubscribe(r.dev, rd32(r.in), rd32(r.in + 4));
    return 0;
}

uint32_t setDeviceMode(RequestContext &r)
{
    // Stored on the card's unit, so a mode set through one channel is read back through the
    // others.
    r.card.unit.deviceMode = rd32(r.in);
    return 0;
}

uint32_t getDeviceMode(RequestContext &r)
{
    // Only word 0 carries data; clearing first gives the other 28 bytes a defined value.
    std::memset(r.reply, 0, 32);
    wr32(r.reply, r.card.unit.deviceMode);
    r.replyLen = 32;
    return 0;
}

uint32_t setTxEcho(RequestContext &r)
{
    // Separate from the device's own txEcho, which the channel-mode request sets; this one belongs
    // to the channel.
    svc(r).txEcho = rd32(r.in);
    ++svc(r).txEchoCount;
    return 0;
}

uint32_t getDeviceName(RequestContext &r)
{
    std::memcpy(r.reply, svc(r).deviceName, 32);
    r.replyLen = 32;
    return 0;
}

// Words 4..24 are filled where the mask has their bit (1 << (offset / 4)); the mask goes to +28.
uint32_t channelQuality(RequestContext &r)
{
    const CarddrvDeviceServices &s = svc(r);
    echoInput(r, 32);
    // quality[i] goes to word i + 1, so mask bits 0 and 7 select nothing. The default mask 0x76
    // has bits 1, 2, 4, 5 and 6: offsets 4, 8, 16, 20 and 24 are filled, and offset 12 keeps what
    // echoInput left.
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t word = i + 1;
        if (s.qualityMask & (1u << word))
            wr32(r.reply + 4 * word, s.quality[i]);
    }
    wr32(r.reply + 28, s.qualityMask);
    return 0;
}

// With a round trip set, a ping leaves now and its answer comes back that much card time later.
uint32_t pingRequest(RequestContext &r)
{
    CardUnit &u = r.card.unit;
    uint32_t t = svc(r).pingTime;
    if (u.pingRoundTrip) {
        pingsArrive(r.card, r.op.at.ticks(r.card));
        uint64_t now = uint64_t(r.op.at.ticks(r.card));
        u.pingsSent.push_back(now);
        t = uint32_t(now);
    }
    wr32(r.reply, t);
    wr32(r.reply + 4, 0);
    r.replyLen = 8;
    return 0;
}

uint32_t pingGetLatest(RequestContext &r)
{
    CardUnit &u = r.card.unit;
    const uint32_t *latest = svc(r).pingLatest;
    if (u.pingRoundTrip) {
        pingsArrive(r.card, r.op.at.ticks(r.card));
        latest = u.pingLatest;
    }
    wr32(r.reply, latest[0]);
    wr32(r.reply + 4, latest[1]);
    r.replyLen = 8;
    return 0;
}

uint32_t readTreflist(RequestContext &r)
{
    std::memcpy(r.reply, svc(r).treflist, 256);
    r.replyLen = 256;
    return 0;
}

uint32_t txInterval(RequestContext &r)
{
    uint32_t value = rd32(r.in);
    // Zero only reads. With 500 stored, a request of 0 answers 500 and keeps it; a request of 200
    // stores and answers 200.
    if (value)
        svc(r).txInterval = value;
    std::memset(r.reply, 0, 16);
    wr32(r.reply, svc(r).txInterval);
    r.replyLen = 16;
    return 0;
}

// Status at +0, the channel number on the card at +4, the name from +8.
uint32_t custChannelName(RequestContext &r)
{
    echoInput(r, kCustNameSize);
    uint32_t number = rd32(r.in + 4);
    uint32_t status = kCustStatusNoChannel;
    std::memset(r.reply + 8, 0, 64);
    // The number comes from the request, so any channel can ask for another's name. Numbers count
    // from 0: on a card with two channels, 2 answers status 1 and an all-zero name.
    if (number < r.card.channels.size()) {
        const CarddrvDeviceServices &s = r.card.channels[number]->deviceServices.s;
        std::memcpy(r.reply + 8, s.custName, 64);
        status = s.custStatus;
    }
    wr32(r.reply, status);
    return 0;
}

// Item 1..4 at +0, status at +4, the item's data from +8.
uint32_t miscInfo(RequestContext &r)
{
    const CarddrvDeviceServices &s = svc(r);
    uint32_t item = rd32(r.in);
    // Checked before the echo, so a bad item fails with nothing written, and item - 1 stays inside
    // miscInfo.
    if (item < 1 || item > CARDDRV_MISC_ITEMS)
        return ERROR_INVALID_PARAMETER;
    echoInput(r, kMiscSize);
    wr32(r.reply + 4, s.miscStatus);
    std::memcpy(r.reply + 8, s.miscInfo[item - 1], 120);
    return 0;
}

uint32_t cardInfo2(RequestContext &r)
{
    std::memcpy(r.reply, svc(r).cardInfo2, 128);
    r.replyLen = 128;
    return 0;
}

// UTF-16, terminated; the output buffer must hold the whole text room.
uint32_t descriptionString(RequestContext &r)
{
    const char *text = svc(r).description;
    std::memset(r.reply, 0, kDescrOutSize);
    // Stops one short of the size, so the last unit keeps its zero from the memset. The cast to
    // uint8_t keeps characters above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (uint32_t i = 0; i + 1 < CARDDRV_DESCRIPTION_SIZE && text[i]; ++i)
        wr16(r.reply + 2 * i, uint8_t(text[i]));
    r.replyLen = kDescrOutSize;
    return 0;
}

// ---- the card's information device ----

uint32_t enumDevice(RequestContext &r)
{
    const CarddrvCardServices &s = r.card.cardServices.s;
    uint32_t index = rd32(r.in);
    // Callers can count up from 0 until this error ends the list. The smaller of count and array
    // size guards the index below.
    if (index >= std::min(s.enumCount, CARDDRV_ENUM_DEVICES_MAX))
        return ERROR_NO_MORE_ITEMS;
    const CarddrvEnumDevice &d = s.enumDevices[index];
    std::memset(r.reply, 0, kEnumSize);
    wr32(r.reply, index);
    std::memcpy(r.reply + 4, d.name, sizeof d.name);
    // Five words at 72, 76, 80, 84 and 88 end exactly at the 92 bytes of kEnumSize.
    for (uint32_t i = 0; i < 5; ++i)
        wr32(r.reply + 72 + 4 * i, d.word[i]);
    r.replyLen = kEnumSize;
    return 0;
}

uint32_t driverString(RequestContext &r)
{
    std::memcpy(r.reply, r.card.cardServices.s.driverString, 81);
    r.replyLen = 81;
    return 0;
}

uint32_t debugStrings(RequestContext &r)
{
    // The reply has a fixed size, so the room after the text is zeroed; the text size must not
    // exceed kDebugSize.
    std::memset(r.reply, 0, kDebugSize);
    std::memcpy(r.reply, r.card.cardServices.s.debugText, CARDDRV_DEBUG_TEXT_SIZE);
    r.replyLen = kDebugSize;
    return 0;
}

uint32_t func838(RequestContext &r)
{
    ++r.card.cardServices.s.func838Count;
    return 0;
}

// What the channel answers of itself and of the requesting device: its bus's lock is enough.
const RequestEntry kChannelEntries[] = {
    {ZDEV_IOCTL_LEDCTRL, 8, 0, kOnChannel, ledCtrl},
    {ZDEV_IOCTL_USB_THROTTLE, 40, 40, kOnChannel, usbThrottle},
    {ZDEV_IOCTL_BEEP, 40, 0, kOnChannel, beep},
    {ZDEV_IOCTL_SELF_TEST, 0, 4, kOnChannel, selfTest},
    {ZDEV_IOCTL_GET_RX_PENDING, 0, 4, kOnChannel, rxPending},
    {ZDEV_IOCTL_DEVICE_QUERY, kQuerySize, kQuerySize, kOnChannel, deviceQuery},
    {ZDEV_IOCTL_READ_USER_PARAM, kUserParamSize, kUserParamSize, kOnChannel, readUserParam},
    {ZDEV_IOCTL_SET_TXECHO, 16, 0, kOnChannel, setTxEcho},
    {ZDEV_IOCTL_GET_DEVICE_NAME, 0, 32, kOnChannel, getDeviceName},
    {ZDEV_IOCTL_GET_CHANNEL_QUALITY, 32, 32, kOnChannel, channelQuality},
    {ZDEV_IOCTL_READ_TREFLIST, 0, 256, kOnChannel, readTreflist},
    {ZDEV_IOCTL_TX_INTERVAL, 16, 16, kOnChannel, txInterval},
    {ZDEV_IOCTL_GET_MISC_INFO, kMiscSize, kMiscSize, kOnChannel, miscInfo},
    {ZDEV_IOCTL_GET_CARD_INFO_2, 0, 128, kOnChannel, cardInfo2},
    {ZDEV_IOCTL_GET_DEVICE_DESCR_STRING, 0, kDescrOutSize, kOnChannel, descriptionString},
};

// What belongs to the device as a whole (its unit, the other channels' names, the text
// subscriptions its scripts print to) and the information device's requests.
const RequestEntry kCardEntries[] = {
    {ZDEV_IOCTL_ANNOUNCE_IDENTITY, 4, 0, kOnChannel, announceIdentity},
    {ZDEV_IOCTL_DEVICE_MESSAGE_SUBSCRIPTION, 24, 0, kOnChannel, messageSubscription},
    {ZDEV_IOCTL_DEVICE_SET_MODE, 32, 0, kOnChannel, setDeviceMode},
    {ZDEV_IOCTL_DEVICE_GET_MODE, 0, 32, kOnChannel, getDeviceMode},
    {ZDEV_IOCTL_PING_REQUEST, 0, 8, kOnChannel, pingRequest},
    {ZDEV_IOCTL_PING_GET_LATEST, 0, 8, kOnChannel, pingGetLatest},
    {ZDEV_IOCTL_ANNOUNCE_IDENTITY_EX, 32, 0, kOnChannel, announceIdentityEx},
    {ZDEV_IOCTL_GET_CUST_CHANNEL_NAME, kCustNameSize, kCustNameSize, kOnChannel, custChannelName},
    {TRNX_IOCTL_ENUM_DEVICE, kEnumSize, kEnumSize, kOnInfo, enumDevice},
    {TRNX_IOCTL_GET_DRIVER_STRING, 0, 81, kOnInfo, driverString},
    {TRNX_IOCTL_GET_DEBUG_STRINGS, 0, kDebugSize, kOnInfo, debugStrings},
    {TRNX_IOCTL_FUNC_838, 0, 0, kOnInfo, func838},
};

} // namespace

const RequestFamily kDeviceRequests = {kChannelEntries, sizeof kChannelEntries / sizeof kChannelEntries[0], false};
const RequestFamily kCardDeviceRequests = {kCardEntries, sizeof kCardEntries / sizeof kCardEntries[0], true};

} // namespace carddrv

// ---- control API --------------------------------------------------------------------------------

using namespace carddrv;

extern "C" int carddrv_channel_services(const char *base, uint32_t slot, uint32_t channel, CarddrvDeviceServices *out)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    Channel *ch = acc.channel(channel);
    if (!ch || !out)
        return -1;
    *out = ch->deviceServices.s;
    const CardUnit &u = card->unit;
    out->deviceMode = u.deviceMode;
    out->identity = u.identity;
    out->identityCount = u.identityCount;
    out->identityEx = u.identityEx;
    out->identityExCount = u.identityExCount;
    return 0;
}

extern "C" int carddrv_channel_set_services(const char *base, uint32_t slot, uint32_t channel,
                                            const CarddrvDeviceServices *in)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    Channel *ch = acc.channel(channel);
    if (!ch || !in)
        return -1;
    ch->deviceServices.s = *in;
    CardUnit &u = card->unit;
    u.deviceMode = in->deviceMode;
    u.identity = in->identity;
    u.identityCount = in->identityCount;
    u.identityEx = in->identityEx;
    u.identityExCount = in->identityExCount;
    return 0;
}

extern "C" int carddrv_card_services(const char *base, uint32_t slot, CarddrvCardServices *out)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card || !out)
        return -1;
    *out = card->cardServices.s;
    return 0;
}

extern "C" int carddrv_card_set_services(const char *base, uint32_t slot, const CarddrvCardServices *in)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card || !in || in->enumCount > CARDDRV_ENUM_DEVICES_MAX)
        return -1;
    card->cardServices.s = *in;
    return 0;
}
