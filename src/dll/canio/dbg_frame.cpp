/* Per-frame trace lines without printf. Every field of both formats has a fixed width (an
 * 8-bit value never needs more than its two digits), so each line is a fixed template with the
 * digits written into their places, two at a time from a table. */
#include "dbg_frame.h"

#include <string.h>

#include "win32.h"

namespace {

struct HexPairs {
    char at[256][2];
};

constexpr HexPairs makeHexPairs()
{
    HexPairs t{};
    const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 256; i++) {
        t.at[i][0] = digits[i >> 4];
        t.at[i][1] = digits[i & 0xF];
    }
    return t;
}

constexpr HexPairs kHex = makeHexPairs();

inline void byteAt(char *p, uint8_t v)
{
    memcpy(p, kHex.at[v], 2);
}

/* %08x */
inline void wordAt(char *p, uint32_t v)
{
    byteAt(p, (uint8_t)(v >> 24));
    byteAt(p + 2, (uint8_t)(v >> 16));
    byteAt(p + 4, (uint8_t)(v >> 8));
    byteAt(p + 6, (uint8_t)v);
}

/* "[%02x %02x %02x %02x %02x %02x %02x %02x]" from its '[' on. */
inline void dataAt(char *p, const uint8_t data[8])
{
    for (int i = 0; i < 8; i++) {
        byteAt(p + 1 + 3 * i, data[i]);
    }
}

constexpr char kTxLine[] = "Tx message 00000000 L=00 F=00 F2=00 [00 00 00 00 00 00 00 00]\n";
constexpr char kRxLine[] = "Rx message 00000000 L=00 F=0000 [00 00 00 00 00 00 00 00]\n";
constexpr size_t ID_AT = 11;
constexpr size_t LENGTH_AT = 22;
constexpr size_t FLAGS_AT = 27;
constexpr size_t TX_FLAGS2_AT = 33;
constexpr size_t TX_DATA_AT = 36;
constexpr size_t RX_FLAGS_LOW_AT = 29; /* F=%04x of an 8-bit value: "00" and its two digits */
constexpr size_t RX_DATA_AT = 32;
static_assert(kTxLine[TX_DATA_AT] == '[' && kRxLine[RX_DATA_AT] == '[', "the data bytes follow their bracket");

} // namespace

static_assert(sizeof kTxLine <= sizeof(DbgFrameLine) && sizeof kRxLine <= sizeof(DbgFrameLine),
              "a trace line fits its buffer, terminator included");

void dbg_tx_message_format(DbgFrameLine *line, uint32_t id, uint8_t length, uint8_t flags, uint8_t flags2,
                           const uint8_t data[8])
{
    char *p = line->text;
    memcpy(p, kTxLine, sizeof kTxLine);
    wordAt(p + ID_AT, id);
    byteAt(p + LENGTH_AT, length);
    byteAt(p + FLAGS_AT, flags);
    byteAt(p + TX_FLAGS2_AT, flags2);
    dataAt(p + TX_DATA_AT, data);
}

void dbg_rx_message_format(DbgFrameLine *line, uint32_t id, uint8_t length, uint8_t flags, const uint8_t data[8])
{
    char *p = line->text;
    memcpy(p, kRxLine, sizeof kRxLine);
    wordAt(p + ID_AT, id);
    byteAt(p + LENGTH_AT, length);
    byteAt(p + RX_FLAGS_LOW_AT, flags);
    dataAt(p + RX_DATA_AT, data);
}

void dbg_frame_put(const DbgFrameLine *frameLine)
{
    const char *line = frameLine->text;
#if defined(_WIN32)
    // The system's debugger output may change the last error; callers trace between a failed
    // request and reading it. The platform layer's never does, so elsewhere nothing is kept.
    DWORD saved = GetLastError();
    OutputDebugStringA(line);
    SetLastError(saved);
#else
    OutputDebugStringA(line);
#endif
}

void dbg_tx_message(uint32_t id, uint8_t length, uint8_t flags, uint8_t flags2, const uint8_t data[8])
{
    DbgFrameLine line;
    dbg_tx_message_format(&line, id, length, flags, flags2, data);
    dbg_frame_put(&line);
}

void dbg_rx_message(uint32_t id, uint8_t length, uint8_t flags, const uint8_t data[8])
{
    DbgFrameLine line;
    dbg_rx_message_format(&line, id, length, flags, data);
    dbg_frame_put(&line);
}
