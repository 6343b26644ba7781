/* Per-frame trace lines without printf. */
#include "dbg_frame.h"

#include <string.h>

#include "win32.h"

namespace {

/* `digits` lower-case hex digits of v, as %0Nx gives them for a value of at most N digits. */
char *hex(char *p, uint32_t v, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; i--) {
        p[i] = kDigits[v & 0xF];
        v >>= 4;
    }
    return p + digits;
}

char *text(char *p, const char *s)
{
    size_t n = strlen(s);
    memcpy(p, s, n);
    return p + n;
}

/* " [%02x %02x %02x %02x %02x %02x %02x %02x]\n" and the terminator. */
void dataBytes(char *p, const uint8_t data[8])
{
    *p++ = ' ';
    *p++ = '[';
    for (int i = 0; i < 8; i++) {
        if (i != 0) {
            *p++ = ' ';
        }
        p = hex(p, data[i], 2);
    }
    *p++ = ']';
    *p++ = '\n';
    *p = '\0';
}

void put(const char *line)
{
    DWORD saved = GetLastError();
    OutputDebugStringA(line);
    SetLastError(saved);
}

} // namespace

void dbg_tx_message(uint32_t id, uint8_t length, uint8_t flags, uint8_t flags2, const uint8_t data[8])
{
    char line[96];
    char *p = text(line, "Tx message ");
    p = hex(p, id, 8);
    p = hex(text(p, " L="), length, 2);
    p = hex(text(p, " F="), flags, 2);
    p = hex(text(p, " F2="), flags2, 2);
    dataBytes(p, data);
    put(line);
}

void dbg_rx_message(uint32_t id, uint8_t length, uint8_t flags, const uint8_t data[8])
{
    char line[96];
    char *p = text(line, "Rx message ");
    p = hex(p, id, 8);
    p = hex(text(p, " L="), length, 2);
    p = hex(text(p, " F="), flags, 4);
    dataBytes(p, data);
    put(line);
}
