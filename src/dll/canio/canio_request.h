/* The one way the wrappers issue a request: one synchronous DeviceIoControl with the record as
 * input and output buffer of the same length. */
#ifndef CANIO_REQUEST_H
#define CANIO_REQUEST_H

#include <stdint.h>

#include "win32.h"

/* 1 when the request succeeded, else 0. A failed request always leaves a non-zero last error
 * (a driver that fails without one gets ERROR_GEN_FAILURE), so no caller that maps the last
 * error can take the failure for success. record may be NULL with size 0. */
int canio_ioctl(HANDLE device, uint32_t code, void *record, uint32_t size, DWORD *returned);
/* The same with no input buffer: the record is the output only. */
int canio_ioctl_out(HANDLE device, uint32_t code, void *record, uint32_t size, DWORD *returned);

#endif
