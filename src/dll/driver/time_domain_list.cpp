/* The list of time domains: its start-up, and the shutdown that deletes what the host left.
 * The exports that make and delete domains build on the list operations here. */
#include <stddef.h>
#include <stdlib.h>

#include "time_domain_list.h"
#include "dbg.h"

TdLink domainList;

/* link is the first member of every element, so a link is the element's address. */
static_assert(offsetof(TimeDomainMember, link) == 0, "link first");
static_assert(offsetof(TimeDomainGroup, link) == 0, "link first");
static_assert(offsetof(TimeDomainCard, link) == 0, "link first");
static_assert(offsetof(TimeDomain, link) == 0, "link first");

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

namespace {

void freeMembers(TdLink *members)
{
    while (!tdListEmpty(members)) {
        TdLink *m = members->next;
        tdListUnlink(m);
        free(reinterpret_cast<TimeDomainMember *>(m));
    }
}

} // namespace

void timeDomainFree(TimeDomain *domain)
{
    while (!tdListEmpty(&domain->groups)) {
        TdLink *g = domain->groups.next;
        tdListUnlink(g);
        TimeDomainGroup *group = reinterpret_cast<TimeDomainGroup *>(g);
        freeMembers(&group->members);
        free(group);
    }
    while (!tdListEmpty(&domain->cards)) {
        TdLink *c = domain->cards.next;
        tdListUnlink(c);
        TimeDomainCard *card = reinterpret_cast<TimeDomainCard *>(c);
        freeMembers(&card->members);
        free(card);
    }
    free(domain);
}

void timeDomainListInit(void)
{
    tdListInit(&domainList);
}

void timeDomainDeleteAll(void)
{
    while (!tdListEmpty(&domainList)) {
        TdLink *d = domainList.next;
        dbg_printf("timeDomainDeleteAll: Deleting domain %p\n", (void *)d);
        tdListUnlink(d);
        timeDomainFree(reinterpret_cast<TimeDomain *>(d));
    }
    dbg_printf("timeDomainDeleteAll: All domains deleted\n");
}
