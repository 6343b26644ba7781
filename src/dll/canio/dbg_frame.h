/* The trace lines written for every frame sent and received. They are formatted by hand: the
 * frame path runs them for every frame, and vsnprintf costs more than the rest of that path.
 * Each writes exactly the text of the printf format quoted beside it, through
 * OutputDebugStringA, and keeps the calling thread's last error as dbg_printf does. */
#ifndef CANIO_DBG_FRAME_H
#define CANIO_DBG_FRAME_H

#include <stdint.h>

/* A trace line formatted and not yet written. The frame path formats a line as soon as its
 * values are known and writes it some work later: OutputDebugStringA reads the text at once,
 * and text whose stores are still on their way costs it a wait. */
struct DbgFrameLine {
    char text[64];
};

/* "Tx message %08x L=%02x F=%02x F2=%02x [%02x %02x %02x %02x %02x %02x %02x %02x]\n" */
void dbg_tx_message_format(DbgFrameLine *line, uint32_t id, uint8_t length, uint8_t flags, uint8_t flags2,
                           const uint8_t data[8]);
/* "Rx message %08x L=%02x F=%04x [%02x %02x %02x %02x %02x %02x %02x %02x]\n" */
void dbg_rx_message_format(DbgFrameLine *line, uint32_t id, uint8_t length, uint8_t flags, const uint8_t data[8]);
/* Writes a formatted line. */
void dbg_frame_put(const DbgFrameLine *line);

/* Format and write at once. */
void dbg_tx_message(uint32_t id, uint8_t length, uint8_t flags, uint8_t flags2, const uint8_t data[8]);
void dbg_rx_message(uint32_t id, uint8_t length, uint8_t flags, const uint8_t data[8]);

#endif
