/* canifOpenInternal: claim a channel, take a free handle record, open the channel device, set
 * its mode and driver-side settings, set up the record with its receive ring and start the
 * handle's notification thread. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "open.h"
#include "exclusivity.h"
#include "handle_guard.h"
#include "library_gate.h"
#include "rxring.h"
#include "signal_thread.h"
#include "dbg.h"

namespace {

constexpr int CLIENT_NAME_SIZE = 80; /* "BUSKIT32." and three numbers of at most ten digits */

/* Leaves the channel after a failed open: the record free, the device and the marker closed,
 * the record's hold given back. */
void abandonOpen(HandleRecord *rec, CanioPort *port, HANDLE marker)
{
    canio_close_port(port);
    handleRecordClear(rec);
    handleLeave(rec);
    CloseHandle(marker);
}

/* The open's answer, as the call leaves the gate. */
int32_t openLeave(int32_t result)
{
    libraryLeave();
    return result;
}

/* Claims the requested channel, or with a negative channel the first one that can be claimed. */
int32_t claimRequested(int32_t channel, uint32_t flags, HANDLE *marker, const ChannelEntry **entry)
{
    if (channel >= 0) {
        // The list may have been rebuilt shorter since the caller looked at it.
        if ((uint32_t)channel >= channelList.count) {
            return canERR_PARAM;
        }
        dbg_printf("Trying chan=%d flags=0x%x\n", channel, flags);
        *entry = &channelList.entry[channel];
        return claimChannel(*entry, flags, marker);
    }
    int32_t result = canERR_PARAM;
    for (uint32_t i = 0; i < channelList.count; i++) {
        result = claimChannel(&channelList.entry[i], flags, marker);
        if (result == canOK) {
            *entry = &channelList.entry[i];
            break;
        }
    }
    return result;
}

uint32_t selectOpenMode(uint32_t caps, uint32_t flags)
{
    uint32_t mode = CANIO_OPEN_MODE_CAN;
    if ((caps & CHCAP_CAN_FD) && (flags & canOPEN_FD)) {
        mode = CANIO_OPEN_MODE_CANFD;
    }
    if ((caps & CHCAP_CAN_FD_NONISO) && (flags & canOPEN_FD_NON_ISO)) {
        mode = CANIO_OPEN_MODE_CANFD_NONISO;
    }
    if ((caps & CHCAP_LIN) && (flags & canOPEN_LIN)) {
        mode = CANIO_OPEN_MODE_LIN;
    }
    return mode;
}

} // namespace

void handleRecordClear(HandleRecord *rec)
{
    memset(rec, 0, sizeof *rec);
    rec->fileHandle = INVALID_HANDLE_VALUE;
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifOpenInternal(int32_t channel, uint32_t hostHandle, uint32_t reserved,
                                                         uint32_t flags)
{
    (void)reserved;
    dbg_printf("canifOpenInternal\n");
    if ((flags & ~canOPEN_VALID_FLAGS) != 0) {
        return canERR_PARAM;
    }
    // Counted in, so that a shutdown waits for the open; a stopped library answers from the list
    // it keeps: empty before the first start-up, every open refused.
    LibraryState state = libraryEnterOrStopped();
    if (state == LIBRARY_STOPPING) {
        return canERR_NOT_INITIALISED;
    }
    if (state == LIBRARY_STOPPED) {
        const uint32_t kept = channelList.count;
        libraryStartStopUnlock();
        return channel >= (int32_t)kept || (channel < 0 && kept == 0) ? canERR_PARAM : canERR_NOT_INITIALISED;
    }
    const uint32_t count = channelListCount(); /* not a list half rebuilt by another thread */
    if (channel >= (int32_t)count || (channel < 0 && count == 0)) {
        return openLeave(canERR_PARAM);
    }

    CanioPort port;
    memset(&port, 0, sizeof port);
    EnterChannelCritical();

    HANDLE marker = nullptr;
    const ChannelEntry *entry = nullptr;
    int32_t claim = claimRequested(channel, flags, &marker, &entry);
    if (claim != canOK) {
        LeaveChannelCritical();
        return openLeave(claim);
    }

    int32_t index = -1;
    for (int32_t i = 0; i < MAX_HANDLES; i++) {
        if (!handleTable[i].inUse) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        CloseHandle(marker);
        LeaveChannelCritical();
        return openLeave(canERR_NO_FREE_HANDLE);
    }
    HandleRecord *rec = &handleTable[index];
    // The record is filled under its hold: a call through the same number on another thread
    // waits and then sees the whole new handle, never a half-built one. A free record's hold is
    // kept by no call that waits for a lock, so it may be taken under channelLock.
    HandleGuard *guard = handleGuardOf(rec);
    handleGuardTake(guard);
    if (handleEnding(rec) != HANDLE_ENDING_NONE) {
        // A shutdown has begun: it ends every record, free ones too.
        handleGuardGive(guard);
        CloseHandle(marker);
        LeaveChannelCritical();
        return openLeave(canERR_NOT_INITIALISED);
    }

    handleRecordClear(rec);
    char clientName[CLIENT_NAME_SIZE];
    /* The Win32 formatter reads %lx as 32 bits: the process id goes in as the DWORD it is. */
    wsprintfA(clientName, "BUSKIT32.%u.%lx.%u", (unsigned)channel, GetCurrentProcessId(),
              (unsigned)index);
    snprintf(port.name, sizeof port.name, "%s", entry->deviceName);
    port.handle = INVALID_HANDLE_VALUE;

    const bool withoutInit = (flags & canOPEN_WITHOUT_INIT_ACCESS) != 0;
    const bool initOnly = (flags & (canOPEN_EXCLUSIVE | canOPEN_INIT_ACCESS_ONLY)) != 0;
    if (!withoutInit) {
        dbg_printf("Trying init access.\n");
        if (canio_open_port(&port, 1) == 0) {
            rec->fileHandle = port.handle;
        }
    } else if (initOnly) {
        /* The flags leave no way to open the device; say so rather than pass on whatever
         * last error the thread happens to carry. */
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    if (rec->fileHandle == INVALID_HANDLE_VALUE) {
        if (initOnly) {
            dbg_printf("Failed opening with init access, sorry.\n");
        } else {
            dbg_printf("Failed opening with init access - trying without.\n");
            if (canio_open_port(&port, 0) == 0) {
                rec->fileHandle = port.handle;
            }
        }
    }
    if (rec->fileHandle == INVALID_HANDLE_VALUE) {
        VErr v = canio_map_last_error();
        CloseHandle(marker);
        handleLeave(rec);
        LeaveChannelCritical();
        dbg_printf("OpenPort failed, verr=%d\n", (int)v);
        if (v == VERR_ACCESS_DENIED) {
            return openLeave(canERR_ACCESS_DENIED);
        }
        if (v == VERR_SUCCESS) {
            return openLeave(canERR_CHANNEL_IN_USE);
        }
        // The record is free again, its access-error report 0 as for no record at all.
        return openLeave(vErrToCanError(nullptr, v));
    }
    const HANDLE device = rec->fileHandle;

    FwCapabilities fwCaps;
    if (canio_get_fw_capabilities(device, &fwCaps) != 0) {
        dbg_printf("Failed to read fw capabilities. Defaulting to none. \n");
    } else {
        memcpy(rec->fwCaps1, fwCaps.caps1, sizeof rec->fwCaps1);
        memcpy(rec->fwCaps2, fwCaps.caps2, sizeof rec->fwCaps2);
    }

    uint32_t mode = selectOpenMode(entry->capabilities, flags);
    if (withoutInit) {
        canio_get_open_mode(&port, &mode);
        dbg_printf("Setting open mode: %d for no init access", (int)mode);
    }
    if (canio_set_open_mode(&port, mode) != 0) {
        abandonOpen(rec, &port, marker);
        LeaveChannelCritical();
        dbg_printf("Failed to set open_mode = %d.\n", (int)mode);
        return openLeave(canERR_UNSUITABLE);
    }

    set_rx_queue_size(device, OPEN_RX_QUEUE_SIZE);
    set_channel_index(device, 0);
    canio_set_client_name(device, clientName);

    /* Without its ring or its receive event the handle could not work; give the channel back. */
    HANDLE rxEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    RxRecord *ring = (RxRecord *)calloc(RASOM_DEFAULT_CAPACITY, sizeof(RxRecord));
    if (rxEvent == nullptr || ring == nullptr) {
        free(ring);
        if (rxEvent != nullptr) {
            CloseHandle(rxEvent);
        }
        abandonOpen(rec, &port, marker);
        LeaveChannelCritical();
        return openLeave(canERR_NO_MEMORY);
    }

    rec->inUse = 1;
    rec->rxEvent = rxEvent;
    rec->hwChannel = entry->hwChannel;
    rec->capabilities = entry->capabilities;
    rec->hwType = entry->hwType;
    memcpy(rec->deviceName, entry->deviceName, sizeof rec->deviceName);
    rec->deviceName[sizeof rec->deviceName - 1] = '\0';
    rec->rasomBuffer = ring;
    rec->rasomCapacity = RASOM_DEFAULT_CAPACITY;
    rec->chipState = OPEN_CHIP_STATE;
    rec->maxDataLength = OPEN_CLASSIC_MAX_DATA;
    if (flags & canOPEN_LARGE_DLC) {
        rec->modeFlags = MODE_LARGE_DLC;
    }
    if (flags & (canOPEN_FD | canOPEN_FD_NON_ISO)) {
        rec->modeFlags |= MODE_CAN_FD;
        rec->maxDataLength = OPEN_FD_MAX_DATA;
    }
    rec->busOutputControl = OPEN_BUS_OUTPUT_CONTROL;
    rec->hostHandle = hostHandle;
    rec->reportAccessErrors = 0;
    rec->mutex = marker;
    rec->timerScale = OPEN_TIMER_SCALE;
    rec->driverTickUs = OPEN_DRIVER_TICK_US;

    /* Creates and starts the notification thread; without it the handle still works. */
    notifyCallbackSetHeld(rec, nullptr, 0, 0);
    LeaveChannelCritical();

    set_channel_mode(device, 1, 0);
    handleLeave(rec);
    return openLeave(index);
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifOpenMultipleInternal(uint32_t first, uint32_t second)
{
    (void)first;
    (void)second;
    return canERR_NOT_IMPLEMENTED;
}
