// The platform tests' main. With "--sxplat-child" first, the binary acts as the second
// process of the cross-process tests instead of running tests.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_namespace.h"

int sxplat_child_main(int argc, char **argv);

int main(int argc, char **argv)
{
    sxtest_use_private_object_namespace();
    if (argc >= 2 && strcmp(argv[1], "--sxplat-child") == 0)
        return sxplat_child_main(argc - 2, argv + 2);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
