// Accessors and report writers of a decoded packet (for diagnosis; no path of the library calls
// them).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "digital_samples.h"

uint64_t samples_timestamp(const DigitalSamples* record);
uint32_t samples_nwords(const DigitalSamples* record);
int32_t samples_has_words(const DigitalSamples* record);

// Index of the first level run that starts at or after the FDF bit's start; 0 when there is none
// or no FDF bit was decoded.
uint32_t samples_fdf_level_index(const DigitalSamples* record);

// "   " n times and " * " when value is not 0, n = max(1, -value / max(1, scale / 100)); "\n".
void print_bar(int32_t scale, int32_t value);

// Prints the header fields, the committed bits, the level runs and the event positions.
void samples_print_packet(const DigitalSamples* record);

// Writes the record as a JSON document into out, never more than capacity bytes including the
// terminating zero, and returns the number of characters written. The document is cut short
// when it does not fit.
uint32_t samples_write_json(char* out, uint32_t capacity, const DigitalSamples* record);
