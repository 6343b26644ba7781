/* The list of time domains: its start-up, the lookup of the host's domain values, and the
 * shutdown that deletes what the host left. The exports are in services/. */
#include <stddef.h>
#include <stdlib.h>

#include "time_domain_list.h"
#include "dbg.h"

TdLink domainList;

namespace {

/* The last value given out. Kept across shutdown and start-up, so that a value from before a
 * shutdown names nothing afterwards. */
uintptr_t lastDomainHandle;

} // namespace

static_assert(offsetof(TimeDomainMember, link) == 0, "link first");
static_assert(offsetof(TimeDomainGroup, link) == 0, "link first");
static_assert(offsetof(TimeDomainCard, link) == 0, "link first");
static_assert(offsetof(TimeDomain, link) == 0, "link first");
static_assert(sizeof(TimeDomainHandle) == sizeof(uintptr_t), "a domain value is pointer-sized");

void tdListInit(TdLink *head)
{
    head->next = head;
    head->prev = head;
}

bool tdListEmpty(const TdLink *head)
{
    return head->next == head;
}

void tdListPushFront(TdLink *head, TdLink *node)
{
    node->next = head->next;
    node->prev = head;
    head->next->prev = node;
    head->next = node;
}

void tdListUnlink(TdLink *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = node;
    node->prev = node;
}

void timeDomainLock(void)
{
    EnterCriticalSection(&domainListLock);
}

void timeDomainUnlock(void)
{
    LeaveCriticalSection(&domainListLock);
}

TimeDomain *timeDomainFind(TimeDomainHandle handle)
{
    if (handle == nullptr) {
        return nullptr;
    }
    for (TdLink *l = domainList.next; l != &domainList; l = l->next) {
        if (tdDomainOf(l)->handle == handle) {
            return tdDomainOf(l);
        }
    }
    return nullptr;
}

TimeDomainHandle timeDomainNewHandle(void)
{
    for (;;) {
        lastDomainHandle++;
        TimeDomainHandle h = reinterpret_cast<TimeDomainHandle>(lastDomainHandle);
        if (lastDomainHandle != 0 && timeDomainFind(h) == nullptr) {
            return h;
        }
    }
}

bool tdMemberEnter(const TimeDomainMember *m, HandleRecord **rec)
{
    return m->handle < (uint32_t)MAX_HANDLES && handleEnter((int32_t)m->handle, rec) == canOK;
}

bool timeDomainLive(TimeDomainHandle handle)
{
    timeDomainLock();
    bool live = timeDomainFind(handle) != nullptr;
    timeDomainUnlock();
    return live;
}

void timeDomainListInit(void)
{
    tdListInit(&domainList);
}

void timeDomainDeleteAll(void)
{
    for (;;) {
        timeDomainLock();
        TimeDomainHandle front = tdListEmpty(&domainList) ? nullptr : tdDomainOf(domainList.next)->handle;
        timeDomainUnlock();
        if (front == nullptr) {
            break;
        }
        dbg_printf("timeDomainDeleteAll: Deleting domain %p\n", front);
        if (timeDomainDelete(front) != canOK) {
            break; /* cannot happen for a listed domain; never loop on it */
        }
    }
    dbg_printf("timeDomainDeleteAll: All domains deleted\n");
}
