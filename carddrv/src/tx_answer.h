// What the driver answers to frames it was given to send.
#ifndef CARDDRV_TX_ANSWER_H
#define CARDDRV_TX_ANSWER_H

#include "model.h"

namespace carddrv {

// Called with the bus locked after `count` written records were taken into the channel's transmit
// queue: each frame (or delay command) that asks for an echo (driver flag 0x80) is answered on
// the device that wrote it by a received record with that flag, followed by the frame's CAN FD
// continuations.
void answerEchoes(Op &op, Device &dev, const Card &card, const Channel &ch, const uint8_t *records,
                  uint32_t count);

// The acknowledgement (driver flag 0x40) of a frame or delay command that went out, `parts`
// records, stamped `ticks`, on the device that wrote it. False when its receive queue is full.
// It signals the receive event only: no receive notification for it, and, as a transmit
// notification for every frame would wake the handle's notification thread for every frame,
// none of those either.
bool answerSent(Op &op, Device &dev, const uint8_t *frame, uint32_t parts, uint32_t ticks);

} // namespace carddrv

#endif
