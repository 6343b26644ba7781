// The analyzer's internals shared by its request family, its control API and the bus. All of it
// runs with the lock of the channel's bus held, except the data-request gate (a lock of its own,
// a leaf).
#ifndef CARDDRV_ANALYZER_H_INTERNAL
#define CARDDRV_ANALYZER_H_INTERNAL

#include "model.h"

namespace carddrv {

// analyzer_program.cpp: what the analyzer reads from an image, by its version's layout.
AnalyzerProgram analyzerReadProgram(const uint8_t *image, uint32_t version);
uint32_t analyzerSamplesPerWord(uint32_t version);

// analyzer_capture.cpp
// Lists or unlists the analyzer on its channel's bus (Bus::analyzers); the frame path of a bus
// without a running analyzer looks at that list and at nothing more.
void analyzerSetRunning(Card &card, Channel &ch, bool running);
// A frame the bus carried, sent by tx: every running analyzer on tx's bus captures it.
void analyzerFrame(Op &op, Bus &bus, const Channel &tx, const WaveFrame &frame);
// Queues packets whole or not at all (false: no room, nothing queued).
bool analyzerQueue(ChannelAnalyzer &a, std::vector<std::vector<uint8_t>> &packets);
// Powered down, halted, FIFO emptied, no holder.
void analyzerDetach(Card &card, Channel &ch);
// The device is closing or its card is gone: what it held is let go.
void analyzerDeviceGone(Device &dev);
void analyzerCardGone(Card &card);

// analyzer_hold.cpp: data requests of a held channel wait here before the driver takes its lock.
void analyzerDataGate(const Channel *ch);
void analyzerHold(const Channel *ch, bool hold);
uint32_t analyzerWaiting(const Channel *ch);
void analyzerReleaseHolds();

} // namespace carddrv

#endif
