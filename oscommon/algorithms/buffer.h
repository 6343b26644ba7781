// Process-wide read cursor over one sample packet: the packet entry sets it, the header parser
// and the decoder advance it. Not locked: one packet is parsed at a time.
#pragma once

#include <stdint.h>

struct ReadCursor {
    const uint8_t* next; // next unread byte
    int32_t left;        // bytes left; negative after an underflow
};

extern ReadCursor buffer_cursor;

void buffer_init(const uint8_t* bytes, int32_t length);
int32_t buffer_remaining(void);

// Underflow: the count drops by the width (the pointer stays), a warning line is written, 0 returned.
uint32_t buffer_underflow(int32_t width);

// Inline because the decoder calls it once per sample word.
inline uint32_t buffer_get_u32(void)
{
    if (buffer_cursor.left >= 4) {
        const uint8_t* p = buffer_cursor.next;
        buffer_cursor.next = p + 4;
        buffer_cursor.left -= 4;
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    }
    return buffer_underflow(4);
}

inline uint16_t buffer_get_u16(void)
{
    if (buffer_cursor.left >= 2) {
        const uint8_t* p = buffer_cursor.next;
        buffer_cursor.next = p + 2;
        buffer_cursor.left -= 2;
        return (uint16_t)(p[0] | (p[1] << 8));
    }
    return (uint16_t)buffer_underflow(2);
}
