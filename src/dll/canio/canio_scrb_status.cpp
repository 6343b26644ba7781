/* The logger's device errors, as the two error words of a file reply carry them, to VErr. */
#include "canio_file.h"

// Several codes share one result, so the device's exact code cannot be recovered from the VErr.
VErr canio_scrb_error_a(uint32_t code)
{
    switch (code) {
    case 0:
        return VERR_SUCCESS;
    case 1:
        return VERR_LOGGER_207;
    case 2:
    case 10:
    case 12:
    case 13:
    case 15:
        return VERR_LOGGER_206;
    case 4:
        return VERR_INVALID_ARGUMENT;
    case 5:
        return VERR_MORE_DATA;
    case 6:
    case 7:
        return VERR_DEVICE_REFUSED;
    case 8:
        return VERR_NOT_SUPPORTED;
    case 11:
        return VERR_TIMEOUT;
    case 14:
        return VERR_BUSY;
    case 16:
        return VERR_NO_MEMORY;
    case 18:
        return VERR_GEN_FAILURE;
    case 19:
        return VERR_LOGGER_208;
    default:
        return VERR_LOGGER_UNKNOWN;
    }
}

// Numbered independently of the first word, so the tables cannot be merged: 1 is VERR_LOGGER_207
// there but VERR_MORE_DATA here.
VErr canio_scrb_error_b(uint32_t code)
{
    switch (code) {
    case 0:
        return VERR_SUCCESS;
    case 1:
        return VERR_MORE_DATA;
    case 2:
        return VERR_LOGGER_207;
    case 3:
    case 5:
    case 6:
    case 7:
    case 11:
        return VERR_LOGGER_206;
    case 4:
    case 8:
        return VERR_DEVICE_REFUSED;
    case 9:
    case 10:
    case 14:
        return VERR_GENERIC;
    case 12:
    case 13:
        return VERR_NOT_SUPPORTED;
    default:
        return VERR_LOGGER_UNKNOWN;
    }
}

VErr canio_scrb_status(const ScrbRequest *reply)
{
    if (reply->replyKind != CANIO_SCRB_KIND_ERROR) {
        return VERR_SUCCESS;
    }
    // The first word wins when both are set: errorA 5 with errorB 4 gives VERR_MORE_DATA, and
    // errorB is not looked at.
    if (reply->errorA != 0) {
        return canio_scrb_error_a(reply->errorA);
    }
    if (reply->errorB != 0) {
        return canio_scrb_error_b(reply->errorB);
    }
    // An error reply with both words zero is still a failure; looking up 0 in either table would
    // have reported success.
    return VERR_LOGGER_UNKNOWN;
}
