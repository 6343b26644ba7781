/* The test program's entry. Besides running the tests it can act as a second process for the
 * exclusivity tests: "--open-child try FLAGS" opens channel 0 once and prints the result;
 * "--open-child hold FLAGS" prints the result of its open and keeps the handle until its
 * standard input ends, then closes it and prints "closed". */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/test_namespace.h"
#include "driver_state.h"

namespace {

int runChild(const char *mode, const char *flagsText)
{
    uint32_t flags = (uint32_t)strtoul(flagsText, nullptr, 0);
    uint32_t count = 0;
    if (canifEnumHardwareEx(&count) != 0) {
        printf("enum failed\n");
        return 1;
    }
    int32_t handle = canifOpenInternal(0, 0, 0, flags);
    printf("%d\n", (int)handle);
    fflush(stdout);
    if (strcmp(mode, "hold") == 0) {
        char buf[64];
        while (fgets(buf, sizeof buf, stdin) != nullptr) {
        }
        if (handle >= 0) {
            canifClose(handle);
        }
        printf("closed\n");
        fflush(stdout);
    } else if (handle >= 0) {
        canifClose(handle);
    }
    canifUnloadLibrary();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    sxtest_use_private_object_namespace();
    if (argc == 4 && strcmp(argv[1], "--open-child") == 0) {
        return runChild(argv[2], argv[3]);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
