/* Bit timing in time quanta, both phases in one record: canifSetBusParamsTq and
 * canifGetBusParamsTq. */
#include <string.h>

#include "bus_params.h"
#include "bus_control.h"
#include "handle_guard.h"
#include "dbg.h"

namespace {

/* Record word of each of the caller's values, first to sixth. */
constexpr uint32_t TQ_WORD_OF_VALUE[TQ_VALUES] = {0, 2, 3, 4, 1, 5};

bool isFdHandle(const HandleRecord *rec)
{
    return (rec->modeFlags & MODE_CAN_FD) != 0;
}

} // namespace

// With values {10, 20, 30, 40, 50, 60} the words become {10, 50, 20, 30, 40, 60}. The two arrays
// must not overlap, since word 2 is written before the third value is read.
void tqPlace(const uint32_t values[TQ_VALUES], uint32_t words[TQ_VALUES])
{
    for (uint32_t i = 0; i < TQ_VALUES; i++) {
        words[TQ_WORD_OF_VALUE[i]] = values[i];
    }
}

// Reads through the same table that tqPlace writes through, so the two stay inverse as long as the
// table names each word 0 to 5 once.
void tqUnplace(const uint32_t words[TQ_VALUES], uint32_t values[TQ_VALUES])
{
    for (uint32_t i = 0; i < TQ_VALUES; i++) {
        values[i] = words[TQ_WORD_OF_VALUE[i]];
    }
}

namespace {

// Any non-zero dataValid counts as 1. The bus parameters cached in the handle record are left as
// they were.
int32_t setBusParamsTqHeld(HandleRecord *rec, const uint32_t nominal[TQ_VALUES], const uint32_t data[TQ_VALUES],
                           uint32_t dataValid)
{
    bool wasOn = false;
    int32_t r = busOffForChange(rec, &wasOn);
    if (r != 0) {
        return r;
    }

    TqParam tq;
    // Without a data phase the data words and dataValid go to the driver as 0.
    memset(&tq, 0, sizeof tq);
    tqPlace(nominal, tq.nominal);
    if (dataValid != 0) {
        tqPlace(data, tq.data);
        tq.dataValid = 1;
    }
    // A data phase belongs to a CAN FD handle and to no other.
    if ((dataValid != 0) != isFdHandle(rec)) {
        // The handle may already be off bus here, so a refusal has to restore it too; the mismatch
        // is reported whatever bus on returns.
        busBackOn(rec, wasOn);
        return canERR_INVALID_HANDLE;
    }

    VErr v = (VErr)set_bus_params_tq(rec->fileHandle, &tq);
    dbg_printf("tq_param.status %d", (int)tq.status);
    // A request that went through can still carry a refusal in the record: status 1 gives
    // VERR_TQ_REFUSED, status 2 gives VERR_GEN_FAILURE.
    if (v == VERR_SUCCESS) {
        if (tq.status == TQ_STATUS_REFUSED) {
            v = VERR_TQ_REFUSED;
        } else if (tq.status != TQ_STATUS_ACCEPTED) {
            v = VERR_GEN_FAILURE;
        }
    }
    int32_t change = vErrToCanError(rec, v);
    // busBackOn is evaluated as an argument, so it runs after a failed change as well; the rule
    // only picks which result is returned.
    return busResultRuleA(v != VERR_SUCCESS, change, busBackOn(rec, wasOn));
}

// Reads without leaving the bus. data must be given for a CAN FD handle and be null for any other,
// and this is checked before nominal.
int32_t getBusParamsTqHeld(HandleRecord *rec, uint32_t *nominal, uint32_t *data)
{
    if ((data != nullptr) != isFdHandle(rec)) {
        return canERR_INVALID_HANDLE;
    }
    // The nominal values are always written: without room for them there is nothing to answer.
    if (nominal == nullptr) {
        return canERR_PARAM;
    }
    TqParam tq;
    memset(&tq, 0, sizeof tq);
    tq.dataValid = data != nullptr ? 1 : 0;
    VErr v = (VErr)get_bus_params_tq(rec->fileHandle, &tq);
    if (v != VERR_SUCCESS) {
        return vErrToCanError(rec, v);
    }
    if (tq.status == TQ_STATUS_REFUSED) {
        v = VERR_INVALID_ARGUMENT;
    } else if (tq.status != TQ_STATUS_ACCEPTED) {
        v = VERR_GEN_FAILURE;
    }
    // The arrays are filled even when the status was not accepted; only the earlier returns leave
    // them untouched.
    tqUnplace(tq.nominal, nominal);
    if (data != nullptr) {
        tqUnplace(tq.data, data);
    }
    return vErrToCanError(rec, v);
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI canifSetBusParamsTq(int32_t handle, uint32_t n1, uint32_t n2, uint32_t n3,
                                                           uint32_t n4, uint32_t n5, uint32_t n6, uint32_t d1,
                                                           uint32_t d2, uint32_t d3, uint32_t d4, uint32_t d5,
                                                           uint32_t d6, uint32_t dataValid)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    const uint32_t nominal[TQ_VALUES] = {n1, n2, n3, n4, n5, n6};
    const uint32_t data[TQ_VALUES] = {d1, d2, d3, d4, d5, d6};
    return handleLeaveWith(rec, setBusParamsTqHeld(rec, nominal, data, dataValid));
}

// Each array given needs room for six values, which come back in the order canifSetBusParamsTq
// takes them.
extern "C" SXLINK_EXPORT int32_t SXAPI canifGetBusParamsTq(int32_t handle, uint32_t *nominal, uint32_t *data)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    return handleLeaveWith(rec, getBusParamsTqHeld(rec, nominal, data));
}
