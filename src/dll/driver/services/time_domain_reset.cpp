/* Resetting a time domain's time: in each group and card the newest open member is the
 * reference whose clock is reset, and every other open member takes its clock offset. Members
 * whose handle was closed are dropped on the way, and entries left empty with them. */
#include <cinttypes>
#include <stdlib.h>

#include "time_domain_list.h"
#include "dbg.h"
#include "library_gate.h"

namespace {

/* The library's own extension of the driver's clock starts again with the clock. */
void zeroTimeState(HandleRecord *rec)
{
    rec->rxWraps = 0.0;
    rec->rxLastRaw = 0;
    rec->clockWraps = 0.0;
    rec->clockLastRaw = 0;
}

void logMember(bool synced, const char *what, uint32_t handle)
{
    dbg_printf("sxifTimeDomainResetTime: %s %s member %u\n", what, synced ? "synced" : "nonsynced", handle);
}

void dropMember(TimeDomainMember *m, bool synced)
{
    tdListUnlink(&m->link);
    logMember(synced, "Deleted", m->handle);
    free(m);
}

/* Under the lock: resets one group's or card's members; false when none of them is open any
 * more (the caller then drops the entry). The reference is held while every other open member,
 * held in turn, takes its clock offset: neither can be closed in between. */
bool resetMembers(TdLink *members, bool synced)
{
    logMember(synced, "Found", tdMemberOf(members->next)->handle);
    HandleRecord *refRec = nullptr;
    while (!tdListEmpty(members) && !tdMemberEnter(tdMemberOf(members->next), &refRec)) {
        dropMember(tdMemberOf(members->next), synced);
    }
    if (tdListEmpty(members)) {
        return false;
    }
    TimeDomainMember *ref = tdMemberOf(members->next);
    logMember(synced, "Reset", ref->handle);
    reset_clock(refRec->fileHandle);
    zeroTimeState(refRec);

    TdLink *next = nullptr;
    for (TdLink *l = ref->link.next; l != members; l = next) {
        next = l->next;
        TimeDomainMember *m = tdMemberOf(l);
        logMember(synced, "Found", m->handle);
        // The reference's own handle, added twice, is held already.
        const bool same = m->handle == ref->handle;
        HandleRecord *rec = refRec;
        if (!same && !tdMemberEnter(m, &rec)) {
            dropMember(m, synced);
            continue;
        }
        zeroTimeState(rec);
        logMember(synced, "Copied clock to", m->handle);
        copy_clock_offset(rec->fileHandle, refRec->fileHandle);
        if (!same) {
            handleLeave(rec);
        }
    }
    handleLeave(refRec);
    return true;
}

int32_t resetTimeCounted(TimeDomainHandle domain)
{
    if (domain == nullptr) {
        return canERR_PARAM;
    }
    dbg_printf("sxifTimeDomainResetTime: Entered\n");
    timeDomainLock();
    TimeDomain *d = timeDomainFind(domain);
    if (d == nullptr) {
        timeDomainUnlock();
        dbg_printf("sxifTimeDomainResetTime: No such domain %p\n", domain);
        return canERR_PARAM;
    }
    TdLink *next = nullptr;
    for (TdLink *l = d->groups.next; l != &d->groups; l = next) {
        next = l->next;
        TimeDomainGroup *g = tdGroupOf(l);
        dbg_printf("sxifTimeDomainResetTime: Found group %x\n", g->groupId);
        if (!resetMembers(&g->members, true)) {
            tdListUnlink(&g->link);
            dbg_printf("sxifTimeDomainResetTime: Deleted group %u\n", g->groupId);
            free(g);
        }
    }
    for (TdLink *l = d->cards.next; l != &d->cards; l = next) {
        next = l->next;
        TimeDomainCard *c = tdCardOf(l);
        dbg_printf("sxifTimeDomainResetTime: Found card %" PRIx64 " with sn %u\n", c->cardIdentity, c->serialNumber);
        if (!resetMembers(&c->members, false)) {
            tdListUnlink(&c->link);
            dbg_printf("sxifTimeDomainResetTime: Deleted card %" PRIx64 " with sn %u\n", c->cardIdentity,
                       c->serialNumber);
            free(c);
        }
    }
    timeDomainUnlock();
    return canOK;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI sxifTimeDomainResetTime(TimeDomainHandle domain)
{
    if (!libraryEnter()) {
        return canERR_NOT_INITIALISED;
    }
    int32_t r = resetTimeCounted(domain);
    libraryLeave();
    return r;
}
