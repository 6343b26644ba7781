#include "os_containers.h"

#include <math.h>
#include <stdlib.h>

OsTreeNode* os_tsearch(void* key, OsTreeNode** root, os_compare_fn compare)
{
    OsTreeNode** slot = root;
    while (*slot != NULL) {
        const int c = compare(key, (*slot)->key);
        if (c == 0)
            return *slot;
        slot = c < 0 ? &(*slot)->left : &(*slot)->right;
    }
    OsTreeNode* node = (OsTreeNode*)calloc(1, sizeof *node);
    if (node == NULL)
        return NULL;
    node->key = key;
    node->left = NULL;
    node->right = NULL;
    *slot = node;
    return node;
}

void os_tdestroy(OsTreeNode* root, void (*free_key)(void* key))
{
    // Without a stack: a node with a left child is rotated right (the child becomes the parent),
    // so every node keeps being reachable; a node without one is freed and its right subtree
    // takes its place.
    OsTreeNode* node = root;
    while (node != NULL) {
        if (node->left != NULL) {
            OsTreeNode* left = node->left;
            node->left = left->right;
            left->right = node;
            node = left;
        } else {
            OsTreeNode* right = node->right;
            if (free_key != NULL)
                free_key(node->key);
            free(node);
            node = right;
        }
    }
}

void os_insque(OsQueueLink* element, OsQueueLink* predecessor)
{
    if (predecessor == NULL) {
        element->next = NULL;
        element->prev = NULL;
        return;
    }
    OsQueueLink* successor = predecessor->next;
    if (successor != NULL)
        successor->prev = element;
    predecessor->next = element;
    element->prev = predecessor;
    element->next = successor;
}

void os_remque(OsQueueLink* element)
{
    if (element->next != NULL)
        element->next->prev = element->prev;
    if (element->prev != NULL)
        element->prev->next = element->next;
}

int32_t os_isfinite(double x)
{
    return isfinite(x) ? 1 : 0;
}
