/* Driver status codes to the API's error codes. */
#include "driver_state.h"
#include "dbg.h"

/* The two ranges below map in order onto consecutive codes. */
static_assert(canERR_VERR_204 - 7 == canERR_VERR_211, "204 to 211 map onto -33 to -40");
static_assert(canERR_VERR_212 - 4 == canERR_VERR_216, "212 to 216 map onto -44 to -48");

// rec is used for code 112 only and may be null, which counts as not asking for access errors.
// Because 112 can become canOK, a failed call can yield canOK here; canifWrite and
// canifFlushTransmitQueue therefore branch on the driver's own result and use this value only as
// what they return.
int32_t vErrToCanError(const HandleRecord *rec, VErr v)
{
    switch (v) {
    case 0:
    case 1:
        return canOK;
    case 10:
        return canERR_NO_MESSAGE;
    case 11:
    case 12:
        return canERR_TX_QUEUE_FULL;
    case 14:
        return canERR_NOT_AVAILABLE;
    case 15:
        return canERR_NOT_IMPLEMENTED;
    case 16:
        return canERR_UNSUPPORTED_FEATURE;
    case 101:
        return canERR_PARAM;
    case 112:
        /* Access refusals are success unless the handle asked to see them. */
        return (rec != nullptr && rec->reportAccessErrors) ? canERR_ACCESS_DENIED : canOK;
    case 120:
    case 121:
    case 129:
    case 203:
        dbg_printf("canERR_HARDWARE, VErr=%d\n", (int)v);
        return canERR_HARDWARE;
    case 167:
        return canERR_NO_MEMORY;
    case 201:
        return canERR_VERR_201;
    case 204:
    case 205:
    case 206:
    case 207:
    case 208:
    case 209:
    case 210:
    case 211:
        // Code 207 gives -33 - 3 = -36. The subtraction relies on the API codes running downwards
        // without a gap.
        return canERR_VERR_204 - (int32_t)(v - 204);
    case 212:
    case 213:
    case 214:
    case 215:
    case 216:
        // Code 214 gives -44 - 2 = -46.
        return canERR_VERR_212 - (int32_t)(v - 212);
    case 110:
    case 111:
    case 113:
    case 116:
    case 118:
    case 131:
    case 255:
        dbg_printf("InternalError 1, VErr=%d\n", (int)v);
        return canERR_INTERNAL_ERROR;
    // Unlisted codes give the same error as the group above; only the number in the debug line
    // tells the two apart.
    default:
        dbg_printf("InternalError 2, VErr=%d\n", (int)v);
        return canERR_INTERNAL_ERROR;
    }
}
