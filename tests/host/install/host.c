/* A small host program built against an install of the library, by its CMake package or by its
 * pkg-config file, and linked to it: it lists the channels of every installed card. */
#include <stdio.h>

#include "sxlinkw2.h"

int main(void)
{
    uint32_t count = 0;
    int32_t r = canifEnumHardwareEx(&count);
    if (r != canOK) {
        fprintf(stderr, "host: canifEnumHardwareEx: %d\n", (int)r);
        return 1;
    }
    printf("%u channels\n", (unsigned)count);
    for (uint32_t i = 0; i < count; i++) {
        char name[64];
        /* A name that fills the buffer comes without its terminator. */
        r = canifEnumHardware((int32_t)i, 0, NULL, name, sizeof name - 1, NULL, NULL);
        name[sizeof name - 1] = '\0';
        if (r != canOK) {
            fprintf(stderr, "host: canifEnumHardware(%u): %d\n", (unsigned)i, (int)r);
            return 1;
        }
        printf("%u: %s\n", (unsigned)i, name);
    }
    return canifUnloadLibrary() == canOK ? 0 : 1;
}
