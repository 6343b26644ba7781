// The two containers of the clock statistics: an unbalanced search tree and a doubly linked
// queue, in the manner of the C library's tsearch and insque.
#pragma once

#include <stdint.h>

typedef int (*os_compare_fn)(const void* a, const void* b);

struct OsTreeNode {
    void* key;
    OsTreeNode* left;
    OsTreeNode* right;
};

// The node holding a key equal to key, or a new node {key, no children} in the empty slot where
// the search ended; NULL when that node cannot be allocated. No rebalancing.
OsTreeNode* os_tsearch(void* key, OsTreeNode** root, os_compare_fn compare);

// Frees every node, and its key through free_key when given. Walks without recursion, so that a
// tree grown in key order (a chain as deep as it has nodes) cannot exhaust the stack.
void os_tdestroy(OsTreeNode* root, void (*free_key)(void* key));

struct OsQueueLink {
    OsQueueLink* next;
    OsQueueLink* prev;
};

// Inserts element after predecessor; without one, element becomes a one-element queue.
void os_insque(OsQueueLink* element, OsQueueLink* predecessor);
void os_remque(OsQueueLink* element);

int32_t os_isfinite(double x);
