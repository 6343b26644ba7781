/* The reader thread: moves whole driver transfers of sample packets into the sample queue. */
#include <string.h>

#include "dbg.h"
#include "diag_state.h"

namespace {

constexpr DWORD READER_IDLE_MS = 100;  /* the driver had nothing */
constexpr DWORD READER_ERROR_MS = 500; /* the request or the append failed */

/* Used by the reader thread alone. */
ZdiDataTransfer transfer;

/* 1 when the bytes are whole packets back to back: each one's word count, itself included,
 * at least 1 and within what is left. A transfer that is not is never queued, so the queue
 * always stands at a packet boundary. */
int wholePackets(const uint8_t *data, uint32_t length)
{
    uint32_t at = 0;
    while (at < length) {
        if (length - at < 4) {
            return 0;
        }
        uint32_t words = diag_packet_words(data + at);
        if (words == 0 || words > (length - at) / 4) {
            return 0;
        }
        at += 4 * words;
    }
    return 1;
}

} // namespace

int32_t get_zdi_data_from_driver(HANDLE device, DiagData *queue)
{
    int32_t space = ddq_space_left(queue);
    if (space < 0) {
        return -1;
    }
    uint32_t offer = (uint32_t)space + 4;
    if (offer > sizeof(ZdiDataTransfer)) {
        offer = sizeof(ZdiDataTransfer);
    }
    transfer.length = offer;
    if (os_ioctl(device, ZDEV_IOCTL_ZDI_GET_DATA, &transfer, offer) != 0) {
        dbg_printf("Failed call to ZDEV_IOCTL_ZDI_GET_DATA\n");
        return -30;
    }
    uint32_t got = transfer.length;
    if (got > offer - 4) {
        dbg_printf("get_zdi_data_from_driver: %u data bytes in a reply of at most %u\n", got, offer - 4);
        return -30;
    }
    if (!wholePackets(transfer.data, got)) {
        dbg_printf("get_zdi_data_from_driver: a transfer of %u bytes that are not whole packets\n", got);
        return -30;
    }
    return ddq_write(queue, transfer.data, (int32_t)got);
}

DWORD WINAPI diag_read_thread(LPVOID arg)
{
    diag_thread_ctx *ctx = (diag_thread_ctx *)arg;
    for (;;) {
        os_thread_testcancel(&ctx->thread);
        int32_t n = get_zdi_data_from_driver(ctx->device, ctx->diagData);
        if (n < 0) {
            dbg_printf("ERROR: get_zdi_data_from_driver failed %d\n", n);
            Sleep(READER_ERROR_MS);
        } else if (n == 0) {
            Sleep(READER_IDLE_MS);
        } else if (os_event_set(&ctx->event) != 0) {
            dbg_printf("ERROR: failed to signal event\n");
        }
    }
}

int32_t create_read_thread(diag_thread_ctx *ctx)
{
    if (ctx == nullptr) {
        dbg_printf("ERROR: create_read_thread: ctx == NULL\n");
        return -1;
    }
    int32_t r = os_thread_create(&ctx->thread, diag_read_thread, ctx);
    if (r != 0) {
        dbg_printf("ERROR: Failed to create thread: %d\n", r);
    }
    return r;
}

int32_t stop_read_thread(diag_thread_ctx *ctx)
{
    if (ctx == nullptr) {
        dbg_printf("ERROR: stop_read_thread: ctx == NULL\n");
        return -1;
    }
    if (ctx->thread.thread == 0) {
        dbg_printf("ERROR: stop_read_thread: ctx->thread.thread == 0\n");
        return -30;
    }
    int32_t r = os_thread_cancel(&ctx->thread);
    if (r != 0) {
        dbg_printf("ERROR: stop_read_thread: os_thread_cancel failed %d\n", r);
        return r;
    }
    r = os_thread_join(&ctx->thread);
    if (r != 0) {
        dbg_printf("ERROR: stop_read_thread: os_thread_join failed %d\n", r);
    }
    return r;
}
