/* Time domains: sets of channel handles kept on one time base. Every list is circular and
 * doubly linked with a head node; new elements go in at the front. */
#ifndef TIME_DOMAIN_LIST_H
#define TIME_DOMAIN_LIST_H

#include <stdint.h>

#include "driver_state.h"

struct TdLink {
    TdLink *next;
    TdLink *prev;
};

/* One channel handle of a group or card. */
struct TimeDomainMember {
    TdLink link;
    uint32_t handle;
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
};

/* Every domain the host created and has not deleted; guarded by domainListLock. */
extern TdLink domainList;

void tdListInit(TdLink *head);
bool tdListEmpty(const TdLink *head);
void tdListPushFront(TdLink *head, TdLink *node);
void tdListUnlink(TdLink *node);

/* Frees a domain with everything in it; the caller has unlinked it or is emptying the list. */
void timeDomainFree(TimeDomain *domain);

#endif
