/* Bus output control: the output control types of the host map onto the driver's output mode,
 * which the driver takes only off bus. */
#include "bus_control.h"
#include "handle_guard.h"

namespace {

/* The driver's output modes. */
constexpr uint32_t OUTPUT_MODE_NORMAL = 0;
constexpr uint32_t OUTPUT_MODE_OTHER = 1;

/* Types as the host gives them: 0 and 1 ask for output mode 1, 4 for output mode 0 (the type an
 * open leaves); 8 is a type the cards cannot do. */
constexpr uint32_t OUTPUT_TYPE_0 = 0;
constexpr uint32_t OUTPUT_TYPE_1 = 1;
constexpr uint32_t OUTPUT_TYPE_NORMAL = canBUS_OUTPUT_NORMAL;
constexpr uint32_t OUTPUT_TYPE_UNSUPPORTED = 8;

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetBusOutputControl(int32_t handle, uint32_t type)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    bool wasOn = false;
    r = busOffForChange(rec, &wasOn);
    if (r != 0) {
        return handleLeaveWith(rec, r);
    }
    uint32_t mode;
    switch (type) {
    case OUTPUT_TYPE_0:
    case OUTPUT_TYPE_1:
        mode = OUTPUT_MODE_OTHER;
        break;
    case OUTPUT_TYPE_NORMAL:
        mode = OUTPUT_MODE_NORMAL;
        break;
    case OUTPUT_TYPE_UNSUPPORTED:
        return handleLeaveWith(rec, canERR_UNSUPPORTED_OUTPUT);
    default:
        return handleLeaveWith(rec, canERR_PARAM);
    }
    int32_t result = canOK;
    if (set_output_mode(rec->fileHandle, mode) != 0) {
        result = lastRequestError(rec);
    } else {
        rec->busOutputControl = type;
    }
    // Back on bus whatever that answers: the result is the output mode's.
    busBackOn(rec, wasOn);
    return handleLeaveWith(rec, result);
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifGetBusOutputControl(int32_t handle, uint32_t *type)
{
    if (type == nullptr) {
        return canERR_PARAM;
    }
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    uint32_t mode = 0;
    if (canio_get_output_mode(rec->fileHandle, &mode) != 0) {
        // A driver that cannot tell is answered from what was last set.
        canio_map_last_error();
        *type = rec->busOutputControl;
        return handleLeaveWith(rec, canOK);
    }
    *type = mode != OUTPUT_MODE_NORMAL ? OUTPUT_TYPE_1 : OUTPUT_TYPE_NORMAL;
    return handleLeaveWith(rec, canOK);
}
