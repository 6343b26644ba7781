/* The identifier a device knows an environment variable by. */
#include <string.h>

#include "envvar_services.h"
#include "md5.h"

uint32_t envvarNameHash(const char *name)
{
    if (name == nullptr) {
        return 0;
    }
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(name, strlen(name), digest);
    return (uint32_t)digest[0] | (uint32_t)digest[1] << 8 | (uint32_t)digest[2] << 16 | (uint32_t)digest[3] << 24;
}
