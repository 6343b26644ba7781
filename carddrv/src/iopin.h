// A channel's I/O module (carddrv_iopin.h): its pins, their values and the confirmation.
#ifndef CARDDRV_IOPIN_H
#define CARDDRV_IOPIN_H

#include "carddrv_iopin.h"

#include <cstdint>
#include <vector>

namespace carddrv {

struct IoPinModel {
    CarddrvIoPin pin{};
    uint32_t value = 0; // digital and relay pins
    float analog = 0;   // analog pins
    uint32_t debounceUs = 0;
    uint8_t label[20] = {};
};

inline bool isAnalog(uint32_t kind) { return kind == CARDDRV_IO_ANALOG_IN || kind == CARDDRV_IO_ANALOG_OUT; }

struct IoModule {
    std::vector<IoPinModel> pins;
    bool confirmed = false;
    uint32_t confirmations = 0;
    int32_t forcedStatus = 0;
};

} // namespace carddrv

#endif
