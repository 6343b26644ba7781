/* Device requests that no path of the library issues, kept for drivers that offer them: the
 * device list of the card slots, the driver string, the drivers' debug strings, the client
 * application names, the second card information, hardware status texts and the device
 * description. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "canio_device.h"
#include "canio_request.h"
#include "dbg.h"

namespace {

// Opens the info device of a card slot by its name: a slot "abc0" becomes \\.\abc0.info. The 16
// spare bytes hold the 4-character prefix, the 5-character suffix and the NUL. Failure is
// INVALID_HANDLE_VALUE, not NULL, so callers test for that; a handle that did open is theirs to
// close.
HANDLE openInfoDevice(const char *slotName)
{
    char path[CANIO_NODE_NAME_SIZE + 16];
    snprintf(path, sizeof path, "\\\\.\\%s.info", slotName);
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       0, NULL);
}

/* The driver base name of a slot: its name up to the first digit. */
size_t baseLength(const char *slotName)
{
    size_t n = 0;
    // The NUL test comes first, so a name without a digit counts in full: "abc12" gives 3, "abc"
    // also 3.
    while (slotName[n] != '\0' && (slotName[n] < '0' || slotName[n] > '9')) {
        n++;
    }
    return n;
}

/* Adds one reply to the list; false when memory ran out. */
bool fileDevice(DeviceListName **list, const EnumDeviceRecord *reply)
{
    char name[CANIO_DEVLIST_NAME_MAX + 1];
    // The 68-byte name field may arrive without a NUL. It is cut at 64 characters, so two names
    // that agree in the first 64 share one node.
    size_t n = strnlen(reply->name, CANIO_DEVLIST_NAME_MAX);
    memcpy(name, reply->name, n);
    name[n] = '\0';
    DeviceListName *node = canio_devlist_find(*list, name);
    // A new node is linked at the tail before its first entry is allocated. If that allocation
    // fails, the node already belongs to the list and is freed with it.
    if (!node) {
        node = (DeviceListName *)calloc(1, sizeof *node);
        if (!node) {
            return false;
        }
        memcpy(node->name, name, n + 1);
        DeviceListName **tail = list;
        while (*tail) {
            tail = &(*tail)->next;
        }
        *tail = node;
    }
    // A device already filed under this name, such as one reported by a second slot, counts as
    // success. The first reply stays, even if word84 or word88 differ, since they are not part of
    // the key.
    if (canio_devlist_find_entry(node, reply->word80, reply->word72, reply->word76)) {
        return true;
    }
    DeviceListEntry *entry = (DeviceListEntry *)calloc(1, sizeof *entry);
    if (!entry) {
        return false;
    }
    entry->key80 = reply->word80;
    entry->key72 = reply->word72;
    entry->key76 = reply->word76;
    entry->word84 = reply->word84;
    entry->word88 = reply->word88;
    DeviceListEntry **tail = &node->devices;
    while (*tail) {
        tail = &(*tail)->next;
    }
    *tail = entry;
    return true;
}

/* Rows of the client application names: short keys and display names, row 0 for no known
 * application. */
const char *const APP_KEYS[CANIO_APP_NAME_ROWS] = {
    "",         "busview", "tracer",  "logcfg",  "scripter", "flasher", "gateway", "replay",  "",
    "monitor",  "diag",    "calib",   "testrun", "",         "sim",     "scope",   "bridge",  "recorder",
    "analyzer", "",        "config",  "update",  "j1939",    "canopen", "lin",     "iso-tp",  "xcp",
    "",         "python",  "dotnet",  "numeric", "labtool",  "custom",
};
// Rows run parallel to APP_KEYS: index 5 is "flasher" there and "Firmware Flasher" here, and the
// empty rows 8, 13, 19 and 27 match too. Add or move rows in both tables together. The declared
// bound fixes the length, so a forgotten row at the end would become a null pointer that appName
// passes to strcpy.
const char *const APP_DISPLAY[CANIO_APP_NAME_ROWS] = {
    "",
    "Bus Viewer",
    "Frame Tracer",
    "Logger Configurator",
    "Script Studio",
    "Firmware Flasher",
    "Gateway Service",
    "Log Replay",
    "",
    "Bus Monitor",
    "Diagnostics Console",
    "Calibration Tool",
    "Test Runner",
    "",
    "Bus Simulator",
    "Signal Scope",
    "Network Bridge",
    "Data Recorder",
    "Bus Analyzer",
    "",
    "Device Configurator",
    "Device Updater",
    "J1939 Tool",
    "CANopen Tool",
    "LIN Tool",
    "ISO-TP Tool",
    "XCP Tool",
    "",
    "Python Binding",
    ".NET Binding",
    "Numeric Binding",
    "Lab Tool",
    "Custom Application",
};

// Copies with strcpy and no length, so the caller's buffer must hold CANIO_APP_NAME_SIZE bytes and
// no table text may exceed 31 characters. An empty row is a valid answer: 0 with an empty string.
// On -1 the buffer is untouched.
int32_t appName(const char *const *table, int32_t index, char *buffer)
{
    if (!buffer || index < 0 || index >= CANIO_APP_NAME_ROWS) {
        return -1;
    }
    strcpy(buffer, table[index]);
    return 0;
}

struct HwStatusRow {
    uint32_t code;
    const char *text;
};
// The last row doubles as the fallback text of canio_hw_status_text, so new codes go above it.
const HwStatusRow HW_STATUS_ROWS[] = {
    {0, "Hardware OK"},
    {1, "Radio Malfunction"},
    {2, "Battery problem"},
    {0xFFFF, "Undefined hardware problem"},
};

// Shared result buffer of canio_read_driver_string. Each successful call overwrites it, so a
// caller that needs the text for longer copies it.
char driverString[CANIO_DRIVER_STRING_SIZE];

} // namespace

static_assert(sizeof APP_KEYS / sizeof APP_KEYS[0] == (size_t)CANIO_APP_NAME_ROWS, "33 rows");

/* ---- device list ------------------------------------------------------------------------------- */

int32_t canio_enum_device(HANDLE info, uint32_t index, EnumDeviceRecord *out)
{
    // One record serves as request and reply: the index goes out at +0 and the driver's answer
    // comes back in the same bytes. Working on a local copy keeps *out unchanged when the request
    // fails.
    EnumDeviceRecord rec;
    memset(&rec, 0, sizeof rec);
    rec.index = index;
    DWORD returned = 0;
    if (!canio_ioctl(info, TRNX_IOCTL_ENUM_DEVICE, &rec, sizeof rec, &returned)) {
        return -1;
    }
    if (out) {
        memcpy(out, &rec, sizeof rec);
    }
    return 0;
}

// The match is exact and case-sensitive. An empty list or a NULL name gives NULL.
DeviceListName *canio_devlist_find(DeviceListName *list, const char *name)
{
    for (DeviceListName *n = list; n && name; n = n->next) {
        if (strcmp(n->name, name) == 0) {
            return n;
        }
    }
    return NULL;
}

// All three keys must match. A NULL node is accepted and finds nothing.
DeviceListEntry *canio_devlist_find_entry(DeviceListName *node, uint32_t key80, uint32_t key72, uint32_t key76)
{
    for (DeviceListEntry *e = node ? node->devices : NULL; e; e = e->next) {
        if (e->key80 == key80 && e->key72 == key72 && e->key76 == key76) {
            return e;
        }
    }
    return NULL;
}

// Asks the info device of each slot for index 0, 1, 2 and so on until a request fails, and files
// the replies by name. The caller owns the result and releases it with canio_free_device_list.
DeviceListName *canio_build_device_list(void)
{
    DeviceListName *list = NULL;
    for (CardSlotNode *slot = canio_card_slot_list.head; slot; slot = slot->next) {
        HANDLE info = openInfoDevice(slot->name);
        if (info == INVALID_HANDLE_VALUE) {
            continue;
        }
        EnumDeviceRecord reply;
        // The driver ends its list by failing the request; one that never does is not asked forever.
        for (uint32_t index = 0; index < CANIO_ENUM_DEVICE_MAX && canio_enum_device(info, index, &reply) == 0;
             index++) {
            // A reply without a name is skipped, but the index still advances, so later devices of
            // the slot are found.
            if (reply.name[0] == '\0') {
                continue;
            }
            // When memory runs out the partial list is discarded, so a list that is returned holds
            // every reply that was filed.
            if (!fileDevice(&list, &reply)) {
                CloseHandle(info);
                canio_free_device_list(list);
                return NULL;
            }
        }
        CloseHandle(info);
    }
    return list;
}

// Each next pointer is read before its element is freed. A NULL list is fine.
void canio_free_device_list(DeviceListName *list)
{
    while (list) {
        DeviceListName *next = list->next;
        for (DeviceListEntry *e = list->devices; e;) {
            DeviceListEntry *following = e->next;
            free(e);
            e = following;
        }
        free(list);
        list = next;
    }
}

/* ---- texts of the drivers ------------------------------------------------------------------------ */

const char *canio_read_driver_string(void)
{
    for (CardSlotNode *slot = canio_card_slot_list.head; slot; slot = slot->next) {
        HANDLE info = openInfoDevice(slot->name);
        if (info == INVALID_HANDLE_VALUE) {
            continue;
        }
        // The reply lands in a local buffer, so a failed request leaves the text of an earlier
        // call in driverString intact.
        char rec[CANIO_DRIVER_STRING_SIZE];
        memset(rec, 0, sizeof rec);
        DWORD returned = 0;
        int ok = canio_ioctl(info, TRNX_IOCTL_GET_DRIVER_STRING, rec, sizeof rec, &returned);
        CloseHandle(info);
        if (ok) {
            memcpy(driverString, rec, sizeof rec);
            // The string is handed out as text: a driver that fills all 81 bytes is cut.
            driverString[sizeof driverString - 1] = '\0';
            return driverString;
        }
    }
    return NULL;
}

int32_t canio_get_debug_strings(char *buffer, uint32_t size)
{
    if (size == 0 || !buffer) {
        return -1;
    }
    // The buffer is an empty string from here on, so a call in which no driver answers still
    // returns 0 with valid text.
    buffer[0] = '\0';
    size_t used = 0;
    char lastBase[CANIO_NODE_NAME_SIZE] = "";
    char *reply = (char *)malloc(CANIO_DEBUG_STRINGS_SIZE);
    if (!reply) {
        return -1;
    }
    for (CardSlotNode *slot = canio_card_slot_list.head; slot; slot = slot->next) {
        size_t n = baseLength(slot->name);
        // Slots with the same base name are asked once: "abc0" and "abc1" both reduce to "abc".
        // Only the previous base is remembered, so this relies on such slots standing next to each
        // other in the list.
        if (strlen(lastBase) == n && strncmp(lastBase, slot->name, n) == 0) {
            continue;
        }
        memcpy(lastBase, slot->name, n);
        lastBase[n] = '\0';
        HANDLE info = openInfoDevice(slot->name);
        if (info == INVALID_HANDLE_VALUE) {
            continue;
        }
        // The buffer is reused for each driver. Clearing it keeps the tail of a longer earlier
        // reply from being taken for part of a shorter one.
        memset(reply, 0, CANIO_DEBUG_STRINGS_SIZE);
        DWORD returned = 0;
        int ok = canio_ioctl(info, TRNX_IOCTL_GET_DEBUG_STRINGS, reply, CANIO_DEBUG_STRINGS_SIZE, &returned);
        // Read before CloseHandle, which may change the last error.
        DWORD err = GetLastError();
        CloseHandle(info);
        if (!ok) {
            dbg_printf("TRNX_IOCTL_GET_DEBUG_STRINGS failed, stat=0x%x\n", (unsigned)err);
            continue;
        }
        // The reply need not be terminated; the buffer never takes more than size - 1 characters.
        size_t text = strnlen(reply, CANIO_DEBUG_STRINGS_SIZE);
        // used never exceeds size - 1, so this cannot wrap. With size 100 and a first reply of 60
        // characters, the next one gets 39; once the room is 0, further replies add nothing.
        size_t room = size - 1 - used;
        size_t take = text < room ? text : room;
        memcpy(buffer + used, reply, take);
        used += take;
        buffer[used] = '\0';
    }
    free(reply);
    return 0;
}

void canio_info_ioctl_all(void)
{
    for (CardSlotNode *slot = canio_card_slot_list.head; slot; slot = slot->next) {
        HANDLE info = openInfoDevice(slot->name);
        if (info == INVALID_HANDLE_VALUE) {
            continue;
        }
        DWORD returned = 0;
        // Sent without data to each slot that opens; the outcome is ignored, so one failing driver
        // does not stop the round.
        canio_ioctl(info, TRNX_IOCTL_FUNC_838, NULL, 0, &returned);
        CloseHandle(info);
    }
}

/* ---- application names ---------------------------------------------------------------------------- */

int32_t canio_app_key_name(int32_t index, char *buffer)
{
    return appName(APP_KEYS, index, buffer);
}

int32_t canio_app_display_name(int32_t index, char *buffer)
{
    return appName(APP_DISPLAY, index, buffer);
}

/* ---- second card information, status texts, description ------------------------------------------- */

int32_t canio_get_card_info2(HANDLE device, uint8_t out[CANIO_CARD_INFO2_OUT_SIZE])
{
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Cleared before the request, so the output is all zeros after a failure, and bytes no copy
    // below reaches, such as 80 to 239, stay 0.
    memset(out, 0, CANIO_CARD_INFO2_OUT_SIZE);
    uint8_t info[CANIO_CARD_INFO2_SIZE];
    memset(info, 0, sizeof info);
    DWORD returned = 0;
    if (!canio_ioctl(device, ZDEV_IOCTL_GET_CARD_INFO_2, info, sizeof info, &returned)) {
        return -1;
    }
    uint32_t syncFlag;
    memcpy(&syncFlag, info + 20, 4);
    memcpy(out + 0, info + 16, 4);
    memcpy(out + 4, info + 20, 4);
    // With a zero flag, bytes 8 to 19 of the output stay 0 instead of carrying over what the
    // device sent.
    if (syncFlag) {
        memcpy(out + 8, info + 24, 12);
    }
    memcpy(out + 20, info + 80, 4);
    memcpy(out + 24, info + 36, 4);
    memcpy(out + 28, info + 40, 4);
    // At most 31 of the 32 bytes at +32 are written, so byte 63 stays 0 and terminates the text.
    memcpy(out + 32, info + 44, strnlen((const char *)info + 44, 31));
    memcpy(out + 64, info + 76, 4);
    memcpy(out + 68, info + 84, 4);
    memcpy(out + 72, info + 0, 8);
    return 0;
}

int32_t canio_hw_status_text(uint32_t code, char *buffer, uint32_t length)
{
    const size_t rows = sizeof HW_STATUS_ROWS / sizeof HW_STATUS_ROWS[0];
    size_t row = rows - 1;
    int32_t matched = 0;
    for (size_t i = 0; i < rows; i++) {
        if (HW_STATUS_ROWS[i].code == code) {
            row = i;
            matched = 1;
            break;
        }
    }
    if (buffer) {
        // strncpy pads a short text with zeros up to length but adds no NUL when the text fills
        // it: "Hardware OK" has 11 characters and needs a length of 12 to end in one.
        strncpy(buffer, HW_STATUS_ROWS[row].text, length);
    }
    return matched;
}

int32_t canio_get_device_descr_string(HANDLE device, char *buffer, uint32_t length)
{
    if (!buffer || length < 2) {
        return -1;
    }
    // Keeps length * 2 within 31 bits, so neither the byte count of the request nor the int cast
    // of length below can overflow.
    if (length > 0x7FFFFFFFu / sizeof(WCHAR)) {
        return (int32_t)VERR_INVALID_ARGUMENT;
    }
    // The output buffer is 2 x length bytes: length UTF-16 units.
    WCHAR *wide = (WCHAR *)calloc(length, sizeof(WCHAR));
    if (!wide) {
        return (int32_t)VERR_NO_MEMORY;
    }
    DWORD returned = 0;
    int ok = canio_ioctl_out(device, ZDEV_IOCTL_GET_DEVICE_DESCR_STRING, wide, length * (uint32_t)sizeof(WCHAR),
                             &returned);
    if (!ok) {
        // Saved first, so that the calls that follow cannot replace the error the trace reports.
        DWORD err = GetLastError();
        VErr v = canio_map_last_error();
        dbg_printf("ZDEV_IOCTL_GET_DEVICE_DESCR_STRING -> %d, %d, 0x%x\n", ok, (int)returned, (unsigned)err);
        free(wide);
        return (int32_t)v;
    }
    // Ends the text even if the driver sent no terminator, at half of length: length 10 clears
    // unit 4 and converts at most 4 units. The check for length under 2 keeps this index from
    // wrapping; length 2 gives an empty string.
    wide[length / 2 - 1] = 0;
    WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, (int)length, NULL, NULL);
    buffer[length - 1] = '\0';
    free(wide);
    return 0;
}
