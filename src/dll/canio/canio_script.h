/* Script and environment-variable requests of the card drivers: control of a script slot, the
 * two download protocols of a host file, and the type, value and size of a script's variables.
 * These wrappers return a VErr themselves: the system error's of a refused request, else the
 * device's status word through the tables below. */
#ifndef CANIO_SCRIPT_H
#define CANIO_SCRIPT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "canio.h"

/* ---- Script commands -------------------------------------------------------------------------- */
constexpr uint32_t CANIO_SCRIPT_CMD_START = 1;
constexpr uint32_t CANIO_SCRIPT_CMD_STOP = 2;
constexpr uint32_t CANIO_SCRIPT_CMD_SEND_EVENT = 4;
constexpr uint32_t CANIO_SCRIPT_CMD_LOAD_ON_DEVICE = 5;
constexpr uint32_t CANIO_SCRIPT_CMD_STATUS = 6;
constexpr uint32_t CANIO_SCRIPT_CMD_DOWNLOAD_BEGIN = 7;
constexpr uint32_t CANIO_SCRIPT_CMD_DOWNLOAD_CHUNK = 8;
constexpr uint32_t CANIO_SCRIPT_CMD_DOWNLOAD_END = 9;
constexpr uint32_t CANIO_SCRIPT_CMD_UNLOAD = 10;
constexpr uint32_t CANIO_SCRIPT_CMD_DOWNLOAD_BLOCK = 11;

/* The only environment-variable control command: describe the variable. */
constexpr uint32_t CANIO_ENVVAR_CMD_INFO = 1;

/* ---- Wire records (little-endian, fixed layout) ----------------------------------------------- */

constexpr uint32_t CANIO_SCRIPT_PAYLOAD = 12;
constexpr uint32_t CANIO_SCRIPT_EVENT_DATA = 4;     /* data bytes of a send-event payload */
constexpr uint32_t CANIO_SCRIPT_SMALL_CHUNK = 11;   /* file bytes of one small-protocol chunk */
struct ScriptControlRequest {
    uint32_t scriptNo;
    uint32_t command;
    uint32_t hwchannel;
    uint32_t status; /* reply; sent 0 */
    uint8_t payload[CANIO_SCRIPT_PAYLOAD];
};
static_assert(sizeof(ScriptControlRequest) == 28, "ScriptControlRequest size");
static_assert(offsetof(ScriptControlRequest, command) == 4, "ScriptControlRequest layout");
static_assert(offsetof(ScriptControlRequest, hwchannel) == 8, "ScriptControlRequest layout");
static_assert(offsetof(ScriptControlRequest, status) == 12, "ScriptControlRequest layout");
static_assert(offsetof(ScriptControlRequest, payload) == 16, "ScriptControlRequest layout");

constexpr uint32_t CANIO_SCRIPT_BLOCK = 4076; /* file bytes of one large-protocol chunk */
struct ScriptLoadRequest {
    uint32_t scriptNo;
    uint32_t command;
    uint32_t hwchannel;
    uint32_t status; /* reply */
    uint32_t length; /* bytes of data that count */
    uint8_t data[CANIO_SCRIPT_BLOCK];
};
static_assert(sizeof(ScriptLoadRequest) == 4096, "ScriptLoadRequest size");
static_assert(offsetof(ScriptLoadRequest, status) == 12, "ScriptLoadRequest layout");
static_assert(offsetof(ScriptLoadRequest, length) == 16, "ScriptLoadRequest layout");
static_assert(offsetof(ScriptLoadRequest, data) == 20, "ScriptLoadRequest layout");

constexpr uint32_t CANIO_ENVVAR_INFO_DATA = 24;
struct EnvvarInfoRequest {
    uint32_t command;
    uint32_t hwchannel;
    uint32_t id; /* name hash */
    uint8_t data[CANIO_ENVVAR_INFO_DATA]; /* in: hash at +0; reply: type at +4, size at +8 */
    uint32_t dataLength;
    uint32_t status; /* reply */
};
static_assert(sizeof(EnvvarInfoRequest) == 44, "EnvvarInfoRequest size");
static_assert(offsetof(EnvvarInfoRequest, id) == 8, "EnvvarInfoRequest layout");
static_assert(offsetof(EnvvarInfoRequest, data) == 12, "EnvvarInfoRequest layout");
static_assert(offsetof(EnvvarInfoRequest, dataLength) == 36, "EnvvarInfoRequest layout");
static_assert(offsetof(EnvvarInfoRequest, status) == 40, "EnvvarInfoRequest layout");

constexpr uint32_t CANIO_ENVVAR_DATA = 4096; /* value bytes a set or get carries at most */
struct EnvvarSetRequest {
    uint32_t id;
    uint8_t data[CANIO_ENVVAR_DATA];
    uint32_t length;
    uint32_t status; /* reply */
};
static_assert(sizeof(EnvvarSetRequest) == 4108, "EnvvarSetRequest size");
static_assert(offsetof(EnvvarSetRequest, data) == 4, "EnvvarSetRequest layout");
static_assert(offsetof(EnvvarSetRequest, length) == 4100, "EnvvarSetRequest layout");
static_assert(offsetof(EnvvarSetRequest, status) == 4104, "EnvvarSetRequest layout");

struct EnvvarGetRequest {
    uint32_t id;
    uint8_t data[CANIO_ENVVAR_DATA]; /* reply */
    uint32_t length;                 /* bytes wanted */
    uint32_t reserved;
    uint32_t status; /* reply */
};
static_assert(sizeof(EnvvarGetRequest) == 4112, "EnvvarGetRequest size");
static_assert(offsetof(EnvvarGetRequest, length) == 4100, "EnvvarGetRequest layout");
static_assert(offsetof(EnvvarGetRequest, reserved) == 4104, "EnvvarGetRequest layout");
static_assert(offsetof(EnvvarGetRequest, status) == 4108, "EnvvarGetRequest layout");

/* ---- Device status words -------------------------------------------------------------------- */

/* The status word at +12 of a script request record (ScriptControlRequest, ScriptLoadRequest). */
VErr canio_script_status(const void *record);
/* 0 -> 0, 3 -> 167, any other -> 210. */
VErr canio_envvar_status(uint32_t status);

/* ---- Requests ------------------------------------------------------------------------------------
 * Data that does not fit its record field (more than 12 payload bytes, 4 with command 4; more than
 * 24 info bytes; more than 4096 value bytes; offset + length past 4096) is refused with 101 and
 * nothing is sent. */

/* Command 4 with data: word0, word1 and dataLength bytes at +0, +4, +8; command 2: stopMode at +0;
 * any other with data: the data at +0. Command 6 with data stores the slot's status word through
 * data when the device answers 0. */
VErr canio_script_control(HANDLE device, uint32_t scriptNo, uint32_t command, uint32_t hwchannel, uint32_t word0,
                          uint32_t word1, void *data, uint32_t dataLength, uint8_t stopMode);
/* The reply's data (at most length bytes, at most the device's data length) goes back into buffer
 * on success only. */
VErr canio_script_envvar_control(HANDLE device, uint32_t id, uint32_t command, uint32_t hwchannel, void *buffer,
                                 uint32_t length);
VErr canio_script_set_envvar(HANDLE device, uint32_t id, const void *buffer, uint32_t length);
/* Asks for length bytes and copies length bytes from reply data + offset on success only. */
VErr canio_script_get_envvar(HANDLE device, uint32_t id, void *buffer, uint32_t offset, uint32_t length);

/* One request of a download: record in and out, size bytes. */
VErr canio_script_ioctl(HANDLE device, uint32_t code, void *record, uint32_t size);
/* The two download protocols on an open host file, from where it stands. */
VErr canio_script_download_large(HANDLE device, uint32_t scriptNo, uint32_t hwchannel, FILE *file);
VErr canio_script_download_small(HANDLE device, uint32_t scriptNo, uint32_t hwchannel, FILE *file);
/* Downloads the host file at path into the slot: the large protocol, the small one where the
 * device has no large one; 205 when the file cannot be opened. The file is closed on every path. */
VErr canio_script_load_remote(HANDLE device, uint32_t scriptNo, uint32_t hwchannel, const char *path);

#endif
