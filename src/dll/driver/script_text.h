/* A text printed by a script on the device, as the handle queues it. */
#ifndef SCRIPT_TEXT_H
#define SCRIPT_TEXT_H

#include <stdint.h>

#include "driver_state.h"

/* The list holds at most this many texts. */
constexpr uint32_t SCRIPT_TEXT_MAX_CHUNKS = 2000;

/* Flags of a chunk besides the device's own text flags. */
constexpr uint32_t SCRIPT_TEXT_LOST_BEFORE = 0x2; /* texts were lost before this one */
constexpr uint32_t SCRIPT_TEXT_PARTLY_READ = 0x20;

struct TextChunk {
    uint16_t length; /* including the terminating NUL */
    uint32_t slot;
    uint32_t flags;
    uint32_t time; /* API time units */
    uint16_t readPosition;
    char *text; /* owned, length bytes */
    TextChunk *next;
};

#endif
