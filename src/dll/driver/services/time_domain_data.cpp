/* The counts of a time domain: its groups and cards and the members of each. */
#include <cinttypes>
#include <string.h>

#include "time_domain_list.h"
#include "dbg.h"
#include "library_gate.h"

extern "C" SXLINK_EXPORT int32_t SXAPI sxifTimeDomainGetData(TimeDomainHandle domain, TimeDomainData *data,
                                                             int32_t size)
{
    dbg_printf("sxifTimeDomainGetData: Entered\n");
    if (domain == nullptr || data == nullptr || size != (int32_t)sizeof(TimeDomainData)) {
        return canERR_PARAM;
    }
    memset(data, 0, sizeof *data);
    // Without the library running there is no domain, and no list or lock to look in.
    if (!libraryEnter()) {
        dbg_printf("sxifTimeDomainGetData: No such domain %p\n", domain);
        return canERR_PARAM;
    }
    timeDomainLock();
    TimeDomain *d = timeDomainFind(domain);
    if (d == nullptr) {
        timeDomainUnlock();
        libraryLeave();
        dbg_printf("sxifTimeDomainGetData: No such domain %p\n", domain);
        return canERR_PARAM;
    }
    for (TdLink *l = d->groups.next; l != &d->groups; l = l->next) {
        TimeDomainGroup *g = tdGroupOf(l);
        dbg_printf("sxifTimeDomainGetData: Found group %x\n", g->groupId);
        data->groups++;
        for (TdLink *m = g->members.next; m != &g->members; m = m->next) {
            dbg_printf("sxifTimeDomainGetData: Found synced member\n");
            data->syncedMembers++;
        }
    }
    for (TdLink *l = d->cards.next; l != &d->cards; l = l->next) {
        TimeDomainCard *c = tdCardOf(l);
        dbg_printf("sxifTimeDomainGetData: Found card %" PRIx64 " with sn %u\n", c->cardIdentity, c->serialNumber);
        data->cards++;
        for (TdLink *m = c->members.next; m != &c->members; m = m->next) {
            dbg_printf("sxifTimeDomainGetData: Found nonsynced member\n");
            data->nonsyncedMembers++;
        }
    }
    timeDomainUnlock();
    libraryLeave();
    return canOK;
}
