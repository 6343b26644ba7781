/* Channel exclusivity: the two markers between handles of one process and between processes. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "open_fixture.h"

// Opens channels with shared, exclusive and overriding flags and checks which opens are let in.
// Within one process the scenarios run as lists of steps, replayed by a single parameterised test
// that remembers the handle each step gave. Between processes, Child starts this program again and
// talks to it over two pipes: the child prints the result of its open as a line, and a holding
// child keeps its handle until its input ends or it is killed. A test must read that first line
// before it opens the channel itself, or it would race the child's claim.
extern char **environ;

namespace {

constexpr uint32_t kShared = 0;
constexpr uint32_t kExclusive = canOPEN_EXCLUSIVE;
constexpr uint32_t kOverride = canOPEN_OVERRIDE_EXCLUSIVITY;

/* One step of a scenario: open channel `channel` with `flags` (expect success or `refusal`),
 * or close the handle opened by step `closeStep`. */
struct Step {
    // An index into the same scenario's steps, counting refused opens and closes too. It must name
    // an earlier open that succeeded and has not been closed since.
    int closeStep; /* -1: an open */
    uint32_t flags;
    int32_t refusal; /* 0: the open succeeds */
    uint32_t channel;
};
Step openStep(uint32_t flags, int32_t refusal = 0, uint32_t channel = 0)
{
    return Step{-1, flags, refusal, channel};
}
Step closeStep(int step)
{
    // The other three fields are not read for a close.
    return Step{step, 0, 0, 0};
}

struct Scenario {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char *name;
    std::vector<Step> steps;
};

const std::vector<Scenario> &scenarios()
{
    // In the scenario about the last close, steps 0 and 1 open shared and step 2 closes step 0.
    // Step 1 still holds the channel, so the exclusive open in step 3 is refused; step 4 closes
    // step 1 and the same open succeeds in step 5.
    static const std::vector<Scenario> all = {
        {"SharedOpenersCoexistAndKeepExclusiveOnesOut",
         {openStep(kShared), openStep(kShared), openStep(kExclusive, canERR_CHANNEL_IN_USE),
          openStep(kExclusive | kOverride, canERR_CHANNEL_IN_USE)}},
        {"AnExclusiveHolderKeepsSharedOnesOutUnlessTheyOverride",
         {openStep(kExclusive), openStep(kShared, canERR_CHANNEL_IN_USE), openStep(kShared | kOverride)}},
        /* Past the markers, the second exclusive opener finds the init device taken and, being
         * exclusive, tries no other. */
        {"AnExclusiveHolderIsPassedOnlyWithOverride",
         {openStep(kExclusive), openStep(kExclusive, canERR_CHANNEL_IN_USE),
          openStep(kExclusive | kOverride, canERR_ACCESS_DENIED), openStep(kShared | kOverride)}},
        {"TheChannelIsFreeAgainAfterTheLastClose",
         {openStep(kShared), openStep(kShared), closeStep(0), openStep(kExclusive, canERR_CHANNEL_IN_USE),
          closeStep(1), openStep(kExclusive)}},
        {"AnExclusiveCloseFreesTheChannel", {openStep(kExclusive), closeStep(0), openStep(kShared), closeStep(2),
                                             openStep(kExclusive)}},
        {"MarkersBelongToOneChannel", {openStep(kExclusive, 0, 0), openStep(kExclusive, 0, 1),
                                       openStep(kShared, canERR_CHANNEL_IN_USE, 1)}},
        {"RefusedOpensKeepNoMarker",
         {openStep(kShared), openStep(kExclusive, canERR_CHANNEL_IN_USE), closeStep(0), openStep(kExclusive)}},
        {"ACapabilityRefusalKeepsNoMarker",
         {openStep(kExclusive | canOPEN_LIN, canERR_UNSUITABLE), openStep(kExclusive)}},
    };
    return all;
}

class Exclusivity : public OpenTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(Exclusivity, Scenario)
{
    const Scenario &s = scenarios()[GetParam()];
    // One place per step, so that a close can look up its open by step number. Refused opens and
    // closes leave -1 in theirs.
    std::vector<int32_t> handles(s.steps.size(), -1);
    for (size_t i = 0; i < s.steps.size(); i++) {
        const Step &step = s.steps[i];
        if (step.closeStep >= 0) {
            ASSERT_EQ(0, canifClose(handles[step.closeStep])) << "step " << i;
            // Marks the handle as gone, or the loop at the end would close it a second time.
            handles[step.closeStep] = -1;
            continue;
        }
        int32_t result = canifOpenInternal((int32_t)step.channel, 0, 0, step.flags);
        if (step.refusal != 0) {
            EXPECT_EQ(step.refusal, result) << "step " << i;
        } else {
            EXPECT_GE(result, 0) << "step " << i;
            handles[i] = result;
        }
    }
    // Closes what the scenario left open; without this the check for leftovers would fail on
    // handles that were rightly held.
    for (int32_t h : handles) {
        if (h >= 0) {
            EXPECT_EQ(0, canifClose(h));
        }
    }
    expectNothingLeft();
}

// The parameter is an index, and the range leaves out its end: eight scenarios give 0 to 7.
INSTANTIATE_TEST_SUITE_P(Scenarios, Exclusivity, ::testing::Range<size_t>(0, scenarios().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) { return scenarios()[info.param].name; });

TEST_F(OpenTest, ClaimsLogWhatTheyFind)
{
    int32_t holder = canifOpenInternal(0, 0, 0, kExclusive);
    ASSERT_EQ(0, holder);
    // Drops the text of the first open, so the line looked for can only come from the refused one.
    sxplat_debug_clear();
    EXPECT_EQ(canERR_CHANNEL_IN_USE, canifOpenInternal(0, 0, 0, kShared));
    EXPECT_TRUE(debugHas("Already open A, channel 0 (sxpcie0a), flags=0x0\n"));
    sxplat_debug_clear();
    // The holder keeps number 0, so the overriding open succeeds with 1.
    EXPECT_EQ(1, canifOpenInternal(0, 0, 0, kOverride));
    EXPECT_TRUE(debugHas("Overriding exclusivity, channel 0\n"));
}

TEST_F(OpenTest, AnOpenKeepsOneMarker)
{
    for (uint32_t flags : {kShared, kExclusive}) {
        int32_t handle = canifOpenInternal(0, 0, 0, flags);
        ASSERT_EQ(0, handle);
        /* The device, the receive event, the marker, the thread and its seven events. */
        EXPECT_EQ(handlesAtStart + 11, sxplat_live_handles()) << flags;
        EXPECT_EQ(0, canifClose(handle));
        expectNothingLeft();
    }
}

/* ---- A second process ------------------------------------------------------------------------ */

/* This test program started again as "--open-child MODE FLAGS", with pipes on its standard
 * input and output. */
struct Child {
    // Set back to -1 once the child has been waited for, so the destructor does not signal or wait
    // for a process that is gone.
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    // Text already read from the pipe but not yet returned as a line.
    std::string pending;

    void start(const char *mode, uint32_t flags)
    {
        // Index 0 is the reading end and 1 the writing end: the child gets in[0] and out[1], this
        // side keeps in[1] and out[0].
        int in[2], out[2];
        // Close-on-exec keeps the original ends out of the child; the copies made on 0 and 1 below
        // stay open. If the child inherited in[1], it would hold its own input open and never see
        // it end.
        ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
        ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char flagsText[16];
        snprintf(flagsText, sizeof flagsText, "0x%x", flags);
        char exe[] = "/proc/self/exe";
        char arg1[] = "--open-child";
        // argv takes writable strings, so the mode is copied; the copy has to live until the spawn
        // call has returned.
        std::string modeText = mode;
        char *argv[] = {exe, arg1, &modeText[0], flagsText, nullptr};
        int rc = posix_spawn(&pid, exe, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // These ends now belong to the child. Keeping out[1] open here would stop line() from
        // seeing the end of the output when the child exits.
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
        // Checked after the pipe ends are stored, so the destructor closes them even when the
        // spawn failed.
        ASSERT_EQ(0, rc);
    }

    /* The child's next line, or "" when none came within a few seconds. */
    std::string line()
    {
        // One read may bring part of a line or several lines. After "0\nclo" the first call
        // returns "0" and keeps "clo", and the next call reads on until the newline arrives.
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string l = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return l;
            }
            struct pollfd p = {fromChild, POLLIN, 0};
            // The five seconds apply to each wait for more text, not to the line as a whole. A
            // timeout and an error both end in an empty string.
            if (poll(&p, 1, 5000) <= 0) {
                return "";
            }
            char buf[128];
            ssize_t n = read(fromChild, buf, sizeof buf);
            if (n <= 0) {
                return "";
            }
            pending.append(buf, (size_t)n);
        }
    }

    void endInput()
    {
        // The end of input is the signal for a holding child to close its handle and leave.
        // Repeated calls do nothing.
        if (toChild >= 0) {
            close(toChild);
            toChild = -1;
        }
    }

    int wait()
    {
        // Stays -1 when there is no child to wait for, so a caller expecting 0 fails. The value is
        // the raw wait status, which is 0 only for a normal exit with code 0.
        int status = -1;
        if (pid > 0) {
            waitpid(pid, &status, 0);
            pid = -1;
        }
        return status;
    }

    ~Child()
    {
        endInput();
        if (pid > 0) {
            // A child still running here is killed and then waited for, so a test that stopped
            // early leaves no process holding a channel.
            kill(pid, SIGKILL);
            wait();
        }
        if (fromChild >= 0) {
            close(fromChild);
        }
    }
};

/* What a second process gets when it opens channel 0 once with the flags. */
std::string openInChild(uint32_t flags)
{
    Child child;
    child.start("try", flags);
    std::string result = child.line();
    // Waiting before the return makes sure the child is gone, and with it its claim on the
    // channel, before the caller's next open.
    EXPECT_EQ(0, child.wait());
    return result;
}

TEST_F(OpenTest, AnotherProcessCannotOpenAChannelHeldExclusively)
{
    int32_t handle = canifOpenInternal(0, 0, 0, kExclusive);
    ASSERT_EQ(0, handle);
    EXPECT_EQ("-5", openInChild(kShared));
    EXPECT_EQ("-5", openInChild(kExclusive));
    /* Overriding passes an exclusive holder in another process as well. */
    EXPECT_EQ("0", openInChild(kOverride));

    EXPECT_EQ(0, canifClose(handle));
    EXPECT_EQ("0", openInChild(kExclusive));
}

TEST_F(OpenTest, AChannelHeldByADeadProcessIsFreeAgain)
{
    Child holder;
    holder.start("hold", kExclusive);
    // Once this line has arrived the child holds the channel, so the opens below cannot come too
    // early.
    ASSERT_EQ("0", holder.line());
    EXPECT_EQ(canERR_CHANNEL_IN_USE, canifOpenInternal(0, 0, 0, kShared));
    EXPECT_EQ(canERR_CHANNEL_IN_USE, canifOpenInternal(0, 0, 0, kExclusive));

    // The kill leaves the child no chance to close its handle. The wait that follows is needed
    // because the channel is only sure to be free once the process has ended.
    ASSERT_EQ(0, kill(holder.pid, SIGKILL));
    holder.wait();
    int32_t handle = canifOpenInternal(0, 0, 0, kExclusive);
    EXPECT_EQ(0, handle);
    EXPECT_EQ(0, canifClose(handle));
    expectNothingLeft();
}

TEST_F(OpenTest, SharedOpenersInTwoProcessesKeepAnExclusiveOneOut)
{
    Child holder;
    holder.start("hold", kShared);
    ASSERT_EQ("0", holder.line());
    int32_t shared = canifOpenInternal(0, 0, 0, kShared);
    EXPECT_EQ(0, shared);
    // Closed again, so that the child's shared claim alone keeps the exclusive opens out.
    EXPECT_EQ(0, canifClose(shared));
    EXPECT_EQ(canERR_CHANNEL_IN_USE, canifOpenInternal(0, 0, 0, kExclusive));
    EXPECT_EQ(canERR_CHANNEL_IN_USE, canifOpenInternal(0, 0, 0, kExclusive | kOverride));

    holder.endInput();
    // The child reports its close before it exits; the wait then confirms that it ended normally.
    EXPECT_EQ("closed", holder.line());
    EXPECT_EQ(0, holder.wait());
    int32_t exclusive = canifOpenInternal(0, 0, 0, kExclusive);
    EXPECT_EQ(0, exclusive);
    EXPECT_EQ(0, canifClose(exclusive));
}

} // namespace
