/* A logger disk as a whole: the number of its files, the name of one of them, the format. */
#include <string.h>

#include "canio_file.h"
#include "canio_request.h"
#include "dbg.h"

VErr canio_file_count(HANDLE device, uint32_t *count)
{
    if (count == NULL) {
        return VERR_INVALID_ARGUMENT;
    }
    *count = 0;
    FileCountRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    if (!canio_ioctl(device, ZDEV_IOCTL_COUNT_FILES, &rec, sizeof rec, &returned)) {
        dbg_printf("DeviceIoControl ZDEV_IOCTL_COUNT_FILES error, stat=%d\n", (int)GetLastError());
        return canio_map_last_error();
    }
    *count = rec.count;
    return VERR_SUCCESS;
}

VErr canio_file_get_name(HANDLE device, uint16_t index, char *buffer, int32_t size)
{
    if (buffer == NULL || size < (int32_t)CANIO_DEVICE_NAME_SIZE) {
        return VERR_INVALID_ARGUMENT;
    }
    FileNameRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.index = index;
    DWORD returned = 0;
    if (!canio_ioctl(device, ZDEV_IOCTL_GET_FILE_NAME, &rec, sizeof rec, &returned)) {
        dbg_printf("DeviceIoControl ZDEV_IOCTL_GET_FILE_NAME error, stat=%d\n", (int)GetLastError());
        return canio_map_last_error();
    }
    memcpy(buffer, rec.name, CANIO_DEVICE_NAME_SIZE);
    // The host gets a string whatever the driver put in the 13 bytes.
    buffer[CANIO_DEVICE_NAME_SIZE - 1] = '\0';
    return VERR_SUCCESS;
}

VErr canio_disk_format(HANDLE device)
{
    uint8_t rec[CANIO_DISK_FORMAT_SIZE];
    memset(rec, 0, sizeof rec);
    DWORD returned = 0;
    if (!canio_ioctl(device, ZDEV_IOCTL_DISK_FORMAT, rec, sizeof rec, &returned)) {
        return canio_map_last_error();
    }
    return VERR_FORMAT_DONE;
}
