/* Object-buffer requests: each zeroes its record, sets its fields, issues one synchronous
 * request with the record as input and output and traces it under its own name. */
#include <string.h>

#include "canio_objbuf.h"
#include "canio_request.h"
#include "dbg.h"

namespace {

/* The fields one request sets; the rest of the record stays zero. */
struct ObjBufFields {
    uint32_t index;
    uint32_t code;
    uint32_t mask;
    uint32_t flags;
    uint32_t type;
    uint32_t value;
};

// Returns canio_ioctl's 1 or 0 and leaves the driver's reply in rec, since the same record is
// input and output. A caller that needs a reply field reads it from rec after a 1.
int send(HANDLE device, uint32_t code, const ObjBufFields &f, ObjBufRequest *rec, const char *name)
{
    // Clears the 64 reserved bytes too, so no leftover stack content goes to the driver.
    memset(rec, 0, sizeof *rec);
    rec->index = f.index;
    rec->code = f.code;
    rec->mask = f.mask;
    rec->flags = f.flags;
    rec->type = f.type;
    rec->value = f.value;
    DWORD returned = 0;
    int ok = canio_ioctl(device, code, rec, sizeof *rec, &returned);
    dbg_printf("%s() -> %d, %d\n", name, ok, (int)returned); // keeps the last error
    return ok;
}

// For requests whose reply carries nothing the caller needs: the record is local and dropped, and
// only success or failure comes back.
int32_t plain(HANDLE device, uint32_t code, const ObjBufFields &f, const char *name)
{
    ObjBufRequest rec;
    return send(device, code, f, &rec, name) ? 0 : -1;
}

uint32_t minU32(uint32_t a, uint32_t b)
{
    return a < b ? a : b;
}

} // namespace

uint32_t canio_objbuf_allocate(HANDLE device, uint32_t type)
{
    ObjBufRequest rec;
    // The initializer is positional: index, code, mask, flags, type, value. A field added or moved
    // in ObjBufFields shifts the meaning of every such list here.
    ObjBufFields f = {0, 0, 0, 0, type, 0};
    if (!send(device, ZDEV_IOCTL_OBJBUF_ALLOCATE, f, &rec, "canio_objbuf_allocate")) {
        return CANIO_OBJBUF_ALLOCATE_FAILED;
    }
    // Read only after success; before the request this field was 0, which would look like a real
    // index.
    return rec.index;
}

int32_t canio_objbuf_free_all(HANDLE device)
{
    DWORD returned = 0;
    // No record at all, so this bypasses send() and passes NULL with size 0.
    int ok = canio_ioctl(device, ZDEV_IOCTL_OBJBUF_FREE_ALL, NULL, 0, &returned);
    dbg_printf("canio_objbuf_free_all() -> %d, %d\n", ok, (int)returned);
    return ok ? 0 : -1;
}

int32_t canio_objbuf_free(HANDLE device, uint32_t index)
{
    ObjBufFields f = {index, 0, 0, 0, 0, 0};
    return plain(device, ZDEV_IOCTL_OBJBUF_FREE, f, "canio_objbuf_free");
}

int32_t canio_objbuf_write(HANDLE device, uint32_t index, uint32_t id, const void *msg, uint32_t dlc,
                           uint32_t objectFlags)
{
    // The write has its own 256-byte layout, so it cannot go through send().
    ObjBufWriteRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.index = index;
    rec.id = id;
    // The length goes out as given, even when msg is NULL or fewer bytes are copied below.
    rec.dlc = dlc;
    rec.objectFlags = objectFlags;
    if (msg != NULL) {
        // Only OBJBUF_FLAG_FD raises the limit; OBJBUF_FLAG_FD_FLAG alone does not. A dlc of 12
        // copies 12 bytes with the flag and 8 without it; a dlc of 100 with the flag copies 64.
        // Bytes not copied stay zero.
        uint32_t room = (objectFlags & OBJBUF_FLAG_FD) ? OBJBUF_DATA_BYTES : OBJBUF_CLASSIC_BYTES;
        memcpy(rec.data, msg, minU32(dlc, room));
    }
    DWORD returned = 0;
    int ok = canio_ioctl(device, ZDEV_IOCTL_OBJBUF_WRITE, &rec, sizeof rec, &returned);
    dbg_printf("canio_objbuf_write() -> %d, %d <0x%x>\n", ok, (int)returned, objectFlags);
    return ok ? 0 : -1;
}

int32_t canio_objbuf_set_filter(HANDLE device, uint32_t index, uint32_t code, uint32_t mask)
{
    // The parameter code is the acceptance code and travels in the record; the request code is the
    // separate constant passed to plain().
    ObjBufFields f = {index, code, mask, 0, 0, 0};
    return plain(device, ZDEV_IOCTL_OBJBUF_SET_FILTER, f, "canio_objbuf_set_filter");
}

int32_t canio_objbuf_set_flags(HANDLE device, uint32_t index, uint32_t flags)
{
    ObjBufFields f = {index, 0, 0, flags, 0, 0};
    return plain(device, ZDEV_IOCTL_OBJBUF_SET_FLAGS, f, "canio_objbuf_set_flags");
}

int32_t canio_objbuf_set_period(HANDLE device, uint32_t index, uint32_t period)
{
    // Period, message count and burst length share the record's value field; the request code
    // alone tells the driver which one it is.
    ObjBufFields f = {index, 0, 0, 0, 0, period};
    return plain(device, ZDEV_IOCTL_OBJBUF_SET_PERIOD, f, "canio_objbuf_set_period");
}

int32_t canio_objbuf_set_msg_count(HANDLE device, uint32_t index, uint32_t count)
{
    ObjBufFields f = {index, 0, 0, 0, 0, count};
    return plain(device, ZDEV_IOCTL_OBJBUF_SET_MSG_COUNT, f, "canio_objbuf_set_msg_count");
}

int32_t canio_objbuf_send_burst(HANDLE device, uint32_t index, uint32_t length)
{
    ObjBufFields f = {index, 0, 0, 0, 0, length};
    return plain(device, ZDEV_IOCTL_OBJBUF_SEND_BURST, f, "canio_objbuf_send_burst");
}

int32_t canio_objbuf_enable(HANDLE device, uint32_t index)
{
    ObjBufFields f = {index, 0, 0, 0, 0, 0};
    return plain(device, ZDEV_IOCTL_OBJBUF_ENABLE, f, "canio_objbuf_enable");
}

int32_t canio_objbuf_disable(HANDLE device, uint32_t index)
{
    ObjBufFields f = {index, 0, 0, 0, 0, 0};
    return plain(device, ZDEV_IOCTL_OBJBUF_DISABLE, f, "canio_objbuf_disable");
}
