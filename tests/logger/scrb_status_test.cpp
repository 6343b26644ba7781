/* The logger's device errors to driver status codes: both tables over every code, and which of
 * the two words a reply's status takes. */
#include <gtest/gtest.h>

#include <string.h>

#include "canio_file.h"

namespace {

// The code is the index into the table: code 4 gives 101, and 9 and 17 give the same 209 as codes
// past the end.
TEST(ScrbStatus, ErrorATable)
{
    // Codes 0 to 19; everything above 19 is 209.
    const VErr want[20] = {0,   207, 206, 209, 101, 11,  204, 204, 15,  209,
                           206, 121, 206, 206, 120, 206, 167, 209, 203, 208};
    for (uint32_t code = 0; code < 20; code++) {
        EXPECT_EQ(canio_scrb_error_a(code), want[code]) << code;
    }
    // The two largest values would be negative as signed numbers and must still count as above the
    // table.
    for (uint32_t code : {20u, 21u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(canio_scrb_error_a(code), 209u) << code;
    }
}

// The same code differs between the tables: 4 is 204 here and 101 in table A.
TEST(ScrbStatus, ErrorBTable)
{
    const VErr want[15] = {0, 11, 207, 206, 204, 206, 206, 206, 204, 255, 255, 206, 15, 15, 255};
    for (uint32_t code = 0; code < 15; code++) {
        EXPECT_EQ(canio_scrb_error_b(code), want[code]) << code;
    }
    for (uint32_t code : {15u, 16u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(canio_scrb_error_b(code), 209u) << code;
    }
}

TEST(ScrbStatus, KindThreeTellsTheErrorInTheFirstNonZeroWord)
{
    // Kinds 0 and 1 give 0 even with error words set. With kind 3, A = 2 gives 206 although B = 4
    // alone gives 204; both words 0 is still an error, 209.
    struct Case {
        uint32_t kind, a, b;
        VErr want;
    } cases[] = {
        {0, 2, 2, 0},   {1, 2, 0, 0},   {4, 0, 0, 0}, {3, 2, 4, 206},
        {3, 0, 4, 204}, {3, 0, 0, 209}, {3, 1, 0, 207},
    };
    for (const Case &c : cases) {
        ScrbRequest r;
        memset(&r, 0, sizeof r);
        r.replyKind = c.kind;
        r.errorA = c.a;
        r.errorB = c.b;
        EXPECT_EQ(canio_scrb_status(&r), c.want) << c.kind << " " << c.a << " " << c.b;
    }
}

} // namespace
