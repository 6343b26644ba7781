/* Releasing a handle's device texts, at close and at shutdown. */
#include <stdlib.h>

#include "script_text.h"

namespace {

// A chunk owns its text, so both allocations go together, and the chunk pointer is dead
// afterwards.
void freeChunk(TextChunk *chunk)
{
    free(chunk->text);
    free(chunk);
}

} // namespace

void scriptTextFreeAll(HandleRecord *rec)
{
    if (rec->textHead == nullptr) {
        return;
    }
    TextChunk *chunk = rec->textHead;
    while (chunk != nullptr) {
        // The link lies inside the chunk, so it is read before the chunk is freed.
        TextChunk *next = chunk->next;
        freeChunk(chunk);
        chunk = next;
    }
    rec->textHead = nullptr;
    rec->textCount = 0;
    rec->textLost = 0;
}

void scriptTextFreePending(HandleRecord *rec)
{
    if (rec->textPending != nullptr) {
        freeChunk(rec->textPending);
        rec->textPending = nullptr;
    }
    // The count is reset even when no chunk was pending.
    rec->textReceived = 0;
}
