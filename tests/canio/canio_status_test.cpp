/* Debug output and the mapping of system errors to driver status codes. */
#include <clocale>
#include <string>

#include "canio_fixture.h"
#include "dbg.h"

using CanioDebugTest = CanioTest;

TEST_F(CanioDebugTest, SendsTextsBelowTheBufferWholeAndReplacesLongerOnes)
{
    // 1023 characters are the longest text sent whole. One more and the message is replaced
    // entirely, not cut.
    std::string fits(1023, 'x');
    dbg_printf("%s", fits.c_str());
    EXPECT_EQ(debugText(), fits);

    sxplat_debug_clear();
    std::string tooLong(1024, 'y');
    dbg_printf("%s", tooLong.c_str());
    EXPECT_EQ(debugText(), "dbg_printf: char buffer overflow\n");

    sxplat_debug_clear();
    dbg_printf("a %d b", 7);
    dbg_printf("\n");
    EXPECT_EQ(debugText(), "a 7 b\n") << "no prefix, no added newline";
}

TEST_F(CanioDebugTest, ReportsAnEncodingError)
{
    // In the C locale a non-ASCII wide character cannot be converted.
    const char *old = setlocale(LC_ALL, nullptr);
    // The text returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale changes.
    std::string saved = old ? old : "C";
    setlocale(LC_ALL, "C");
    dbg_printf("%ls", L"\u00e9");
    setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(debugText(), "dbg_printf: vsnprintf encoding error\n");
}

TEST_F(CanioDebugTest, KeepsTheLastErrorOnEveryPath)
{
    std::string tooLong(2000, 'z');
    // One text fits and the other overflows, so both the normal and the replacement path are
    // covered.
    for (const char *text : {"short\n", tooLong.c_str()}) {
        SetLastError(1234);
        dbg_printf("%s", text);
        EXPECT_EQ(GetLastError(), 1234u);
    }
    // Zero has to survive as well, so output after a success does not look like a failure.
    SetLastError(0);
    dbg_printf("zero\n");
    EXPECT_EQ(GetLastError(), 0u);
}

struct MapCase {
    DWORD error;
    VErr verr;
    const char *log; // exact debug output
};

TEST_F(CanioDebugTest, MapsEverySystemErrorOfTheTable)
{
    // Several errors share a status: 2, 6, 317 and 1058 all give 129 and log the original number.
    // The last three rows have no status of their own and give 255, again with the number logged.
    const MapCase cases[] = {
        {0, 0, ""},
        {1, 15, ""},
        {120, 15, ""},
        {2, 129, "CANIO_HW_NOT_PRESENT was 2\n"},
        {6, 129, "CANIO_HW_NOT_PRESENT was 6\n"},
        {317, 129, "CANIO_HW_NOT_PRESENT was 317\n"},
        {1058, 129, "CANIO_HW_NOT_PRESENT was 1058\n"},
        {5, 112, ""},
        {8, 167, ""},
        {21, 113, ""},
        {31, 203, ""},
        {87, 101, ""},
        {121, 121, ""},
        {170, 120, ""},
        {234, 11, ""},
        {183, 255, "Generic error 183\n"},
        {259, 255, "Generic error 259\n"},
        {1617, 255, "Generic error 1617\n"},
    };
    for (const MapCase &c : cases) {
        // Each row starts with an empty sink; otherwise a row that expects no text would see the
        // previous row's line.
        sxplat_debug_clear();
        SetLastError(c.error);
        EXPECT_EQ(canio_map_last_error(), c.verr) << "system error " << c.error;
        EXPECT_EQ(debugText(), c.log) << "system error " << c.error;
        EXPECT_EQ(GetLastError(), c.error) << "mapping leaves the last error";
    }
}
