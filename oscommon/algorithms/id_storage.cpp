/*
 * Keeps one storage per identifier, in a search tree for lookup and a linked list for iteration. A
 * storage is allocated ahead of need: the spare serves as the search key, and if its identifier is
 * new, the spare itself becomes the tree's entry and a replacement is made. The list nodes only
 * point at storages, so teardown frees the nodes, the spare and the tree's keys separately.
 */
#include "id_storage.h"

#include <stdio.h>
#include <stdlib.h>

#include "dbg.h"

IdStorageRegistry idStorages;

IdStorage* newIdStorage(void)
{
    // Out of memory is reported and the lookup fails: a driver library must not end its host.
    IdStorage* storage = (IdStorage*)calloc(1, sizeof *storage);
    if (storage == NULL) {
        dbg_printf("ERROR: newIdStorage() : insufficient memory\n");
        return NULL;
    }
    const int32_t r = os_mutex_init(&storage->lock);
    if (r != 0) {
        dbg_printf("ERROR: newIdStorage() :os_mutex_init() return code: %d\n", r);
        free(storage);
        return NULL;
    }
    stat_init_array(storage->stats, ID_STORAGE_DISTANCES);
    return storage;
}

void freeIdStorage(IdStorage* storage)
{
    if (storage == NULL)
        return;
    os_mutex_destroy(&storage->lock);
    free(storage);
}

int compareIdStorage(const void* a, const void* b)
{
    const int32_t x = ((const IdStorage*)a)->id;
    const int32_t y = ((const IdStorage*)b)->id;
    // Comparing instead of subtracting avoids signed overflow for identifiers far apart.
    return x < y ? -1 : (x > y ? 1 : 0);
}

IdStorageNode* newIdStorageNode(void)
{
    IdStorageNode* node = (IdStorageNode*)calloc(1, sizeof *node);
    if (node == NULL)
        fprintf(stderr, "malloc() failed\n");
    return node;
}

int32_t appendIdStorage(IdStorage* storage)
{
    IdStorageNode* node = newIdStorageNode();
    if (node == NULL)
        return -1;
    node->storage = storage;
    // With no tail yet, the NULL predecessor makes this node the start of a new list.
    os_insque(&node->link, idStorages.tail ? &idStorages.tail->link : NULL);
    if (idStorages.head == NULL)
        idStorages.head = node;
    idStorages.tail = node;
    return 0;
}

int32_t initIdStorages(void)
{
    idStorages.spare = newIdStorage();
    return idStorages.spare ? 0 : -1;
}

namespace {

void freeKey(void* key)
{
    freeIdStorage((IdStorage*)key);
}

} // namespace

int32_t freeAllIdStorages(void)
{
    freeIdStorage(idStorages.spare);
    idStorages.spare = NULL;
    IdStorageNode* node = idStorages.head;
    while (node != NULL) {
        // The link is the node's first member, so the cast yields the node; it must be read before
        // the node is freed.
        IdStorageNode* next = (IdStorageNode*)node->link.next;
        free(node);
        node = next;
    }
    idStorages.head = NULL;
    idStorages.tail = NULL;
    idStorages.cursor = NULL;
    os_tdestroy(idStorages.root, freeKey);
    idStorages.root = NULL;
    return 0;
}

IdStorage* getIdStorage(int32_t id)
{
    // A spare that could not be made after the last new identifier is made now.
    if (idStorages.spare == NULL && idStorages.created)
        idStorages.spare = newIdStorage();
    // Without a spare there is no search key, so even a known identifier cannot be looked up.
    if (idStorages.spare == NULL) {
        dbg_printf("ERROR: getIdStorage() result == NULL\n");
        return NULL;
    }
    idStorages.spare->id = id;
    OsTreeNode* node = os_tsearch(idStorages.spare, &idStorages.root, compareIdStorage);
    if (node == NULL) {
        dbg_printf("ERROR: getIdStorage() result == NULL\n");
        return NULL;
    }
    IdStorage* storage = (IdStorage*)node->key;
    // Pointer identity tells insertion from a match: the first lookup of 5 gets the spare back, a
    // second gets the earlier storage and leaves the spare for reuse.
    if (storage == idStorages.spare) {
        // The tree owns the new storage; without a list node it only misses from the iteration.
        appendIdStorage(storage);
        idStorages.spare = newIdStorage();
    }
    return storage;
}

void firstIdStorage(void)
{
    idStorages.cursor = idStorages.head;
}

IdStorage* nextIdStorage(void)
{
    IdStorageNode* node = idStorages.cursor;
    if (node == NULL)
        return NULL;
    // Advancing before returning makes the call after the last node return NULL.
    idStorages.cursor = (IdStorageNode*)node->link.next;
    return node->storage;
}
