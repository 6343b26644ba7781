// The simulated bus: which devices are on bus, sending what channels write, and the
// fault confinement of each controller. All of it runs with the lock of the channel's bus held.
#ifndef CARDDRV_BUS_H
#define CARDDRV_BUS_H

#include "model.h"

namespace carddrv {

// Chip states as the driver reports them in chip-state records.
constexpr uint8_t kChipBusOff = 1;
constexpr uint8_t kChipErrorPassive = 2;
constexpr uint8_t kChipErrorWarning = 4;
constexpr uint8_t kChipErrorActive = 8;

// A device goes on or off bus. The channel is on bus while one of its devices is: its first
// device on bus resets the error counters, its last one off bus drops the frames still waiting
// (the controller leaves the bus and abandons them). Calling either twice changes nothing.
void busDeviceOn(Op &op, Device &dev);
void busDeviceOff(Device &dev);

// Takes `count` written records into the channel's transmit queue, whole or not at all (false:
// the queue has no room for them), answers the echoes asked for and sends what the bus lets go.
bool busWrite(Op &op, Device &dev, Channel &ch, const uint8_t *records, uint32_t count);

// Frames of the card's own (object buffers) for a channel on bus: taken into its transmit queue
// whole or not at all, and sent as far as the bus lets them. False: the channel is not on bus or
// its queue has no room, and the frame is lost.
bool busCardSend(Op &op, Channel &ch, const Card &card, const uint8_t *records, uint32_t count);
// An automatic answer of the channel, queued while the bus carries a frame and sent once that
// frame is done; lost when the queue has no room.
void busQueueAnswer(Channel &ch, const Card &card, const uint8_t *records, uint32_t count);

// Sends what waits on every channel wired to this bus, as far as the bus lets it.
void busDrain(Op &op, Bus &bus);
// Wires the channel to another bus (0: none), its devices on bus and its running analyzer with
// it; with the topology and the locks of both buses held.
void busRewire(Channel &ch, Bus &to, uint32_t number);

// The channel's chip state and its two counters, as a chip-state record carries them.
void busChipState(const Channel &ch, uint8_t out[3]);

} // namespace carddrv

#endif
