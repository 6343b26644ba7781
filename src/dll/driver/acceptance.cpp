/* Acceptance filters: a standard and an extended code/mask pair, each programmed whole. An
 * extended value carries bit 31, which tells set_acceptance to reset the extended filter. */
#include "bus_control.h"
#include "handle_guard.h"

namespace {

constexpr uint32_t EXTENDED_MARK = 0x80000000u;
constexpr uint32_t STANDARD_BITS = 0xFFFFu;

/* Programs the pair and, when the driver took it, keeps it in the handle's cache. */
int32_t programFilter(HandleRecord *rec, uint32_t code, uint32_t mask, bool extended)
{
    if (set_acceptance(rec->fileHandle, code, mask) != 0) {
        return lastRequestError(rec);
    }
    if (extended) {
        rec->extCode = code;
        rec->extMask = mask;
    } else {
        rec->stdCode = code;
        rec->stdMask = mask;
    }
    return canOK;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifAccept(int32_t handle, int32_t value, uint32_t kind)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    const uint32_t v = (uint32_t)value;
    switch (kind) {
    case canACCEPT_STD_CODE:
        return handleLeaveWith(rec, programFilter(rec, v & STANDARD_BITS, rec->stdMask, false));
    case canACCEPT_STD_MASK:
        return handleLeaveWith(rec, programFilter(rec, rec->stdCode, v & STANDARD_BITS, false));
    case canACCEPT_EXT_CODE:
        return handleLeaveWith(rec, programFilter(rec, v | EXTENDED_MARK, rec->extMask, true));
    case canACCEPT_EXT_MASK:
        return handleLeaveWith(rec, programFilter(rec, rec->extCode, v | EXTENDED_MARK, true));
    default:
        return handleLeaveWith(rec, canERR_PARAM);
    }
}

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetAcceptanceFilter(int32_t handle, int32_t code, int32_t mask,
                                                                uint32_t extended)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    if (extended != 0) {
        return handleLeaveWith(
            rec, programFilter(rec, (uint32_t)code | EXTENDED_MARK, (uint32_t)mask | EXTENDED_MARK, true));
    }
    return handleLeaveWith(rec,
                           programFilter(rec, (uint32_t)code & STANDARD_BITS, (uint32_t)mask & STANDARD_BITS, false));
}
