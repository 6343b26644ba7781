/* The thread's last system error as a driver status code. */
#include "canio.h"
#include "dbg.h"

// Reads the calling thread's last error and folds it into a driver status, with several system
// errors sharing one status. It must run before another system call on the thread replaces that
// error; dbg_printf puts it back, so a trace line in between does no harm.
VErr canio_map_last_error(void)
{
    DWORD err = GetLastError();
    switch (err) {
    case 0:
        return VERR_SUCCESS;
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return VERR_NOT_SUPPORTED;
    // Four errors end in one status, so the trace line keeps the number, 317 for instance.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case 317:
    case ERROR_SERVICE_DISABLED:
        dbg_printf("CANIO_HW_NOT_PRESENT was %d\n", (int)err);
        return CANIO_HW_NOT_PRESENT;
    case ERROR_ACCESS_DENIED:
        return VERR_ACCESS_DENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
        return VERR_NO_MEMORY;
    case ERROR_NOT_READY:
        return VERR_NOT_READY;
    case ERROR_GEN_FAILURE:
        return VERR_GEN_FAILURE;
    case ERROR_INVALID_PARAMETER:
        return VERR_INVALID_ARGUMENT;
    case ERROR_SEM_TIMEOUT:
        return VERR_TIMEOUT;
    case ERROR_BUSY:
        return VERR_BUSY;
    case ERROR_MORE_DATA:
        return VERR_MORE_DATA;
    default:
        dbg_printf("Generic error %d\n", (int)err);
        return VERR_GENERIC;
    }
}
