/* Making and deleting time domains. */
#include <cinttypes>
#include <stdlib.h>

#include "time_domain_list.h"
#include "dbg.h"
#include "library_gate.h"

namespace {

// Creates time domains and tears them down again. A new domain is zeroed, its list links are set
// up, and it receives its handle and its place on the shared domainList under the time domain
// lock. Deletion looks the domain up and unlinks it under that lock, then frees groups, cards and
// their members from the inside out with the lock released. This helper empties one member list,
// and its synced argument affects the log text alone.
void freeMembers(TdLink *members, bool synced)
{
    while (!tdListEmpty(members)) {
        TimeDomainMember *m = tdMemberOf(members->next);
        tdListUnlink(&m->link);
        if (synced) {
            dbg_printf("sxifTimeDomainDelete: Deleted synced member %u\n", m->handle);
        } else {
            dbg_printf("sxifTimeDomainDelete: Deleted nonsynced member %u\n", m->handle);
        }
        free(m);
    }
}

} // namespace

namespace {

int32_t createCounted(TimeDomainHandle *domain)
{
    if (domain == nullptr) {
        return canERR_PARAM;
    }
    TimeDomain *d = static_cast<TimeDomain *>(calloc(1, sizeof *d));
    if (d == nullptr) {
        return canERR_NO_MEMORY;
    }
    tdListInit(&d->link);
    tdListInit(&d->groups);
    tdListInit(&d->cards);
    timeDomainLock();
    d->handle = timeDomainNewHandle();
    tdListPushFront(&domainList, &d->link);
    timeDomainUnlock();
    *domain = d->handle;
    dbg_printf("sxifTimeDomainCreate: Created\n");
    return canOK;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI sxifTimeDomainCreate(TimeDomainHandle *domain)
{
    if (!libraryEnter()) {
        return canERR_NOT_INITIALISED;
    }
    int32_t r = createCounted(domain);
    libraryLeave();
    return r;
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifTimeDomainDelete(TimeDomainHandle domain)
{
    if (!libraryEnter()) {
        return canERR_NOT_INITIALISED;
    }
    int32_t r = domain == nullptr ? canERR_PARAM : timeDomainDelete(domain);
    libraryLeave();
    return r;
}

int32_t timeDomainDelete(TimeDomainHandle domain)
{
    // Off the list first, so that no other thread finds the domain while it is emptied.
    timeDomainLock();
    TimeDomain *d = timeDomainFind(domain);
    if (d != nullptr) {
        tdListUnlink(&d->link);
    }
    timeDomainUnlock();
    if (d == nullptr) {
        dbg_printf("sxifTimeDomainDelete: No such domain %p\n", domain);
        return canERR_PARAM;
    }

    while (!tdListEmpty(&d->groups)) {
        TimeDomainGroup *g = tdGroupOf(d->groups.next);
        tdListUnlink(&g->link);
        freeMembers(&g->members, true);
        dbg_printf("sxifTimeDomainDelete: Deleted group %u\n", g->groupId);
        free(g);
    }
    while (!tdListEmpty(&d->cards)) {
        TimeDomainCard *c = tdCardOf(d->cards.next);
        tdListUnlink(&c->link);
        freeMembers(&c->members, false);
        dbg_printf("sxifTimeDomainDelete: Deleted card %" PRIx64 " with sn %u\n", c->cardIdentity, c->serialNumber);
        free(c);
    }
    free(d);
    dbg_printf("sxifTimeDomainDelete: Deleted domain\n");
    return canOK;
}
