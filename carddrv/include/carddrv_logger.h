/* Control API of a data logger card: its installation, how its disk answers the file requests,
 * and the device-utility answers that belong to the device as a whole (ping, identity, mode).
 *
 * File requests (ZDEVL_IOCTL_SCRB_PUT_DATA: open, write, close, delete; ZDEVL_IOCTL_SCRB_GET_DATA:
 * read) carry one 1024-byte record: +0 sub-command, +4 reply kind (3: an error, told at +8 and
 * +12), +8 error A, +12 error B, +16 payload length, +24 the payload. Each open device holds at
 * most one file open at a time; closing the device closes it. A file written is the disk's at
 * once, chunk by chunk, so a transfer that stops part way leaves what was written. The count
 * (ZDEV_IOCTL_COUNT_FILES), name (ZDEV_IOCTL_GET_FILE_NAME) and format (ZDEV_IOCTL_DISK_FORMAT)
 * requests are plain; an index past the last file fails with ERROR_INVALID_PARAMETER, a format
 * while a file is open with ERROR_BUSY. On a card without a disk every one of these requests
 * fails with ERROR_INVALID_FUNCTION. Failing, cutting or patching a request: the rules of
 * carddrv.h (every file request of a transfer is one request of its code, so the Nth of a code
 * is the Nth step). Every function returns -1 for a card that is not installed. */
#ifndef CARDDRV_LOGGER_H
#define CARDDRV_LOGGER_H

#include <stddef.h>
#include <stdint.h>

#include "carddrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Installation --------------------------------------------------------------------------- */

#define CARDDRV_LOGGER_DRIVER "sxlogr"
#define CARDDRV_LOGGER_CARD_NAME "SX Logger FD"
#define CARDDRV_LOGGER_HW_TYPE 64u
#define CARDDRV_LOGGER_SERIAL 20001u
#define CARDDRV_LOGGER_DISK_DEFAULT (8u * 1024u * 1024u) /* bytes */

/* The default card with the logger's name, hardware type and serial number. */
void carddrv_logger_card_config(CarddrvCardConfig *cfg);
/* A logger card in a slot of `base` with a disk of diskBytes (0: CARDDRV_LOGGER_DISK_DEFAULT):
 * the driver is added and listed in the registry (MaxCards 1) when it is not there yet. */
int carddrv_logger_install(const char *base, uint32_t slot, uint64_t diskBytes);

/* ---- File requests ---------------------------------------------------------------------------- */

#define CARDDRV_SCRB_OPEN 19u
#define CARDDRV_SCRB_READ 20u
#define CARDDRV_SCRB_CLOSE 21u
#define CARDDRV_SCRB_WRITE 22u
#define CARDDRV_SCRB_DELETE 23u
#define CARDDRV_SCRB_RECORD_SIZE 1024u
#define CARDDRV_SCRB_KIND_ERROR 3u
#define CARDDRV_SCRB_READ_CHUNK 996u  /* bytes of a read reply at most */
#define CARDDRV_SCRB_WRITE_CHUNK 512u /* bytes of a write request at most */

/* The disk's own error codes, answered as error A (error B 0) and, for an open or a delete, also
 * as the device error byte at +24. */
#define CARDDRV_DISK_ERR_NOT_FOUND 1u    /* open to read, delete: no file of that name */
#define CARDDRV_DISK_ERR_NOT_OPEN 2u     /* read, write, close: this device holds no file open (to read, to write) */
#define CARDDRV_DISK_ERR_BAD_REQUEST 3u  /* a sub-command the request code does not carry */
#define CARDDRV_DISK_ERR_BAD_NAME 4u     /* not an 8.3 name, an open mode other than 1 and 2, a write of 0 or
                                            more than 512 bytes */
#define CARDDRV_DISK_ERR_NAME_IN_USE 6u  /* open to write: a file of that name is there */
#define CARDDRV_DISK_ERR_ALREADY_OPEN 7u /* open, delete: the file is open; open: this device holds another */
#define CARDDRV_DISK_ERR_FULL 16u        /* write: the chunk does not fit on the disk (nothing of it written) */

/* A reply in place of the disk's own answer to the nth request (0: every one) of one sub-command
 * on the card, counted from when it was set: the sub-command is not carried out, and the reply
 * is the request with the reply kind, both error codes and, for an open or a delete, the device
 * error byte at +24 set as given. */
typedef struct CarddrvScrbReply {
    uint32_t subCommand; /* CARDDRV_SCRB_* */
    uint32_t nth;
    uint32_t kind;
    uint32_t errorA, errorB;
    uint32_t errorByte;
} CarddrvScrbReply;
#define CARDDRV_SCRB_REPLIES_MAX 16u
/* An id for carddrv_scrb_reply_hits, or -1 when the card has CARDDRV_SCRB_REPLIES_MAX already. */
int carddrv_scrb_reply_add(const char *base, uint32_t slot, const CarddrvScrbReply *reply);
int carddrv_scrb_reply_clear(const char *base, uint32_t slot);
/* Requests the reply was given to. */
int carddrv_scrb_reply_hits(const char *base, uint32_t slot, int id);

/* ---- The device as a whole -------------------------------------------------------------------
 * Device mode and identity belong to the card, not to one channel: a mode set through one
 * channel is the one every channel answers. Every channel's CarddrvDeviceServices (carddrv.h)
 * shows them in deviceMode, identity, identityCount, identityEx and identityExCount, and writing
 * any channel's record sets them.
 *
 * Ping: with a round trip of `ticks` card ticks set (non-zero), ZDEV_IOCTL_PING_REQUEST is
 * answered with the card clock's low 32 bits as its time word, and the ping's answer arrives
 * `ticks` of card time later; ZDEV_IOCTL_PING_GET_LATEST answers the latest ping that has been
 * answered (its time word and the round trip), and 0, 0 while none has. Round trip 0 (a new
 * card): the channel's pingTime and pingLatest are answered as they are set. */
int carddrv_ping_set_round_trip(const char *base, uint32_t slot, uint32_t ticks);
/* Pings sent and not answered yet. */
int carddrv_ping_pending(const char *base, uint32_t slot);

#ifdef __cplusplus
}
#endif

#endif
