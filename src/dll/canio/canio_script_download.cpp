/* Download of a host script file into a slot: the large protocol (4076 bytes a request on its own
 * control code) and the small one (11 bytes a script-control request) for devices without it. */
#include <string.h>

#include "canio_script.h"
#include "dbg.h"

VErr canio_script_download_large(HANDLE device, uint32_t scriptNo, uint32_t hwchannel, FILE *file)
{
    // One record for the whole download: between requests only command, length and data change,
    // every other field goes out as the last reply left it.
    ScriptLoadRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.scriptNo = scriptNo;
    rec.hwchannel = hwchannel;
    rec.command = CANIO_SCRIPT_CMD_DOWNLOAD_BEGIN;
    VErr v = canio_script_ioctl(device, ZDEV_IOCTL_SCRIPT_DOWNLOAD, &rec, sizeof rec);
    if (v != VERR_SUCCESS) {
        return v;
    }
    rec.command = CANIO_SCRIPT_CMD_DOWNLOAD_BLOCK;
    for (;;) {
        size_t n = fread(rec.data, 1, CANIO_SCRIPT_BLOCK, file);
        if (n == 0) {
            break;
        }
        rec.length = (uint32_t)n;
        v = canio_script_ioctl(device, ZDEV_IOCTL_SCRIPT_DOWNLOAD, &rec, sizeof rec);
        if (v != VERR_SUCCESS) {
            rec.command = CANIO_SCRIPT_CMD_DOWNLOAD_END;
            (void)canio_script_ioctl(device, ZDEV_IOCTL_SCRIPT_DOWNLOAD, &rec, sizeof rec);
            return v;
        }
        if (n < CANIO_SCRIPT_BLOCK) {
            break;
        }
    }
    rec.command = CANIO_SCRIPT_CMD_DOWNLOAD_END;
    return canio_script_ioctl(device, ZDEV_IOCTL_SCRIPT_DOWNLOAD, &rec, sizeof rec);
}

VErr canio_script_download_small(HANDLE device, uint32_t scriptNo, uint32_t hwchannel, FILE *file)
{
    ScriptControlRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.scriptNo = scriptNo;
    rec.hwchannel = hwchannel;
    rec.command = CANIO_SCRIPT_CMD_DOWNLOAD_BEGIN;
    VErr v = canio_script_ioctl(device, ZDEV_IOCTL_SCRIPT_CONTROL, &rec, sizeof rec);
    if (v != VERR_SUCCESS) {
        return v;
    }
    rec.command = CANIO_SCRIPT_CMD_DOWNLOAD_CHUNK;
    for (;;) {
        size_t n = fread(rec.payload + 1, 1, CANIO_SCRIPT_SMALL_CHUNK, file);
        if (n == 0) {
            break;
        }
        rec.payload[0] = (uint8_t)n;
        v = canio_script_ioctl(device, ZDEV_IOCTL_SCRIPT_CONTROL, &rec, sizeof rec);
        if (v != VERR_SUCCESS) {
            rec.command = CANIO_SCRIPT_CMD_DOWNLOAD_END;
            (void)canio_script_ioctl(device, ZDEV_IOCTL_SCRIPT_CONTROL, &rec, sizeof rec);
            return v;
        }
        if (n < CANIO_SCRIPT_SMALL_CHUNK) {
            break;
        }
    }
    rec.command = CANIO_SCRIPT_CMD_DOWNLOAD_END;
    return canio_script_ioctl(device, ZDEV_IOCTL_SCRIPT_CONTROL, &rec, sizeof rec);
}

VErr canio_script_load_remote(HANDLE device, uint32_t scriptNo, uint32_t hwchannel, const char *path)
{
    dbg_printf("%s:%d: hnd(0x%x), canio_script_load_remote %s -> scriptNo %d, channel = %d\n", "canio", __LINE__,
               (unsigned)(uintptr_t)device, path != nullptr ? path : "(null)", (int)scriptNo, (int)hwchannel);
    FILE *file = path != nullptr ? fopen(path, "rb") : nullptr;
    if (file == nullptr) {
        dbg_printf("%s:%d: Could not open path '%s'\n", "canio", __LINE__, path != nullptr ? path : "(null)");
        return VERR_HOST_FILE;
    }
    VErr v = canio_script_download_large(device, scriptNo, hwchannel, file);
    if (v == VERR_NOT_SUPPORTED) {
        // A device without the large protocol refuses its begin before anything is read, but one
        // may refuse a later chunk too: the small protocol then starts over from the first byte,
        // or the slot would hold the file without its head.
        if (fseek(file, 0, SEEK_SET) == 0) {
            v = canio_script_download_small(device, scriptNo, hwchannel, file);
        }
    }
    // The protocols take a read error for the end of the file: the slot then holds a cut script,
    // which must not be reported as a download done.
    if (v == VERR_SUCCESS && ferror(file)) {
        dbg_printf("%s:%d: Could not read path '%s'\n", "canio", __LINE__, path);
        v = VERR_HOST_FILE;
    }
    fclose(file);
    return v;
}
