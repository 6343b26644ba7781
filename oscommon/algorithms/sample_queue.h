// The analyzer record DiagData and its sample queue: one byte ring that the reader thread fills
// with whole driver transfers and the host's reads empty. The queue knows nothing of samples.
//
// Results are byte counts or the API codes -1 (bad argument), -2 (no source), -3 (negative
// length), -4 (no room, no memory) and -30 (lock failure). Diagnostics go to standard output.
#pragma once

#include <stdint.h>

#include "autobaud_histogram.h"
#include "diag_os.h"

enum : uint32_t { DDQ_DEFAULT_SIZE = 8192000 };

struct DiagData {
    uint32_t size;  // capacity in bytes
    uint32_t free;  // free bytes; read without the lock through os_atomic_load
    os_mutex lock;  // guards read_pos, write_pos, free and the bytes
    uint32_t triggertype; // program type of the current program
    uint32_t bitrate;     // nominal bit/s of a NORMAL program
    uint32_t read_pos;    // oldest queued byte
    uint32_t write_pos;   // where the next byte goes
    uint8_t* buffer;
    AutobaudHistogram* tag_data; // only under an AUTOBAUD program; freed with the record
};

int32_t ddq_alloc(DiagData** data);
int32_t ddq_alloc_internal(DiagData** data, uint32_t size);
int32_t ddq_dealloc(DiagData** data);
// Stores all length bytes or none.
int32_t ddq_write(DiagData* data, const uint8_t* source, int32_t length);
int32_t ddq_read(DiagData* data, uint8_t* target, uint32_t length);
int32_t ddq_peek(DiagData* data, uint8_t* target, uint32_t length);
int32_t ddq_read_internal(DiagData* data, uint8_t* target, uint32_t length, uint8_t consume);
int32_t ddq_reset(DiagData* data);
int32_t ddq_space_left(DiagData* data);

// A read of several steps under one hold of the lock, as the packet reader makes one: the length
// word and the rest of a packet with one lock and release, not two. ddq_hold takes the lock (0, or
// -30 with ddq_read_internal's lock message), ddq_release gives it back (0, or -30 with its
// message). Between them: ddq_held (the bytes held), ddq_copy_held (n bytes from the oldest, at
// most those held, taken out or only copied) and ddq_clear_held (empty, both positions at 0).
int32_t ddq_hold(DiagData* data);
int32_t ddq_release(DiagData* data);
uint32_t ddq_held(const DiagData* data);
void ddq_copy_held(DiagData* data, uint8_t* target, uint32_t n, uint8_t consume);
void ddq_clear_held(DiagData* data);
