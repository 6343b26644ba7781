/* Shared setup of the script and environment-variable tests: the default installation with the
 * library started and one handle on channel 0, host files in a private directory, the request
 * log and the debug sink, and the card's script slots read back. */
#ifndef TESTS_SCRIPTS_FIXTURE_H
#define TESTS_SCRIPTS_FIXTURE_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "carddrv_disk.h"
#include "carddrv_script.h"
#include "common/bytes.h"
#include "common/debug_text.h"
#include "common/descriptors.h"
#include "common/fmt.h"
#include "common/one_handle.h"
#include "common/request_log.h"

/* Bytes that differ from one position to the next, so that a lost or moved chunk shows. */
inline Bytes patternBytes(size_t n, uint32_t seed = 1)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        b[i] = (uint8_t)(x >> 16);
    }
    return b;
}

/* The status word of a logged script record (28 or 4096 bytes): +12 of its reply. */
inline uint32_t loggedCommand(const CarddrvLogEntry &e)
{
    return wordAt(e.in, 4);
}

class ScriptTest : public ::testing::Test, public OneHandle {
protected:
    void SetUp() override
    {
        char dirTemplate[] = "/tmp/sxscriptXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dirTemplate));
        dir = dirTemplate;
        startLibrary();
        openHandle(0);
    }

    void TearDown() override
    {
        stopLibrary();
        for (const std::string &f : files) {
            unlink(f.c_str());
        }
        rmdir(dir.c_str());
    }

    /* A host file holding bytes; its path. */
    std::string hostFile(const Bytes &bytes, const char *name = "script.bin")
    {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (f != nullptr) {
            if (!bytes.empty()) {
                EXPECT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
            }
            fclose(f);
        }
        files.push_back(path);
        return path;
    }

    /* What slot scriptNo of channel 0 holds. */
    Bytes slotImage(uint32_t scriptNo, uint32_t channel = 0)
    {
        long n = carddrv_script_image(kBase, 0, channel, scriptNo, nullptr, 0);
        EXPECT_GE(n, 0);
        Bytes b(n > 0 ? (size_t)n : 0);
        carddrv_script_image(kBase, 0, channel, scriptNo, b.data(), b.size());
        return b;
    }

    CarddrvScriptSlot slotInfo(uint32_t scriptNo, uint32_t channel = 0)
    {
        CarddrvScriptSlot s;
        memset(&s, 0, sizeof s);
        EXPECT_EQ(0, carddrv_script_slot(kBase, 0, channel, scriptNo, &s));
        return s;
    }

    /* A script put into slot scriptNo as a load would. */
    void loadedScript(uint32_t scriptNo)
    {
        static const uint8_t kCode[] = {0x5C, 0x01, 0x02};
        ASSERT_EQ(0, carddrv_script_put_image(kBase, 0, 0, scriptNo, kCode, sizeof kCode));
    }

    /* Answers requests of `code` with `status` at `offset` of the reply (the Nth only, 0 every). */
    int answerStatus(uint32_t code, int32_t offset, uint32_t status, uint32_t nth = 0)
    {
        CarddrvRule rule;
        carddrv_rule_init(&rule);
        rule.op = CARDDRV_OP_CONTROL;
        rule.code = code;
        rule.nth = nth;
        rule.patchOffset = offset;
        rule.patchValue = status;
        return carddrv_rule_add(&rule);
    }

    std::string dir;
    std::vector<std::string> files;
};

#endif
