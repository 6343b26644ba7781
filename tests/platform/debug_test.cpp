// The debug output sink.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/debug_text.h"
#include "sxplat.h"

namespace {

std::string sink() { return debugText(); }

TEST(Debug, KeepsTextInOrderAndLeavesTheLastError)
{
    sxplat_debug_clear();
    SetLastError(1234);
    OutputDebugStringA("first\n");
    // Null and empty text add nothing, not even a line break.
    OutputDebugStringA(nullptr);
    OutputDebugStringA("");
    OutputDebugStringA("second\n");
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(sink(), "first\nsecond\n");

    char small[5];
    // Five bytes hold "firs" and the terminator; the result stays 13, which tells a caller that
    // the copy was cut.
    EXPECT_EQ(sxplat_debug_copy(small, sizeof small), 13u) << "the full length";
    EXPECT_STREQ(small, "firs");
    sxplat_debug_clear();
    EXPECT_EQ(sxplat_debug_copy(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

TEST(Debug, KeepsOnlyTheLastFourMebibytes)
{
    sxplat_debug_clear();
    std::string chunk(64 * 1024, 'a');
    for (int i = 0; i < 80; ++i) { // 5 MiB
        chunk[0] = static_cast<char>('A' + i % 26);
        OutputDebugStringA(chunk.c_str());
    }
    // The sink is full by now, so these four bytes fit only by pushing out older ones.
    OutputDebugStringA("tail");
    std::string s = sink();
    EXPECT_EQ(s.size(), size_t{4} << 20);
    EXPECT_EQ(s.substr(s.size() - 4), "tail");
    // A text larger than the sink leaves its own end.
    std::string huge((size_t{4} << 20) + 10, 'h');
    huge.replace(huge.size() - 3, 3, "end");
    OutputDebugStringA(huge.c_str());
    s = sink();
    EXPECT_EQ(s.size(), size_t{4} << 20);
    EXPECT_EQ(s.substr(s.size() - 3), "end");
    sxplat_debug_clear();
}

TEST(Debug, KeepsTheLastFourMebibytesOfShortLinesInOrder)
{
    // Lines as short as trace lines fill many chunks of the thread's own, which go as newer
    // ones come: what is left is the newest 4 MiB, every line whole but the oldest one.
    sxplat_debug_clear();
    constexpr unsigned kLines = (6u << 20) / 64;
    auto lineOf = [](unsigned i, char (&line)[65]) {
        snprintf(line, sizeof line, "line %08u %049u\n", i % 100000000u, 0u);
    };
    char line[65];
    for (unsigned i = 0; i < kLines; ++i) {
        lineOf(i, line);
        OutputDebugStringA(line);
    }
    const std::string s = sink();
    ASSERT_EQ(s.size(), size_t{4} << 20);
    size_t pos = s.find('\n') + 1;
    unsigned next = kLines - unsigned((s.size() - pos) / 64);
    for (; pos < s.size(); pos += 64, ++next) {
        lineOf(next, line);
        ASSERT_EQ(s.compare(pos, 64, line), 0) << "at " << pos;
    }
    EXPECT_EQ(next, kLines);
    sxplat_debug_clear();
}

TEST(Debug, LinesFromManyThreadsStayWhole)
{
    sxplat_debug_clear();
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) {
        ts.emplace_back([t] {
            std::string line = "thread " + std::to_string(t) + " says hello\n";
            for (int i = 0; i < 500; ++i)
                OutputDebugStringA(line.c_str());
        });
    }
    for (auto &t : ts)
        t.join();
    std::string s = sink();
    size_t lines = 0;
    for (size_t pos = 0; pos < s.size();) {
        size_t nl = s.find('\n', pos);
        // Without this stop, npos + 1 would wrap to 0 and the loop would start over forever.
        ASSERT_NE(nl, std::string::npos);
        std::string line = s.substr(pos, nl - pos);
        // The thread number has one digit, so a whole line is 19 characters long.
        EXPECT_TRUE(line.size() == 19 && line.compare(0, 7, "thread ") == 0) << line;
        ++lines;
        pos = nl + 1;
    }
    EXPECT_EQ(lines, 2000u);
    sxplat_debug_clear();
}

// Everything written to standard error while fn runs.
template <typename F> std::string capture_stderr(F fn)
{
    // The pipe is read only after fn returns, so fn must write less than the pipe can hold or it
    // blocks.
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    int saved = dup(STDERR_FILENO);
    dup2(pipefd[1], STDERR_FILENO);
    close(pipefd[1]);
    fn();
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Reading an empty pipe now fails at once instead of hanging should a copy of its write end
    // still be open.
    fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    return out;
}

TEST(Debug, MirrorsToStandardErrorWhenAsked)
{
    unsetenv("SXLINK_DEBUG");
    sxplat_debug_reload_mirror();
    EXPECT_EQ(capture_stderr([] { OutputDebugStringA("quiet\n"); }), "");
    setenv("SXLINK_DEBUG", "1", 1);
    EXPECT_EQ(capture_stderr([] { OutputDebugStringA("still quiet\n"); }), "") << "read once, not per line";
    sxplat_debug_reload_mirror();
    EXPECT_EQ(capture_stderr([] { OutputDebugStringA("loud\n"); }), "loud\n");
    for (const char *off : {"0", ""}) {
        setenv("SXLINK_DEBUG", off, 1);
        sxplat_debug_reload_mirror();
        EXPECT_EQ(capture_stderr([] { OutputDebugStringA("off again\n"); }), "") << "SXLINK_DEBUG='" << off << "'";
    }
    unsetenv("SXLINK_DEBUG");
    sxplat_debug_reload_mirror();
    EXPECT_NE(sink().find("quiet\nstill quiet\nloud\n"), std::string::npos) << "the sink has both";
    sxplat_debug_clear();
}

} // namespace
