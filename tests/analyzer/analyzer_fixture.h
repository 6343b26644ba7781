/* The analyzer through the exports against the simulated card: both channels of the default card
 * open for CAN FD at 500 kbit/s with a 2 Mbit/s data phase and on bus; channel 0 sends, the
 * analyzer of channel 1 captures. Frames of every kind, their sample and what the host sees. */
#ifndef TESTS_ANALYZER_FIXTURE_H
#define TESTS_ANALYZER_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "carddrv.h"
#include "carddrv_analyzer.h"
#include "common/debug_text.h"
#include "common/fd_on_bus.h"
#include "common/wait_until.h"
#include "diag_state.h"
#include "driver_state.h"
#include "sxlinkw2.h"
#include "sxplat.h"

namespace ant {

constexpr const char *kDrv = CARDDRV_DEFAULT_DRIVER;
constexpr const char *kTxDevice = "sxpcie0a.init";
constexpr const char *kAxDevice = "sxpcie0b.init";

/* The analyzer's timing in its 80 MHz cycles for the bus of the fixture: 160 cycles a nominal bit
 * (500 kbit/s), 40 a data bit (2 Mbit/s). */
constexpr const char *kProgram = R"({"brp":2,"tseg1":63,"tseg2":16,"sjw":16,)"
                                 R"("brp_d":1,"tseg1_d":29,"tseg2_d":10,"sjw_d":10})";

struct Frame {
    uint32_t id;
    uint32_t flags; /* canMSG_STD or _EXT, _REMOTE, _FD, _FD_FLAG */
    uint32_t length; /* bytes (the length of a remote frame) */
    uint8_t data[64];
};

inline uint32_t dlcOf(uint32_t length)
{
    static const uint32_t fd[] = {12, 16, 20, 24, 32, 48, 64};
    if (length <= 8)
        return length;
    for (uint32_t i = 0; i < 7; i++) {
        if (length <= fd[i])
            return 9 + i;
    }
    return 15;
}

/* Frame i of a mix: classic and CAN FD, with and without bit-rate switch, standard and extended
 * identifiers, remote frames, every length. */
inline Frame mixFrame(uint32_t i)
{
    static const uint32_t fdLengths[] = {0, 1, 5, 8, 12, 16, 20, 24, 32, 48, 64};
    Frame f;
    memset(&f, 0, sizeof f);
    bool ext = (i / 2) % 2;
    f.id = ext ? (0x1000000u + i * 0x1357u) & 0x1FFFFFFFu : (0x100u + i * 7u) & 0x7FFu;
    f.flags = ext ? canMSG_EXT : canMSG_STD;
    switch (i % 4) {
    case 0:
        f.length = i % 9;
        break;
    case 1:
        f.flags |= canMSG_FD;
        f.length = fdLengths[i % 11];
        break;
    case 2:
        f.flags |= canMSG_FD | canMSG_FD_FLAG;
        f.length = fdLengths[(i / 4) % 11];
        break;
    default:
        if (i % 8 == 3) {
            f.flags |= canMSG_REMOTE;
            f.length = i % 9;
        } else {
            f.length = 8;
        }
        break;
    }
    if (!(f.flags & canMSG_REMOTE)) {
        for (uint32_t k = 0; k < f.length; k++) {
            f.data[k] = uint8_t(i * 31 + k * 5 + 1);
        }
    }
    return f;
}

class AnalyzerTest : public ::testing::Test {
protected:
    int32_t tx = -1, ax = -1;
    size_t threads = 0, handles = 0;
    std::unique_ptr<DiagSample> sample{new DiagSample};

    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        uint32_t count = 0;
        ASSERT_EQ(0, canifEnumHardwareEx(&count));
        tx = openChannel(0);
        ax = openChannel(1);
        ASSERT_GE(tx, 0);
        ASSERT_GE(ax, 0);
        threads = sxplat_live_threads();
        handles = sxplat_live_handles();
        debugSettle();
        sxplat_debug_clear();
        carddrv_log_clear();
    }
    void TearDown() override
    {
        carddrv_rules_clear();
        canifUnloadLibrary();
        EXPECT_EQ(nullptr, diagData) << "shutdown detaches the analyzer";
        carddrv_install_default();
    }

    int32_t openChannel(int32_t channel) { return openFdOnBus(channel, uint32_t(10 + channel)); }

    /* No reader thread, no handle, event or mutex beyond those of the two open channels (and
     * the sample queue's mutex while the analyzer stays attached). */
    void expectNothingLeft(size_t queueMutex = 0)
    {
        EXPECT_EQ(threads, sxplat_live_threads());
        EXPECT_EQ(handles + queueMutex, sxplat_live_handles());
    }

    void attachAndStart(const char *program = kProgram)
    {
        ASSERT_EQ(0, diagifAttachAnalyzer(ax, 0));
        ASSERT_EQ(0, diagifSetProgram(ax, diagPROGRAM_TYPE_NORMAL, program));
        ASSERT_EQ(0, diagifStart(ax));
    }

    void send(const Frame &f)
    {
        ASSERT_EQ(0, canifWrite(tx, f.id, f.data, f.length, f.flags)) << std::hex << f.id;
    }

    CarddrvAnalyzerState analyzerState(uint32_t channel = 1)
    {
        CarddrvAnalyzerState s;
        EXPECT_EQ(0, carddrv_analyzer_state(kDrv, 0, channel, &s));
        return s;
    }

    /* Waits until the reader thread has queued every packet the analyzer captured: the FIFO is
     * empty and the reader has asked again since the transfer that emptied it, which it does
     * only once it has queued that one. */
    void waitForPackets()
    {
        ASSERT_TRUE(sxtestWaitUntil([&] {
            CarddrvAnalyzerState s = analyzerState();
            return s.fifoPackets == 0 && s.dataRequests > 0 && s.lastRequestPackets == 0;
        }));
    }

    /* The next sample of a complete frame, waiting for the reader thread; packets that only carry
     * the start of a frame are passed over. false when none came in time. */
    bool nextFrameSample(int32_t timeoutMs = 5000)
    {
        for (;;) {
            sample->flags = 0;
            int32_t r = diagifReadSampleWait(ax, sample.get(), timeoutMs);
            if (r == canERR_NO_MESSAGE)
                return false;
            EXPECT_EQ(0, r);
            if (r != 0)
                return false;
            if (sample->flags != 0)
                return true;
        }
    }
};

} // namespace ant

#endif
