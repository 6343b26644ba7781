#include "buffer.h"

#include "analyzer_log.h"

ReadCursor buffer_cursor = {nullptr, 0};

void buffer_init(const uint8_t* bytes, int32_t length)
{
    // Without bytes there is nothing to read, whatever the length says.
    if (bytes == nullptr && length > 0)
        length = 0;
    buffer_cursor.next = bytes;
    buffer_cursor.left = length;
}

int32_t buffer_remaining(void)
{
    return buffer_cursor.left;
}

uint32_t buffer_underflow(int32_t width)
{
    // Saturate instead of overflowing the signed count after many failed reads.
    if (buffer_cursor.left < INT32_MIN + width)
        buffer_cursor.left = INT32_MIN;
    else
        buffer_cursor.left -= width;
    ANALYZER_WARNING("Buffer underflow %d", (int)buffer_cursor.left);
    return 0;
}
