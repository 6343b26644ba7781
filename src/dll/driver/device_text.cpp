/* The per-handle list of device texts: assembly from driver records, reading, freeing. */
#include "device_text.h"

#include <stdlib.h>
#include <string.h>

#include "dbg.h"
#include "driver_event.h"
#include "timestamp.h"

namespace {

// The text is a separate allocation reached only through the chunk, so it has to go first.
void freeChunk(TextChunk *chunk)
{
    free(chunk->text);
    free(chunk);
}

// Starts a new pending text. An unfinished predecessor, a failed allocation and a full list all
// end as SCRIPT_TEXT_LOST_BEFORE on the next text that gets a chunk, which is how the reader
// learns of the gap.
void firstPiece(HandleRecord *rec, const DriverTextFirst *first)
{
    bool replaced = false;
    if (rec->textPending != nullptr) {
        // Also forgets the chunk, so that a failing allocation below leaves nothing dangling.
        scriptTextFreePending(rec);
        replaced = true;
        dbg_printf("printf overrun in device driver (or worse).\n");
    }
    TextChunk *chunk = scriptTextAlloc(first->length);
    // With nothing pending, laterPiece ignores the remaining pieces of this text.
    if (chunk == nullptr) {
        rec->textLost = 1;
        return;
    }
    chunk->length = first->length;
    chunk->slot = first->slot;
    chunk->flags = first->textFlags;
    // No wrap state here: the low 32 bits of the scaled timestamp.
    chunk->time = (uint32_t)scaleDriverTime((double)first->head.timestamp, rec->driverTickUs, rec->timerScale);
    chunk->readPosition = 0;
    rec->textReceived = 0;
    if (replaced || rec->textLost) {
        chunk->flags |= SCRIPT_TEXT_LOST_BEFORE;
    }
    rec->textLost = 0;
    rec->textPending = chunk;
}

// Pieces are joined in order of arrival, and the text is queued once length bytes are in: 30 bytes
// take pieces of 13, 13 and 4.
void laterPiece(HandleRecord *rec, const DriverTextPiece *piece)
{
    TextChunk *chunk = rec->textPending;
    if (chunk == nullptr) {
        return;
    }
    uint32_t missing = (uint32_t)chunk->length - rec->textReceived;
    // The limit keeps the copy inside the allocation and leaves out the surplus bytes of the last
    // record.
    uint32_t n = missing < DRIVER_TEXT_PIECE_BYTES ? missing : DRIVER_TEXT_PIECE_BYTES;
    memcpy(chunk->text + rec->textReceived, piece->text, n);
    rec->textReceived += n;
    if (rec->textReceived < chunk->length) {
        return;
    }
    if (scriptTextAppend(rec, chunk) != 0) {
        dbg_printf("printf List FULL (overrun)!!\n");
        freeChunk(chunk);
        rec->textLost = 1;
    }
    // The chunk is now either owned by the list or freed; a pointer kept here would let the next
    // first piece free it again.
    rec->textPending = nullptr;
}

} // namespace

TextChunk *scriptTextAlloc(uint16_t length)
{
    TextChunk *chunk = (TextChunk *)calloc(1, sizeof *chunk);
    if (chunk == nullptr) {
        return nullptr;
    }
    // One byte at least, so that an empty text is not taken for a failed allocation.
    chunk->text = (char *)calloc(length != 0 ? length : 1, 1);
    if (chunk->text == nullptr) {
        free(chunk);
        return nullptr;
    }
    return chunk;
}

int32_t scriptTextAppend(HandleRecord *rec, TextChunk *chunk)
{
    chunk->next = nullptr;
    if (rec->textHead == nullptr) {
        rec->textHead = chunk;
        rec->textCount = 1;
        return 0;
    }
    // A full list refuses the newest text and keeps the older unread ones.
    if (rec->textCount >= SCRIPT_TEXT_MAX_CHUNKS) {
        return -1;
    }
    TextChunk *tail = rec->textHead;
    while (tail->next != nullptr) {
        tail = tail->next;
    }
    tail->next = chunk;
    rec->textCount++;
    return 0;
}

// A text of length 6 read with maximum 3 gives 3 characters and SCRIPT_TEXT_PARTLY_READ, then the
// last 2 with that flag cleared, and leaves the list. One call never crosses into the next text.
uint16_t scriptTextGet(HandleRecord *rec, char *buffer, uint32_t maximum, ScriptTextHeader *header)
{
    if (buffer == nullptr || rec->textHead == nullptr) {
        return 0;
    }
    memset(buffer, 0, maximum);
    TextChunk *chunk = rec->textHead;
    // The terminating NUL is not handed out; texts of length 0 or 1 hold no characters.
    int32_t end = (int32_t)chunk->length - 1;
    int32_t available = end - (int32_t)chunk->readPosition;
    uint32_t n = 0;
    if (available > 0) {
        n = maximum < (uint32_t)available ? maximum : (uint32_t)available;
    }
    if (n > 0) {
        memcpy(buffer, chunk->text + chunk->readPosition, n);
        chunk->readPosition = (uint16_t)(chunk->readPosition + n);
        if ((int32_t)chunk->readPosition < end) {
            chunk->flags |= SCRIPT_TEXT_PARTLY_READ;
        } else {
            // The read that completes a text reports it complete; a loss before it stays marked.
            chunk->flags &= ~SCRIPT_TEXT_PARTLY_READ;
        }
        // Filled before the chunk can be freed below; untouched when no characters were copied.
        if (header != nullptr) {
            header->slot = chunk->slot;
            header->flags = chunk->flags;
            header->time = chunk->time;
            header->readPosition = chunk->readPosition;
        }
    }
    // Tested outside the copy, so that a text without characters is removed too instead of
    // blocking those behind it.
    if ((int32_t)chunk->readPosition >= end) {
        rec->textHead = chunk->next;
        rec->textCount--;
        freeChunk(chunk);
    }
    return (uint16_t)n;
}

void scriptTextFreeAll(HandleRecord *rec)
{
    if (rec->textHead == nullptr) {
        return;
    }
    TextChunk *chunk = rec->textHead;
    while (chunk != nullptr) {
        // The link must be read before the chunk that holds it is freed.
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
    // The count belongs to the pending text, so it restarts with it.
    rec->textReceived = 0;
}

void deviceTextRecord(HandleRecord *rec, const DriverEvent *ev)
{
    // Byte 8 tells the two layouts of tag 12 apart: 0 announces a text, any other value carries
    // characters. Both are as large as the record, so the copies stay within it.
    if (((const uint8_t *)ev)[offsetof(DriverTextFirst, piece)] == 0) {
        DriverTextFirst first;
        memcpy(&first, ev, sizeof first);
        firstPiece(rec, &first);
    } else {
        DriverTextPiece piece;
        memcpy(&piece, ev, sizeof piece);
        laterPiece(rec, &piece);
    }
}
