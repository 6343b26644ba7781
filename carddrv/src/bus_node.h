// What a channel's controller knows of its bus: which bus it is wired to, how many of its open
// devices hold it on bus, and its fault-confinement counters. Kept inside Channel (model.h).
#ifndef CARDDRV_BUS_NODE_H
#define CARDDRV_BUS_NODE_H

#include "carddrv.h"

#include <atomic>
#include <cstdint>

namespace carddrv {

struct Bus;

struct BusNode {
    uint32_t bus = CARDDRV_BUS_DEFAULT; // 0: wired to no bus
    // The bus domain whose lock guards the channel: the numbered bus, or the channel's own
    // while it is wired to none. Read without a lock to find the lock to take.
    std::atomic<Bus *> domain{nullptr};
    uint32_t devicesOnBus = 0;          // open devices of the channel that are on bus
    uint32_t tec = 0, rec = 0;          // transmit and receive error counters (ISO 11898-1)
    uint8_t reported = 0;               // chip state last reported in a chip-state record
    uint64_t lastFrame = 0;             // bus frame number last counted in the statistics (0: none)
    uint32_t framesSent = 0, framesReceived = 0, framesLost = 0, ackErrors = 0;
};

} // namespace carddrv

#endif
