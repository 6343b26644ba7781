/* Whole files between a host path and a logger's disk, and their deletion there. Every path
 * that opened the host file closes it; every path on which the device accepted an open sends
 * the close. */
#include <stdio.h>
#include <string.h>

#include "canio_file.h"
#include "canio_request.h"
#include "dbg.h"

namespace {

unsigned hnd(HANDLE device)
{
    return (unsigned)(uintptr_t)device;
}

void scrbInit(ScrbRequest *req, uint32_t subCommand, uint32_t payloadLength)
{
    memset(req, 0, sizeof *req);
    req->subCommand = subCommand;
    req->payloadLength = payloadLength;
    req->constant = CANIO_SCRB_CONSTANT;
}

/* The name and its terminator at payload offset `at`; the caller has checked its length. */
void putName(ScrbRequest *req, size_t at, const char *name)
{
    memcpy(req->payload + at, name, strlen(name) + 1);
}

/* 1 when the request succeeded; a refusal leaves its system error. */
int scrbSend(HANDLE device, uint32_t code, ScrbRequest *req)
{
    DWORD returned = 0;
    return canio_ioctl(device, code, req, sizeof *req, &returned);
}

/* The VErr of a refused request, after its line. */
VErr scrbRefused(void)
{
    dbg_printf("DeviceIoControl ZDEVL_IOCTL_SCRB_PUT_DATA error, stat=%d\n", (int)GetLastError());
    return canio_map_last_error();
}

bool nameTooLong(const char *name, const char *line)
{
    if (strlen(name) <= CANIO_DEVICE_NAME_MAX) {
        return false;
    }
    dbg_printf("%s", line);
    dbg_printf("%s", name);
    return true;
}

uint32_t u32At(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

VErr canio_file_copy_to(HANDLE device, const char *hostPath, const char *deviceName)
{
    if (hostPath == NULL || deviceName == NULL) {
        return VERR_INVALID_ARGUMENT;
    }
    dbg_printf("hnd: 0x%x, canio_file_copy_to %s ->%s\n", hnd(device), hostPath, deviceName);
    if (nameTooLong(deviceName, "Filenames are limited to 8+1+3 bytes.\n")) {
        return VERR_INVALID_ARGUMENT;
    }
    FILE *host = fopen(hostPath, "rb");
    if (host == NULL) {
        dbg_printf("Could not open the file '%s'\n", hostPath);
        return VERR_HOST_FILE;
    }
    ScrbRequest req;
    // An old file of the name goes first; that there was none is no error.
    dbg_printf("CANIO_SCRB_SUBCMD_DELETE_FILE\n");
    scrbInit(&req, CANIO_SCRB_SUBCMD_DELETE_FILE, CANIO_SCRB_LEN_NAME);
    putName(&req, 0, deviceName);
    scrbSend(device, ZDEVL_IOCTL_SCRB_PUT_DATA, &req);

    scrbInit(&req, CANIO_SCRB_SUBCMD_OPEN_FILE, CANIO_SCRB_LEN_NAME);
    req.payload[0] = (uint8_t)CANIO_SCRB_MODE_WRITE;
    putName(&req, CANIO_SCRB_OPEN_NAME, deviceName);
    if (!scrbSend(device, ZDEVL_IOCTL_SCRB_PUT_DATA, &req)) {
        VErr v = scrbRefused();
        fclose(host);
        return v;
    }
    VErr status = canio_scrb_status(&req);
    if (status != VERR_SUCCESS) {
        dbg_printf("CANIO_SCRB_SUBCMD_OPEN_FILE error %d\n", (int)req.payload[0]);
    }
    dbg_printf("CANIO_SCRB_SUBCMD_WRITE_FILE\n");
    while (status == VERR_SUCCESS) {
        scrbInit(&req, CANIO_SCRB_SUBCMD_WRITE_FILE, 0);
        size_t n = fread(req.payload + CANIO_SCRB_CHUNK_DATA, 1, CANIO_SCRB_WRITE_CHUNK, host);
        if (n == 0) {
            // A read error is not the end of the file: the copy on the device would be cut short.
            if (ferror(host)) {
                dbg_printf("fread failed\n");
                status = VERR_HOST_FILE;
            }
            break;
        }
        uint32_t length = (uint32_t)n;
        memcpy(req.payload, &length, sizeof length);
        req.payloadLength = length + 4;
        if (!scrbSend(device, ZDEVL_IOCTL_SCRB_PUT_DATA, &req)) {
            status = canio_map_last_error();
        } else {
            status = canio_scrb_status(&req);
            if (status != VERR_SUCCESS) {
                dbg_printf("CANIO_SCRB_SUBCMD_WRITE_FILE failed.\n");
            }
        }
    }
    fclose(host);

    scrbInit(&req, CANIO_SCRB_SUBCMD_CLOSE_FILE, CANIO_SCRB_LEN_CLOSE_TO);
    if (!scrbSend(device, ZDEVL_IOCTL_SCRB_PUT_DATA, &req)) {
        status = canio_map_last_error();
    } else if (status == VERR_SUCCESS) {
        status = canio_scrb_status(&req);
        if (status != VERR_SUCCESS) {
            dbg_printf("CANIO_SCRB_SUBCMD_CLOSE_FILE failed.\n");
        }
    }
    return status;
}

VErr canio_file_copy_from(HANDLE device, const char *deviceName, const char *hostPath)
{
    if (hostPath == NULL || deviceName == NULL) {
        return VERR_INVALID_ARGUMENT;
    }
    if (nameTooLong(deviceName, "Scribon filenames are limited to 8+1+3 bytes.\n")) {
        return VERR_INVALID_ARGUMENT;
    }
    ScrbRequest req;
    dbg_printf("CANIO_SCRB_SUBCMD_OPEN_FILE\n");
    scrbInit(&req, CANIO_SCRB_SUBCMD_OPEN_FILE, CANIO_SCRB_LEN_NAME);
    req.payload[0] = (uint8_t)CANIO_SCRB_MODE_READ;
    putName(&req, CANIO_SCRB_OPEN_NAME, deviceName);
    if (!scrbSend(device, ZDEVL_IOCTL_SCRB_PUT_DATA, &req)) {
        return scrbRefused();
    }
    VErr status = canio_scrb_status(&req);
    if (status != VERR_SUCCESS) {
        dbg_printf("CANIO_SCRB_SUBCMD_OPEN_FILE error %d\n", (int)req.payload[0]);
        return status;
    }
    uint32_t size = u32At(req.payload + CANIO_SCRB_OPEN_SIZE);
    dbg_printf("%s contains %u bytes.\n", deviceName, (unsigned)size);

    FILE *host = fopen(hostPath, "wb");
    if (host == NULL) {
        dbg_printf("Could not create the file '%s'\n", hostPath);
        status = VERR_HOST_FILE;
    }
    // The size announced is only the first test: the device ends the file with an empty chunk.
    uint32_t n = size;
    while (status == VERR_SUCCESS && n > 0) {
        scrbInit(&req, CANIO_SCRB_SUBCMD_READ_FILE, CANIO_SCRB_LEN_READ);
        if (!scrbSend(device, ZDEVL_IOCTL_SCRB_GET_DATA, &req)) {
            status = canio_map_last_error();
            break;
        }
        n = u32At(req.payload);
        if (req.replyKind != 0) {
            status = canio_scrb_status(&req);
            break;
        }
        // A chunk longer than the record holds is not one the library can take.
        if (n > CANIO_SCRB_READ_CHUNK_MAX) {
            dbg_printf("CANIO_SCRB_SUBCMD_READ_FILE chunk of %u bytes\n", (unsigned)n);
            status = VERR_MORE_DATA;
            break;
        }
        size_t written = fwrite(req.payload + CANIO_SCRB_CHUNK_DATA, 1, n, host);
        if (written < n) {
            dbg_printf("fwrite failed %d", (int)written);
            status = VERR_HOST_FILE;
            break;
        }
    }
    // Buffered bytes that cannot be written show only at the close.
    if (host != NULL && fclose(host) != 0 && status == VERR_SUCCESS) {
        dbg_printf("Could not write the file '%s'\n", hostPath);
        status = VERR_HOST_FILE;
    }

    dbg_printf("CANIO_SCRB_SUBCMD_CLOSE_FILE\n");
    scrbInit(&req, CANIO_SCRB_SUBCMD_CLOSE_FILE, CANIO_SCRB_LEN_CLOSE_FROM);
    if (!scrbSend(device, ZDEVL_IOCTL_SCRB_PUT_DATA, &req)) {
        if (status == VERR_SUCCESS) {
            status = canio_map_last_error();
        }
    } else if (status == VERR_SUCCESS) {
        status = canio_scrb_status(&req);
        if (status != VERR_SUCCESS) {
            dbg_printf("CANIO_SCRB_SUBCMD_CLOSE_FILE failed.\n");
        }
    }
    return status;
}

VErr canio_file_delete(HANDLE device, const char *deviceName)
{
    if (deviceName == NULL) {
        return VERR_INVALID_ARGUMENT;
    }
    if (nameTooLong(deviceName, "Scribon filenames are limited to 8+1+3 bytes.\n")) {
        return VERR_INVALID_ARGUMENT;
    }
    ScrbRequest req;
    dbg_printf("CANIO_SCRB_SUBCMD_DELETE_FILE\n");
    scrbInit(&req, CANIO_SCRB_SUBCMD_DELETE_FILE, CANIO_SCRB_LEN_NAME);
    putName(&req, 0, deviceName);
    if (!scrbSend(device, ZDEVL_IOCTL_SCRB_PUT_DATA, &req)) {
        return scrbRefused();
    }
    VErr status = canio_scrb_status(&req);
    if (status != VERR_SUCCESS) {
        dbg_printf("CANIO_SCRB_SUBCMD_DELETE_FILE error %d\n", (int)req.payload[0]);
    }
    return status;
}
