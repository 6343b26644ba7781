// One bounded line of the decoder's trace.
#pragma once

#include <stdint.h>

struct TraceLine {
    char text[256];
    uint32_t length;
};

void line_reset(TraceLine* line);
// Appends formatted text; what does not fit in the 255 characters is dropped.
void line_appendf(TraceLine* line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
const char* line_text(const TraceLine* line);
