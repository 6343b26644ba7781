// The per-frame trace lines, formatted without printf, read exactly as their printf formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dbg_frame.h"
#include "sxplat.h"

namespace {

std::string sink()
{
    // The first call only asks for the text's length; the extra byte is room for the terminator,
    // which is cut off again because it would make the comparison with a C string fail.
    std::string s(sxplat_debug_copy(nullptr, 0) + 1, '\0');
    sxplat_debug_copy(&s[0], s.size());
    s.resize(s.size() - 1);
    return s;
}

} // namespace

TEST(TraceLines, ReadAsTheirPrintfFormats)
{
    // All zeros shows the padding, all ones that no byte is sign-extended, and mixed bytes such as
    // 0x0F and 0xA5 the digit order and lower case.
    const struct {
        uint32_t id;
        uint8_t length, flags, flags2;
        uint8_t data[8];
    } cases[] = {
        {0, 0, 0, 0, {0}},
        {0x80000123u, 64, 0x60, 0x01, {0x00, 0x0F, 0x10, 0xA5, 0x5A, 0xFF, 0x7E, 0x81}},
        {0xFFFFFFFFu, 255, 255, 255, {255, 255, 255, 255, 255, 255, 255, 255}},
        {0x7FF, 8, 0x40, 0x04, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto &c : cases) {
        const uint8_t *d = c.data;
        char want[128];
        sxplat_debug_clear();
        // A marker value: tracing must leave the caller's last error untouched, and the same
        // marker serves the receive call below.
        SetLastError(1234);
        dbg_tx_message(c.id, c.length, c.flags, c.flags2, c.data);
        EXPECT_EQ(1234u, GetLastError());
        std::snprintf(want, sizeof want,
                      "Tx message %08x L=%02x F=%02x F2=%02x [%02x %02x %02x %02x %02x %02x %02x %02x]\n", c.id,
                      c.length, c.flags, c.flags2, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
        EXPECT_EQ(want, sink());

        sxplat_debug_clear();
        dbg_rx_message(c.id, c.length, c.flags, c.data);
        EXPECT_EQ(1234u, GetLastError());
        // The receive line pads the flags to four digits, so 0x60 reads 0060, and has no F2 field.
        std::snprintf(want, sizeof want, "Rx message %08x L=%02x F=%04x [%02x %02x %02x %02x %02x %02x %02x %02x]\n",
                      c.id, c.length, c.flags, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
        EXPECT_EQ(want, sink());
    }
}
