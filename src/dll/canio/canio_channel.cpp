/* The channel requests of the card drivers: one wrapper per request. Each zeroes its record,
 * sets the fields, issues one synchronous request with the record as input and output, traces
 * it, copies the reply fields and returns its result. */
#include <cinttypes>
#include <stddef.h>
#include <string.h>

#include "canio.h"
#include "canio_request.h"
#include "dbg.h"

/* Event handles travel in 32-bit fields. */
static uint32_t handleWord(HANDLE h)
{
    // 64-bit Windows keeps only 32 significant bits in a handle so that 32-bit and 64-bit code can
    // share it, which is why dropping the upper half here loses nothing. Going through uintptr_t
    // makes the narrowing explicit, and a NULL handle becomes 0.
    return (uint32_t)(uintptr_t)h;
}

static void store(uint32_t *out, uint32_t value)
{
    // A null pointer means the caller does not want this field. The getters rely on this check and
    // pass their output pointers on untested.
    if (out) {
        *out = value;
    }
}

/* ---- records ---------------------------------------------------------------------------- */

struct TwoWordRecord {
    // The meaning of the two words depends on the control code: bitrate and a second value, event
    // handle and value, the two channel-mode flags, or the low and high end of a filter range.
    uint32_t w0;
    uint32_t w1;
};
// sizeof the record is handed to the driver as the buffer length, so an added field or padding
// would change the request itself. These checks turn such a change into a build error.
static_assert(sizeof(TwoWordRecord) == 8, "two-word record");
static_assert(offsetof(TwoWordRecord, w1) == 4, "two-word record");

struct OneWordRecord {
    uint32_t w0;
};
static_assert(sizeof(OneWordRecord) == 4, "one-word record");

// One layout serves four requests: set and get for the nominal phase, and set and get for the data
// phase. A change made for one of them changes the bytes of the other three.
struct ChipParamRecord {
    uint32_t bitrate;
    uint32_t tseg1;
    uint32_t tseg2;
    uint32_t sjw;
    uint32_t samples;   /* nominal phase only; 0 in the data-phase request */
    // No wrapper assigns this word. It goes out as the zero that memset left there.
    uint32_t reserved20;
};
static_assert(sizeof(ChipParamRecord) == 24, "chip-parameter record");
static_assert(offsetof(ChipParamRecord, tseg1) == 4, "chip-parameter record");
static_assert(offsetof(ChipParamRecord, tseg2) == 8, "chip-parameter record");
static_assert(offsetof(ChipParamRecord, sjw) == 12, "chip-parameter record");
static_assert(offsetof(ChipParamRecord, samples) == 16, "chip-parameter record");

// The record starts with tx and then rx, while set_ext_notification_event takes rx before tx. Fill
// it by field name, not by copying the parameter order.
struct ExtNotificationRecord {
    uint32_t tx;
    uint32_t rx;
    uint32_t stat;
    uint32_t error;
    uint32_t envvar;
    uint32_t busOnOff;
};
static_assert(sizeof(ExtNotificationRecord) == 24, "extended notification record");
static_assert(offsetof(ExtNotificationRecord, rx) == 4, "extended notification record");
static_assert(offsetof(ExtNotificationRecord, busOnOff) == 20, "extended notification record");

struct ExitEventRecord {
    uint32_t eventLow;  /* the handle as a 64-bit value, sign-extended from 32 bits */
    uint32_t eventHigh;
    // These bytes pad the record to the full request size, 4 + 4 + 24 = 32, and are sent as zeros.
    uint8_t reserved8[24];
};
static_assert(sizeof(ExitEventRecord) == CANIO_EXIT_EVENT_SIZE, "exit-event record");
static_assert(offsetof(ExitEventRecord, eventHigh) == 4, "exit-event record");

struct ReadClockRecord {
    uint32_t ticks;
    // Only the first word of the 44-byte reply is used. The rest must still be there, because the
    // buffer length passed with the request is the size of this struct.
    uint8_t unread[40];
};
static_assert(sizeof(ReadClockRecord) == CANIO_READ_CLOCK_SIZE, "read-clock record");

// The content is never interpreted here. copy_clock_offset takes the eight bytes from one handle
// and passes them on unchanged to another.
struct ClockOffsetRecord {
    uint8_t opaque[8];
};
static_assert(sizeof(ClockOffsetRecord) == 8, "clock-offset record");

// Mask comes first and code second, the reverse of the parameter order of set_acceptance.
struct AcceptanceRecord {
    uint32_t mask;
    uint32_t code;
};
static_assert(sizeof(AcceptanceRecord) == 8, "acceptance record");
static_assert(offsetof(AcceptanceRecord, code) == 4, "acceptance record");

struct TransceiverModeRecord {
    // This leading word stays zero, so the two mode values sit at offsets 4 and 8 and not at the
    // start of the record.
    uint32_t reserved0;
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(TransceiverModeRecord) == 12, "transceiver-mode record");
static_assert(offsetof(TransceiverModeRecord, first) == 4, "transceiver-mode record");
static_assert(offsetof(TransceiverModeRecord, second) == 8, "transceiver-mode record");

// An array of char needs no alignment, so the odd size of 65 holds without a packing directive.
// Adding a wider field would bring in padding and break the size check.
struct ClientNameRecord {
    char name[CANIO_CLIENT_NAME_SIZE];
};
static_assert(sizeof(ClientNameRecord) == 65, "client-name record");

struct ClockFreqRecord {
    uint32_t w[5];
};
static_assert(sizeof(ClockFreqRecord) == 20, "clock-frequency record");

struct TransceiverInfoRecord {
    uint32_t first;
    uint32_t second;
    uint8_t reserved8[24];
};
static_assert(sizeof(TransceiverInfoRecord) == CANIO_TRANSCEIVER_INFO_SIZE, "transceiver-info record");
static_assert(offsetof(TransceiverInfoRecord, second) == 4, "transceiver-info record");

// A queue reference that is 64 bits wide, split into halves with the low one first. reuse_rx_queue
// falls back to it when the one-word form is not accepted.
struct RxQueueRef64Record {
    uint32_t low;
    uint32_t high;
};
static_assert(sizeof(RxQueueRef64Record) == 8, "64-bit queue reference");

/* ---- plain requests ---------------------------------------------------------------------- */

/* A request without a record, traced under its own name. */
static int32_t simpleRequest(HANDLE device, uint32_t code, const char *name)
{
    // The trace prints this count even after a failed request, so it starts from a defined value.
    DWORD returned = 0;
    // With no buffer and length 0, nothing can come back but the success flag and the byte count.
    int ok = canio_ioctl(device, code, NULL, 0, &returned);
    dbg_printf("%s() -> %d, %d\n", name, ok, (int)returned);
    return ok ? 0 : -1;
}

/* A request whose record is one word sent. */
static int32_t oneWordRequest(HANDLE device, uint32_t code, uint32_t value, const char *name)
{
    OneWordRecord rec;
    memset(&rec, 0, sizeof rec);
    // The driver may overwrite the record, as it is also the output buffer, but value is a copy
    // and this helper does not hand the reply back. Requests that need their reply build their own
    // record.
    rec.w0 = value;
    DWORD returned = 0;
    int ok = canio_ioctl(device, code, &rec, sizeof rec, &returned);
    dbg_printf("%s() -> %d, %d\n", name, ok, (int)returned);
    return ok ? 0 : -1;
}

/* A request whose record is two words sent. */
static int32_t twoWordRequest(HANDLE device, uint32_t code, uint32_t w0, uint32_t w1, const char *name)
{
    TwoWordRecord rec;
    memset(&rec, 0, sizeof rec);
    // Callers are responsible for the word order. set_notification_event, for instance, puts the
    // event handle first and its value second, and nothing here could notice a swap.
    rec.w0 = w0;
    rec.w1 = w1;
    DWORD returned = 0;
    int ok = canio_ioctl(device, code, &rec, sizeof rec, &returned);
    dbg_printf("%s() -> %d, %d\n", name, ok, (int)returned);
    return ok ? 0 : -1;
}

// The record is the same as the one twoWordRequest would send. It is built here because this trace
// also prints the two values.
int32_t set_bitrate(HANDLE device, uint32_t bitrate, uint32_t second)
{
    TwoWordRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.w0 = bitrate;
    rec.w1 = second;
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_SET_BITRATE, &rec, sizeof rec, &returned);
    dbg_printf("set_bitrate() -> %d, %d: %d, %d\n", ok, (int)returned, (int)bitrate, (int)second);
    return ok ? 0 : -1;
}

// The timing values go to the driver unchecked, so an unusable combination can only show up as a
// failed request, which returns -1.
int32_t set_chip_param(HANDLE device, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw,
                       uint32_t samples)
{
    ChipParamRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.bitrate = bitrate;
    rec.tseg1 = tseg1;
    rec.tseg2 = tseg2;
    rec.sjw = sjw;
    rec.samples = samples;
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_SET_CHIP_PARAM, &rec, sizeof rec, &returned);
    dbg_printf("set_chip_param() -> %d, %d\n", ok, (int)returned);
    return ok ? 0 : -1;
}

// The outputs are written only after a successful request. On -1 the caller's variables keep what
// they held before, and each pointer may be null if that value is not wanted.
int32_t get_chip_param(HANDLE device, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw,
                       uint32_t *samples)
{
    ChipParamRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_CHIP_PARAM, &rec, sizeof rec, &returned);
    dbg_printf("get_chip_param() -> %d, %d\n", ok, (int)returned);
    if (!ok) {
        return -1;
    }
    store(bitrate, rec.bitrate);
    store(tseg1, rec.tseg1);
    store(tseg2, rec.tseg2);
    store(sjw, rec.sjw);
    store(samples, rec.samples);
    return 0;
}

// There is no samples parameter here, so that field keeps the zero from memset. Without the
// memset, stack garbage would be sent in it and in the reserved word.
int32_t set_chip_param_fd(HANDLE device, uint32_t bitrate, uint32_t tseg1, uint32_t tseg2, uint32_t sjw)
{
    ChipParamRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.bitrate = bitrate;
    rec.tseg1 = tseg1;
    rec.tseg2 = tseg2;
    rec.sjw = sjw;
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_SET_CHIP_PARAM_FD, &rec, sizeof rec, &returned);
    dbg_printf("set_chip_param_fd() -> %d, %d\n", ok, (int)returned);
    return ok ? 0 : -1;
}

// Reads the same record as get_chip_param but leaves out samples, which the caller has no pointer
// for. Here too a failure leaves all four outputs as they were.
int32_t get_chip_param_fd(HANDLE device, uint32_t *bitrate, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw)
{
    ChipParamRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_CHIP_PARAM_FD, &rec, sizeof rec, &returned);
    dbg_printf("get_chip_param_fd() -> %d, %d\n", ok, (int)returned);
    if (!ok) {
        return -1;
    }
    store(bitrate, rec.bitrate);
    store(tseg1, rec.tseg1);
    store(tseg2, rec.tseg2);
    store(sjw, rec.sjw);
    return 0;
}

// The value parameter works in both directions: its content is sent in the first word, and the
// first word of the reply replaces it. If it holds 70 and the driver answers 75, the caller ends
// up with 75. After a failure it still holds 70.
int32_t secondary_sample_point(HANDLE device, uint32_t *value, uint32_t second)
{
    TwoWordRecord rec;
    memset(&rec, 0, sizeof rec);
    // A null pointer is accepted: 0 is sent in its place, and store() later drops the reply.
    rec.w0 = value ? *value : 0;
    rec.w1 = second;
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_SECONDARY_SAMPLE_POINT, &rec, sizeof rec, &returned);
    dbg_printf("secondary_sample_point() -> %d, %d\n", ok, (int)returned);
    if (!ok) {
        return -1;
    }
    store(value, rec.w0);
    return 0;
}

// Only the number of the handle is sent. Nothing here duplicates the event or keeps it open, so
// its lifetime stays with the caller.
int32_t set_notification_event(HANDLE device, HANDLE event, uint32_t value)
{
    return twoWordRequest(device, TRNX_IOCTL_SET_NOTIFICATION_EVENT, handleWord(event), value,
                          "set_notification_event");
}

int32_t set_ext_notification_event(HANDLE device, HANDLE rx, HANDLE tx, HANDLE stat, HANDLE error, HANDLE envvar,
                                   HANDLE busOnOff)
{
    ExtNotificationRecord rec;
    memset(&rec, 0, sizeof rec);
    // Each handle is shortened separately, and a NULL handle sends 0 in its slot. All six slots
    // are sent on every call, so a single event cannot be changed without passing the other five
    // again.
    rec.tx = handleWord(tx);
    rec.rx = handleWord(rx);
    rec.stat = handleWord(stat);
    rec.error = handleWord(error);
    rec.envvar = handleWord(envvar);
    rec.busOnOff = handleWord(busOnOff);
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_SET_EXT_NOTIFICATION_EVENT, &rec, sizeof rec, &returned);
    dbg_printf("set_ext_notification_event() -> %d, %d\n", ok, (int)returned);
    return ok ? 0 : -1;
}

int32_t set_exit_event(HANDLE device, HANDLE event)
{
    ExitEventRecord rec;
    memset(&rec, 0, sizeof rec);
    // The order of the casts matters. Going through int32_t first makes bit 31 the sign, which the
    // step to int64_t then spreads over the upper half. Handle 0x1A4 gives low 0x1A4 and high 0,
    // while 0x80000004 gives low 0x80000004 and high 0xFFFFFFFF. Widening the unsigned word
    // directly would leave the high half 0 in both cases.
    uint64_t wide = (uint64_t)(int64_t)(int32_t)handleWord(event);
    rec.eventLow = (uint32_t)wide;
    rec.eventHigh = (uint32_t)(wide >> 32);
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_SET_EXIT_EVENT, &rec, sizeof rec, &returned);
    dbg_printf("set_exit_event() -> %d, %d\n", ok, (int)returned);
    return ok ? 0 : -1;
}

// The size is passed on as given, zero included. Any limit has to come from the driver, as a
// failed request.
int32_t set_rx_queue_size(HANDLE device, uint32_t size)
{
    return oneWordRequest(device, TRNX_IOCTL_SET_RX_QUEUE_SIZE, size, "set_rx_queue_size");
}

int32_t set_channel_index(HANDLE device, uint32_t index)
{
    return oneWordRequest(device, TRNX_IOCTL_SET_CHANNEL_INDEX, index, "set_channel_index");
}

int32_t activate_channel(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_ACTIVATE_CHANNEL, "activate_channel");
}

int32_t deactivate_channel(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_DEACTIVATE_CHANNEL, "deactivate_channel");
}

// A return of 0 means only that the request was accepted. No buffer is passed, so the figures
// themselves cannot arrive through this call.
int32_t request_statistic(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_REQUEST_STATISTIC, "request_statistic");
}

// As with request_statistic, the chip state is not returned here. The result covers the request
// alone.
int32_t request_chip_state(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_REQUEST_CHIP_STATE, "request_chip_state");
}

int32_t reset_clock(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_RESET_CLOCK, "reset_clock");
}

// On -1 *ticks is not written, so the caller must test the result before using the value.
int32_t read_clock(HANDLE device, uint32_t *ticks)
{
    ReadClockRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_READ_CLOCK, &rec, sizeof rec, &returned);
    dbg_printf("read_clock() -> %d, %d\n", ok, (int)returned);
    // A null ticks is tested only after the request, so the driver is still asked and the call
    // then returns -1, even if the request itself succeeded.
    if (!ok || !ticks) {
        return -1;
    }
    *ticks = rec.ticks;
    return 0;
}

// The target comes first and the source second, as in memcpy. The offset is read from source and
// written to target, two separate requests on two handles with nothing that makes them one atomic
// step.
int32_t copy_clock_offset(HANDLE target, HANDLE source)
{
    ClockOffsetRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(source, TRNX_IOCTL_GET_CLOCK_OFFSET, &rec, sizeof rec, &returned);
    dbg_printf("copy_clock_offset/get() -> %d, %d\n", ok, (int)returned);
    // Stopping here keeps the zeroed record from being written to the target as if it were a real
    // offset.
    if (!ok) {
        return -1;
    }
    // Cleared again so that the second trace shows the count of the second request and not a
    // leftover of the first.
    returned = 0;
    ok = canio_ioctl(target, TRNX_IOCTL_SET_CLOCK_OFFSET, &rec, sizeof rec, &returned);
    dbg_printf("copy_clock_offset/set() -> %d, %d\n", ok, (int)returned);
    return ok ? 0 : -1;
}

// The return value is the level itself and not a status, unlike the other getters here. Compare it
// with CANIO_RX_LEVEL_FAILED before using it as a number.
uint32_t get_rx_queue_level(HANDLE device)
{
    OneWordRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_RX_QUEUE_LEVEL, &rec, sizeof rec, &returned);
    uint32_t level = ok ? rec.w0 : CANIO_RX_LEVEL_FAILED;
    dbg_printf("get_rx_queue_level() -> %d, %d -> %d\n", ok, (int)returned, (int)level);
    return level;
}

int32_t flush_rx_queue(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_FLUSH_RX_QUEUE, "flush_rx_queue");
}

int32_t flush_tx_queue(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_FLUSH_TX_QUEUE, "flush_tx_queue");
}

// Two requests in a fixed order: reset the filter, then set code and mask. Bit 31 in either value
// selects the extended reset. Code 0x80000123 with mask 0x7FF has the bit set after the OR and
// takes the extended path; code 0x123 with mask 0x7FF gives 0x7FF and takes the standard one.
int32_t set_acceptance(HANDLE device, uint32_t code, uint32_t mask)
{
    DWORD returned = 0;
    // The reset only prepares the filter; its result does not decide the outcome.
    if ((code | mask) & 0x80000000u) {
        int reset = canio_ioctl(device, TRNX_IOCTL_RESET_ACCEPTANCE_EXT, NULL, 0, &returned);
        dbg_printf("set_acceptance/resetext() -> %d, %d\n", reset, (int)returned);
    } else {
        int reset = canio_ioctl(device, TRNX_IOCTL_RESET_ACCEPTANCE_STD, NULL, 0, &returned);
        dbg_printf("set_acceptance/resetstd() -> %d, %d\n", reset, (int)returned);
    }
    AcceptanceRecord rec;
    memset(&rec, 0, sizeof rec);
    // Both values are sent unchanged, bit 31 included, since it is only tested above and not
    // masked off.
    rec.mask = mask;
    rec.code = code;
    returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_SET_ACCEPTANCE, &rec, sizeof rec, &returned);
    dbg_printf("set_acceptance(c=0x%x m=0x%x) -> %d, %d\n", code, mask, ok, (int)returned);
    return ok ? 0 : -1;
}

int32_t set_output_mode(HANDLE device, uint32_t mode)
{
    return oneWordRequest(device, TRNX_IOCTL_SET_OUTPUT_MODE, mode, "set_output_mode");
}

int32_t canio_get_output_mode(HANDLE device, uint32_t *mode)
{
    OneWordRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    // This is the one request in the file that goes through canio_ioctl_out instead of
    // canio_ioctl. On failure *mode is left alone.
    int ok = canio_ioctl_out(device, TRNX_IOCTL_GET_OUTPUT_MODE, &rec, sizeof rec, &returned);
    if (!ok) {
        return -1;
    }
    store(mode, rec.w0);
    return 0;
}

int32_t set_transceiver_mode(HANDLE device, uint32_t first, uint32_t second)
{
    TransceiverModeRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.first = first;
    rec.second = second;
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_SET_TRANSCEIVER_MODE, &rec, sizeof rec, &returned);
    dbg_printf("set_transceiver_mode() -> %d, %d\n", ok, (int)returned);
    return ok ? 0 : -1;
}

// The return value has to be checked before the outputs are used, because they are written in
// either case.
int32_t get_transceiver_mode(HANDLE device, uint32_t *first, uint32_t *second)
{
    TransceiverModeRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_TRANSCEIVER_MODE, &rec, sizeof rec, &returned);
    dbg_printf("get_transceiver_mode() -> %d, %d\n", ok, (int)returned);
    // These stores run even when the request failed. The caller then gets whatever the record
    // holds, which is zero if the driver wrote nothing. get_chip_param differs and leaves its
    // outputs untouched.
    store(first, rec.first);
    store(second, rec.second);
    return ok ? 0 : -1;
}

int32_t set_channel_mode(HANDLE device, uint32_t txAck, uint32_t txEcho)
{
    return twoWordRequest(device, TRNX_IOCTL_SET_CHANNEL_MODE, txAck, txEcho, "set_channel_mode");
}

// Behaves like get_transceiver_mode: both outputs are overwritten even on -1, so an earlier value
// in them does not survive a failure.
int32_t get_channel_mode(HANDLE device, uint32_t *txAck, uint32_t *txEcho)
{
    TwoWordRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_CHANNEL_MODE, &rec, sizeof rec, &returned);
    dbg_printf("get_channel_mode() -> %d, %d\n", ok, (int)returned);
    store(txAck, rec.w0);
    store(txEcho, rec.w1);
    return ok ? 0 : -1;
}

int32_t set_receive_mode(HANDLE device, uint32_t value, uint32_t second)
{
    return twoWordRequest(device, TRNX_IOCTL_SET_RECEIVE_MODE, value, second, "set_receive_mode");
}

// A null name sends an all-zero record, the same bytes as an empty string. A name longer than
// CANIO_CLIENT_NAME_MAX is cut without an error.
int32_t canio_set_client_name(HANDLE device, const char *name)
{
    ClientNameRecord rec;
    // The loop copies no terminator, so the zeros set here provide it along with the unused tail.
    // The name "abc" goes out as three letters and 62 zero bytes.
    memset(&rec, 0, sizeof rec);
    if (name) {
        // Byte 64 stays zero: the driver always gets a terminated name.
        for (uint32_t i = 0; i < CANIO_CLIENT_NAME_MAX && name[i] != '\0'; i++) {
            rec.name[i] = name[i];
        }
    }
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_SET_CLIENT_NAME, &rec, sizeof rec, &returned);
    return ok ? 0 : -1;
}

// A null caps is allowed and still issues the request, which lets a caller learn just whether it
// succeeds.
int32_t canio_get_fw_capabilities(HANDLE device, FwCapabilities *caps)
{
    if (caps) {
        // Cleared before the request so that a caller who overlooks the -1 sees no capabilities
        // instead of old ones.
        memset(caps, 0, sizeof *caps);
    }
    // The reply lands in a local record and is copied only on success. Anything the driver writes
    // during a failed request therefore never reaches caps.
    FwCapabilities rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_GET_FW_CAPABILITIES, &rec, sizeof rec, &returned);
    if (!ok) {
        return -1;
    }
    if (caps) {
        memcpy(caps, &rec, sizeof rec);
    }
    return 0;
}

/* ---- status requests ------------------------------------------------------------------------ */

/* The VErr of a request, taken right after it. */
static VErr requestStatus(int ok)
{
    return ok ? VERR_SUCCESS : canio_map_last_error();
}

// The caller's buffer is used directly as input and output, so it must be writable and hold at
// least CANIO_TQ_PARAM_SIZE bytes. The result is a VErr and not the -1 of the plain requests.
int32_t set_bus_params_tq(HANDLE device, void *record)
{
    if (!record) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_SET_BUS_PARAMS_TQ, record, CANIO_TQ_PARAM_SIZE, &returned);
    // The status is taken before the trace, because any call in between could replace the thread's
    // last error.
    VErr status = requestStatus(ok);
    dbg_printf("set_bus_params_tq() -> %d   %d   %d\n", ok, (int)returned, (int)status);
    return (int32_t)status;
}

// Unlike the other getters, this one does not zero the record. Whatever the buffer holds on entry
// is passed along with the request, so the caller has to prepare its CANIO_TQ_PARAM_SIZE bytes.
int32_t get_bus_params_tq(HANDLE device, void *record)
{
    if (!record) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_BUS_PARAMS_TQ, record, CANIO_TQ_PARAM_SIZE, &returned);
    VErr status = requestStatus(ok);
    dbg_printf("get_bus_params_tq() 1 -> %d   %d   %d\n", ok, (int)returned, (int)status);
    return (int32_t)status;
}

int32_t get_clock_freq_mhz(HANDLE device, uint32_t *w0, uint32_t *w1, uint32_t *w2, uint32_t *w3, uint32_t *w4)
{
    ClockFreqRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_CLOCK_FREQ, &rec, sizeof rec, &returned);
    VErr status = requestStatus(ok);
    dbg_printf("get_clock_freq_mhz() 1 -> %d   %d   %d\n", ok, (int)returned, (int)status);
    // A failure returns the mapped error before any output is written, so the five words are
    // either all delivered or all left alone. Null pointers among them are skipped.
    if (status != VERR_SUCCESS) {
        return (int32_t)status;
    }
    store(w0, rec.w[0]);
    store(w1, rec.w[1]);
    store(w2, rec.w[2]);
    store(w3, rec.w[3]);
    store(w4, rec.w[4]);
    return 0;
}

/* ---- open mode --------------------------------------------------------------------------------- */

int32_t canio_set_open_mode(CanioPort *port, uint32_t mode)
{
    if (!port) {
        return -1;
    }
    OpenModeRequest rec;
    memset(&rec, 0, sizeof rec);
    rec.mode = mode;
    // Setting and reading the open mode share one control code, and this field tells the driver
    // which of the two is meant.
    rec.operation = CANIO_OPEN_MODE_OP_SET;
    DWORD returned = 0;
    // Two results come back: ok says whether the request went through, rec.status whether the
    // driver agreed. A failed request returns 0, ok with status 0 returns 0, and ok with status 5
    // returns -1. A return of 0 is therefore no proof that the mode was applied.
    int ok = canio_ioctl(port->handle, ZDEV_IOCTL_OPEN_MODE, &rec, sizeof rec, &returned);
    // A driver that does not know the request does not stop the open; a refusal does.
    if (ok && rec.status != 0) {
        dbg_printf("CAN FD / CAN Mismatch -> can't open channel. %d %d\n", (int)rec.status, (int)mode);
        return -1;
    }
    return 0;
}

int32_t canio_get_open_mode(CanioPort *port, uint32_t *mode)
{
    if (!port) {
        return -1;
    }
    OpenModeRequest rec;
    memset(&rec, 0, sizeof rec);
    // The mode field stays zero in the request. After a successful one it carries the answer.
    rec.operation = CANIO_OPEN_MODE_OP_GET;
    DWORD returned = 0;
    int ok = canio_ioctl(port->handle, ZDEV_IOCTL_OPEN_MODE, &rec, sizeof rec, &returned);
    // A refusal returns before the store, so *mode keeps its old content. This differs from a
    // failed request, which counts as success and yields mode 0.
    if (ok && rec.status != 0) {
        dbg_printf("Could not read can open mode. Status: %d", (int)rec.status);
        return -1;
    }
    // A failed request reads as mode 0 (CAN), even when the driver wrote into the record.
    store(mode, ok ? rec.mode : 0);
    return 0;
}

/* ---- requests the library keeps for drivers that offer them ------------------------------------ */

int32_t canio_not_supported(uint32_t first, uint32_t second)
{
    (void)first;
    (void)second;
    // Callers map the last error of a -1; leave one that says what happened.
    SetLastError(ERROR_INVALID_FUNCTION);
    return -1;
}

int32_t set_timer_rate(HANDLE device, uint32_t value)
{
    return oneWordRequest(device, TRNX_IOCTL_SET_TIMER_RATE, value, "set_timer_rate");
}

void *map_rx_queue(HANDLE device)
{
    OneWordRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_MAP_RX_QUEUE, &rec, sizeof rec, &returned);
    dbg_printf("map_rx_queue() -> %d, %d\n", ok, (int)returned);
    // The reply is a 32-bit word widened with zeros, so it can only name an address below 4 GB. A
    // successful reply of 0 looks the same to the caller as a failure, since both give NULL.
    return ok ? (void *)(uintptr_t)rec.w0 : NULL;
}

// Fetches a queue reference from source and hands it to target, first in the one-word form and
// then in the 64-bit form. The target always receives the width in which the source answered.
int32_t reuse_rx_queue(HANDLE target, HANDLE source)
{
    OneWordRecord ref;
    memset(&ref, 0, sizeof ref);
    DWORD returned = 0;
    int ok = canio_ioctl(source, TRNX_IOCTL_GET_RX_QUEUE, &ref, sizeof ref, &returned);
    dbg_printf("get_rx_queue() -> %d, %d\n", ok, (int)returned);
    if (ok) {
        returned = 0;
        ok = canio_ioctl(target, TRNX_IOCTL_REUSE_RX_QUEUE, &ref, sizeof ref, &returned);
        dbg_printf("reuse_rx_queue() -> %d, %d\n", ok, (int)returned);
        // Once the source has answered in the short form, the outcome is final. A target that
        // refuses the reference does not lead to a second try with the wide record.
        return ok ? 0 : -1;
    }
    // A 64-bit driver under a 32-bit library hands out 64-bit references.
    RxQueueRef64Record wide;
    memset(&wide, 0, sizeof wide);
    returned = 0;
    ok = canio_ioctl(source, TRNX_IOCTL_GET_RX_QUEUE, &wide, sizeof wide, &returned);
    // The joined value is used only in the trace. With high 1 and low 0x20 it prints 100000020,
    // while the request below sends the two halves as they arrived.
    uint64_t value = ((uint64_t)wide.high << 32) | wide.low;
    dbg_printf("WoW64 - get_rx_queue() -> %d, %d: %" PRIx64 "\n", ok, (int)returned, value);
    if (!ok) {
        return -1;
    }
    returned = 0;
    ok = canio_ioctl(target, TRNX_IOCTL_REUSE_RX_QUEUE, &wide, sizeof wide, &returned);
    dbg_printf("reuse_rx_queue() -> %d, %d\n", ok, (int)returned);
    return ok ? 0 : -1;
}

int32_t ioctl_filter_range(HANDLE device, int32_t low, int32_t high, int32_t doSet)
{
    // No request has been issued at this point, so the last error is set by hand for callers that
    // map it after a -1. Only negative bounds are refused here. Past this check the casts to
    // unsigned cannot change a value.
    if (low < 0 || high < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Any nonzero doSet sets the range and zero clears it. Both directions send the same two
    // words, so only the control code differs.
    uint32_t code = doSet ? TRNX_IOCTL_SET_FILTER_RANGE : TRNX_IOCTL_CLEAR_FILTER_RANGE;
    return twoWordRequest(device, code, (uint32_t)low, (uint32_t)high, "ioctl_filter_range");
}

// Issues the same reset that set_acceptance sends first, but here the result of the reset is the
// result of the call. Any nonzero value of extended selects the extended filter.
int32_t canio_reset_acceptance(HANDLE device, int32_t extended)
{
    return simpleRequest(device, extended ? TRNX_IOCTL_RESET_ACCEPTANCE_EXT : TRNX_IOCTL_RESET_ACCEPTANCE_STD,
                         "canio_reset_acceptance");
}

int32_t get_transceiver_info(HANDLE device, uint32_t *first, uint32_t *second)
{
    TransceiverInfoRecord rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = canio_ioctl(device, TRNX_IOCTL_GET_TRANSCEIVER_INFO, &rec, sizeof rec, &returned);
    dbg_printf("get_transceiver_info() -> %d, %d\n", ok, (int)returned);
    // Written even when the request failed, as in get_transceiver_mode, so only the return value
    // tells a real answer from zeros.
    store(first, rec.first);
    store(second, rec.second);
    return ok ? 0 : -1;
}

// The library keeps no record of the lock. A caller that succeeds here has to call unlock_queue
// itself, on its error paths as well.
int32_t lock_queue(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_LOCK_QUEUE, "lock_queue");
}

int32_t unlock_queue(HANDLE device)
{
    return simpleRequest(device, TRNX_IOCTL_UNLOCK_QUEUE, "unlock_queue");
}
