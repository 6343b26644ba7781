// What a channel keeps of the pass-through requests (req_passthrough.cpp): per request what the
// library last sent and what the channel answers, and the timestamp tick _A5F and _A60 set and
// read, in which the channel stamps its records and reads its clock.
#ifndef CARDDRV_REQ_PASSTHROUGH_H
#define CARDDRV_REQ_PASSTHROUGH_H

#include "carddrv.h"

#include <array>

namespace carddrv {

struct ChannelPassthrough {
    std::array<CarddrvPassthrough, CARDDRV_PASS_COUNT> req{};
    uint32_t tickUs = CARDDRV_CLOCK_TICK_US;
};

} // namespace carddrv

#endif
