// A channel's object buffers (carddrv_objbuf.h) and what runs them: the card clock, through
// objbufRun, and the bus, through objbufHeardRemote. All of it runs with the lock of the
// channel's bus held, but objbufRun, which takes what it needs.
#ifndef CARDDRV_OBJBUF_H
#define CARDDRV_OBJBUF_H

#include "carddrv_objbuf.h"

#include <array>
#include <cstdint>
#include <vector>

namespace carddrv {

struct Card;
struct Channel;
struct Op;

struct ObjBuf {
    CarddrvObjBuf s{};
    int64_t nextDueUs = 0; // card time of the next periodic frame, in microseconds
};

struct ChannelObjBufs {
    std::array<ObjBuf, CARDDRV_OBJBUF_SLOTS> buf{};
    uint32_t limit = CARDDRV_OBJBUF_SLOTS;
    uint64_t lastHeard = 0; // bus frame last looked at for automatic answers
    // Bit i: buffer i is an enabled periodic buffer with a period. Every request runs the card's
    // buffers first, so the frame path must see at a glance that none is running.
    uint32_t running = 0;
};
static_assert(CARDDRV_OBJBUF_SLOTS <= 32, "one bit a buffer in ChannelObjBufs::running");

// Recomputes `running` after a buffer of the card's channel changed.
void objbufRefresh(Card &card, ChannelObjBufs &bufs);

// Sends what the enabled periodic buffers of the card's channels, and of the other cards of its
// sync group, have due by the card clock, in time order, each frame stamped at the moment it
// was due. Called with no lock held: it takes the topology (for a sync group), the cards' locks
// and their buses'. Every request calls it first, through objbufRunAny (model.h), which costs
// two atomic loads for a card without a group or a running buffer.
void objbufRun(Card &card);
// The same with `group` (the card and its sync group, groupOf) under the caller's locks.
void objbufRunHeld(Op &op, Card &card, const std::vector<Card *> &group);
// One frame of the buffer on the channel's bus now; false when it is lost (the channel is not
// on bus, or its transmit queue is full).
bool objbufSend(Op &op, Channel &ch, Card &card, ObjBuf &b);
// A remote frame (wire identifier, bit 31 extended) that the channel's controller heard as bus
// frame `number`: its auto-response buffers queue their answers.
void objbufHeardRemote(Channel &ch, const Card &card, uint32_t wireId, uint64_t number);
// The device closed: its buffers are freed.
void objbufDeviceClosed(Card &card, Channel &ch, uint32_t serial);

} // namespace carddrv

#endif
