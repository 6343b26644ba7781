// What a channel's analyzer keeps (kept inside Channel, model.h): identity, holder, power, the
// downloaded program and its settings, and the packet FIFO. The requests are req_analyzer.cpp,
// the program reading analyzer_program.cpp, the acquisition analyzer_capture.cpp.
#ifndef CARDDRV_ANALYZER_STATE_H
#define CARDDRV_ANALYZER_STATE_H

#include "carddrv_analyzer.h"
#include "carddrv_wave.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace carddrv {

struct Device;

// What the analyzer read from an image.
struct AnalyzerProgram {
    uint32_t kind = CARDDRV_PROGRAM_NONE;
    WaveBitTiming nominal = {0, 0, 0, 0};
    WaveBitTiming data = {0, 0, 0, 0};
    uint32_t nbsample = 0;
    bool limited = false; // setting 10 set: a capture ends after nbsample samples
};

struct ChannelAnalyzer {
    uint32_t count = 1;
    uint32_t type = CARDDRV_ANALYZER_TYPE_DEFAULT;
    uint32_t version = CARDDRV_ANALYZER_VERSION_DEFAULT;
    int32_t clockPpm = 0; // the channel's oscillator, which its frames carry (not the analyzer's)

    Device *holder = nullptr;
    bool powered = false;
    bool running = false; // only analyzerSetRunning changes it
    uint8_t image[CARDDRV_ANALYZER_IMAGE_SIZE] = {};
    uint32_t downloads = 0;
    AnalyzerProgram program;
    uint32_t seq = 0;

    std::deque<std::vector<uint8_t>> fifo;
    uint64_t fifoBytes = 0;
    uint32_t fifoCapacity = CARDDRV_ANALYZER_FIFO_BYTES;
    uint32_t framesCaptured = 0, framesLost = 0, packetsDelivered = 0, dataRequests = 0, lastRequestPackets = 0;

    ChannelAnalyzer() = default;
    ChannelAnalyzer(const ChannelAnalyzer &) = delete;
    ChannelAnalyzer &operator=(const ChannelAnalyzer &) = delete;
    // A running analyzer is listed on its bus until it stops; its card's removal stops it
    // (analyzerCardGone) before the analyzer can go.
};

} // namespace carddrv

#endif
