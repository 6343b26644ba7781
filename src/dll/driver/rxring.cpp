/* The receive ring: pushing frames (the oldest goes when it is full), taking them out, and
 * handing them to the host. */
#include "rxring.h"

#include <string.h>

#include "dbg.h"
#include "driver_event.h"

uint32_t readIntoRasom(HandleRecord *rec, RxRecord *scratch)
{
    uint32_t budget = driverDrainBudget(rec);
    return readIntoRasomWithin(rec, scratch, &budget);
}

uint32_t readIntoRasomWithin(HandleRecord *rec, RxRecord *scratch, uint32_t *budget)
{
    uint32_t kinds = 0;
    if (readDriverEventWithin(rec, scratch, &kinds, budget) != canOK) {
        return kinds;
    }
    if (rec->rasomBuffer == nullptr || rec->rasomCapacity == 0) {
        return kinds; // no ring to keep the frame in
    }
    rec->rasomBuffer[rec->rasomWrite] = *scratch;
    if (++rec->rasomWrite >= rec->rasomCapacity) {
        rec->rasomWrite = 0;
    }
    if (rec->rasomWrite == rec->rasomRead) {
        // Full: the oldest record goes, never the new one; the new oldest carries the loss.
        if (++rec->rasomRead >= rec->rasomCapacity) {
            rec->rasomRead = 0;
        }
        rec->overrunCount++;
        rec->swOverrun = 1;
        dbg_printf("Overrun in RASOM\n");
        rec->rasomBuffer[rec->rasomRead].flags |= canMSG_SW_OVERRUN;
    }
    return kinds;
}

bool rasomPop(HandleRecord *rec, RxRecord *out)
{
    while (rec->rasomRead != rec->rasomWrite) {
        RxRecord *slot = &rec->rasomBuffer[rec->rasomRead];
        if (++rec->rasomRead >= rec->rasomCapacity) {
            rec->rasomRead = 0;
        }
        if (slot->valid) {
            *out = *slot;
            slot->valid = 0;
            return true;
        }
    }
    return false;
}
