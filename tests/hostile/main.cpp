/*
 * Switches to a private object namespace, then runs the registered tests.
 */
#include <gtest/gtest.h>

#include "common/test_namespace.h"

int main(int argc, char **argv)
{
    sxtest_use_private_object_namespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
