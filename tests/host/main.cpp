// The host tests' main. With "--host-unload-child MODE" first, the binary is the child process of
// the unload tests instead of running tests.
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_namespace.h"

int hostUnloadChildMain(const char *mode);

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--host-unload-child") == 0)
        return hostUnloadChildMain(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
