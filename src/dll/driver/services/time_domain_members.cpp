/* Adding handles to a time domain and removing them. A handle goes into the group of its card's
 * sync group, or into the entry of its card (identity and serial number) when the card is in
 * none; a group's newcomer takes the clock offset of an open member at once. */
#include <cinttypes>
#include <stdlib.h>
#include <string.h>

#include "time_domain_list.h"
#include "channel_data.h"
#include "dbg.h"
#include "library_gate.h"

namespace {

/* Under the lock: the newcomer at the front of an existing group takes the clock offset of the
 * newest other member that is open. Both are held for the copy; a newcomer closed since it was
 * looked at takes nothing. */
void copyClockFromGroup(TimeDomainGroup *group, TimeDomainMember *newcomer)
{
    HandleRecord *target = nullptr;
    const bool targetOpen = tdMemberEnter(newcomer, &target);
    for (TdLink *l = newcomer->link.next; l != &group->members; l = l->next) {
        TimeDomainMember *m = tdMemberOf(l);
        dbg_printf("sxifTimeDomainAddHandle: Looking at synced member %u\n", m->handle);
        // The newcomer's own handle, added before, is held already.
        const bool same = m->handle == newcomer->handle;
        HandleRecord *source = target;
        if (same ? !targetOpen : !tdMemberEnter(m, &source)) {
            continue;
        }
        dbg_printf("sxifTimeDomainAddHandle: Copying clock from synced member %u\n", m->handle);
        if (targetOpen) {
            copy_clock_offset(target->fileHandle, source->fileHandle);
        }
        if (!same) {
            handleLeave(source);
        }
        break;
    }
    if (targetOpen) {
        handleLeave(target);
    }
}

int32_t addSynced(TimeDomain *d, TimeDomainMember *member, uint32_t groupId)
{
    for (TdLink *l = d->groups.next; l != &d->groups; l = l->next) {
        TimeDomainGroup *g = tdGroupOf(l);
        dbg_printf("sxifTimeDomainAddHandle: Found group %x\n", g->groupId);
        if (g->groupId == groupId) {
            tdListPushFront(&g->members, &member->link);
            dbg_printf("sxifTimeDomainAddHandle: Added synced member %u to group %x\n", member->handle, groupId);
            copyClockFromGroup(g, member);
            return canOK;
        }
    }
    TimeDomainGroup *g = static_cast<TimeDomainGroup *>(calloc(1, sizeof *g));
    if (g == nullptr) {
        return canERR_NO_MEMORY;
    }
    tdListInit(&g->link);
    tdListInit(&g->members);
    g->groupId = groupId;
    tdListPushFront(&g->members, &member->link);
    tdListPushFront(&d->groups, &g->link);
    dbg_printf("sxifTimeDomainAddHandle: Added synced member %u to new group %x\n", member->handle, groupId);
    return canOK;
}

int32_t addNonsynced(TimeDomain *d, TimeDomainMember *member, uint64_t identity, uint32_t serial)
{
    for (TdLink *l = d->cards.next; l != &d->cards; l = l->next) {
        TimeDomainCard *c = tdCardOf(l);
        dbg_printf("sxifTimeDomainAddHandle: Found card %" PRIx64 " with sn %u\n", c->cardIdentity, c->serialNumber);
        if (c->cardIdentity == identity && c->serialNumber == serial) {
            tdListPushFront(&c->members, &member->link);
            dbg_printf("sxifTimeDomainAddHandle: Added nonsynced member %u to card %" PRIx64 " with sn %u\n",
                       member->handle, identity, serial);
            return canOK;
        }
    }
    TimeDomainCard *c = static_cast<TimeDomainCard *>(calloc(1, sizeof *c));
    if (c == nullptr) {
        return canERR_NO_MEMORY;
    }
    tdListInit(&c->link);
    tdListInit(&c->members);
    c->cardIdentity = identity;
    c->serialNumber = serial;
    tdListPushFront(&c->members, &member->link);
    tdListPushFront(&d->cards, &c->link);
    dbg_printf("sxifTimeDomainAddHandle: Added nonsynced member %u to new card %" PRIx64 " with sn %u\n",
               member->handle, identity, serial);
    return canOK;
}

/* Under the lock: takes the first member of this handle off the list; true when there was one.
 * An entry left without members goes with it. */
bool removeFrom(TdLink *members, uint32_t handle, bool synced)
{
    for (TdLink *l = members->next; l != members; l = l->next) {
        TimeDomainMember *m = tdMemberOf(l);
        if (m->handle != handle) {
            continue;
        }
        tdListUnlink(&m->link);
        if (synced) {
            dbg_printf("sxifTimeDomainRemoveHandle: Deleted synced member %u\n", m->handle);
        } else {
            dbg_printf("sxifTimeDomainRemoveHandle: Deleted nonsynced member %u\n", m->handle);
        }
        free(m);
        return true;
    }
    return false;
}

bool removeMember(TimeDomain *d, uint32_t handle)
{
    for (TdLink *l = d->groups.next; l != &d->groups; l = l->next) {
        TimeDomainGroup *g = tdGroupOf(l);
        if (removeFrom(&g->members, handle, true)) {
            if (tdListEmpty(&g->members)) {
                tdListUnlink(&g->link);
                dbg_printf("sxifTimeDomainRemoveHandle: Deleted group %u\n", g->groupId);
                free(g);
            }
            return true;
        }
    }
    for (TdLink *l = d->cards.next; l != &d->cards; l = l->next) {
        TimeDomainCard *c = tdCardOf(l);
        if (removeFrom(&c->members, handle, false)) {
            if (tdListEmpty(&c->members)) {
                tdListUnlink(&c->link);
                dbg_printf("sxifTimeDomainRemoveHandle: Deleted card %" PRIx64 " with sn %u\n", c->cardIdentity,
                           c->serialNumber);
                free(c);
            }
            return true;
        }
    }
    return false;
}

int32_t addHandleCounted(TimeDomainHandle domain, int32_t handle)
{
    // Only looked at here: the handle is not held while the domain's lock is waited for.
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    handleLeave(rec);
    if (domain == nullptr) {
        return canERR_PARAM;
    }
    if (!timeDomainLive(domain)) {
        dbg_printf("sxifTimeDomainAddHandle: No such domain %p\n", domain);
        return canERR_PARAM;
    }
    TimeDomainMember *member = static_cast<TimeDomainMember *>(calloc(1, sizeof *member));
    if (member == nullptr) {
        return canERR_NO_MEMORY;
    }
    tdListInit(&member->link);
    member->handle = (uint32_t)handle;

    // Both are asked even when the first fails, as the card sees it; under the hold, so that the
    // device is the handle's own. A close in between is the host's race: the handle is gone.
    r = handleEnter(handle, &rec);
    if (r != canOK) {
        free(member);
        return r;
    }
    CardInfo info;
    CardInfo2 info2;
    memset(&info, 0, sizeof info);
    memset(&info2, 0, sizeof info2);
    int32_t haveInfo = get_card_info(rec->fileHandle, &info);
    int32_t haveInfo2 = ioctl_card_info_2(rec->fileHandle, &info2);
    handleLeave(rec);
    if (!haveInfo || !haveInfo2) {
        free(member);
        return canERR_INTERNAL_ERROR;
    }

    timeDomainLock();
    // Looked up again: the requests ran outside the lock.
    TimeDomain *d = timeDomainFind(domain);
    if (d == nullptr) {
        timeDomainUnlock();
        free(member);
        dbg_printf("sxifTimeDomainAddHandle: No such domain %p\n", domain);
        return canERR_PARAM;
    }
    if (info2.syncGroupMember != 0) {
        r = addSynced(d, member, info2.syncGroupId);
    } else {
        r = addNonsynced(d, member, info2.cardIdentity, info.serialNumber);
    }
    timeDomainUnlock();
    if (r != canOK) {
        free(member);
    }
    return r;
}

int32_t removeHandleCounted(TimeDomainHandle domain, uint32_t handle)
{
    timeDomainLock();
    TimeDomain *d = timeDomainFind(domain);
    if (d == nullptr) {
        timeDomainUnlock();
        dbg_printf("sxifTimeDomainRemoveHandle: No such domain %p\n", domain);
        return canERR_PARAM;
    }
    bool removed = removeMember(d, handle);
    timeDomainUnlock();
    if (!removed) {
        dbg_printf("sxifTimeDomainRemoveHandle: Handle not found %u\n", handle);
    }
    return canOK;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI sxifTimeDomainAddHandle(TimeDomainHandle domain, int32_t handle)
{
    if (!libraryEnter()) {
        return canERR_NOT_INITIALISED;
    }
    int32_t r = addHandleCounted(domain, handle);
    libraryLeave();
    return r;
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifTimeDomainRemoveHandle(TimeDomainHandle domain, uint32_t handle)
{
    if (domain == nullptr) {
        return canERR_PARAM;
    }
    // Without the library running there is no domain, and no list or lock to look in.
    if (!libraryEnter()) {
        dbg_printf("sxifTimeDomainRemoveHandle: No such domain %p\n", domain);
        return canERR_PARAM;
    }
    int32_t r = removeHandleCounted(domain, handle);
    libraryLeave();
    return r;
}
