/* The trace lines written for every frame sent and received. They are formatted by hand: the
 * frame path runs them for every frame, and vsnprintf costs more than the rest of that path.
 * Each writes exactly the text of the printf format quoted beside it, through
 * OutputDebugStringA, and keeps the calling thread's last error as dbg_printf does.
 *
 * Every field of both formats has a fixed width (an 8-bit value never needs more than its two
 * digits), so each line is a fixed template with the digits written into their places, two at a
 * time from a table. The formatting is inline, into the caller's frame path. */
#ifndef CANIO_DBG_FRAME_H
#define CANIO_DBG_FRAME_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* A trace line formatted and not yet written. The frame path formats a line as soon as its
 * values are known and writes it some work later: OutputDebugStringA reads the text at once,
 * and text whose stores are still on their way costs it a wait. */
struct DbgFrameLine {
    char text[64];
};

namespace dbg_frame_detail {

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

inline constexpr HexPairs kHex = makeHexPairs();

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

inline constexpr char kTxLine[] = "Tx message 00000000 L=00 F=00 F2=00 [00 00 00 00 00 00 00 00]\n";
inline constexpr char kRxLine[] = "Rx message 00000000 L=00 F=0000 [00 00 00 00 00 00 00 00]\n";
constexpr size_t ID_AT = 11;
constexpr size_t LENGTH_AT = 22;
constexpr size_t FLAGS_AT = 27;
constexpr size_t TX_FLAGS2_AT = 33;
constexpr size_t TX_DATA_AT = 36;
constexpr size_t RX_FLAGS_LOW_AT = 29; /* F=%04x of an 8-bit value: "00" and its two digits */
constexpr size_t RX_DATA_AT = 32;
static_assert(kTxLine[TX_DATA_AT] == '[' && kRxLine[RX_DATA_AT] == '[', "the data bytes follow their bracket");
static_assert(sizeof kTxLine <= sizeof(DbgFrameLine) && sizeof kRxLine <= sizeof(DbgFrameLine),
              "a trace line fits its buffer, terminator included");

} // namespace dbg_frame_detail

/* "Tx message %08x L=%02x F=%02x F2=%02x [%02x %02x %02x %02x %02x %02x %02x %02x]\n" */
inline void dbg_tx_message_format(DbgFrameLine *line, uint32_t id, uint8_t length, uint8_t flags, uint8_t flags2,
                                  const uint8_t data[8])
{
    using namespace dbg_frame_detail;
    char *p = line->text;
    memcpy(p, kTxLine, sizeof kTxLine);
    wordAt(p + ID_AT, id);
    byteAt(p + LENGTH_AT, length);
    byteAt(p + FLAGS_AT, flags);
    byteAt(p + TX_FLAGS2_AT, flags2);
    dataAt(p + TX_DATA_AT, data);
}

/* "Rx message %08x L=%02x F=%04x [%02x %02x %02x %02x %02x %02x %02x %02x]\n" */
inline void dbg_rx_message_format(DbgFrameLine *line, uint32_t id, uint8_t length, uint8_t flags,
                                  const uint8_t data[8])
{
    using namespace dbg_frame_detail;
    char *p = line->text;
    memcpy(p, kRxLine, sizeof kRxLine);
    wordAt(p + ID_AT, id);
    byteAt(p + LENGTH_AT, length);
    byteAt(p + RX_FLAGS_LOW_AT, flags);
    dataAt(p + RX_DATA_AT, data);
}

/* Writes a formatted line. */
void dbg_frame_put(const DbgFrameLine *line);

#endif
