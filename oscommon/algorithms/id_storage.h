// The clock statistics of each CAN identifier, in a process-wide registry: an unbalanced search
// tree keyed by identifier that owns the storages, and a list of them in order of first
// appearance. Not locked: the analyzer's operations do not run concurrently.
#pragma once

#include <stdint.h>

#include "diag_os.h"
#include "os_containers.h"
#include "running_stat.h"

enum { ID_STORAGE_DISTANCES = 128 }; // distances in bits from a frame's reference edge

struct IdStorage {
    int32_t id;
    RunningStat stats[ID_STORAGE_DISTANCES]; // by distance k; 1..127 are filled, 0 never
    os_mutex lock;                           // held while a frame is added
};

// A node of the insertion-ordered list.
struct IdStorageNode {
    OsQueueLink link; // first, so that a link is its node
    IdStorage* storage;
};

struct IdStorageRegistry {
    uint32_t created;     // set by clocktolerance_alloc, cleared by clocktolerance_dealloc
    OsTreeNode* root;     // keys: IdStorage*, by compareIdStorage; owns the storages
    IdStorageNode* head;  // insertion order; refers to the storages
    IdStorageNode* tail;
    IdStorageNode* cursor;
    IdStorage* spare;     // the search key of every lookup, and the storage of a new identifier
};
extern IdStorageRegistry idStorages;

int32_t initIdStorages(void);
int32_t freeAllIdStorages(void);
// The storage of id, made (empty) when id is new; NULL when none can be had.
IdStorage* getIdStorage(int32_t id);
// A zeroed storage with its mutex and empty statistics; NULL when either cannot be made.
IdStorage* newIdStorage(void);
void freeIdStorage(IdStorage* storage);
int compareIdStorage(const void* a, const void* b);
// Appends a list node after the tail: 0, or -1 when the node cannot be allocated.
int32_t appendIdStorage(IdStorage* storage);
IdStorageNode* newIdStorageNode(void);
void firstIdStorage(void);
IdStorage* nextIdStorage(void);
