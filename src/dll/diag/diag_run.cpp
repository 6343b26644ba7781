/* Start and stop of an acquisition. Their steps run on past a failing one, so that the analyzer
 * ends in a known state; the result is the code of the last step that failed. */
#include "dbg.h"
#include "diag_state.h"

namespace {

/* Wakes every sxifDiagReadSampleWait and returns once they have left their wait, with later
 * ones told not to wait. */
void wake_waiters(diag_thread_ctx *ctx)
{
    os_atomic_store(&diagWaitCancel, 1);
    os_event_set(&ctx->event);
    while (os_atomic_load(&diagWaiters) != 0) {
        Sleep(1);
    }
}

} // namespace

int32_t sxifDiagStart(HANDLE device)
{
    int32_t r = diag_attach_check(device, "sxifDiagStart");
    if (r != 0) {
        return r;
    }
    if (is_read_thread_running(threadCtx)) {
        dbg_printf("ERROR: Data acquisition already started for the given analyzer.\n");
        return -1;
    }
    int32_t result = 0;
    if (zdi_control(device, ZDI_TRIGGER_STOP, 0, nullptr) != 0) {
        dbg_printf("ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_TRIGGER_STOP\n");
        result = -30;
    }
    if (os_ioctl(device, ZDEV_IOCTL_ZDI_FLUSH, nullptr, 0) != 0) {
        dbg_printf("ERROR: Failed call to ZDEV_IOCTL_ZDI_FLUSH\n");
        result = -30;
    }
    if (zdi_control(device, ZDI_POWER_UP_ANALYZER, 0, nullptr) != 0) {
        dbg_printf("ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_POWER_UP_ANALYZER\n");
        result = -30;
    }
    r = download_trigger(currentProgram, threadCtx, device, 1);
    if (r != 0) {
        dbg_printf("ERROR: Could not download analyzer program\n");
        result = r;
    }
    if (threadCtx == nullptr) {
        return -30;
    }
    /* An event a start without reader thread left behind would be lost. */
    if (threadCtx->event != 0) {
        os_event_destroy(&threadCtx->event);
    }
    if (os_event_init(&threadCtx->event) != 0) {
        dbg_printf("ERROR: Failed to initialize event\n");
        result = -30;
    }
    if (create_read_thread(threadCtx) != 0) {
        dbg_printf("ERROR: create_read_thread failed\n");
        result = -30;
    }
    return result;
}

int32_t sxifDiagStop(HANDLE device)
{
    int32_t r = diag_attach_check(device, "sxifDiagStop");
    if (r != 0) {
        return r;
    }
    if (threadCtx == nullptr) {
        return 0;
    }
    int32_t result = 0;
    if (zdi_control(device, ZDI_POWER_DOWN_ANALYZER, 0, nullptr) != 0) {
        dbg_printf("ERROR: Failed call to ZDEV_IOCTL_ZDI_CONTROL ZDI_POWER_DOWN_ANALYZER\n");
        result = -30;
    }
    TriggerHandler *halt = halt_program_new();
    if (download_trigger(halt, threadCtx, device, 0) != 0) {
        dbg_printf("ERROR: Could not download halt program\n");
        result = -30;
    }
    handler_free(&halt);
    if (threadCtx->thread.thread != 0 && stop_read_thread(threadCtx) != 0) {
        dbg_printf("ERROR: stop_read_thread failed\n");
        result = -30;
    }
    /* A host thread may be waiting on the event without a limit (its handle closed or the
     * library unloaded on another thread): wake it, and let it leave before the event goes. */
    if (threadCtx->event != 0) {
        wake_waiters(threadCtx);
        os_atomic_store(&diagWaitCancel, 0);
    }
    if (threadCtx->event != 0 && os_event_destroy(&threadCtx->event) != 0) {
        dbg_printf("ERROR: failed to destroy event\n");
        result = -30;
    }
    return result;
}

void sxifDiagEndWaits(void)
{
    // Only a started acquisition has the event a read waits on; its stop lets reads wait again.
    if (threadCtx != nullptr && threadCtx->event != 0) {
        wake_waiters(threadCtx);
    }
}
