// Hardware sync groups (carddrv_sync.h): the cards of a group share one clock, and their second
// card information records say which group they are in and who they are. A card's clock is
// read by the other members' locks too, so it changes with the topology held (see Card).
#include "carddrv_sync.h"
#include "model.h"

using namespace carddrv;

namespace {

void copyClock(Card &to, const Card &from)
{
    to.frozen = from.frozen;
    to.frozenTicks = from.frozenTicks;
    to.offsetTicks = from.offsetTicks;
}

// A card of the group other than `self`, or nullptr.
const Card *otherMember(State &st, uint32_t group, const Card *self)
{
    const Card *first = nullptr;
    forGroupMembers(st, group, self, [&](const Card &c) { first = first ? first : &c; });
    return first;
}

void setInfo2(Card &card, uint32_t offset, const uint8_t *bytes, uint32_t len)
{
    for (auto &ch : card.channels)
        std::memcpy(ch->deviceServices.s.cardInfo2 + offset, bytes, len);
}

} // namespace

namespace carddrv {

void shareGroupClock(State &st, const Card &from)
{
    forGroupMembers(st, from.syncGroup.load(std::memory_order_relaxed), &from, [&](Card &c) { copyClock(c, from); });
}

} // namespace carddrv

extern "C" int carddrv_card_set_identity(const char *base, uint32_t slot, uint64_t identity)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card)
        return -1;
    uint8_t b[8];
    wr64(b, identity);
    setInfo2(*card, CARDDRV_CARD_INFO2_IDENTITY, b, 8);
    return 0;
}

extern "C" int carddrv_card_set_sync_group(const char *base, uint32_t slot, uint32_t group)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    if (!card)
        return -1;
    if (group != 0 && group != card->syncGroup.load(std::memory_order_relaxed)) {
        // Joining takes the group's time, as a card does when the sync cable is plugged in.
        if (const Card *member = otherMember(acc.st, group, card))
            copyClock(*card, *member);
    }
    card->syncGroup.store(group, std::memory_order_relaxed);
    uint8_t b[4];
    wr32(b, group != 0 ? 1u : 0u);
    setInfo2(*card, CARDDRV_CARD_INFO2_SYNC_MEMBER, b, 4);
    wr32(b, group);
    setInfo2(*card, CARDDRV_CARD_INFO2_SYNC_GROUP, b, 4);
    return 0;
}

extern "C" uint32_t carddrv_card_sync_group(const char *base, uint32_t slot)
{
    CardAccess acc(base, slot);
    Card *card = acc.card;
    return card ? card->syncGroup.load(std::memory_order_relaxed) : 0;
}
