/* The analyzer's process-wide state: attach, detach, the information queries and the copy of
 * the host's bus parameters. */
#include <stdlib.h>
#include <string.h>

#include "dbg.h"
#include "clock_tolerance.h"
#include "diag_state.h"

HANDLE attachedHandle = 0;
DiagData *diagData = nullptr;
DiagReadBuffers *diagBuffers = nullptr;
uint32_t DiagBusParams[6] = {};
TriggerHandler *currentProgram = nullptr;
diag_thread_ctx *threadCtx = nullptr;

// The handle is compared first: a foreign handle gets -10 even with nothing attached, while the
// last attached handle gets -30 after its detach.
int32_t diag_attach_check(HANDLE device, const char *name)
{
    if (device != attachedHandle) {
        dbg_printf("%s: No such handle!\n", name);
        return -10;
    }
    if (diagData == nullptr) {
        dbg_printf("%s: DiagData can't be null!\n", name);
        return -30;
    }
    return 0;
}

// The device's answer comes back in the request record itself. A caller with no use for the status
// passes null.
int32_t zdi_control(HANDLE device, uint32_t command, uint32_t argument, uint32_t *status)
{
    ZdiControlRequest req;
    memset(&req, 0, sizeof(req));
    req.command = command;
    req.length = sizeof(req);
    req.argument = argument;
    if (os_ioctl(device, ZDEV_IOCTL_ZDI_CONTROL, &req, sizeof(req)) != 0) {
        return -1;
    }
    if (status != nullptr) {
        *status = req.status;
    }
    return 0;
}

int32_t is_read_thread_running(const diag_thread_ctx *ctx)
{
    return ctx != nullptr && ctx->thread.thread != 0 ? 1 : 0;
}

// Two failures stay apart: -30 when the request itself fails, -5 when it goes through but the
// device answers with a status other than attached.
int32_t attach_analyzer(HANDLE device, uint32_t type)
{
    if (type != 0) {
        dbg_printf("attach_analyzer: Unknown type \"%d\"\n", (int)type);
        return -1;
    }
    uint32_t status = 0;
    if (zdi_control(device, ZDI_ATTACH, type, &status) != 0) {
        dbg_printf("ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_ATTACH\n");
        return -30;
    }
    return status == ZDI_ATTACHED ? 0 : -5;
}

int32_t diag_analyzer_alloc(void)
{
    int32_t r = ddq_alloc(&diagData);
    if (r != 0) {
        return r;
    }
    /* Buffers that a failed attach could not let go of (its queue's lock would not close) serve again. */
    if (diagBuffers == nullptr) {
        diagBuffers = (DiagReadBuffers *)calloc(1, sizeof(DiagReadBuffers));
    }
    if (diagBuffers == nullptr) {
        dbg_printf("diag_analyzer_alloc: no memory for the read buffers\n");
        ddq_dealloc(&diagData);
        return -4;
    }
    return 0;
}

int32_t diag_analyzer_free(void)
{
    int32_t r = ddq_dealloc(&diagData);
    if (r == 0) {
        free(diagBuffers);
        diagBuffers = nullptr;
    }
    return r;
}

int32_t sxifDiagAttachAnalyzer(HANDLE device, uint32_t type)
{
    if (diagData != nullptr) {
        dbg_printf("%s: No analyzer available!\n", "sxifDiagAttachAnalyzer");
        return -1;
    }
    int32_t r = diag_analyzer_alloc();
    if (r != 0) {
        return r;
    }
    r = attach_analyzer(device, type);
    if (r != 0) {
        diag_analyzer_free();
        diagData = nullptr;
        return r;
    }
    attachedHandle = device;
    return 0;
}

// Clears the caller's pointer too, so a second call finds null and does nothing. It stops no
// thread.
void diag_context_free(diag_thread_ctx **ctx)
{
    /* A start that made the event but no reader thread leaves it for nobody to close. */
    if (*ctx != nullptr && (*ctx)->event != 0) {
        os_event_destroy(&(*ctx)->event);
    }
    free(*ctx);
    *ctx = nullptr;
}

// The host side is released even when the device refuses; the -30 is handed back only after that.
int32_t detach_analyzer(HANDLE device)
{
    handler_free(&currentProgram);
    diag_context_free(&threadCtx);
    int32_t result = 0;
    if (zdi_control(device, ZDI_DETACH, 0, nullptr) != 0) {
        dbg_printf("ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_DETACH\n");
        result = -30;
    }
    clocktolerance_dealloc();
    return result;
}

int32_t sxifDiagDetachAnalyzer(HANDLE device)
{
    static const char name[] = "sxifDiagDetachAnalyzer";
    if (device != attachedHandle) {
        dbg_printf("%s: No such handle!\n", name);
        return -10;
    }
    if (diagData == nullptr) {
        dbg_printf("%s: Analyzer already detached!\n", name);
        return 0;
    }
    if (is_read_thread_running(threadCtx)) {
        sxifDiagStop(device);
    }
    int32_t r = detach_analyzer(attachedHandle);
    if (r != 0) {
        return r;
    }
    r = diag_analyzer_free();
    if (r != 0) {
        return r;
    }
    memset(DiagBusParams, 0, sizeof(DiagBusParams));
    return 0;
}

void sxifDiagForgetAnalyzer(HANDLE device)
{
    os_analyzer_lock();
    if (device == attachedHandle && diagData != nullptr) {
        dbg_printf("sxifDiagForgetAnalyzer: the analyzer's device goes without a detach\n");
        handler_free(&currentProgram);
        diag_context_free(&threadCtx);
        clocktolerance_dealloc();
        diag_analyzer_free();
        memset(DiagBusParams, 0, sizeof(DiagBusParams));
    }
    os_analyzer_unlock();
}

// One record serves both ways: the index goes out in it and the answer overwrites it.
static int32_t zdi_get_info(HANDLE device, uint8_t index, ZdiInfoRecord *info)
{
    memset(info, 0, sizeof(*info));
    info->index = index;
    if (os_ioctl(device, ZDEV_IOCTL_ZDI_GET_INFO, info, sizeof(*info)) != 0) {
        dbg_printf("ERROR: Failed call to ZDEV_IOCTL_ZDI_GET_INFO\n");
        return -30;
    }
    return 0;
}

int32_t sxifDiagGetAnalyzerInfo(HANDLE device, uint8_t index, uint32_t *type, uint32_t *version)
{
    if (type == nullptr || version == nullptr) {
        return -1;
    }
    ZdiInfoRecord info;
    int32_t r = zdi_get_info(device, index, &info);
    if (r != 0) {
        return r;
    }
    *version = info.version;
    *type = info.type;
    dbg_printf("ZDEV_IOCTL_ZDI_GET_INFO -> ver: 0x%x, type: %d\n", info.version, (int)info.type);
    return 0;
}

// The total is carried in an information record, so the one at index 0 is read for it.
int32_t sxifDiagGetNumberOfAnalyzers(HANDLE device, uint32_t *count)
{
    if (count == nullptr) {
        return -1;
    }
    ZdiInfoRecord info;
    int32_t r = zdi_get_info(device, 0, &info);
    if (r != 0) {
        return r;
    }
    *count = info.count;
    return 0;
}

int32_t sxifDiagGetAnalyzerState(HANDLE, uint32_t *state)
{
    if (state == nullptr) {
        return -1;
    }
    *state = 0;
    return 0;
}

// The six values are kept in argument order and unchecked; a detach zeroes them.
int32_t sxifDiagCopyBusParams(HANDLE device, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5,
                              uint32_t v6)
{
    int32_t r = diag_attach_check(device, "sxifDiagCopyBusParams");
    if (r != 0) {
        return r;
    }
    DiagBusParams[0] = v1;
    DiagBusParams[1] = v2;
    DiagBusParams[2] = v3;
    DiagBusParams[3] = v4;
    DiagBusParams[4] = v5;
    DiagBusParams[5] = v6;
    return 0;
}

// The version is stored even when the result is -17, so the caller can still name the one refused.
int32_t check_analyzer_version(HANDLE device, uint32_t *version)
{
    ZdiInfoRecord info;
    int32_t r = zdi_get_info(device, 0, &info);
    if (r != 0) {
        return r;
    }
    *version = info.version;
    return diag_version_served(info.version) ? 0 : -17;
}

// Matches exact versions, not a range: a newer one is refused until it is listed here.
int32_t diag_version_served(uint32_t version)
{
    return version == ANALYZER_VERSION_V3 || version == ANALYZER_VERSION_V4 || version == ANALYZER_VERSION_V6 ||
                   version == ANALYZER_VERSION_V256
               ? 1
               : 0;
}
