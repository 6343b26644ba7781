// The sample-word decoder written the straightforward way, one word and one explicit sample at a
// time, as its rules read. The library's decoder must leave the same record, cursor, output and
// bit-timing state.
#pragma once

#include <stdint.h>

#include "digital_samples.h"

// Decodes like samples_decode, reading through the same read cursor, with its own carried
// bit-timing state.
PacketStatus straightforward_decode(DigitalSamples* record);

// The field a frame state labels a bit with, and whether the bit's index becomes -1.
struct StateLabel {
    uint32_t field;
    bool single;
};
StateLabel straightforward_label(uint32_t state);

// The carried bit-timing state (state of the last BTL word and its position).
void straightforward_set_btl(uint32_t prev_state, uint32_t last_pos);
