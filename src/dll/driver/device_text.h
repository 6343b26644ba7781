/* Texts printed by scripts on the device: assembled from driver records into a per-handle list
 * until the host reads them. */
#ifndef DEVICE_TEXT_H
#define DEVICE_TEXT_H

#include <stdint.h>

#include "driver_state.h"
#include "script_text.h"

struct DriverEvent;

/* What scriptTextGet reports of the text it read from. */
struct ScriptTextHeader {
    uint32_t slot;
    uint32_t flags;
    uint32_t time;
    uint32_t readPosition;
};
static_assert(sizeof(ScriptTextHeader) == 16, "ScriptTextHeader is four words");

/* A zero-filled chunk with a zero-filled text of length bytes; NULL when memory is short. */
TextChunk *scriptTextAlloc(uint16_t length);
/* Queues a chunk at the tail: 0, or -1 when the list is full (the chunk stays the caller's). */
int32_t scriptTextAppend(HandleRecord *rec, TextChunk *chunk);
/* Copies up to maximum characters of the oldest text, from where the last read stopped, into
 * buffer (whose first maximum bytes are zeroed); a text read to its end leaves the list.
 * header may be NULL. Returns the characters copied, 0 when there is nothing. */
uint16_t scriptTextGet(HandleRecord *rec, char *buffer, uint32_t maximum, ScriptTextHeader *header);
/* Frees every queued text (the one being assembled stays). */
void scriptTextFreeAll(HandleRecord *rec);
/* Frees the text being assembled, at close and shutdown, where nothing else would. */
void scriptTextFreePending(HandleRecord *rec);

/* Applies one device-text record (tag 12) read from the driver. */
void deviceTextRecord(HandleRecord *rec, const DriverEvent *ev);

#endif
