/* Open and close of channel devices. */
#include <stdio.h>
#include <string.h>

#include "canio.h"

/* Writes the path into port->path; 0 when it did not fit, so that a cut name is never opened. */
static int formatPath(CanioPort *port, const char *format, int instance)
{
    int length = instance < 0 ? snprintf(port->path, sizeof port->path, format, port->name)
                              : snprintf(port->path, sizeof port->path, format, port->name, instance);
    return length >= 0 && length < (int)sizeof port->path;
}

static HANDLE openDevice(CanioPort *port)
{
    return CreateFileA(port->path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, 0, NULL);
}

int32_t canio_open_port(CanioPort *port, int32_t initAccess)
{
    if (!port) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    port->name[sizeof port->name - 1] = '\0';
    port->handle = INVALID_HANDLE_VALUE;
    port->isOpen = 0;
    port->initAccess = 0;

    if (initAccess) {
        if (!formatPath(port, "\\\\.\\%s.init", -1)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return -1;
        }
        HANDLE h = openDevice(port);
        if (h == INVALID_HANDLE_VALUE) {
            return -1;
        }
        port->handle = h;
        port->isOpen = 1;
        port->initAccess = 1;
        return 0;
    }

    for (int instance = CANIO_FIRST_INSTANCE; instance <= CANIO_LAST_INSTANCE; instance++) {
        if (!formatPath(port, "\\\\.\\%s.%d", instance)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return -1;
        }
        HANDLE h = openDevice(port);
        if (h != INVALID_HANDLE_VALUE) {
            port->handle = h;
            port->isOpen = 1;
            return 0;
        }
        // Access denied: another opener holds this instance; any other error ends the search.
        if (GetLastError() != ERROR_ACCESS_DENIED) {
            return -1;
        }
    }
    return -1;
}

int32_t canio_close_port(CanioPort *port)
{
    if (!port) {
        return 0;
    }
    // A zeroed port that was never opened holds 0, which is no handle either.
    if (port->handle != INVALID_HANDLE_VALUE && port->handle != NULL) {
        CloseHandle(port->handle);
    }
    port->handle = INVALID_HANDLE_VALUE;
    port->isOpen = 0;
    port->initAccess = 0;
    return 0;
}
