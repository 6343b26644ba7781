// Transmit acknowledgements and echoes: an echo when the transmit queue takes the request, an
// acknowledgement when the bus has carried the frame (bus.cpp).
#include "tx_answer.h"
#include "driver_record.h"

namespace carddrv {

namespace {

// The frame record and its continuations, as a received record with `which` in place of the
// request flags. A full receive queue loses the answer, as it would lose a received frame.
bool queueAnswer(Device &dev, const uint8_t *frame, uint32_t parts, uint8_t which, uint32_t ticks)
{
    Record answer[CARDDRV_MAX_WRITE_RECORDS];
    std::memcpy(answer, frame, size_t(parts) * kRecordSize);
    answer[0].b[0] = kTagMessage;
    answer[0].b[kOffFlags] = uint8_t((answer[0].b[kOffFlags] & ~(kFlagTxAck | kFlagTxEcho)) | which);
    for (uint32_t i = 0; i < parts; ++i)
        wr32(answer[i].b + kOffTimestamp, ticks);
    return dev.rx.push(answer[0].b, parts);
}

} // namespace

void answerEchoes(Op &op, Device &dev, const Card &card, const Channel &ch, const uint8_t *records,
                  uint32_t count)
{
    uint32_t ticks = 0;
    bool queued = false;
    for (uint32_t i = 0; i < count;) {
        const uint8_t *frame = records + size_t(i) * kRecordSize;
        uint32_t parts = 1;
        while (i + parts < count && records[size_t(i + parts) * kRecordSize] == kTagFdContinuation)
            ++parts;
        if ((frame[0] == kTagTxMessage || frame[0] == kTagTxDelay) && (frame[kOffFlags] & kFlagTxEcho)) {
            if (!queued)
                ticks = uint32_t(channelTicks(op, card, ch));
            queued |= queueAnswer(dev, frame, parts, kFlagTxEcho, ticks);
        }
        i += parts;
    }
    if (queued) {
        signalReceived(op, dev);
        notifyReceived(dev);
    }
}

// An acknowledgement is no received frame: it wakes a reader waiting for it (canifWriteSync)
// but raises no receive notification.
bool answerSent(Op &op, Device &dev, const uint8_t *frame, uint32_t parts, uint32_t ticks)
{
    if (!queueAnswer(dev, frame, parts, kFlagTxAck, ticks))
        return false;
    signalReceived(op, dev);
    return true;
}

} // namespace carddrv
