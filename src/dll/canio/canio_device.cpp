/* Device-service requests: LEDs, USB throttle, identification, beep, self test, pending driver
 * events, device mode, message subscription, transmit echo, ping, treflist and transmit
 * interval. Each zeroes its record, sets the fields, issues one synchronous request with the
 * record as input and output and reads the reply from fixed offsets. */
#include <stddef.h>
#include <string.h>

#include "canio_device.h"
#include "canio_request.h"
#include "dbg.h"

namespace {

// Used for trace output only. The %x conversion expects an unsigned int, and passing a HANDLE
// straight to it would mismatch in a 64-bit build, where the pointer is wider.
unsigned hnd(HANDLE device)
{
    return (unsigned)(uintptr_t)device;
}

struct WordRecord4 {
    uint32_t w0;
};
// Several requests share one struct by size alone. If one of these constants changes, its check
// fails, and that request then needs a record of its own; resizing the shared struct would break
// the others.
static_assert(sizeof(WordRecord4) == CANIO_IDENTITY_SIZE, "4-byte record");
static_assert(sizeof(WordRecord4) == CANIO_SELF_TEST_SIZE, "4-byte record");
static_assert(sizeof(WordRecord4) == CANIO_RX_PENDING_SIZE, "4-byte record");

// Used for the LED request and for both ping requests. In the former the words are inputs, in the
// latter they carry the reply.
struct WordRecord8 {
    uint32_t w0;
    uint32_t w1;
};
static_assert(sizeof(WordRecord8) == CANIO_LEDCTRL_SIZE, "8-byte record");
static_assert(sizeof(WordRecord8) == CANIO_PING_SIZE, "8-byte record");
static_assert(offsetof(WordRecord8, w1) == 4, "8-byte record");

struct WordRecord16 {
    uint32_t w0;
    uint8_t reserved4[12];
};
static_assert(sizeof(WordRecord16) == CANIO_TXECHO_SIZE, "16-byte record");
static_assert(sizeof(WordRecord16) == CANIO_TX_INTERVAL_SIZE, "16-byte record");

struct SubscriptionRecord {
    uint32_t first;
    uint32_t second;
    uint8_t reserved8[16];
};
static_assert(sizeof(SubscriptionRecord) == CANIO_SUBSCRIPTION_SIZE, "subscription record");
static_assert(offsetof(SubscriptionRecord, second) == 4, "subscription record");

// Shared by the device-mode pair and the extended identity request. Only the first word is ever
// filled or read, and the other 28 bytes go out as zeros.
struct WordRecord32 {
    uint32_t w0;
    uint8_t reserved4[28];
};
static_assert(sizeof(WordRecord32) == CANIO_DEVICE_MODE_SIZE, "32-byte record");
static_assert(sizeof(WordRecord32) == CANIO_IDENTITY_EX_SIZE, "32-byte record");

/* USB throttle and beep: two words and 32 zero bytes. */
struct WordRecord40 {
    uint32_t w0;
    uint32_t w1;
    uint8_t reserved8[32];
};
static_assert(sizeof(WordRecord40) == CANIO_USB_THROTTLE_SIZE, "40-byte record");
static_assert(sizeof(WordRecord40) == CANIO_BEEP_SIZE, "40-byte record");
static_assert(offsetof(WordRecord40, w1) == 4, "40-byte record");

// The length comes from the record's type, so the choice of struct decides how many bytes the
// driver sees. Pass a pointer to the record itself; a void pointer has no size to take and is not
// meant to compile.
template <typename R>
int send(HANDLE device, uint32_t code, R *rec, DWORD *returned)
{
    return canio_ioctl(device, code, rec, sizeof *rec, returned);
}

// Reads the last error only for a failed request. Call it directly after send(), before a trace or
// any other call that could replace that error.
VErr statusOf(int ok)
{
    return ok ? VERR_SUCCESS : canio_map_last_error();
}

} // namespace

int32_t ledctrl(HANDLE device, uint32_t action, uint32_t timeout)
{
    // Traced before the request and not after it, so nothing runs between a failure and the
    // caller's look at the last error.
    dbg_printf("ledctrl: hnd: 0x%x\n", hnd(device));
    WordRecord8 rec;
    memset(&rec, 0, sizeof rec);
    rec.w0 = action;
    rec.w1 = timeout;
    DWORD returned = 0;
    return send(device, ZDEV_IOCTL_LEDCTRL, &rec, &returned) ? 0 : -1;
}

int32_t canio_usb_throttle(HANDLE device, uint32_t *value, uint32_t operation)
{
    // An unknown operation is turned away with -2 before anything is sent, which keeps it apart
    // from the -1 of a failed request.
    if (operation != CANIO_THROTTLE_SET && operation != CANIO_THROTTLE_GET_SCALED &&
        operation != CANIO_THROTTLE_SET_SCALED) {
        return -2;
    }
    // Kept separately because the reply overwrites rec.w0, and the trace below shows both numbers.
    // A null pointer sends 0.
    uint32_t given = value ? *value : 0;
    WordRecord40 rec;
    memset(&rec, 0, sizeof rec);
    rec.w0 = given;
    rec.w1 = operation;
    DWORD returned = 0;
    if (!send(device, ZDEV_IOCTL_USB_THROTTLE, &rec, &returned)) {
        return -1;
    }
    dbg_printf("Scaled throttle value: %u (%u)\n", rec.w0, given);
    // Only the scaled read hands the reply back. For the two set operations it is just traced:
    // sending 10 and receiving 12 prints "12 (10)" and leaves the caller's 10 in place.
    if (operation == CANIO_THROTTLE_GET_SCALED && value) {
        *value = rec.w0;
    }
    return 0;
}

int32_t canio_set_usb_throttle(HANDLE device, uint32_t value)
{
    // canio_usb_throttle takes its value through a pointer, and the local copy provides one. The
    // set operation does not write back through it.
    uint32_t copy = value;
    return canio_usb_throttle(device, &copy, CANIO_THROTTLE_SET);
}

int32_t canio_announce_identity(HANDLE device, uint32_t value)
{
    WordRecord4 rec;
    memset(&rec, 0, sizeof rec);
    rec.w0 = value;
    DWORD returned = 0;
    return send(device, ZDEV_IOCTL_ANNOUNCE_IDENTITY, &rec, &returned) ? 0 : -1;
}

// Sends the same single value as canio_announce_identity, but in a 32-byte record and under its
// own control code. Neither call falls back to the other.
int32_t canio_announce_identity_ex(HANDLE device, uint32_t value)
{
    WordRecord32 rec;
    memset(&rec, 0, sizeof rec);
    rec.w0 = value;
    DWORD returned = 0;
    return send(device, ZDEV_IOCTL_ANNOUNCE_IDENTITY_EX, &rec, &returned) ? 0 : -1;
}

int32_t canio_beep(HANDLE device, uint32_t first, uint32_t second)
{
    WordRecord40 rec;
    memset(&rec, 0, sizeof rec);
    rec.w0 = first;
    rec.w1 = second;
    DWORD returned = 0;
    return send(device, ZDEV_IOCTL_BEEP, &rec, &returned) ? 0 : -1;
}

// On failure *result is set to 0, which a successful test could also report, so the return value
// has to decide. A null result still runs the test.
int32_t canio_self_test(HANDLE device, uint32_t *result)
{
    WordRecord4 rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = send(device, ZDEV_IOCTL_SELF_TEST, &rec, &returned);
    // A reply the driver left in a failed request is not a result.
    if (result) {
        *result = ok ? rec.w0 : 0;
    }
    return ok ? 0 : -1;
}

int32_t canio_get_rx_pending(HANDLE device, uint32_t *count)
{
    if (!count) {
        // Without a request there would be no fresh error to read, so one is set here. The count
        // is the whole purpose of the call, which is why null is refused instead of ignored.
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    *count = 0;
    WordRecord4 rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    // The count was cleared beforehand, so returning here leaves the caller with 0 pending and not
    // with an old number.
    if (!send(device, ZDEV_IOCTL_GET_RX_PENDING, &rec, &returned)) {
        return -1;
    }
    *count = rec.w0;
    return 0;
}

int32_t canio_device_set_mode(HANDLE device, uint32_t mode)
{
    WordRecord32 rec;
    memset(&rec, 0, sizeof rec);
    rec.w0 = mode;
    DWORD returned = 0;
    // The status is worked out in the same statement as the request, ahead of the trace, so the
    // trace cannot disturb the error. The caller gets a VErr and not -1.
    VErr v = statusOf(send(device, ZDEV_IOCTL_DEVICE_SET_MODE, &rec, &returned));
    dbg_printf("hnd: 0x%x, canio_device_set_mode(%d)\n", hnd(device), (int)mode);
    return (int32_t)v;
}

int32_t canio_device_get_mode(HANDLE device, uint32_t *mode)
{
    WordRecord32 rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    VErr v = statusOf(send(device, ZDEV_IOCTL_DEVICE_GET_MODE, &rec, &returned));
    // A failed request leaves *mode as the caller set it, unlike canio_self_test, which writes 0.
    if (v == VERR_SUCCESS && mode) {
        *mode = rec.w0;
    }
    dbg_printf("hnd: 0x%x, canio_device_get_mode(), result: %d\n", hnd(device), mode ? (int)*mode : 0);
    return (int32_t)v;
}

int32_t canio_device_message_subscription(HANDLE device, uint32_t first, uint32_t second)
{
    SubscriptionRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.first = first;
    rec.second = second;
    DWORD returned = 0;
    int ok = send(device, ZDEV_IOCTL_DEVICE_MESSAGE_SUBSCRIPTION, &rec, &returned);
    // Mapped before the trace below for the same reason as in the mode requests: the last error
    // belongs to the send() just made.
    VErr v = statusOf(ok);
    dbg_printf("canio_device_message_subscription(%x %x)->%d, %d\n", hnd(device), first, (int)second, ok);
    return (int32_t)v;
}

int32_t canio_set_txecho(HANDLE device, uint32_t on)
{
    WordRecord16 rec;
    memset(&rec, 0, sizeof rec);
    // The value is sent as given and not reduced to 0 or 1.
    rec.w0 = on;
    DWORD returned = 0;
    int ok = send(device, ZDEV_IOCTL_SET_TXECHO, &rec, &returned);
    dbg_printf("hnd: 0x%x, canio_set_txecho(%d)\n", hnd(device), (int)on);
    return ok ? 0 : -1;
}

// After a failure *time is 0, so an answer left in the record is not mistaken for a time. The
// pointer may be null if only the outcome matters.
int32_t canio_ping_request(HANDLE device, uint32_t *time)
{
    dbg_printf("hnd: 0x%x, canio_ping_request() ", hnd(device));
    WordRecord8 rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = send(device, ZDEV_IOCTL_PING_REQUEST, &rec, &returned);
    if (!ok) {
        dbg_printf("canio_ping_request: failed\n");
    }
    if (time) {
        *time = ok ? rec.w0 : 0;
        dbg_printf("canio_ping_request() t:%u", *time);
    }
    return ok ? 0 : -1;
}

// Both words are cleared together on failure, so the caller never sees one new value next to an
// old one. Each pointer is optional.
int32_t canio_ping_get_latest(HANDLE device, uint32_t *first, uint32_t *second)
{
    dbg_printf("hnd: 0x%x, canio_ping_get_latest() ", hnd(device));
    WordRecord8 rec;
    memset(&rec, 0, sizeof rec);
    DWORD returned = 0;
    int ok = send(device, ZDEV_IOCTL_PING_GET_LATEST, &rec, &returned);
    if (!ok) {
        dbg_printf("canio_ping_get_latest: failed\n");
    }
    if (first) {
        *first = ok ? rec.w0 : 0;
    }
    if (second) {
        *second = ok ? rec.w1 : 0;
    }
    return ok ? 0 : -1;
}

int32_t canio_read_treflist(HANDLE device, void *buffer, uint32_t size)
{
    // A buffer larger than CANIO_TREFLIST_SIZE is accepted, but only its first CANIO_TREFLIST_SIZE
    // bytes are written, and the rest keeps its content.
    if (!buffer || size < CANIO_TREFLIST_SIZE) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    // The reply is collected locally and copied out only after success, so a failed read leaves
    // the caller's buffer untouched.
    uint8_t list[CANIO_TREFLIST_SIZE];
    memset(list, 0, sizeof list);
    DWORD returned = 0;
    int ok = canio_ioctl_out(device, ZDEV_IOCTL_READ_TREFLIST, list, sizeof list, &returned);
    if (!ok) {
        // Taken ahead of the trace, which could otherwise replace the last error being mapped.
        VErr v = canio_map_last_error();
        dbg_printf("canio_read_treflist() -> %d, %d\n", ok, (int)returned);
        return (int32_t)v;
    }
    memcpy(buffer, list, sizeof list);
    return 0;
}

// The value goes in and comes back through the same pointer: what it holds is sent, and the reply
// replaces it on success. The two failures look different to the caller, a VErr for a null pointer
// and -1 for a failed request.
int32_t canio_tx_interval(HANDLE device, uint32_t *value)
{
    if (!value) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    WordRecord16 rec;
    memset(&rec, 0, sizeof rec);
    rec.w0 = *value;
    DWORD returned = 0;
    int ok = send(device, ZDEV_IOCTL_TX_INTERVAL, &rec, &returned);
    if (ok) {
        *value = rec.w0;
    }
    // Prints the reply after a success and the value that was sent after a failure, since *value
    // is only replaced in the first case.
    dbg_printf("hnd: 0x%x, canio_tx_interval(), result: %d\n", hnd(device), (int)*value);
    return ok ? 0 : -1;
}
