// How the simulated analyzer reads a downloaded program: its first instruction tells the kind, and
// a sample trigger's settings sit in the low halves of words whose places depend on the version.
#include "analyzer.h"

namespace carddrv {

namespace {

constexpr uint32_t kVersionA = 0x1000001u; // layout A, ten samples per cycle
constexpr uint32_t kVersionB = 0x30000u;   // layout B

// Byte offsets of settings 0..10 per layout.
constexpr uint32_t kLayoutA[11] = {32, 16, 36, 132, 28, 12, 20, 4, 24, 8, 136};
constexpr uint32_t kLayoutB[11] = {32, 16, 36, 152, 28, 12, 20, 4, 24, 8, 156};
constexpr uint32_t kLayoutC[11] = {32, 16, 36, 40, 28, 12, 20, 4, 24, 8, 44};

enum Setting : uint32_t {
    kBrpD = 0, kBrpN = 1, kNbsample = 3, kSjwD = 4, kSjwN = 5, kTseg1D = 6, kTseg1N = 7, kTseg2D = 8,
    kTseg2N = 9, kNbsampleEnable = 10,
};

const uint32_t *layoutOf(uint32_t version)
{
    if (version == kVersionA)
        return kLayoutA;
    if (version == kVersionB)
        return kLayoutB;
    return kLayoutC;
}

} // namespace

uint32_t analyzerSamplesPerWord(uint32_t version) { return version == kVersionA ? 10 : 8; }

AnalyzerProgram analyzerReadProgram(const uint8_t *image, uint32_t version)
{
    AnalyzerProgram p;
    switch (image[0]) {
    case CARDDRV_PROGRAM_OP_SAMPLE_TRIGGER: p.kind = CARDDRV_PROGRAM_SAMPLE_TRIGGER; break;
    case CARDDRV_PROGRAM_OP_AUTOBAUD: p.kind = CARDDRV_PROGRAM_AUTOBAUD; return p;
    default: p.kind = CARDDRV_PROGRAM_HALT; return p;
    }
    const uint32_t *at = layoutOf(version);
    auto setting = [&](uint32_t id) { return rd32(image + at[id]) & 0xFFFFu; };
    // The fields hold each value less one, so that no field can say 0.
    p.nominal = {setting(kBrpN) + 1, setting(kTseg1N) + 1, setting(kTseg2N) + 1, setting(kSjwN) + 1};
    p.data = {setting(kBrpD) + 1, setting(kTseg1D) + 1, setting(kTseg2D) + 1, setting(kSjwD) + 1};
    p.nbsample = setting(kNbsample);
    p.limited = setting(kNbsampleEnable) != 0;
    return p;
}

} // namespace carddrv
