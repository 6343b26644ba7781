/* Every analyzer request of attach, set-program, start, stop and detach failed in turn (the
 * first, then the second, ... of each operation, with a system error and with none): each gives
 * its defined result and text, and nothing is left behind or hangs. The reader thread's data
 * requests run beside start, stop and detach, so a request is picked by its code and sub-command
 * and its place among those of the operation. */
#include "analyzer_fixture.h"

#include <functional>
#include <map>
#include <utility>

#include "algorithms/alloc_fail.h"
#include "common/request_log.h"

using namespace ant;

namespace {

struct Request {
    uint32_t code;
    uint32_t command; /* sub-command of ZDEV_IOCTL_ZDI_CONTROL, else 0 */
    bool operator<(const Request &o) const { return code != o.code ? code < o.code : command < o.command; }
};

const char *failureText(const Request &r)
{
    if (r.code == ZDEV_IOCTL_ZDI_GET_INFO)
        return "ERROR: Failed call to ZDEV_IOCTL_ZDI_GET_INFO\n";
    if (r.code == ZDEV_IOCTL_ZDI_FLUSH)
        return "ERROR: Failed call to ZDEV_IOCTL_ZDI_FLUSH\n";
    if (r.code == ZDEV_IOCTL_ZDI_PUT_DATA)
        return "ERROR: Failed call to ZDEV_IOCTL_ZDI_PUT_DATA\n";
    switch (r.command) {
    case ZDI_ATTACH:
        return "ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_ATTACH\n";
    case ZDI_DETACH:
        return "ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_DETACH\n";
    case ZDI_TRIGGER_STOP:
        return "ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_TRIGGER_STOP\n";
    case ZDI_POWER_UP_ANALYZER:
        return "ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_POWER_UP_ANALYZER\n";
    case ZDI_POWER_DOWN_ANALYZER:
        return "ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_POWER_DOWN_ANALYZER\n";
    }
    return "?";
}

struct Operation {
    const char *name;
    std::function<void(AnalyzerTest &)> before; /* brings the analyzer to the state the operation needs */
    std::function<int32_t()> run;
    /* The result when the request fails (-30 but where the operation does not report it). */
    std::function<int32_t(const Request &)> failed;
};

class AnalyzerFaults : public AnalyzerTest {
protected:
    /* The analyzer requests of one run of the operation, in order, the reader's left out. */
    std::vector<Request> requestsOf(const Operation &op)
    {
        op.before(*this);
        carddrv_log_clear();
        EXPECT_EQ(0, op.run()) << op.name;
        std::vector<Request> list;
        for (const CarddrvLogEntry &e : controlLog()) {
            if (e.code == ZDEV_IOCTL_ZDI_GET_DATA || strcmp(e.device, kAxDevice) != 0)
                continue;
            uint32_t command = 0;
            if (e.code == ZDEV_IOCTL_ZDI_CONTROL)
                memcpy(&command, e.in, 4);
            list.push_back(Request{e.code, command});
        }
        cleanUp();
        return list;
    }

    void cleanUp()
    {
        carddrv_rules_clear();
        diagifStop(ax);
        diagifDetachAnalyzer(ax);
        if (diagData != nullptr) {
            diagifDetachAnalyzer(ax); /* a failed detach keeps the analyzer until one succeeds */
        }
        ASSERT_EQ(nullptr, diagData);
        expectNothingLeft();
    }

    void runFaults(const Operation &op)
    {
        std::vector<Request> list = requestsOf(op);
        ASSERT_FALSE(list.empty()) << op.name;
        for (uint32_t error : {uint32_t(ERROR_GEN_FAILURE), 0u}) {
            std::map<Request, uint32_t> seen;
            for (size_t n = 0; n < list.size(); n++) {
                const Request &r = list[n];
                uint32_t nth = ++seen[r];
                op.before(*this);
                CarddrvRule rule;
                carddrv_rule_init(&rule);
                rule.op = CARDDRV_OP_CONTROL;
                rule.code = r.code;
                strcpy(rule.device, kAxDevice);
                rule.nth = nth;
                rule.fail = 1;
                rule.error = error;
                if (r.code == ZDEV_IOCTL_ZDI_CONTROL) {
                    rule.matchWord0 = 1;
                    rule.word0 = r.command;
                }
                int id = carddrv_rule_add(&rule);
                sxplat_debug_clear();
                EXPECT_EQ(op.failed(r), op.run()) << op.name << ": request " << n + 1 << ", error " << error;
                EXPECT_EQ(1u, carddrv_rule_hits(id)) << op.name << ": request " << n + 1;
                EXPECT_TRUE(debugHas(failureText(r))) << op.name << ": request " << n + 1 << "\n" << debugText();
                cleanUp();
            }
        }
    }
};

int32_t minus30(const Request &) { return -30; }

TEST_F(AnalyzerFaults, Attach)
{
    runFaults({"attach", [](AnalyzerTest &) {}, [this] { return diagifAttachAnalyzer(ax, 0); }, minus30});
}

TEST_F(AnalyzerFaults, SetProgram)
{
    runFaults({"set-program", [this](AnalyzerTest &) { ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0)); },
               [this] { return diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram); }, minus30});
}

TEST_F(AnalyzerFaults, Start)
{
    runFaults({"start",
               [this](AnalyzerTest &) {
                   ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
                   ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram));
               },
               [this] {
                   int32_t r = diagifStart(ax);
                   EXPECT_EQ(1, is_read_thread_running(threadCtx)) << "the reader starts whatever failed";
                   return r;
               },
               minus30});
}

TEST_F(AnalyzerFaults, Stop)
{
    runFaults({"stop", [this](AnalyzerTest &) { attachAndStart(); },
               [this] {
                   int32_t r = diagifStop(ax);
                   EXPECT_EQ(0, is_read_thread_running(threadCtx)) << "the reader stops whatever failed";
                   return r;
               },
               minus30});
}

TEST_F(AnalyzerFaults, DetachWhileRunning)
{
    // Detach stops first; what the stop reports does not change the detach's result.
    runFaults({"detach", [this](AnalyzerTest &) { attachAndStart(); },
               [this] {
                   int32_t r = diagifDetachAnalyzer(ax);
                   EXPECT_EQ(0u, handleTable[ax].analyzerAttached) << "cleared whatever the result";
                   EXPECT_EQ(0, is_read_thread_running(threadCtx));
                   return r;
               },
               [](const Request &r) { return r.command == ZDI_DETACH ? -30 : 0; }});
}

// An attach without memory for its read buffers is -4 before it asks the card, leaves nothing
// attached, and the next attach gets them.
TEST_F(AnalyzerFaults, AllocationOfAttach)
{
    allocFailNth(sizeof(DiagReadBuffers), 1);
    EXPECT_EQ(-4, diagifAttachAnalyzer(ax, 0));
    allocFailNth(0, 0);
    EXPECT_TRUE(debugHas("diag_analyzer_alloc: no memory for the read buffers\n")) << debugText();
    EXPECT_EQ(0u, carddrv_log_count()) << "the card was not asked";
    EXPECT_EQ(nullptr, diagData);
    EXPECT_EQ(0u, handleTable[ax].analyzerAttached);
    expectNothingLeft();
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    EXPECT_NE(nullptr, diagBuffers);
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    EXPECT_EQ(nullptr, diagBuffers);
}

// Memory that cannot be had: a set-program without its context is -4 and leaves none, so a
// start then ends at -30; a start whose program request cannot be had reports it, and the
// reader starts all the same.
TEST_F(AnalyzerFaults, AllocationsOfSetProgramAndStart)
{
    ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
    sxplat_debug_clear();
    allocFailNth(sizeof(diag_thread_ctx), 1);
    EXPECT_EQ(-4, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram));
    allocFailNth(0, 0);
    EXPECT_TRUE(debugHas("ERROR: Failed to allocate memory for diag_thread_ctx\n")) << debugText();
    EXPECT_EQ(nullptr, threadCtx);
    EXPECT_EQ(-30, diagifStart(ax));
    EXPECT_EQ(0, is_read_thread_running(threadCtx));

    ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, kProgram));
    carddrv_log_clear();
    sxplat_debug_clear();
    allocFailNth(sizeof(ZdiProgramRequest), 1);
    EXPECT_EQ(-4, diagifStart(ax));
    allocFailNth(0, 0);
    EXPECT_TRUE(debugHas("ERROR: Failed to allocate memory for analyzer program\n"
                         "ERROR: Could not download analyzer program\n"))
        << debugText();
    EXPECT_EQ(0u, controlRequestCount(ZDEV_IOCTL_ZDI_PUT_DATA));
    EXPECT_EQ(1, is_read_thread_running(threadCtx));
    EXPECT_EQ(0, diagifDetachAnalyzer(ax));
    expectNothingLeft();
}

} // namespace
