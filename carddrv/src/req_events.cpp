// Events handed to the driver. The driver keeps its own reference to each, so the caller may
// close its handle; handle 0 takes an event back.
#include "dispatch.h"

namespace carddrv {

namespace {

constexpr uint32_t TRNX_IOCTL_SET_NOTIFICATION_EVENT = 0x80002084u;
constexpr uint32_t ZDEV_IOCTL_SET_EXT_NOTIFICATION_EVENT = 0x80002804u;
constexpr uint32_t ZDEV_IOCTL_SET_EXIT_EVENT = 0x800028E4u;

// Words of the extended registration, in wire order.
constexpr uint32_t kExtOrder[6] = {CARDDRV_EVENT_EXT_TX,    CARDDRV_EVENT_EXT_RX,     CARDDRV_EVENT_EXT_STAT,
                                   CARDDRV_EVENT_EXT_ERROR, CARDDRV_EVENT_EXT_ENVVAR, CARDDRV_EVENT_EXT_BUSONOFF};

HANDLE toHandle(uint64_t v) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v)); }

// A reference for a non-zero handle value; false when it names no live object.
bool refFor(uint64_t v, SxObject **out)
{
    *out = nullptr;
    if (v == 0)
        return true;
    *out = sxplat_ref_object(toHandle(v));
    return *out != nullptr;
}

uint32_t setNotificationEvent(RequestContext &r)
{
    SxObject *obj;
    if (!refFor(rd32(r.in), &obj))
        return ERROR_INVALID_HANDLE;
    setEvent(r.op, r.dev, CARDDRV_EVENT_RX, obj);
    r.dev.rxEventValue = rd32(r.in + 4);
    return 0;
}

// All six or none.
uint32_t setExtNotificationEvent(RequestContext &r)
{
    SxObject *objs[6] = {};
    for (uint32_t i = 0; i < 6; ++i) {
        if (!refFor(rd32(r.in + 4 * i), &objs[i])) {
            for (SxObject *o : objs) {
                if (o)
                    r.op.unrefLater.push_back(o);
            }
            return ERROR_INVALID_HANDLE;
        }
    }
    for (uint32_t i = 0; i < 6; ++i)
        setEvent(r.op, r.dev, kExtOrder[i], objs[i]);
    txNotifyListened(r.op, r.dev);
    return 0;
}

// The handle travels as a 64-bit value, sign-extended from 32 bits by 32-bit callers.
uint32_t setExitEvent(RequestContext &r)
{
    SxObject *obj;
    if (!refFor(rd64(r.in), &obj))
        return ERROR_INVALID_HANDLE;
    setEvent(r.op, r.dev, CARDDRV_EVENT_EXIT, obj);
    return 0;
}

const RequestEntry kEntries[] = {
    {TRNX_IOCTL_SET_NOTIFICATION_EVENT, 8, 0, kOnChannel, setNotificationEvent},
    {ZDEV_IOCTL_SET_EXT_NOTIFICATION_EVENT, 24, 0, kOnChannel, setExtNotificationEvent},
    {ZDEV_IOCTL_SET_EXIT_EVENT, 32, 0, kOnChannel, setExitEvent},
};

} // namespace

const RequestFamily kEventRequests = {kEntries, sizeof kEntries / sizeof kEntries[0], false};

} // namespace carddrv
