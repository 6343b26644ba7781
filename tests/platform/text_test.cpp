// wsprintfA and WideCharToMultiByte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "sxplat.h"

namespace {

// Checks wsprintfA against a table of formats and its output limit, then WideCharToMultiByte for
// sizes, replacement characters and refused arguments. Expected results are compared both as text
// and as the returned count, which leaves out the terminator for wsprintfA but includes it for
// WideCharToMultiByte when the source length is -1. This shared string holds one character,
// 0x263A, that does not fit a single byte and comes out as '?'.
const WCHAR kWide[] = {'c', 'a', 'n', 0x263A, '!', 0};

// Each case wraps its own call, since the arguments of a variadic function differ in number and
// type and cannot be kept in a table.
struct FormatCase {
    const char *expected;
    std::function<int(char *)> call;
};

TEST(Wsprintf, ConversionsAsTheWin32Formatter)
{
    // Some results to note: "%hd" keeps the low 16 bits, so 65535 gives -1; "%#x" adds no prefix
    // to 0; in "%03d" the sign counts towards the width, so -5 gives "-05", while "%.3d" asks for
    // three digits.
    const FormatCase cases[] = {
        {"-5|4294967295", [](char *b) { return wsprintfA(b, "%d|%u", -5, 4294967295u); }},
        {"deadbeef DEADBEEF", [](char *b) { return wsprintfA(b, "%lx %lX", 0xDEADBEEFu, 0xDEADBEEFu); }},
        {"-2147483648", [](char *b) { return wsprintfA(b, "%ld", static_cast<LONG>(-2147483647 - 1)); }},
        {"0000BEEF|  7|7  |", [](char *b) { return wsprintfA(b, "%08X|%3d|%-3d|", 0xBEEFu, 7, 7); }},
        {"0xff 0", [](char *b) { return wsprintfA(b, "%#x %#x", 255u, 0u); }},
        {"005|-05", [](char *b) { return wsprintfA(b, "%.3d|%03d", 5, -5); }},
        {"   ab|ab|(null)", [](char *b) { return wsprintfA(b, "%5s|%.2s|%s", "ab", "abc", static_cast<char *>(nullptr)); }},
        {"x%y", [](char *b) { return wsprintfA(b, "%c%%%y", 'x'); }},
        {"1099511627776", [](char *b) { return wsprintfA(b, "%I64u", uint64_t{1} << 40); }},
        {"can?!|can?!|?", [](char *b) { return wsprintfA(b, "%S|%ls|%C", kWide, kWide, 0x263A); }},
        {"\\\\.\\sxcan3.info", [](char *b) { return wsprintfA(b, "\\\\.\\%s%d.info", "sxcan", 3); }},
        {"BUSKIT32.4294967295.1a2b.7",
         [](char *b) { return wsprintfA(b, "BUSKIT32.%u.%lx.%u", static_cast<DWORD>(-1), 0x1a2bu, 7u); }},
        {"-1", [](char *b) { return wsprintfA(b, "%hd", 65535); }},
    };
    for (const FormatCase &c : cases) {
        char buf[1100];
        int n = c.call(buf);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected))) << c.expected;
    }
}

TEST(Wsprintf, WritesAtMost1024CharactersWithTheTerminator)
{
    std::string big(3000, 'z');
    char buf[1100];
    memset(buf, '#', sizeof buf);
    // 1023 characters and the terminator fill buf[0] to buf[1023], so buf[1024] is the first byte
    // that must keep its '#'. The 3000 characters of big use up the limit before "tail" is
    // reached.
    EXPECT_EQ(wsprintfA(buf, "%s%s", big.c_str(), "tail"), 1023);
    EXPECT_EQ(strlen(buf), 1023u);
    EXPECT_EQ(buf[1024], '#') << "nothing past the limit";
    memset(buf, '#', sizeof buf);
    // Padding counts towards the same limit as copied text.
    EXPECT_EQ(wsprintfA(buf, "%2000d", 1), 1023);
    EXPECT_EQ(buf[1024], '#');
}

TEST(WideCharToMultiByte, CountsAndConverts)
{
    const WCHAR abc[] = {'a', 'b', 'c', 0};
    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, abc, -1, out, 0, nullptr, nullptr), 4) << "size with terminator";
    EXPECT_EQ(out[0], '#') << "size only writes nothing";
    // Starts TRUE so that the check below proves the call clears it when nothing was replaced.
    BOOL used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, abc, -1, out, sizeof out, nullptr, &used), 4);
    EXPECT_STREQ(out, "abc");
    EXPECT_FALSE(used);
    memset(out, '#', sizeof out);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, abc, 2, out, sizeof out, nullptr, nullptr), 2);
    EXPECT_EQ(std::string(out, 3), "ab#") << "an explicit length has no terminator";

    // Five characters and the terminator make 6.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, kWide, -1, out, sizeof out, nullptr, &used), 6);
    EXPECT_STREQ(out, "can?!");
    EXPECT_TRUE(used);
    const WCHAR latin[] = {0xE9, 0xFF, 0x100, 0xD83D, 0xDE00, 0};
    // 0xE9 and 0xFF pass, 0x100 becomes '#', and 0xD83D with 0xDE00 becomes one more '#': 4 bytes
    // and the terminator make 5.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, latin, -1, out, sizeof out, "#", &used), 5);
    EXPECT_STREQ(out, "\xE9\xFF##") << "Latin-1 passes, a surrogate pair is one character";

    SetLastError(0);
    // "abc" with its terminator needs 4 bytes, one more than the 3 offered.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, abc, -1, out, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(WideCharToMultiByte, BadArguments)
{
    const WCHAR abc[] = {'a', 0};
    char out[4];
    struct Case {
        UINT cp;
        const WCHAR *wide;
        int wideLen;
        char *out;
        int outLen;
    };
    // Each case spoils one argument of an otherwise valid call: a source length of 0 or below -1,
    // no source, a negative output size, no output buffer despite a size, and a code page other
    // than CP_ACP.
    const Case cases[] = {
        {CP_ACP, abc, 0, out, 4}, {CP_ACP, abc, -2, out, 4}, {CP_ACP, nullptr, -1, out, 4},
        {CP_ACP, abc, -1, out, -1}, {CP_ACP, abc, -1, nullptr, 4}, {65001, abc, -1, out, 4},
    };
    for (const Case &c : cases) {
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(c.cp, 0, c.wide, c.wideLen, c.out, c.outLen, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

} // namespace
