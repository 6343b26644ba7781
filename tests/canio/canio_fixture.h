/* Shared setup of the canio tests: a fresh simulated installation and an empty debug sink. */
#ifndef TESTS_CANIO_FIXTURE_H
#define TESTS_CANIO_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canio.h"
#include "carddrv.h"
#include "common/debug_text.h"
#include "sxplat.h"

/* Puts the simulated hardware into a known state around each test and offers a quick view of the
   library's two driver lists. The helpers walk a list from head to end and copy the names in list
   order, so one vector comparison checks content, order and duplicates; an empty list gives an
   empty vector. */
inline std::vector<std::string> channelNodeNames()
{
    std::vector<std::string> names;
    for (ChannelNode *n = canio_channel_node_list.head; n; n = n->next) {
        names.push_back(n->name);
    }
    return names;
}

inline std::vector<std::string> cardSlotNames()
{
    std::vector<std::string> names;
    for (CardSlotNode *n = canio_card_slot_list.head; n; n = n->next) {
        names.push_back(n->name);
    }
    return names;
}

class CanioTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        carddrv_install_default();
        canio_free_driver_lists();
        sxplat_debug_clear();
        SetLastError(0);
    }
    void TearDown() override
    {
        canio_free_driver_lists();
        carddrv_install_default();
    }
};

#endif
