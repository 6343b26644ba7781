/* The analyzer's built-in programs. The library carries them as opaque data; what it relies on
 * is which image serves which version and kind, its length, its settings layout and the values
 * its settings hold.
 *
 * How the analyzer reads an image (256 little-endian words):
 * - word 0, the program's first instruction: bits 7..0 what the program does (1 sample trigger,
 *   2 autobaud trigger; anything else halts the analyzer: 0x0F in the halt program), bits 15..8
 *   the image family (3 for 0x30000, 4 for 0x40000 and 0x60000, 0x10 for 0x1000001), bits
 *   31..24 0xA5;
 * - a settings word: bits 31..16 0x4C00 plus the setting id, bits 15..0 the value; the bit
 *   timing is stored less one (brp - 1, tseg1 - 1, ...), the sample count as it is;
 * - every other word of the program's length is code (bits 31..28 0x2), the rest zero.
 * A halt program's code starts with 0x7F000000 in word 1. */
#include "trigger_program.h"

/* The settings' byte offsets (the word is the offset / 4), by TriggerSettingId. */
constexpr uint32_t triggerLayoutA[TRIGGER_SETTING_COUNT] = {32, 16, 36, 132, 28, 12, 20, 4, 24, 8, 136};
constexpr uint32_t triggerLayoutB[TRIGGER_SETTING_COUNT] = {32, 16, 36, 152, 28, 12, 20, 4, 24, 8, 156};
constexpr uint32_t triggerLayoutC[TRIGGER_SETTING_COUNT] = {32, 16, 36, 40, 28, 12, 20, 4, 24, 8, 44};

namespace {

constexpr uint32_t PROGRAM_SIGNATURE = 0xA5000000u;
constexpr uint32_t KIND_SAMPLE = 1;
constexpr uint32_t KIND_AUTOBAUD = 2;
constexpr uint32_t KIND_HALT = 0x0F;
constexpr uint32_t FAMILY_NONE = 0;
constexpr uint32_t FAMILY_V3 = 3;
constexpr uint32_t FAMILY_V4 = 4;
constexpr uint32_t FAMILY_V256 = 0x10;
constexpr uint32_t SETTING_OPCODE = 0x4C00;
constexpr uint32_t HALT_OPCODE = 0x7F000000u;

/* The values the settings of every built-in sample trigger hold, by id: 1 Mbit/s nominal
 * (brp 1, tseg1 59, tseg2 20, sjw 16) and 4 Mbit/s data (brp 2, tseg1 6, tseg2 3, sjw 1). */
constexpr uint32_t SAMPLE_SETTING_VALUES[TRIGGER_SETTING_COUNT] = {1, 0, 0, 1, 0, 15, 5, 58, 2, 19, 5};

struct ImageBytes {
    uint8_t b[TRIGGER_IMAGE_SIZE];
};

constexpr void putWord(ImageBytes &img, uint32_t offset, uint32_t w)
{
    img.b[offset] = uint8_t(w);
    img.b[offset + 1] = uint8_t(w >> 8);
    img.b[offset + 2] = uint8_t(w >> 16);
    img.b[offset + 3] = uint8_t(w >> 24);
}

constexpr ImageBytes buildImage(uint32_t kind, uint32_t family, uint32_t length, const uint32_t *layout)
{
    ImageBytes img{};
    for (uint32_t off = 4; off < length; off += 4) {
        uint32_t i = off / 4;
        putWord(img, off, 0x20000000u | (kind << 24) | (((i * 0x9E3779B1u) >> 8) & 0x00FFFFFFu));
    }
    putWord(img, 0, PROGRAM_SIGNATURE | (family << 8) | kind);
    if (kind == KIND_HALT) {
        putWord(img, 4, HALT_OPCODE);
    }
    if (layout != nullptr) {
        for (uint32_t id = 0; id < TRIGGER_SETTING_COUNT; id++) {
            putWord(img, layout[id], ((SETTING_OPCODE + id) << 16) | SAMPLE_SETTING_VALUES[id]);
        }
    }
    return img;
}

constexpr ImageBytes SAMPLE_V3 = buildImage(KIND_SAMPLE, FAMILY_V3, 1024, triggerLayoutB);
constexpr ImageBytes SAMPLE_V4 = buildImage(KIND_SAMPLE, FAMILY_V4, 1024, triggerLayoutC);
constexpr ImageBytes SAMPLE_V256 = buildImage(KIND_SAMPLE, FAMILY_V256, 392, triggerLayoutA);
constexpr ImageBytes AUTOBAUD_V3 = buildImage(KIND_AUTOBAUD, FAMILY_V3, 1024, nullptr);
constexpr ImageBytes AUTOBAUD_V4 = buildImage(KIND_AUTOBAUD, FAMILY_V4, 1024, nullptr);
constexpr ImageBytes AUTOBAUD_V256 = buildImage(KIND_AUTOBAUD, FAMILY_V256, 308, nullptr);
constexpr ImageBytes HALT = buildImage(KIND_HALT, FAMILY_NONE, 1024, nullptr);

} // namespace

const TriggerImage sampleTriggerV3 = {SAMPLE_V3.b, 1024};
const TriggerImage sampleTriggerV4 = {SAMPLE_V4.b, 1024};
const TriggerImage sampleTriggerV256 = {SAMPLE_V256.b, 392};
const TriggerImage autobaudTriggerV3 = {AUTOBAUD_V3.b, 1024};
const TriggerImage autobaudTriggerV4 = {AUTOBAUD_V4.b, 1024};
const TriggerImage autobaudTriggerV256 = {AUTOBAUD_V256.b, 308};
const TriggerImage haltProgram = {HALT.b, 1024};
