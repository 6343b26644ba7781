/* Files on a data logger's own disk: whole files copied between a host path and the disk,
 * deleted there, counted and named, and the disk formatted. The transfers speak the logger's
 * file protocol of sub-commands in one 1024-byte record; every function takes the channel
 * device and returns a VErr. */
#ifndef CANIO_FILE_H
#define CANIO_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "canio.h"

/* ---- The file record (ZDEVL_IOCTL_SCRB_PUT_DATA, ZDEVL_IOCTL_SCRB_GET_DATA) ------------------- */

constexpr uint32_t CANIO_SCRB_SUBCMD_OPEN_FILE = 19;
constexpr uint32_t CANIO_SCRB_SUBCMD_READ_FILE = 20;
constexpr uint32_t CANIO_SCRB_SUBCMD_CLOSE_FILE = 21;
constexpr uint32_t CANIO_SCRB_SUBCMD_WRITE_FILE = 22;
constexpr uint32_t CANIO_SCRB_SUBCMD_DELETE_FILE = 23;

constexpr uint32_t CANIO_SCRB_KIND_ERROR = 3;     /* reply kind: the error words tell the device's error */
constexpr uint32_t CANIO_SCRB_CONSTANT = 30000;   /* word 20 of every request */
constexpr uint32_t CANIO_SCRB_PAYLOAD_SIZE = 1000;
constexpr uint32_t CANIO_SCRB_MODE_READ = 1;
constexpr uint32_t CANIO_SCRB_MODE_WRITE = 2;
constexpr uint32_t CANIO_SCRB_WRITE_CHUNK = 512;  /* host bytes per write */
constexpr uint32_t CANIO_SCRB_READ_CHUNK_MAX = 996; /* chunk bytes a read reply can hold */

/* Payload lengths (word 16) by request. */
constexpr uint32_t CANIO_SCRB_LEN_NAME = 14;        /* open, delete */
constexpr uint32_t CANIO_SCRB_LEN_READ = 1000;
constexpr uint32_t CANIO_SCRB_LEN_CLOSE_TO = 12;    /* close in a copy to the device */
constexpr uint32_t CANIO_SCRB_LEN_CLOSE_FROM = 14;  /* close in a copy from it */

/* Payload offsets within payload[]: open +0 mode, +1 name; reply +0 device error byte, +2 u32
 * file size (unaligned). Read reply and write: +0 u32 chunk length, +4 the bytes. Delete: +0 the
 * name; reply +0 device error byte. */
constexpr size_t CANIO_SCRB_OPEN_NAME = 1;
constexpr size_t CANIO_SCRB_OPEN_SIZE = 2;
constexpr size_t CANIO_SCRB_CHUNK_DATA = 4;

struct ScrbRequest {
    uint32_t subCommand;
    uint32_t replyKind; /* 0 in requests */
    uint32_t errorA;    /* reply */
    uint32_t errorB;    /* reply */
    uint32_t payloadLength;
    uint32_t constant;  /* CANIO_SCRB_CONSTANT */
    uint8_t payload[CANIO_SCRB_PAYLOAD_SIZE];
};
static_assert(sizeof(ScrbRequest) == 1024, "ScrbRequest size");
static_assert(offsetof(ScrbRequest, replyKind) == 4, "ScrbRequest layout");
static_assert(offsetof(ScrbRequest, errorA) == 8, "ScrbRequest layout");
static_assert(offsetof(ScrbRequest, errorB) == 12, "ScrbRequest layout");
static_assert(offsetof(ScrbRequest, payloadLength) == 16, "ScrbRequest layout");
static_assert(offsetof(ScrbRequest, constant) == 20, "ScrbRequest layout");
static_assert(offsetof(ScrbRequest, payload) == 24, "ScrbRequest layout");
static_assert(CANIO_SCRB_CHUNK_DATA + CANIO_SCRB_READ_CHUNK_MAX == CANIO_SCRB_PAYLOAD_SIZE,
              "a read chunk fills the payload at most");

/* Device file names are 8.3 names: at most 12 characters. */
constexpr size_t CANIO_DEVICE_NAME_MAX = 12;
constexpr size_t CANIO_DEVICE_NAME_SIZE = 13; /* with the terminator */

/* ---- Count, name and format records ---------------------------------------------------------- */

constexpr uint32_t CANIO_FILE_COUNT_SIZE = 32; /* reply +4 number of files */
constexpr uint32_t CANIO_FILE_NAME_SIZE = 32;  /* +0 file index; reply +16 the name, 13 bytes */
constexpr uint32_t CANIO_DISK_FORMAT_SIZE = 28;
struct FileCountRecord {
    uint32_t reserved0;
    uint32_t count;
    uint8_t reserved8[24];
};
static_assert(sizeof(FileCountRecord) == CANIO_FILE_COUNT_SIZE, "FileCountRecord size");
static_assert(offsetof(FileCountRecord, count) == 4, "FileCountRecord layout");
struct FileNameRecord {
    uint32_t index;
    uint8_t reserved4[12];
    char name[CANIO_DEVICE_NAME_SIZE];
    uint8_t reserved29[3];
};
static_assert(sizeof(FileNameRecord) == CANIO_FILE_NAME_SIZE, "FileNameRecord size");
static_assert(offsetof(FileNameRecord, name) == 16, "FileNameRecord layout");

/* ---- Device errors ---------------------------------------------------------------------------- */

/* A reply's VErr: 0 unless the kind is 3; then error A, else error B, else 209. */
VErr canio_scrb_status(const ScrbRequest *reply);
VErr canio_scrb_error_a(uint32_t code);
VErr canio_scrb_error_b(uint32_t code);

/* ---- Requests --------------------------------------------------------------------------------- */

/* 101 for a name over 12 characters (nothing sent, no host file touched), 205 for a host file
 * that cannot be opened, read, created or written; otherwise the device's or the system's VErr. */
VErr canio_file_copy_to(HANDLE device, const char *hostPath, const char *deviceName);
VErr canio_file_copy_from(HANDLE device, const char *deviceName, const char *hostPath);
VErr canio_file_delete(HANDLE device, const char *deviceName);
/* *count is 0 first and the number of files after a request that succeeded; 101 for NULL. */
VErr canio_file_count(HANDLE device, uint32_t *count);
/* The index-th file's name, 13 bytes with its terminator; 101 for NULL or a size under 13. */
VErr canio_file_get_name(HANDLE device, uint16_t index, char *buffer, int32_t size);
/* VERR_FORMAT_DONE (1) when the disk was formatted, else the system error's VErr. */
VErr canio_disk_format(HANDLE device);

#endif
