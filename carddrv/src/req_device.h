// What a channel and a card answer to the device-service and device-information requests
// (req_device.cpp), with the defaults of a new channel and card.
#ifndef CARDDRV_REQ_DEVICE_H
#define CARDDRV_REQ_DEVICE_H

#include "carddrv.h"

#include <cstring>

namespace carddrv {

struct ChannelServices {
    CarddrvDeviceServices s;
    ChannelServices()
    {
        std::memset(&s, 0, sizeof s);
        std::strcpy(reinterpret_cast<char *>(s.deviceName), "SX Device");
        const uint32_t quality[6] = {80, 1, 0, 2, 3, 4};
        std::memcpy(s.quality, quality, sizeof quality);
        s.qualityMask = 0x76; // every field but the reserved word
        s.queryPresence = 1;
        s.queryValue = 7;
        std::strcpy(s.queryString[0], "SX-0001");
        std::strcpy(s.queryString[1], "rev A");
        std::strcpy(s.queryString[2], "sim");
        std::strcpy(s.description, "SX Dual FD");
    }
};

struct CardServices {
    CarddrvCardServices s;
    CardServices()
    {
        std::memset(&s, 0, sizeof s);
        std::strcpy(reinterpret_cast<char *>(s.driverString), "sxsim driver 5.51");
    }
};

} // namespace carddrv

#endif
