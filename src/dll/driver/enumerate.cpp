/* Channel enumeration: every channel device that driver discovery found and that answers its
 * card and channel information becomes one ChannelEntry; real hardware first. */
#include <stdio.h>
#include <string.h>

#include "driver_state.h"
#include "dbg.h"

namespace {

void clearList(ChannelList *list)
{
    memset(list, 0, sizeof(*list));
    // The index must be written after the memset. Enumeration fills the other fields of an entry
    // but never this one.
    for (uint32_t i = 0; i < MAX_CHANNELS; i++) {
        list->entry[i].index = i;
    }
}

bool isLateHardware(uint32_t hwType)
{
    return hwType == HWTYPE_VIRTUAL || hwType == HWTYPE_LATE;
}

} // namespace

void channelListInit(ChannelList *list)
{
    clearList(list);
}

void channelListReset(ChannelList *list)
{
    clearList(list);
}

// Appends to the list without clearing it, so the caller resets the list first and then runs pass
// 0 and pass 1 on it. Both passes walk the same nodes and open each device again.
void enumerateChannels(ChannelList *list, int32_t pass)
{
    if (!canio_discovered) {
        // A failed discovery leaves the flag unset, so the next call tries again; the list stays
        // as it was.
        if (canio_discover_drivers() != 0) {
            return;
        }
        canio_discovered = 1;
    }

    for (const ChannelNode *node = canio_channel_node_list.head; node != nullptr; node = node->next) {
        CanioPort port;
        memset(&port, 0, sizeof(port));
        // The precision bounds the read to the node's array, even if its name fills it without a
        // terminator.
        snprintf(port.name, sizeof(port.name), "%.*s", (int)sizeof(node->name), node->name);

        bool available = canio_open_port(&port, 0) == 0;
        dbg_printf("channel '%s' %s available\n", port.name, available ? "" : "not ");

        CardInfo card;
        ChannelInfo chan;
        memset(&card, 0, sizeof(card));
        memset(&chan, 0, sizeof(chan));
        if (available) {
            if (!get_card_info(port.handle, &card) || !get_channel_info(port.handle, &chan)) {
                available = false;
            }
        }
        // Closed before any of the skips below, so no path leaves the port open; from here on only
        // the copied card and channel data are used.
        canio_close_port(&port);
        if (!available) {
            continue;
        }

        dbg_printf("enum[%d]: hwt=%d, hwch=%d, hwi=%d mbr=%lu\n", (int)list->count, (int)card.hwType,
                   (int)chan.hwChannel, (int)card.cardNumber, (unsigned long)card.maxBitrate);

        bool late = isLateHardware(card.hwType);
        // Pass 0 skips late hardware and a nonzero pass skips the rest: type 44 gives late = true,
        // so pass 0 compares true == true and moves on.
        if ((pass == 0) == late) {
            continue;
        }
        if (list->count >= MAX_CHANNELS) {
            /* The host addresses at most 64 channels; further ones stay unlisted. */
            dbg_printf("enum: channel list full, '%s' left out\n", port.name);
            continue;
        }

        ChannelEntry *e = &list->entry[list->count];
        e->hwType = card.hwType;
        e->hwChannel = chan.hwChannel;
        translateChannelCaps(chan.capabilities, &e->capabilities);
        snprintf(e->deviceName, sizeof(e->deviceName), "%s", port.name);
        /* The card name comes from the driver: it need not be terminated. */
        char cardName[sizeof(card.cardName) + 1];
        memcpy(cardName, card.cardName, sizeof(card.cardName));
        cardName[sizeof(card.cardName)] = '\0';
        formatChannelName(e->name, sizeof(e->name), cardName, (int32_t)card.cardNumber, (int32_t)chan.hwChannel);
        dbg_printf("CCap '%s' = %x\n", e->name, e->capabilities);
        // Counted only once the entry is filled; skipped devices leave no gap in the channel
        // numbers.
        list->count++;
    }
}
