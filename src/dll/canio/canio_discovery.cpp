/* Driver discovery: the registry key of installed drivers, the built-in driver table, the
 * card-slot probe and the lists of card slots and channel devices it finds. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "canio.h"
#include "dbg.h"

// Finds installed drivers and records their card slots and channels in two global linked lists.
// canio_discover_drivers first walks the registry key, where each subkey gives a driver base name
// and its settings; if that key cannot be opened, it goes through the built-in table instead. Both
// ways end in canio_probe_card_slots, which opens the numbered info devices and appends nodes for
// those that answer. Appending never clears earlier entries, so canio_free_driver_lists has to run
// before a repeated discovery, or slots appear twice.
CardSlotList canio_card_slot_list;
ChannelNodeList canio_channel_node_list;
uint32_t canio_discovered;

const char *const canio_builtin_drivers[CANIO_BUILTIN_DRIVER_COUNT + 1] = {
    "sxpcie", "sxusb", "sxwlan", "sxeth", "sxlogr", "sxmpci", "sxbox", "sxmini", "sxhub", "sxvcan", "",
};

/* Registry names and values are read into buffers of this size. */
static const DWORD REG_TEXT_SIZE = 100;

// Adds at the tail, so the list keeps probing order. The zeroed allocation leaves next NULL, which
// ends the list. When memory runs out the slot is left out without a report to the caller.
static void appendCardSlot(const char *base, int32_t slot)
{
    CardSlotNode *node = (CardSlotNode *)calloc(1, sizeof *node);
    if (!node) {
        return;
    }
    snprintf(node->name, sizeof node->name, "%s%d", base, slot);
    if (canio_card_slot_list.tail) {
        canio_card_slot_list.tail->next = node;
    } else {
        canio_card_slot_list.head = node;
    }
    canio_card_slot_list.tail = node;
}

// Returns -1 only when memory runs out, which makes the probe stop adding channels for that card.
// The name is the slot name plus a letter: base sxusb, slot 0, channel 1 gives sxusb0b.
static int appendChannel(const char *base, int32_t slot, uint32_t channel, uint32_t eligibility)
{
    ChannelNode *node = (ChannelNode *)calloc(1, sizeof *node);
    if (!node) {
        return -1;
    }
    snprintf(node->name, sizeof node->name, "%s%d%c", base, slot, (char)('a' + channel));
    node->timer_eligibility = eligibility;
    if (canio_channel_node_list.tail) {
        canio_channel_node_list.tail->next = node;
    } else {
        canio_channel_node_list.head = node;
    }
    canio_channel_node_list.tail = node;
    return 0;
}

// Returns the number of slots tried after the limit is applied, not the number of cards that
// answered. A zero or negative count probes nothing and gives 0.
int32_t canio_probe_card_slots(const char *base, int32_t slots, uint32_t eligibility)
{
    if (slots <= 0) {
        return 0;
    }
    // A registry value is outside input: probing two billion slots would never end.
    if (slots > CANIO_MAX_CARD_SLOTS) {
        slots = CANIO_MAX_CARD_SLOTS;
    }
    for (int32_t slot = 0; slot < slots; slot++) {
        char path[160];
        // For base sxusb and slot 0 the path is \\.\sxusb0.info, in the Win32 device namespace.
        snprintf(path, sizeof path, "\\\\.\\%s%d.info", base, slot);
        HANDLE dev = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, 0, NULL);
        if (dev == INVALID_HANDLE_VALUE) {
            dbg_printf("probed (%s) -> 0x%x\n", path, (unsigned)GetLastError());
            // A slot that does not open does not end the search, since a later number may still be
            // present.
            continue;
        }
        CardInfo info;
        memset(&info, 0, sizeof info);
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(dev, TRNX_IOCTL_GET_CARD_INFO, NULL, 0, &info, sizeof info, &returned, NULL);
        // The error is saved before CloseHandle, which may overwrite it.
        DWORD err = GetLastError();
        CloseHandle(dev);
        if (!ok) {
            dbg_printf("get_card_info() -> %d, 0x%x, %d\n", ok, (unsigned)err, (int)returned);
            continue;
        }
        uint32_t channels = info.channelCount;
        dbg_printf("Found driver card slot %s%d with %d max channels.\n", base, slot, (int)channels);
        // The count comes from the driver; a bogus one must not make nodes without end.
        if (channels > CANIO_MAX_CHANNELS_PER_CARD) {
            channels = CANIO_MAX_CHANNELS_PER_CARD;
        }
        appendCardSlot(base, slot);
        for (uint32_t c = 0; c < channels; c++) {
            if (appendChannel(base, slot, c, eligibility) != 0) {
                break;
            }
        }
    }
    return slots;
}

/* A 4-byte value, or the default when it is missing or of another size. */
static uint32_t readDword(HKEY key, const char *name, uint32_t fallback)
{
    uint32_t value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    // Both tests are needed: a longer value fails with ERROR_MORE_DATA, while a shorter one
    // succeeds and shows only in the returned size. The registry type is not compared.
    if (RegQueryValueExA(key, name, NULL, &type, (LPBYTE)&value, &size) != ERROR_SUCCESS || size != sizeof value) {
        return fallback;
    }
    return value;
}

// Returns -1 only when the key itself cannot be opened. A key without subkeys, or one whose
// drivers have no cards, still gives 0.
int32_t canio_scan_registry_drivers(const char *keyPath)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return -1;
    }
    for (DWORD index = 0;; index++) {
        char subName[REG_TEXT_SIZE];
        memset(subName, 0, sizeof subName);
        LSTATUS rc = RegEnumKeyA(key, index, subName, REG_TEXT_SIZE);
        if (rc == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (rc == ERROR_MORE_DATA) {
            // A name that does not fit is no name we could open; the ones after it still count.
            continue;
        }
        if (rc != ERROR_SUCCESS) {
            break;
        }
        subName[REG_TEXT_SIZE - 1] = '\0';

        HKEY sub;
        if (RegOpenKeyExA(key, subName, 0, KEY_READ, &sub) != ERROR_SUCCESS) {
            continue;
        }
        char driverName[REG_TEXT_SIZE];
        DWORD type = 0;
        DWORD size = REG_TEXT_SIZE;
        if (RegQueryValueExA(sub, "DriverName", NULL, &type, (LPBYTE)driverName, &size) == ERROR_SUCCESS) {
            // Registry strings need not be terminated.
            driverName[size < REG_TEXT_SIZE ? size : REG_TEXT_SIZE - 1] = '\0';
        } else {
            // Without a readable DriverName the subkey's own name serves as the base name. Both
            // buffers have the same size, so the whole array can be copied.
            memcpy(driverName, subName, sizeof driverName);
        }
        // One card is assumed when the value is missing. A value above 0x7fffffff turns negative
        // in the cast, and the probe then tries no slot.
        int32_t maxCards = (int32_t)readDword(sub, "MaxCards", 1);
        (void)readDword(sub, "ChannelsPerCard", 2);
        uint32_t eligibility = readDword(sub, "TimerEligibility", 1);
        uint32_t ignore = readDword(sub, "ignore", 0);
        // All settings are in locals by now, so the subkey is closed once here, ahead of both the
        // ignore branch and the probe.
        RegCloseKey(sub);

        if (ignore != 0) {
            dbg_printf("Ignored '%s'\n", subName);
            continue;
        }
        canio_probe_card_slots(driverName, maxCards, eligibility);
    }
    RegCloseKey(key);
    return 0;
}

int32_t canio_discover_drivers(void)
{
    // The built-in table is a fallback for an absent or unreadable key only; a key that was
    // scanned settles the result even if it yielded no card.
    if (canio_scan_registry_drivers(CANIO_DRIVERS_KEY) != -1) {
        return 0;
    }
    int32_t found = 0;
    // The loop has no other bound, so the table must keep an entry of zero length at its end.
    for (int i = 0; canio_builtin_drivers[i][0] != '\0'; i++) {
        if (canio_probe_card_slots(canio_builtin_drivers[i], CANIO_BUILTIN_SLOTS, 1) != 0) {
            found = 1;
        }
    }
    return found ? 0 : -1;
}

// Any pointer into either list is invalid after this call.
void canio_free_driver_lists(void)
{
    CardSlotNode *slot = canio_card_slot_list.head;
    while (slot) {
        // The link is read before the node holding it is freed.
        CardSlotNode *next = slot->next;
        free(slot);
        slot = next;
    }
    ChannelNode *channel = canio_channel_node_list.head;
    while (channel) {
        ChannelNode *next = channel->next;
        free(channel);
        channel = next;
    }
    // Tails must be cleared with the heads: the append functions test the tail, and a stale one
    // would make them write into freed memory.
    canio_card_slot_list.head = canio_card_slot_list.tail = NULL;
    canio_channel_node_list.head = canio_channel_node_list.tail = NULL;
    canio_discovered = 0;
}
