/*
 * Checks vErrToCanError, which turns a VErr number into a library result code, against a table
 * that also holds the exact debug output of each conversion. The result for VErr 112 depends on a
 * setting in the handle's record, so it is kept out of the table and has a test of its own, which
 * also passes a null record.
 */
#include "driver_fixture.h"

namespace {

struct VErrRow {
    VErr v;
    // A plain number and not a canERR_ name, so that a renumbered constant fails the test as well.
    int32_t expected;
    const char *log; /* exact debug output, "" for none */
};

// Two groups share the result -30 and differ only in the log: 110 writes "InternalError 1" while
// 202 writes "InternalError 2".
const VErrRow kRows[] = {
    {0, 0, ""},
    {1, 0, ""},
    {10, -2, ""},
    {11, -13, ""},
    {12, -13, ""},
    {14, -29, ""},
    {15, -32, ""},
    {16, -19, ""},
    {101, -1, ""},
    {120, -15, "canERR_HARDWARE, VErr=120\n"},
    {121, -15, "canERR_HARDWARE, VErr=121\n"},
    {129, -15, "canERR_HARDWARE, VErr=129\n"},
    {203, -15, "canERR_HARDWARE, VErr=203\n"},
    {167, -4, ""},
    {201, -23, ""},
    {204, -33, ""},
    {205, -34, ""},
    {206, -35, ""},
    {207, -36, ""},
    {208, -37, ""},
    {209, -38, ""},
    {210, -39, ""},
    {211, -40, ""},
    {212, -44, ""},
    {213, -45, ""},
    {214, -46, ""},
    {215, -47, ""},
    {216, -48, ""},
    {110, -30, "InternalError 1, VErr=110\n"},
    {111, -30, "InternalError 1, VErr=111\n"},
    {113, -30, "InternalError 1, VErr=113\n"},
    {116, -30, "InternalError 1, VErr=116\n"},
    {118, -30, "InternalError 1, VErr=118\n"},
    {131, -30, "InternalError 1, VErr=131\n"},
    {255, -30, "InternalError 1, VErr=255\n"},
    {2, -30, "InternalError 2, VErr=2\n"},
    {13, -30, "InternalError 2, VErr=13\n"},
    {100, -30, "InternalError 2, VErr=100\n"},
    {202, -30, "InternalError 2, VErr=202\n"},
    {217, -30, "InternalError 2, VErr=217\n"},
    {300, -30, "InternalError 2, VErr=300\n"},
};

class VErrMapTest : public DriverTest {};

TEST_F(VErrMapTest, EveryRowGivesItsCodeAndLogLine)
{
    HandleRecord rec;
    memset(&rec, 0, sizeof(rec));
    for (const VErrRow &row : kRows) {
        sxplat_debug_clear();
        EXPECT_EQ(row.expected, vErrToCanError(&rec, row.v)) << "VErr " << row.v;
        EXPECT_EQ(row.log, debugText()) << "VErr " << row.v;
    }
}

TEST_F(VErrMapTest, AccessDeniedDependsOnTheHandlesSetting)
{
    HandleRecord rec;
    memset(&rec, 0, sizeof(rec));
    EXPECT_EQ(0, vErrToCanError(&rec, 112));
    rec.reportAccessErrors = 1;
    EXPECT_EQ(canERR_ACCESS_DENIED, vErrToCanError(&rec, 112));
    /* Only 112 looks at the record. */
    EXPECT_EQ(canERR_HARDWARE, vErrToCanError(&rec, 129));
    /* Without a record, access refusals count as success. */
    EXPECT_EQ(0, vErrToCanError(nullptr, 112));
    EXPECT_EQ(canERR_PARAM, vErrToCanError(nullptr, 101));
    // The exact match also shows that neither 112, with or without a record, nor 101 logs
    // anything.
    EXPECT_EQ("canERR_HARDWARE, VErr=129\n", debugText());
}

} // namespace
