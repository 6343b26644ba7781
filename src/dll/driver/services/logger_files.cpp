/* Files on a logger's disk: copies to and from host paths, delete, count, names and format.
 * The requests answer a VErr of their own, which is mapped as it is. */
#include "canio_file.h"
#include "dbg.h"
#include "driver_state.h"
#include "handle_guard.h"

extern "C" SXLINK_EXPORT int32_t SXAPI sxifFileCopyToDevice(int32_t handle, const char *hostPath,
                                                            const char *deviceName)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifFileCopyToDevice\n");
    return handleLeaveWith(rec, vErrToCanError(rec, canio_file_copy_to(rec->fileHandle, hostPath, deviceName)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifFileCopyFromDevice(int32_t handle, const char *deviceName,
                                                              const char *hostPath)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifFileCopyFromDevice\n");
    return handleLeaveWith(rec, vErrToCanError(rec, canio_file_copy_from(rec->fileHandle, deviceName, hostPath)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifFileDelete(int32_t handle, const char *deviceName)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifFileDelete\n");
    return handleLeaveWith(rec, vErrToCanError(rec, canio_file_delete(rec->fileHandle, deviceName)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifFileDiskFormat(int32_t handle)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifFileDiskFormat\n");
    return handleLeaveWith(rec, vErrToCanError(rec, canio_disk_format(rec->fileHandle)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifFileGetCount(int32_t handle, uint32_t *count)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifFileGetCount\n");
    return handleLeaveWith(rec, vErrToCanError(rec, canio_file_count(rec->fileHandle, count)));
}

extern "C" SXLINK_EXPORT int32_t SXAPI sxifFileGetName(int32_t handle, int32_t fileNo, char *name, int32_t size)
{
    HandleRecord *rec;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    dbg_printf("sxifFileGetName\n");
    // Files are numbered in 16 bits on the wire.
    return handleLeaveWith(rec,
                           vErrToCanError(rec, canio_file_get_name(rec->fileHandle, (uint16_t)fileNo, name, size)));
}

/* Not available, whatever the arguments and whether or not the library runs. */
extern "C" SXLINK_EXPORT int32_t SXAPI sxifFileGetSystemData(uint32_t first, uint32_t second, uint32_t third)
{
    (void)first;
    (void)second;
    (void)third;
    return canERR_NOT_IMPLEMENTED;
}
