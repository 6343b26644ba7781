/* Time domains: sets of channel handles kept on one time base. Every list is circular and
 * doubly linked with a head node; new elements go in at the front. */
#ifndef TIME_DOMAIN_LIST_H
#define TIME_DOMAIN_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "driver_state.h"
#include "handle_guard.h"

static_assert(sizeof(TimeDomainData) == 16, "TimeDomainData size");
static_assert(offsetof(TimeDomainData, syncedMembers) == 4, "TimeDomainData layout");
static_assert(offsetof(TimeDomainData, cards) == 8, "TimeDomainData layout");
static_assert(offsetof(TimeDomainData, nonsyncedMembers) == 12, "TimeDomainData layout");

struct TdLink {
    TdLink *next;
    TdLink *prev;
};

/* One channel handle of a group or card: only its number, looked up in handleTable each time
 * it matters. */
struct TimeDomainMember {
    TdLink link;
    uint32_t handle; /* 0..MAX_HANDLES-1 */
};

/* The channels of one hardware sync group. */
struct TimeDomainGroup {
    TdLink link;
    TdLink members;
    uint32_t groupId;
};

/* The channels of one card outside any sync group. */
struct TimeDomainCard {
    TdLink link;
    TdLink members;
    uint64_t cardIdentity;
    uint32_t serialNumber;
};

struct TimeDomain {
    TdLink link; /* in domainList */
    TdLink groups;
    TdLink cards;
    /* What the host holds. Not the address: a value the host passes back is looked up, never
     * followed, and a deleted domain's value is not given out again. */
    TimeDomainHandle handle;
};

/* Every domain the host created and has not deleted; guarded by domainListLock. Every export
 * that takes the lock is counted in (library_gate.h), as the lock lives from start-up to
 * shutdown only. */
extern TdLink domainList;

void tdListInit(TdLink *head);
bool tdListEmpty(const TdLink *head);
void tdListPushFront(TdLink *head, TdLink *node);
void tdListUnlink(TdLink *node);

/* link is the first member of every element, so a link is the element's address. */
static inline TimeDomainMember *tdMemberOf(TdLink *l) { return reinterpret_cast<TimeDomainMember *>(l); }
static inline TimeDomainGroup *tdGroupOf(TdLink *l) { return reinterpret_cast<TimeDomainGroup *>(l); }
static inline TimeDomainCard *tdCardOf(TdLink *l) { return reinterpret_cast<TimeDomainCard *>(l); }
static inline TimeDomain *tdDomainOf(TdLink *l) { return reinterpret_cast<TimeDomain *>(l); }

/* Under the lock: true with the member's handle held when it is open now (give it back with
 * handleLeave), false when it is not. The lock orders the holds a time domain takes beside the
 * one a call keeps: several are held at once only under it. */
bool tdMemberEnter(const TimeDomainMember *m, HandleRecord **rec);

void timeDomainLock(void);
void timeDomainUnlock(void);

/* Under the lock: the live domain the host's value names, or NULL. Only values are compared;
 * nothing the host passed is dereferenced. */
TimeDomain *timeDomainFind(TimeDomainHandle handle);
/* Under the lock: a value for a new domain, not 0 and not naming a live domain. */
TimeDomainHandle timeDomainNewHandle(void);
/* Takes and leaves the lock: the value names a live domain now. */
bool timeDomainLive(TimeDomainHandle handle);
/* sxifTimeDomainDelete after its checks, for a call counted in or for the shutdown. */
int32_t timeDomainDelete(TimeDomainHandle domain);

#endif
