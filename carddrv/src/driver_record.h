// The driver record's layout (kRecordSize bytes, model.h) as the bus, the transmit answers and the
// object buffers read and write it: tags, byte offsets, flags and the data each record holds.
#ifndef CARDDRV_DRIVER_RECORD_H
#define CARDDRV_DRIVER_RECORD_H

#include <cstdint>

namespace carddrv {

constexpr uint8_t kTagMessage = 1;
constexpr uint8_t kTagChipState = 4;
constexpr uint8_t kTagTxMessage = 10;
constexpr uint8_t kTagTxDelay = 13;
constexpr uint8_t kTagFdContinuation = 20;

constexpr uint32_t kOffFlags2 = 3;
constexpr uint32_t kOffTimestamp = 4;
constexpr uint32_t kOffId = 8;
constexpr uint32_t kOffFlags = 12;
constexpr uint32_t kOffLength = 13;
constexpr uint32_t kOffData = 14;
constexpr uint32_t kOffContData = 8; // of a continuation record

constexpr uint8_t kFlagError = 0x01;
constexpr uint8_t kFlagOverrun = 0x02;
constexpr uint8_t kFlagRemote = 0x10;
constexpr uint8_t kFlagFd = 0x20;
constexpr uint8_t kFlagTxAck = 0x40;
constexpr uint8_t kFlagTxEcho = 0x80;
constexpr uint8_t kFlag2BitRateSwitch = 0x01;
constexpr uint8_t kFlag2TxOnly = 0x04;

constexpr uint32_t kFdMaxLength = 64;
constexpr uint32_t kFrameBytes = 8;        // data bytes in a frame record
constexpr uint32_t kContinuationBytes = 14; // data bytes in a continuation record

} // namespace carddrv

#endif
