/* A channel handle opened for CAN FD at 500 kbit/s with a 2 Mbit/s data phase and taken on bus,
 * the setup of the fixtures that send frames between the default card's two channels. */
#ifndef SXTEST_FD_ON_BUS_H
#define SXTEST_FD_ON_BUS_H

#include <gtest/gtest.h>

#include <stdint.h>

#include "sxlinkw2.h"

/* The handle, or the open's error (the test failing) when the channel does not open. */
inline int32_t openFdOnBus(int32_t channel, uint32_t hostHandle)
{
    int32_t h = canifOpenInternal(channel, hostHandle, 0, canOPEN_FD);
    EXPECT_GE(h, 0);
    if (h < 0)
        return h;
    EXPECT_EQ(0, canifSetBusParams(h, 500000, 13, 2, 1, 1, 0));
    EXPECT_EQ(0, canifSetBusParamsFd(h, 2000000, 15, 4, 4));
    EXPECT_EQ(0, canifBusOn(h));
    return h;
}

#endif
