// Clock-tolerance statistics: in the part of a CAN FD frame from the FDF bit to the CRC
// delimiter, how far each falling edge lies from where the nominal bit time puts it, relative to
// that distance, kept per identifier and per distance in bits from the frame's first dominant
// edge. The deviation tells how far the sender's clock departs from the nominal one.
#pragma once

#include <stdint.h>

#include "digital_samples.h"
#include "id_storage.h"

// Creates the registry unless it exists: 0, or -1 when its first storage cannot be made.
int32_t clocktolerance_alloc(void);
// Frees the registry when it exists: 0.
int32_t clocktolerance_dealloc(void);
// Measures the packet with the bit time of the nominal bitrate (bit/s): 0, or -1 for a bitrate
// that gives no bit time or a frame that cannot be measured.
int32_t clocktolerance_calc(DigitalSamples* packet, uint32_t bitrate);
// The statistics of the highest distance with values of id (zeros when it has none): 0, or 1
// when no storage can be had for id.
int32_t clocktolerance_get(uint32_t id, double* min, double* max, double* mean, double* stddev, uint32_t* count);

// Measures one frame with the bit time bt in samples: 0 (also without a data phase, or after a
// run of six or more bits, which ends the measurement) or -1.
int32_t do_stat(DigitalSamples* packet, uint32_t bit_time);
int32_t samples_has_data_phase(const DigitalSamples* packet);
// v / d rounded, halves up, in integer division; 0 for d = 0.
int32_t div_round(int32_t d, int32_t v);

// The level runs of a packet that start at or after start and end before end.
struct LevelIterator {
    int32_t start;
    int32_t end;
    uint32_t next; // index of the next record
    const DigitalSamples* packet;
    int32_t state; // LEVEL_ITER_*
};
enum { LEVEL_ITER_SEARCHING = 0, LEVEL_ITER_INSIDE = 1, LEVEL_ITER_DONE = 2 };

void level_iter_init(LevelIterator* it, const DigitalSamples* packet, int32_t start, int32_t end);
const LevelRecord* level_iter_next(LevelIterator* it);
uint32_t level_iter_index(const LevelIterator* it);
