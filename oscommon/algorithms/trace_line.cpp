/*
 * Builds a line piece by piece in a fixed buffer; line_reset must come first, because line_appendf
 * writes at the stored length.
 */
#include "trace_line.h"

#include <stdarg.h>
#include <stdio.h>

void line_reset(TraceLine* line)
{
    line->length = 0;
    line->text[0] = '\0';
}

void line_appendf(TraceLine* line, const char* format, ...)
{
    const uint32_t room = (uint32_t)sizeof line->text - line->length;
    if (room <= 1)
        return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line->text + line->length, room, format, args);
    va_end(args);
    // vsnprintf returns the wanted length, so a cut piece counts as room - 1.
    if (n > 0)
        line->length += (uint32_t)n < room ? (uint32_t)n : room - 1;
}

const char* line_text(const TraceLine* line)
{
    return line->text;
}
