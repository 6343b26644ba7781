/*
 * Keeps a byte ring in one heap buffer, with a read position, a write position and a count of free
 * bytes that together say what is queued. Writes copy in at the write position and reads copy out
 * from the read position, each split in two where the range runs past the end of the buffer. Equal
 * positions mean either empty or full, and only the free count tells which. Reading and peeking
 * share one path that takes the lock, measures what is held, copies and releases; a caller can run
 * the same steps itself to do several under one hold. A record must be allocated before use and
 * deallocated once no thread uses it.
 */
#include "sample_queue.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The position steps run with the lock held.
static void ddq_advance_write(DiagData* d, uint32_t n)
{
    // The modulo brings a position that reaches the end back to 0: with size 10, 8 + 2 gives 0.
    d->write_pos = (d->write_pos + n) % d->size;
    // Stored atomically although the lock is held, because ddq_space_left and the empty test in
    // ddq_read_internal load the count without it.
    os_atomic_store(&d->free, d->free - n);
}

// Free bytes from write_pos up to the buffer's end or the oldest byte. A full ring also has equal
// positions and would get a nonzero answer, so ddq_write checks the free count first.
static uint32_t ddq_contiguous_free(const DiagData* d)
{
    return d->write_pos >= d->read_pos ? d->size - d->write_pos : d->read_pos - d->write_pos;
}

static uint32_t ddq_peek_pos(const DiagData* d, uint32_t n)
{
    return (d->read_pos + n) % d->size;
}

static uint32_t ddq_advance_read(DiagData* d, uint32_t n)
{
    d->read_pos = (d->read_pos + n) % d->size;
    os_atomic_store(&d->free, d->free + n);
    return d->read_pos;
}

// Callers have already done their work on the ring by now, so a -30 from here does not mean that
// nothing was moved.
static int32_t ddq_unlock(DiagData* d, const char* name)
{
    int32_t r = os_mutex_unlock(&d->lock);
    if (r != 0) {
        printf("%s: os_mutex_unlock failed %d\n", name, r);
        return -30;
    }
    return 0;
}

int32_t ddq_write(DiagData* d, const uint8_t* source, int32_t length)
{
    static const char name[] = "ddq_write";
    if (d == nullptr) {
        printf("%s: diagData is null.\n", name);
        return -1;
    }
    if (source == nullptr) {
        printf("%s: buffer is null.\n", name);
        return -2;
    }
    if (length < 0) {
        printf("%s: buflen < 0\n", name);
        return -3;
    }
    int32_t r = os_mutex_lock(&d->lock);
    if (r != 0) {
        printf("%s: os_mutex_lock failed %d\n", name, r);
        return -30;
    }
    uint32_t n = (uint32_t)length;
    // A length equal to the free count is accepted and fills the ring completely, leaving both
    // positions equal.
    if (n > d->free) {
        printf("%s: buflen > diagData->free\n", name);
        os_mutex_unlock(&d->lock);
        return -4;
    }
    if (n > 0) {
        uint32_t first = ddq_contiguous_free(d);
        if (first > n)
            first = n;
        // With size 10, read_pos 4, write_pos 8 and 5 bytes to store, 2 go to offset 8, the
        // position wraps to 0, and the other 3 go to offset 0.
        memcpy(d->buffer + d->write_pos, source, first);
        ddq_advance_write(d, first);
        if (n > first) {
            memcpy(d->buffer + d->write_pos, source + first, n - first);
            ddq_advance_write(d, n - first);
        }
    }
    if (ddq_unlock(d, name) != 0)
        return -30;
    return length;
}

int32_t ddq_hold(DiagData* d)
{
    int32_t r = os_mutex_lock(&d->lock);
    if (r != 0) {
        printf("%s: os_mutex_lock failed %d\n", "ddq_read_internal", r);
        return -30;
    }
    return 0;
}

int32_t ddq_release(DiagData* d)
{
    return ddq_unlock(d, "ddq_read_internal");
}

uint32_t ddq_held(const DiagData* d)
{
    return d->size - d->free;
}

// Needs the lock held and n no larger than ddq_held, since nothing here checks either.
void ddq_copy_held(DiagData* d, uint8_t* target, uint32_t n, uint8_t consume)
{
    // Equal positions with no free byte mean a full ring, whose data may run past the buffer's
    // end; equal positions otherwise mean an empty one.
    bool wrapped = d->read_pos > d->write_pos || (d->read_pos == d->write_pos && d->free == 0);
    if (wrapped) {
        uint32_t first = d->size - d->read_pos;
        if (first > n)
            first = n;
        memcpy(target, d->buffer + d->read_pos, first);
        // Both branches yield the offset of the second part, but a peek leaves read_pos and the
        // free count as they were.
        uint32_t rest_pos = consume ? ddq_advance_read(d, first) : ddq_peek_pos(d, first);
        if (n > first) {
            memcpy(target + first, d->buffer + rest_pos, n - first);
            if (consume)
                ddq_advance_read(d, n - first);
        }
    } else {
        memcpy(target, d->buffer + d->read_pos, n);
        if (consume)
            ddq_advance_read(d, n);
    }
}

// Resets the bookkeeping only; the old bytes stay in the buffer until overwritten.
void ddq_clear_held(DiagData* d)
{
    os_atomic_store(&d->free, d->size);
    d->read_pos = 0;
    d->write_pos = 0;
}

int32_t ddq_read_internal(DiagData* d, uint8_t* target, uint32_t length, uint8_t consume)
{
    static const char name[] = "ddq_read_internal";
    if (d == nullptr) {
        printf("%s: diagData is null.\n", name);
        return -1;
    }
    if (target == nullptr) {
        printf("%s: buffer is null.\n", name);
        return -1;
    }
    // An empty queue is answered without touching the lock, which keeps polling cheap.
    if (os_atomic_load(&d->free) == d->size)
        return 0;
    if (ddq_hold(d) != 0)
        return -30;
    // Measured again under the lock, as the count may have changed since the test above. A request
    // for more than is held gets what there is.
    uint32_t held = ddq_held(d);
    uint32_t n = length < held ? length : held;
    ddq_copy_held(d, target, n, consume);
    if (ddq_release(d) != 0)
        return -30;
    return (int32_t)n;
}

int32_t ddq_read(DiagData* d, uint8_t* target, uint32_t length)
{
    return ddq_read_internal(d, target, length, 1);
}

int32_t ddq_peek(DiagData* d, uint8_t* target, uint32_t length)
{
    return ddq_read_internal(d, target, length, 0);
}

int32_t ddq_reset(DiagData* d)
{
    static const char name[] = "ddq_reset";
    if (d == nullptr) {
        printf("%s: diagData is null.\n", name);
        return -1;
    }
    int32_t r = os_mutex_lock(&d->lock);
    if (r != 0) {
        printf("%s: os_mutex_lock failed %d\n", name, r);
        return -30;
    }
    ddq_clear_held(d);
    return ddq_unlock(d, name);
}

int32_t ddq_space_left(DiagData* d)
{
    if (d == nullptr) {
        printf("%s: diagData is null.\n", "ddq_space_left");
        return -1;
    }
    return (int32_t)os_atomic_load(&d->free);
}

int32_t ddq_alloc_internal(DiagData** out, uint32_t size)
{
    static const char name[] = "ddq_alloc_internal";
    if (out == nullptr) {
        printf("%s: diagData invalid pointer XXX\n", name);
        return -1;
    }
    DiagData* d = (DiagData*)calloc(1, sizeof(DiagData));
    if (d == nullptr) {
        printf("%s: No mem\n", name);
        return -4;
    }
    d->size = size;
    d->free = size;
    // A queue of no bytes could never hold a packet, and every position step divides by size.
    uint8_t* storage = size ? (uint8_t*)calloc(size, 1) : nullptr;
    if (storage == nullptr) {
        printf("%s: No mem\n", name);
        free(d);
        return -4;
    }
    d->read_pos = 0;
    d->write_pos = 0;
    d->buffer = storage;
    // Made last, so a failure has only the two allocations to undo, and the caller's pointer is
    // set only on full success.
    int32_t r = os_mutex_init(&d->lock);
    if (r != 0) {
        printf("%s: Failed to initialize lock %d\n", name, r);
        free(storage);
        free(d);
        return -30;
    }
    *out = d;
    return 0;
}

int32_t ddq_alloc(DiagData** out)
{
    return ddq_alloc_internal(out, DDQ_DEFAULT_SIZE);
}

int32_t ddq_dealloc(DiagData** in)
{
    static const char name[] = "ddq_dealloc";
    if (in == nullptr || *in == nullptr) {
        printf("%s: diagData invalid pointer\n", name);
        return -1;
    }
    DiagData* d = *in;
    if (d->buffer == nullptr) {
        printf("%s: buffer Invalid pointer\n", name);
        return -1;
    }
    // Destroyed before anything is freed: on failure the record and the caller's pointer stay
    // intact.
    int32_t r = os_mutex_destroy(&d->lock);
    if (r != 0) {
        printf("%s: Failed to destroy lock %d\n", name, r);
        return -30;
    }
    free(d->buffer);
    // Null when no histogram was attached, which free accepts.
    free(d->tag_data);
    free(d);
    *in = nullptr;
    return 0;
}
