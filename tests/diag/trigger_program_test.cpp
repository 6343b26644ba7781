// Analyzer programs: the built-in image of each version and kind, the settings of each layout,
// and what the dummies of the autobaud and halt programs do.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "algorithms/alloc_fail.h"
#include "common/debug_text.h"
#include "diag_test_util.h"
#include "trigger_program.h"

namespace {

// Reads a word in the host's byte order. Going through memcpy allows offsets that are not a
// multiple of four, such as the 6 in the raw write test. There is no bounds check, so offset must
// not exceed TRIGGER_IMAGE_SIZE - 4.
uint32_t wordAt(const TriggerHandler* h, uint32_t offset)
{
    uint32_t w;
    memcpy(&w, &h->image[offset], 4);
    return w;
}

// What the programs of one version must look like. offset holds byte positions in the image,
// indexed by setting id, so a row has to list them in id order. The two lengths are in bytes, up
// to the last non-zero byte and rounded up to a whole word.
struct Layout {
    uint32_t version;
    uint32_t offset[TRIGGER_SETTING_COUNT];
    uint32_t sampleLength;
    uint32_t autobaudLength;
};
const Layout kLayouts[] = {
    {0x1000001, {32, 16, 36, 132, 28, 12, 20, 4, 24, 8, 136}, 392, 308},
    {0x30000, {32, 16, 36, 152, 28, 12, 20, 4, 24, 8, 156}, 1024, 1024},
    {0x40000, {32, 16, 36, 40, 28, 12, 20, 4, 24, 8, 44}, 1024, 1024},
    {0x60000, {32, 16, 36, 40, 28, 12, 20, 4, 24, 8, 44}, 1024, 1024},
};

// Scans back from the end to the last non-zero byte; an all-zero image gives 0. Zero bytes that
// end a program are not counted either, which is why callers round up to a word: 390 gives (390 +
// 3) / 4 * 4 = 392.
size_t usedLength(const TriggerHandler* h)
{
    size_t n = TRIGGER_IMAGE_SIZE;
    while (n > 0 && h->image[n - 1] == 0) {
        n--;
    }
    return n;
}

TEST(TriggerProgram, SampleTriggersCarryTheirSettingsAtTheLayoutsOffsets)
{
    const uint32_t values[TRIGGER_SETTING_COUNT] = {1, 0, 0, 1, 0, 15, 5, 58, 2, 19, 5};
    for (const Layout& l : kLayouts) {
        TriggerHandler* h = sample_trigger_new(l.version);
        ASSERT_NE(nullptr, h) << std::hex << l.version;
        EXPECT_EQ(l.sampleLength, (usedLength(h) + 3) / 4 * 4) << std::hex << l.version;
        for (uint32_t id = 0; id < TRIGGER_SETTING_COUNT; id++) {
            // 99 is none of the expected values, so a read that leaves v alone fails.
            uint32_t v = 99;
            EXPECT_EQ(1u, h->read_setting(h, id, &v));
            EXPECT_EQ(values[id], v) << "id " << id;
            // A setting fills just the low 16 bits of its word; the mask drops whatever stands
            // above it.
            EXPECT_EQ(values[id], wordAt(h, l.offset[id]) & 0xFFFF) << "id " << id;
        }
        EXPECT_EQ(0, handler_free(&h));
        EXPECT_EQ(nullptr, h);
    }
}

TEST(TriggerProgram, AWrittenSettingChangesOnlyTheLowHalfOfItsWord)
{
    for (const Layout& l : kLayouts) {
        TriggerHandler* h = sample_trigger_new(l.version);
        ASSERT_NE(nullptr, h);
        std::vector<uint8_t> before(h->image, h->image + TRIGGER_IMAGE_SIZE);
        uint32_t high = wordAt(h, l.offset[SETTING_TSEG1_N]) & 0xFFFF0000u;
        // 0x12345 needs 17 bits: what is stored is 0x12345 & 0xFFFF = 0x2345, and the bit above
        // must not spill into the high half saved before.
        EXPECT_EQ(1u, h->write_setting(h, SETTING_TSEG1_N, 0x12345));
        uint32_t v = 0;
        EXPECT_EQ(1u, h->read_setting(h, SETTING_TSEG1_N, &v));
        EXPECT_EQ(0x2345u, v);
        EXPECT_EQ(high | 0x2345u, wordAt(h, l.offset[SETTING_TSEG1_N]));
        for (uint32_t i = 0; i < TRIGGER_IMAGE_SIZE; i++) {
            // Comparing word numbers skips all four bytes of a written word: an offset of 28 is
            // word 7, bytes 28 to 31.
            if (i / 4 != l.offset[SETTING_TSEG1_N] / 4) {
                ASSERT_EQ(before[i], h->image[i]) << "byte " << i;
            }
        }
        handler_free(&h);
    }
}

TEST(TriggerProgram, AnUnknownSettingIsNotFound)
{
    TriggerHandler* h = sample_trigger_new(0x40000);
    ASSERT_NE(nullptr, h);
    std::vector<uint8_t> before(h->image, h->image + TRIGGER_IMAGE_SIZE);
    sxplat_debug_clear();
    uint32_t v = 7;
    // Valid ids run from 0 to 10, so 11 is the first unknown one. The write and the read log one
    // line each, which makes the two counted below.
    EXPECT_EQ(0u, h->write_setting(h, 11, 5));
    EXPECT_EQ(0u, h->read_setting(h, 11, &v));
    EXPECT_EQ(7u, v);
    EXPECT_EQ(2u, countOf(debugText(), "Setting not found.\n"));
    EXPECT_EQ(before, std::vector<uint8_t>(h->image, h->image + TRIGGER_IMAGE_SIZE));
    EXPECT_EQ(0u, write_setting_v4(nullptr, 1, 1));
    handler_free(&h);
}

TEST(TriggerProgram, VersionsFourAndSixShareTheirPrograms)
{
    TriggerHandler* a = sample_trigger_new(0x40000);
    TriggerHandler* b = sample_trigger_new(0x60000);
    TriggerHandler* c = autobaud_trigger_new(0x40000);
    TriggerHandler* d = autobaud_trigger_new(0x60000);
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(0, memcmp(a->image, b->image, TRIGGER_IMAGE_SIZE));
    EXPECT_EQ(0, memcmp(c->image, d->image, TRIGGER_IMAGE_SIZE));
    EXPECT_NE(0, memcmp(a->image, c->image, TRIGGER_IMAGE_SIZE));
    handler_free(&a);
    handler_free(&b);
    handler_free(&c);
    handler_free(&d);
}

TEST(TriggerProgram, AutobaudAndHaltProgramsKeepTheDummies)
{
    for (const Layout& l : kLayouts) {
        TriggerHandler* h = autobaud_trigger_new(l.version);
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(l.autobaudLength, (usedLength(h) + 3) / 4 * 4) << std::hex << l.version;
        std::vector<uint8_t> before(h->image, h->image + TRIGGER_IMAGE_SIZE);
        sxplat_debug_clear();
        uint32_t v = 3;
        // The dummies return 0, the same as for a setting not found, and leave both the image and
        // v as they were.
        EXPECT_EQ(0u, h->write_setting(h, SETTING_BRP_N, 9));
        EXPECT_EQ(0u, h->read_setting(h, SETTING_BRP_N, &v));
        EXPECT_EQ(3u, v);
        EXPECT_EQ("Dummy write_setting function.\nDummy read_setting function.\n", debugText());
        EXPECT_EQ(before, std::vector<uint8_t>(h->image, h->image + TRIGGER_IMAGE_SIZE));
        handler_free(&h);
    }
    TriggerHandler* halt = halt_program_new();
    ASSERT_NE(nullptr, halt);
    EXPECT_EQ(TRIGGER_IMAGE_SIZE, usedLength(halt));
    EXPECT_EQ(dummy_write_setting, halt->write_setting);
    TriggerHandler* sample = sample_trigger_new(0x30000);
    EXPECT_NE(0, memcmp(halt->image, sample->image, TRIGGER_IMAGE_SIZE));
    handler_free(&halt);
    handler_free(&sample);
}

TEST(TriggerProgram, GenericProgramsAreTheCallersBytesWithTheVersionsSettings)
{
    std::vector<uint8_t> bytes(1024);
    for (size_t i = 0; i < bytes.size(); i++) {
        // 13 is odd, so the pattern runs through all 256 byte values before it repeats, and a copy
        // shifted by a few bytes cannot match.
        bytes[i] = uint8_t(i * 13 + 5);
    }
    TriggerHandler* h = generic_program_new(0x30000, bytes.data(), 1024);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(bytes, std::vector<uint8_t>(h->image, h->image + 1024));
    EXPECT_EQ(write_setting_v3, h->write_setting);
    handler_free(&h);
    // A length of 0 is no error: nothing is taken from bytes, yet the handler still gets the
    // setting functions of its version.
    h = generic_program_new(0x1000001, bytes.data(), 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0u, usedLength(h)) << "no bytes: an all-zero image";
    EXPECT_EQ(read_setting_v256, h->read_setting);
    handler_free(&h);
}

TEST(TriggerProgram, AVersionNotServedGetsNoProgram)
{
    const char* texts[] = {
        "No sample trigger found for analyzer version \"0x50000\".\n",
        "No autobaud trigger found for analyzer version \"0x50000\".\n",
        "No generic program found for analyzer version \"0x50000\".\n",
    };
    uint8_t b[4] = {};
    sxplat_debug_clear();
    EXPECT_EQ(nullptr, sample_trigger_new(0x50000));
    EXPECT_EQ(nullptr, autobaud_trigger_new(0x50000));
    EXPECT_EQ(nullptr, generic_program_new(0x50000, b, 4));
    EXPECT_EQ(std::string(texts[0]) + texts[1] + texts[2], debugText());
}

TEST(TriggerProgram, FreeRefusesNothing)
{
    TriggerHandler* none = nullptr;
    // A pointer to null and a null pointer both give -1. As a successful free clears the caller's
    // variable, a second free through it ends here too.
    EXPECT_EQ(-1, handler_free(&none));
    EXPECT_EQ(-1, handler_free(nullptr));
}

// Raw writes, which no path of the library makes, store whole words inside the image only.
TEST(TriggerProgram, ARawWriteStoresAWholeWordInsideTheImageOnly)
{
    TriggerHandler* h = handler_new();
    ASSERT_NE(nullptr, h);
    const uint32_t last = TRIGGER_IMAGE_SIZE - 4;
    EXPECT_EQ(0u, h->write_raw(h, 0, 0x11223344));
    EXPECT_EQ(0u, h->write_raw(h, last, 0xA1B2C3D4));
    // An unaligned offset is accepted: this word covers bytes 6 to 9 and leaves the one at 0
    // intact.
    EXPECT_EQ(0u, h->write_raw(h, 6, 0x55667788));
    std::vector<uint8_t> before(h->image, h->image + TRIGGER_IMAGE_SIZE);
    // last + 1 would put one byte past the end, and 0xFFFFFFFD + 4 wraps to 1 in 32 bits, which a
    // check that adds first would let through. The return value is 0 for good and refused writes
    // alike, so the image comparison has to show the refusal.
    for (uint32_t outside : {last + 1, uint32_t(TRIGGER_IMAGE_SIZE), 0xFFFFFFFDu}) {
        EXPECT_EQ(0u, h->write_raw(h, outside, 0xDEADBEEF)) << outside;
    }
    EXPECT_EQ(before, std::vector<uint8_t>(h->image, h->image + TRIGGER_IMAGE_SIZE));
    EXPECT_EQ(0x11223344u, wordAt(h, 0));
    EXPECT_EQ(0x55667788u, wordAt(h, 6));
    EXPECT_EQ(0xA1B2C3D4u, wordAt(h, last));
    EXPECT_EQ(0, handler_free(&h));
}

// The dump: " 0x%02x," per byte, a line break and a blank before every 13th byte, the first
// included, and a line break at the end.
TEST(TriggerProgram, TheDumpPrintsEveryByteThirteenToALine)
{
    TriggerHandler* h = handler_new();
    ASSERT_NE(nullptr, h);
    for (uint32_t i = 0; i < TRIGGER_IMAGE_SIZE; i++) {
        // Bytes 12 and 13 become 12 * 7 + 1 = 0x55 and 13 * 7 + 1 = 0x5c, the pair on either side
        // of the second line's break.
        h->image[i] = uint8_t(i * 7 + 1);
    }
    std::string out = stdoutOf([&] { handler_dump(h); });
    EXPECT_EQ(0u, out.find("\n  0x01, 0x08, 0x0f,")) << out.substr(0, 40);
    EXPECT_NE(std::string::npos, out.find(" 0x55,\n  0x5c,")) << "bytes 12 and 13";
    const size_t lines = (TRIGGER_IMAGE_SIZE + 12) / 13;
    // Each byte takes 6 characters, each started line adds a break and a blank, and the 1 is the
    // closing line break.
    EXPECT_EQ(TRIGGER_IMAGE_SIZE * 6 + lines * 2 + 1, out.size());
    char last[8];
    snprintf(last, sizeof last, " 0x%02x,", h->image[TRIGGER_IMAGE_SIZE - 1]);
    EXPECT_EQ(std::string(last) + "\n", out.substr(out.size() - 7));
    EXPECT_EQ(0, handler_free(&h));
}

// A program that cannot get memory is none, after its text.
TEST(TriggerProgram, AProgramWithoutMemoryIsNone)
{
    sxplat_debug_clear();
    // Picks the allocation by its size, so the request for the handler itself is the one that
    // fails.
    allocFailNth(sizeof(TriggerHandler), 1);
    TriggerHandler* h = sample_trigger_new(0x40000);
    allocFailNth(0, 0);
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ("Unable to allocate handler.\n", debugText());
    if (h != nullptr) {
        handler_free(&h);
    }
}

} // namespace
