/* TRNX_IOCTL_GET_BUS_PARAM_LIMITS: five words the driver reports about the bit timing it can
 * run. Kept for drivers that offer it; no path of the library asks. */
#include <string.h>

#include "bus_param_limits.h"
#include "canio_request.h"
#include "dbg.h"

namespace {

struct BusParamLimitsRecord {
    uint32_t w[5];
};
static_assert(sizeof(BusParamLimitsRecord) == BUS_PARAM_LIMITS_SIZE, "bus-parameter limits record");

} // namespace

int32_t get_bus_param_limits(HANDLE device, uint32_t *w0, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4)
{
    BusParamLimitsRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_BUS_PARAM_LIMITS, &rec, sizeof rec, &returned);
    VErr status = ok ? VERR_SUCCESS : canio_map_last_error();
    dbg_printf("get_bus_param_limits() 1 -> %d   %d   %d\n", ok, (int)returned, (int)status);
    if (status != VERR_SUCCESS) {
        return (int32_t)status;
    }
    uint32_t *outs[5] = {w0, w1, w2, w3, w4};
    for (int i = 0; i < 5; i++) {
        if (outs[i]) {
            *outs[i] = rec.w[i];
        }
    }
    return 0;
}
