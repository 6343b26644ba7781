/* canifGetChannelData: channel information by channel number, on a device opened for the call. */
#include <stdio.h>
#include <string.h>

#include "channel_data.h"
#include "dbg.h"
#include "library_gate.h"

// Looks up a channel number in the channel list, opens the device named there, has
// getChannelDataInternal answer the item on it, and closes the device again. The base name comes
// from the list entry alone, so that item opens no device.
int32_t channelDataBaseName(const char *deviceName, void *buffer, uint32_t size)
{
    // The precision stops the read at CHANNEL_TEXT_SIZE when the name has no terminator.
    int n = snprintf((char *)buffer, size, "%.*s", (int)strnlen(deviceName, CHANNEL_TEXT_SIZE), deviceName);
    if (n < 0) {
        return canERR_INTERNAL_ERROR;
    }
    // snprintf returns the length it wanted: an 8-character name in 8 bytes gives n = 8, leaving 7
    // characters and a terminator.
    if ((uint32_t)n >= size) {
        return canERR_BUFFER_TOO_SMALL;
    }
    return canOK;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetChannelData(int32_t channel, uint32_t item, void *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0) {
        return canERR_PARAM;
    }
    memset(buffer, 0, size);
    /* Before start-up the list is empty, so every channel is refused; after a shutdown it keeps
     * its entries. The entry is copied, and the device asked by its name alone. */
    // While a shutdown runs no channel can be looked up.
    ChannelEntry copy;
    bool found = false;
    switch (libraryEnterOrStopped()) {
    case LIBRARY_RUNNING:
        found = channelEntryGet(channel, &copy);
        libraryLeave();
        break;
    case LIBRARY_STOPPED:
        found = channelEntryGetStopped(channel, &copy);
        libraryStartStopUnlock();
        break;
    case LIBRARY_STOPPING:
        break;
    }
    if (!found) {
        return canERR_PARAM;
    }
    const ChannelEntry *entry = &copy;
    if (item == canCHANNELDATA_DEVICE_BASE_NAME) {
        return channelDataBaseName(entry->deviceName, buffer, size);
    }

    CanioPort port;
    memset(&port, 0, sizeof(port));
    snprintf(port.name, sizeof(port.name), "%.*s", (int)strnlen(entry->deviceName, CHANNEL_TEXT_SIZE),
             entry->deviceName);
    if (canio_open_port(&port, 0) != 0) {
        dbg_printf("canifGetChannelData: channel '%s' not available\n", port.name);
        return canERR_DEVICE_QUERY_FAILED;
    }
    int32_t result = getChannelDataInternal(port.handle, nullptr, item, buffer, size);
    canio_close_port(&port);
    return result;
}
