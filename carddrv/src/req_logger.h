// What a logger card keeps beside its disk (req_logger.cpp): each open device's file, the
// replies a test put in place of the disk's answers, and the services of the device as a whole
// (mode, identity, ping) that every channel shares.
#ifndef CARDDRV_REQ_LOGGER_H
#define CARDDRV_REQ_LOGGER_H

#include "carddrv_logger.h"

#include <cstdint>
#include <string>
#include <vector>

namespace carddrv {

// The file an open device holds open: the protocol names no file after the open, so a device
// has one at a time.
struct DiskSession {
    uint32_t mode = 0; // 0 none, 1 reading, 2 writing
    std::string name;
    uint64_t offset = 0; // next byte to read
};

struct ScrbForced {
    CarddrvScrbReply reply{};
    uint32_t matches = 0;
    uint32_t hits = 0;
};

struct CardUnit {
    uint32_t deviceMode = 0;
    uint32_t identity = 0, identityCount = 0;
    uint32_t identityEx = 0, identityExCount = 0;
    uint32_t pingRoundTrip = 0;          // card ticks; 0: the channels' set answers
    std::vector<uint64_t> pingsSent;     // card ticks of the pings not answered yet, oldest first
    uint32_t pingLatest[2] = {0, 0};     // the latest answered ping: time word, round trip
    std::vector<ScrbForced> scrbReplies; // CARDDRV_SCRB_REPLIES_MAX at most
};

struct Device;
struct Card;
// Closes the file the device holds open, as the driver does when its opener goes.
void diskSessionEnd(Card &card, Device &dev);
// Moves answered pings to the latest answer, by the card clock (`ticks` now).
void pingsArrive(Card &card, int64_t ticks);

} // namespace carddrv

#endif
