// The per-frame trace lines, formatted without printf, read exactly as their printf formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbg_frame.h"
#include "common/debug_text.h"
#include "sxplat.h"

namespace {

std::string sink() { return debugText(); }

} // namespace

TEST(TraceLines, ReadAsTheirPrintfFormats)
{
    struct Case {
        uint32_t id;
        uint8_t length, flags, flags2;
        uint8_t data[8];
    };
    // Hand-picked rows come first: all zeros for the padding, all ones for the widest values, and
    // nibbles on both sides of the 9-to-a step such as 0x0F, 0xA5 and 0x5A.
    std::vector<Case> cases = {
        {0, 0, 0, 0, {0}},
        {0x80000123u, 64, 0x60, 0x01, {0x00, 0x0F, 0x10, 0xA5, 0x5A, 0xFF, 0x7E, 0x81}},
        {0xFFFFFFFFu, 255, 255, 255, {255, 255, 255, 255, 255, 255, 255, 255}},
        {0x7FF, 8, 0x40, 0x04, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // Every byte value in every field and every byte of the identifier.
    for (uint32_t v = 0; v < 256; v++) {
        Case c;
        // The multipliers 7 and 3 are odd, so modulo 256 each field still takes all 256 values, in
        // differing orders that would expose swapped bytes. For v = 2 the identifier is
        // 0x02030EFD; at v = 255 the mask wraps v + 1 to 0.
        c.id = (v << 24) | (((v + 1) & 0xFF) << 16) | (((v * 7) & 0xFF) << 8) | (255 - v);
        c.length = (uint8_t)v;
        c.flags = (uint8_t)(v * 3);
        c.flags2 = (uint8_t)(255 - v);
        for (uint32_t i = 0; i < 8; i++) {
            c.data[i] = (uint8_t)(v + 31 * i);
        }
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        const uint8_t *d = c.data;
        char want[128];
        sxplat_debug_clear();
        // A marker value: formatting and putting a line must leave the caller's last error as it
        // was.
        SetLastError(1234);
        DbgFrameLine line;
        dbg_tx_message_format(&line, c.id, c.length, c.flags, c.flags2, c.data);
        dbg_frame_put(&line);
        EXPECT_EQ(1234u, GetLastError());
        std::snprintf(want, sizeof want,
                      "Tx message %08x L=%02x F=%02x F2=%02x [%02x %02x %02x %02x %02x %02x %02x %02x]\n", c.id,
                      c.length, c.flags, c.flags2, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
        // Compares the whole sink, newline included, so extra output fails too.
        EXPECT_EQ(want, sink());

        sxplat_debug_clear();
        // Reuses the line object, so nothing of the longer Tx text may remain. Flags take four
        // digits here: 0x60 reads F=0060.
        dbg_rx_message_format(&line, c.id, c.length, c.flags, c.data);
        dbg_frame_put(&line);
        EXPECT_EQ(1234u, GetLastError());
        std::snprintf(want, sizeof want, "Rx message %08x L=%02x F=%04x [%02x %02x %02x %02x %02x %02x %02x %02x]\n",
                      c.id, c.length, c.flags, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
        EXPECT_EQ(want, sink());
    }
}
