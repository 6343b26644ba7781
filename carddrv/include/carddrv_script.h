/* Control API of the script slots of a channel, the environment variables their scripts own and the
 * texts they print. No script interpreter runs: what a running script does is set here.
 *
 * The device side, on ZDEV_IOCTL_SCRIPT_CONTROL (28-byte record), ZDEV_IOCTL_SCRIPT_DOWNLOAD (4096)
 * and the environment-variable requests ZDEV_IOCTL_SCRIPT_ENVVAR_CONTROL (44), _SET_ENVVAR (4108)
 * and _GET_ENVVAR (4112):
 * - Slots are addressed by the record's channel number on the card and slot number. A slot's status
 *   word (command 6) follows the commands: UNLOADED, LOADED after a download's end or a load from the
 *   disk, RUNNING after a start, STOPPED after a stop; unload empties it.
 * - A download begins (7), takes chunks (8: a count of 1..11 and the bytes; 11: a length of 0..4076
 *   and the bytes) and ends (9), when the slot holds exactly the bytes sent, in order. Either chunk
 *   form may follow either begin. A device without the large protocol fails every
 *   ZDEV_IOCTL_SCRIPT_DOWNLOAD with ERROR_INVALID_FUNCTION.
 * - A load from the disk (5) takes the name from the payload (up to its NUL or 12 bytes).
 * - Refusals answer with a status word of the request (CARDDRV_SCRIPT_ST_*); the slot is left as it
 *   was, except that a download that ran out of room is dropped.
 * - Environment variables belong to the script in a slot and are known while the slot holds a
 *   script, by the hash of their name only: the first four bytes of its MD5 digest, little-endian.
 *   The info request answers type and size; a set writes the value's first bytes (at most its
 *   size); a get answers the whole value (asking for more than its size is refused).
 * - A start prints the slot's start texts, each event (4) its event texts and then makes the slot's
 *   event changes to its variables, each raising the change notification (EXT_ENVVAR) on every open
 *   device of the channel that holds that event. Texts go, as device-text records (tag 12: a first
 *   piece with slot, length and flags, then 13 text bytes a piece), to each open device of the
 *   channel that subscribed (ZDEV_IOCTL_DEVICE_MESSAGE_SUBSCRIPTION, request 1; request 2 ends it)
 *   to the slot: the low byte of the subscription's first word.
 * Failing a request, answering another status word (a rule's patchOffset at the record's status)
 * or cutting a reply: the rules of carddrv.h. Every call returns -1 for a channel or slot that is
 * not there. */
#ifndef CARDDRV_SCRIPT_API_H
#define CARDDRV_SCRIPT_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The slot's status word. */
#define CARDDRV_SCRIPT_UNLOADED 0u
#define CARDDRV_SCRIPT_LOADED 1u
#define CARDDRV_SCRIPT_RUNNING 2u
#define CARDDRV_SCRIPT_STOPPED 3u

/* Status words of the script requests (+12) and their causes. */
#define CARDDRV_SCRIPT_ST_OK 0u
#define CARDDRV_SCRIPT_ST_NO_SCRIPT 2u   /* nothing in the slot, or an event to a script not running */
#define CARDDRV_SCRIPT_ST_NO_ROOM 7u     /* the download is larger than the slot's capacity */
#define CARDDRV_SCRIPT_ST_SEQUENCE 8u    /* a chunk or end without a begin */
#define CARDDRV_SCRIPT_ST_BUSY 16u       /* the slot's script is running */
#define CARDDRV_SCRIPT_ST_UNKNOWN 20u    /* a command the device does not have */
#define CARDDRV_SCRIPT_ST_NO_FILE 22u    /* no such file on the device's disk */
#define CARDDRV_SCRIPT_ST_BAD_SLOT 23u   /* no such slot or channel, or a chunk count out of range */
/* Status words of the environment-variable requests. */
#define CARDDRV_ENVVAR_ST_OK 0u
#define CARDDRV_ENVVAR_ST_UNKNOWN 1u     /* no loaded script owns a variable of that hash */
#define CARDDRV_ENVVAR_ST_TOO_LARGE 3u   /* more bytes than the variable's size */

#define CARDDRV_SCRIPT_SLOTS_DEFAULT 4u
#define CARDDRV_SCRIPT_CAPACITY_DEFAULT (16u * 1024u * 1024u) /* bytes a slot holds */
#define CARDDRV_ENVVAR_SIZE_MAX 4096u

/* The number of slots of a channel (empties all of them). */
int carddrv_script_set_slots(const char *base, uint32_t slot, uint32_t channel, uint32_t count);
int carddrv_script_slots(const char *base, uint32_t slot, uint32_t channel);
/* Bytes one slot holds at most. */
int carddrv_script_set_capacity(const char *base, uint32_t slot, uint32_t channel, uint32_t bytes);
/* 0: the channel has only the small download protocol. */
int carddrv_script_set_large_download(const char *base, uint32_t slot, uint32_t channel, int supported);

typedef struct CarddrvScriptSlot {
    uint32_t status;       /* CARDDRV_SCRIPT_* */
    uint32_t size;         /* bytes held */
    char fileName[13];     /* the disk file it was loaded from, "" after a download */
    uint32_t downloading;  /* a download has begun and not ended */
    uint32_t downloads;    /* downloads ended, loads from the disk included */
    uint32_t starts, stops, events, unloads;
    uint32_t lastStopMode;
    uint32_t lastEvent[3]; /* type, number, data of the last event */
} CarddrvScriptSlot;
int carddrv_script_slot(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                        CarddrvScriptSlot *out);
/* The bytes the slot holds (at most cap copied; buf may be NULL): the count, -1 no slot. */
long carddrv_script_image(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo, void *buf,
                          size_t cap);
/* Puts a script into the slot as a load would (LOADED). */
int carddrv_script_put_image(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                             const void *data, size_t len);

/* What the script in a slot does: texts it prints on start and on every event, in order (flags
 * go to the first piece's text flags); forgetting all of it, variables included. */
#define CARDDRV_SCRIPT_ON_START 1u
#define CARDDRV_SCRIPT_ON_EVENT 2u
int carddrv_script_add_text(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo, uint32_t when,
                            const char *text, uint16_t flags);
int carddrv_script_clear(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo);

/* A variable the script owns: type (0 allowed, as a faulty device would report), size 0..4096
 * bytes, the first len bytes of its value (the rest zero). Replaces one of the same name. */
int carddrv_script_var_add(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo, const char *name,
                           uint32_t type, uint32_t size, const void *value, uint32_t len);
/* The value of a variable of the channel's scripts, by name: its size (at most cap bytes copied),
 * -1 when none has that name. */
long carddrv_script_var_get(const char *base, uint32_t slot, uint32_t channel, const char *name, void *buf,
                            size_t cap);
/* A change the script makes on every event: the variable's first len bytes. */
int carddrv_script_on_event_set(const char *base, uint32_t slot, uint32_t channel, uint32_t scriptNo,
                                const char *name, const void *value, uint32_t len);
/* The identifier the card gives a name. */
uint32_t carddrv_script_name_hash(const char *name);

#ifdef __cplusplus
}
#endif

#endif
