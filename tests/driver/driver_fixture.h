/* Shared setup of the channel-driver tests: a fresh simulated installation, the library shut
 * down, an empty debug sink; and helpers to shape cards and read the debug output. */
#ifndef TESTS_DRIVER_FIXTURE_H
#define TESTS_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "carddrv.h"
#include "common/debug_text.h"
#include "driver_state.h"
#include "sxplat.h"

inline std::vector<std::string> debugLines()
{
    std::vector<std::string> lines;
    std::string text = debugText();
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

struct CardSetup {
    uint32_t slot;
    uint32_t hwType;
    uint32_t channels;
    const char *name;
    uint32_t cardNumber;
};

/* One driver listed in the registry with the given cards in its slots; nothing else installed. */
inline void installCards(const char *base, const std::vector<CardSetup> &cards, uint32_t maxCards)
{
    carddrv_reset();
    ASSERT_EQ(0, carddrv_driver_add(base));
    ASSERT_EQ(0, carddrv_reg_add_driver(base, base, maxCards));
    for (const CardSetup &c : cards) {
        CarddrvCardConfig cfg;
        carddrv_card_config_default(&cfg);
        cfg.hwType = c.hwType;
        cfg.channelCount = c.channels;
        snprintf(cfg.cardName, sizeof(cfg.cardName), "%s", c.name);
        cfg.cardNumber = c.cardNumber;
        ASSERT_EQ(0, carddrv_card_add(base, c.slot, &cfg));
    }
}

inline std::vector<std::string> listedNames()
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < channelList.count; i++) {
        names.push_back(channelList.entry[i].name);
    }
    return names;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        canifUnloadLibrary();
        carddrv_install_default();
        sxplat_debug_clear();
    }
    void TearDown() override
    {
        canifUnloadLibrary();
        /* Records a test made up are left in use by the shutdown; start the next test clean. */
        memset(handleTable, 0, sizeof(handleTable));
        carddrv_install_default();
    }
};

#endif
