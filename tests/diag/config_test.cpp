// The JSON parameter text of a set-program, and the settings that create_trigger writes from it.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/debug_text.h"
#include "diag_state.h"

namespace {

// Checks how a JSON parameter text becomes a DiagConfig and how create_trigger turns that into the
// settings of the global currentProgram. The parser tests compare the timing fields through this
// flat copy, with zero standing for a value not taken over, and match refusals by return code and
// exact log text. The trigger tests then read settings back by id from the program just made. Each
// config is zeroed before it is used, and the fixture frees the program after every test because
// it is shared by the process.
struct Fields {
    uint32_t tseg1_n, tseg2_n, sjw_n, brp_n, tseg1_d, tseg2_d, sjw_d, brp_d;
    int32_t nbsample;
    uint32_t nbsample_given;
};

// Takes just the timing and sample-count fields; type and version are not part of the comparison.
Fields fieldsOf(const DiagConfig& c)
{
    // The initializer is positional and most members share one type, so a swapped pair would
    // compile unnoticed: keep the order of Fields.
    return {c.tseg1_n, c.tseg2_n, c.sjw_n, c.brp_n, c.tseg1_d, c.tseg2_d, c.sjw_d, c.brp_d, c.nbsample,
            c.nbsample_given};
}

bool operator==(const Fields& a, const Fields& b)
{
    // Comparing raw bytes works because the ten members are 32-bit integers with no padding
    // between them. A member of another size could bring in padding bytes with random content and
    // make equal values differ.
    return memcmp(&a, &b, sizeof a) == 0;
}

// GoogleTest uses this to print a mismatch readably. The order is tseg1/tseg2/sjw/brp, so the row
// with both phases prints as "n 7/3/2/2 d 5/4/4/1 nbsample 0/0".
std::ostream& operator<<(std::ostream& o, const Fields& f)
{
    return o << "n " << f.tseg1_n << "/" << f.tseg2_n << "/" << f.sjw_n << "/" << f.brp_n << " d " << f.tseg1_d
             << "/" << f.tseg2_d << "/" << f.sjw_d << "/" << f.brp_d << " nbsample " << f.nbsample << "/"
             << f.nbsample_given;
}

TEST(ConfigText, MembersFillTheirFieldsByTheTablesRules)
{
    // `want` follows the order of Fields, so brp comes fourth: brp 1, tseg1 63, tseg2 16, sjw 16
    // reads {63, 16, 16, 1}. Keys without a suffix fill the _n fields. A member that breaks a rule
    // is dropped without failing the parse: with segments 3 and 2, sjw 3 exceeds the shorter one
    // and stays 0, while sjw 2 is kept. nbsample may be 0 or negative, and its given flag tells a
    // 0 in the text from a missing member.
    struct Case {
        const char* text;
        Fields want;
    } cases[] = {
        {"{}", {}},
        {R"({"brp":1,"tseg1":63,"tseg2":16,"sjw":16})", {63, 16, 16, 1, 0, 0, 0, 0, 0, 0}},
        {R"({"brp_n":2,"tseg1_n":7,"tseg2_n":3,"sjw_n":2,"brp_d":1,"tseg1_d":5,"tseg2_d":4,"sjw_d":4})",
         {7, 3, 2, 2, 5, 4, 4, 1, 0, 0}},
        {R"({"sjw":4})", {}},                                      // no segments given: no sjw
        {R"({"tseg1":3,"tseg2":2,"sjw":3})", {3, 2, 0, 0, 0, 0, 0, 0, 0, 0}}, // above the shorter
        {R"({"tseg1":3,"tseg2":2,"sjw":2})", {3, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
        {R"({"tseg1":"x","tseg1_n":8})", {}},                      // the first key hides its alternative
        {R"({"tseg1_n":8})", {8, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {R"({"brp":0,"tseg2":-3,"tseg1_d":0.5})", {}},             // not above 0
        {R"({"brp":4,"brp":9})", {0, 0, 0, 4, 0, 0, 0, 0, 0, 0}},  // the first member counts
        {R"({"BRP":4,"other":[1,2]})", {}},
        {R"({"nbsample":0})", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {R"({"nbsample":-7})", {0, 0, 0, 0, 0, 0, 0, 0, -7, 1}},
        {R"({"nbsample":"5"})", {}},
    };
    for (const Case& c : cases) {
        DiagConfig cfg;
        // Members the text lacks are expected as 0, so the config must not start with stack
        // garbage.
        memset(&cfg, 0, sizeof cfg);
        EXPECT_EQ(0, parse_config_buffer(c.text, &cfg)) << c.text;
        EXPECT_EQ(c.want, fieldsOf(cfg)) << c.text;
    }
}

TEST(ConfigText, TextsThatAreNotOneObjectAreRefused)
{
    // The frame around the x's takes 8 characters, 6 before and 2 after, so 2492 x's make exactly
    // 2500, the first refused length.
    std::string tooLong = "{\"a\":\"" + std::string(2500 - 8, 'x') + "\"}";
    ASSERT_EQ(2500u, tooLong.size());
    // Drops the first x, at index 6, which leaves valid JSON of 2499 characters, the longest text
    // accepted.
    std::string longest = tooLong.substr(0, 6) + tooLong.substr(7);
    ASSERT_EQ(2499u, longest.size());
    struct Case {
        const char* text;
        const char* log;
    } cases[] = {
        {nullptr, "Buffer is NULL\n"},
        {tooLong.c_str(), "Buffer is too big or not null terminated.\n"},
        {"[1,2]", "Invalid JSON data.\n"},
        {"{} x", "Invalid JSON data.\n"},
        {"{\"brp\":", "Invalid JSON data.\n"},
        {"", "Invalid JSON data.\n"},
        {"7", "Invalid JSON data.\n"},
    };
    for (const Case& c : cases) {
        DiagConfig cfg;
        memset(&cfg, 0, sizeof cfg);
        // The log is compared as a whole, so each row has to start with an empty sink.
        sxplat_debug_clear();
        EXPECT_EQ(-37, parse_config_buffer(c.text, &cfg)) << (c.text ? c.text : "NULL");
        EXPECT_EQ(c.log, debugText());
    }
    DiagConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    EXPECT_EQ(0, parse_config_buffer(longest.c_str(), &cfg)) << "2499 characters are parsed";
    EXPECT_EQ(0, parse_config_buffer("  {\"brp\" : 3 }\n", &cfg)) << "blanks around the object";
    EXPECT_EQ(3u, cfg.brp_n);
}

TEST(ConfigText, AnUnterminatedTextIsNotReadPastItsLimit)
{
    // 2500 characters and no terminator anywhere near: only the limit is looked at.
    std::vector<char> raw(2500, '{');
    // The allocation ends with the last '{', so reading one byte more would already be outside it.
    // A null config will do because the refusal comes before any field is stored.
    EXPECT_EQ(-37, parse_config_buffer(raw.data(), nullptr));
}

struct CreateTrigger : ::testing::Test {
    // A program left behind would still be current in the next test. Some tests end with no
    // program, so handler_free also gets a pointer to a null currentProgram here.
    void TearDown() override { handler_free(&currentProgram); }
    uint32_t setting(uint32_t id)
    {
        // Starts from a value that no test expects, so a read that stores nothing cannot pass for
        // a setting of 0.
        uint32_t v = 0xFFFFFFFF;
        // Dereferences currentProgram, so a test must have created a program successfully before
        // it asks for a setting.
        EXPECT_EQ(1u, currentProgram->read_setting(currentProgram, id, &v));
        return v;
    }
};

TEST_F(CreateTrigger, ANormalProgramGetsTheTextsTimingLessOne)
{
    DiagConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    ASSERT_EQ(0, parse_config_buffer(R"({"brp":1,"tseg1":63,"tseg2":16,"sjw":16})", &cfg));
    cfg.type = DIAG_PROGRAM_TYPE_NORMAL;
    cfg.version = 0x40000;
    ASSERT_EQ(0, create_trigger(cfg));
    ASSERT_NE(nullptr, currentProgram);
    // Indexed by setting id. The timings are stored less one: tseg1 63 becomes 62, tseg2 and sjw
    // 16 become 15, brp 1 becomes 0. The data-phase values the text leaves out stay 0 instead of
    // wrapping to 0xFFFFFFFF.
    const uint32_t want[TRIGGER_SETTING_COUNT] = {1, 0, 0, 0, 0, 15, 5, 62, 2, 15, 0};
    for (uint32_t id = 0; id < TRIGGER_SETTING_COUNT; id++) {
        EXPECT_EQ(want[id], setting(id)) << "id " << id;
    }
}

TEST_F(CreateTrigger, TheSampleCountIsWrittenOnlyWhenNotZero)
{
    DiagConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.version = 0x30000;
    // The parser marks nbsample as given even for 0, yet both sample settings stay 0 in the
    // program. brp_d 3 is stored as 2.
    ASSERT_EQ(0, parse_config_buffer(R"({"nbsample":0,"brp_d":3})", &cfg));
    ASSERT_EQ(0, create_trigger(cfg));
    EXPECT_EQ(0u, setting(SETTING_NBSAMPLE));
    EXPECT_EQ(0u, setting(SETTING_NBSAMPLE_GIVEN));
    EXPECT_EQ(2u, setting(SETTING_BRP_D));
    ASSERT_EQ(0, parse_config_buffer(R"({"nbsample":70000})", &cfg));
    ASSERT_EQ(0, create_trigger(cfg));
    // Only the low 16 bits are kept, 70000 - 65536 = 4464, and unlike the timings the count is not
    // lowered by one.
    EXPECT_EQ(70000u & 0xFFFF, setting(SETTING_NBSAMPLE));
    EXPECT_EQ(1u, setting(SETTING_NBSAMPLE_GIVEN));
}

TEST_F(CreateTrigger, AnUnknownTypeOrVersionLeavesNoProgram)
{
    DiagConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    // A successful creation comes first, so that there is a program for the failing call to
    // remove.
    cfg.version = 0x60000;
    ASSERT_EQ(0, create_trigger(cfg));
    ASSERT_NE(nullptr, currentProgram);
    cfg.type = 2;
    EXPECT_EQ(-1, create_trigger(cfg));
    EXPECT_EQ(nullptr, currentProgram) << "the old program is freed first";
    cfg.type = DIAG_PROGRAM_TYPE_AUTOBAUD;
    // The version is what fails here, and with another code: -37 plus a log line, against -1 for
    // the unknown type.
    cfg.version = 0x50000;
    sxplat_debug_clear();
    EXPECT_EQ(-37, create_trigger(cfg));
    EXPECT_EQ(nullptr, currentProgram);
    EXPECT_TRUE(debugHas("Failed to create trigger \"1\".\n"));
}

} // namespace
