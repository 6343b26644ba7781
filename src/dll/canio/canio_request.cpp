/* Issuing one channel request. */
#include "canio_request.h"

static int finish(BOOL ok)
{
    // Must run straight after the request, before another call can change the last error.
    if (!ok && GetLastError() == 0) {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return ok ? 1 : 0;
}

int canio_ioctl(HANDLE device, uint32_t code, void *record, uint32_t size, DWORD *returned)
{
    *returned = 0;
    // With size 0 the driver gets NULL both ways, even if the caller passed a record.
    void *buffer = size ? record : NULL;
    return finish(DeviceIoControl(device, code, buffer, size, buffer, size, returned, NULL));
}

int canio_ioctl_out(HANDLE device, uint32_t code, void *record, uint32_t size, DWORD *returned)
{
    *returned = 0;
    return finish(DeviceIoControl(device, code, NULL, 0, record, size, returned, NULL));
}
