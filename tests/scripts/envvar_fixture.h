/* The environment-variable tests' setup: a script in slot 0 of channel 0 that owns an integer, a
 * float and two data variables, and a second handle on the same channel. */
#ifndef TESTS_SCRIPTS_ENVVAR_FIXTURE_H
#define TESTS_SCRIPTS_ENVVAR_FIXTURE_H

#include "scripts_fixture.h"

#include "canio.h"
#include "driver/services/envvar_services.h"
#include "envvar_table.h"

constexpr uint32_t kTypeInt = 1;
constexpr uint32_t kTypeFloat = 2;
constexpr uint32_t kTypeData = 3;

class EnvvarTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        loadedScript(0);
        const int32_t start = 42;
        ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 0, "abc", kTypeInt, 4, &start, 4));
        ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 0, "Speed", kTypeFloat, 4, nullptr, 0));
        Bytes blob = patternBytes(64, 9);
        ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 0, "Blob", kTypeData, 64, blob.data(), 64));
        ASSERT_EQ(0, carddrv_script_var_add(kBase, 0, 0, 0, "Big", kTypeData, 4096, nullptr, 0));
        second = canifOpenInternal(0, 78, 0, 0);
        ASSERT_GE(second, 0);
        carddrv_log_clear();
        sxplat_debug_clear();
    }

    void TearDown() override
    {
        if (second >= 0 && handle >= 0) {
            canifClose(second);
        }
        ScriptTest::TearDown();
    }

    int64_t open(int32_t h, const char *name, uint32_t *type = nullptr, uint32_t *size = nullptr)
    {
        uint32_t t = 0, s = 0;
        return sxifScriptEnvvarOpen(h, name, type ? type : &t, size ? size : &s);
    }

    static uint32_t indexOf(int64_t envvar) { return (uint32_t)((uint64_t)envvar >> 32); }

    /* Slots of an entry that hold a handle. */
    static uint32_t slotsHeld(uint32_t index)
    {
        uint32_t n = 0;
        for (int32_t s : envvarTable[index].handleSlots) {
            n += s != ENVVAR_SLOT_FREE ? 1 : 0;
        }
        return n;
    }

    /* Every entry keeps its invariant: free exactly when no slot is held, the count the slots. */
    static void expectTableConsistent()
    {
        for (uint32_t i = 0; i < ENVVAR_TABLE_SIZE; i++) {
            EXPECT_EQ(envvarTable[i].openCount, slotsHeld(i)) << "entry " << i;
        }
    }

    int32_t second = -1;
};

#endif
