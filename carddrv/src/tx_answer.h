// What the driver answers to frames it was given to send.
#ifndef CARDDRV_TX_ANSWER_H
#define CARDDRV_TX_ANSWER_H

#include "model.h"

namespace carddrv {

// Called with the lock held after `count` written records were taken into the channel's transmit
// queue: each frame (or delay command) that asks for an echo (driver flag 0x80) or an
// acknowledgement (0x40) is answered on the device that wrote it, echo first, by a received
// record with that flag, followed by the frame's CAN FD continuations.
void answerWrite(Device &dev, const Card &card, const Channel &ch, const uint8_t *records, uint32_t count);

} // namespace carddrv

#endif
