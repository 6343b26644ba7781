/* Display name of a channel, as the host lists it. */
#include <stdio.h>

#include "driver_state.h"

void formatChannelName(char *buffer, size_t size, const char *cardName, int32_t cardNumber, int32_t hwChannel)
{
    if (buffer == nullptr || size == 0) {
        return;
    }
    snprintf(buffer, size, "%s #%d (Channel %d)", cardName != nullptr ? cardName : "", cardNumber, hwChannel);
}
