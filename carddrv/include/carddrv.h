/* The simulated card driver: what tests and examples use to shape the installed drivers, cards and
 * channels, to fail requests, and to see what the library asked of the driver.
 *
 * Addressing: a driver by its base name ("sxpcie"), a card by (base, slot), a channel by
 * (base, slot, channel number on the card), an open device by its name with or without the
 * "\\.\" prefix ("sxpcie0a.init", "sxpcie0a.2", "sxpcie0.info").
 *
 * Open devices: each open of a channel device gets its own receive queue and its own settings
 * (events, client name, queue size, channel index, channel and receive mode, bus on or off);
 * bus parameters, filters, modes, clock and the transmit queue belong to the channel.
 *
 * Functions returning int give 0 (or a count) on success and -1 when the object addressed does
 * not exist or an argument is out of range. Every function is thread-safe.
 *
 * Concurrency: requests on channels wired to different buses run in parallel (each bus has a
 * lock of its own that orders its frames), so K independent buses carry K times the frames of
 * one: install K cards (carddrv_card_add) and wire each card's channels to a bus of its own
 * (carddrv_channel_set_bus), and let the library enumerate them (carddrv_reg_add_driver with
 * MaxCards K). Requests of one card's device services as a whole, opens, closes and these
 * functions take what they touch (a card, its buses, the list of drivers) and briefly stop the
 * buses concerned. */
#ifndef CARDDRV_H
#define CARDDRV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Names and the default installation ------------------------------------------------- */

/* Driver base names probed when the registry key is missing, in probe order. No name is a prefix
 * of another. The library keeps its own copy of this list. */
#define CARDDRV_BUILTIN_DRIVER_COUNT 10
#define CARDDRV_BUILTIN_DRIVER_NAMES                                                                    \
    "sxpcie", "sxusb", "sxwlan", "sxeth", "sxlogr", "sxmpci", "sxbox", "sxmini", "sxhub", "sxvcan"
/* The same names, ending with an empty entry. */
extern const char *const carddrv_builtin_drivers[CARDDRV_BUILTIN_DRIVER_COUNT + 1];

#define CARDDRV_REGISTRY_KEY "SOFTWARE\\Sorbex\\Verdane 1.0\\Drivers"

/* Default installation (present when libsxsystem is loaded, and after carddrv_install_default):
 * driver CARDDRV_DEFAULT_DRIVER (a built-in name, so probing without the registry key finds it
 * too), listed in the registry as subkey CARDDRV_DEFAULT_DRIVER with DriverName = the same name,
 * MaxCards 1, ChannelsPerCard 2, TimerEligibility 1; one card in slot 0 with the values of
 * carddrv_card_config_default: two CAN FD channels "sxpcie0a" and "sxpcie0b" on one bus. */
#define CARDDRV_DEFAULT_DRIVER "sxpcie"
#define CARDDRV_DEFAULT_CARD_NAME "SX Dual FD"
#define CARDDRV_DEFAULT_HW_TYPE 48u
#define CARDDRV_DEFAULT_CARD_NUMBER 0u
#define CARDDRV_DEFAULT_SERIAL 10001u
#define CARDDRV_DEFAULT_MAX_BITRATE 1000000u
#define CARDDRV_DEFAULT_CARD_CAPS 0x00000003u
/* Driver-form channel capabilities 0x1 | 0x8 | 0x80 | 0x800000 (CAN FD) | 0x1000000 (FD non-ISO);
 * the library's translation gives 0x10 | 0x2 | 0x1 | 0x80000 | 0x100000 = 0x00180013. */
#define CARDDRV_DEFAULT_CHANNEL_CAPS 0x01800089u
#define CARDDRV_DEFAULT_CHANNEL_CAPS_API 0x00180013u

/* Limits of the model. */
#define CARDDRV_MAX_CHANNELS_PER_CARD 128u /* channel letters 'a'..'a'+127 */
#define CARDDRV_MAX_SLOT 65535u
#define CARDDRV_INSTANCE_FIRST 2u
#define CARDDRV_INSTANCE_LAST 127u
#define CARDDRV_RECORD_SIZE 22u              /* one driver record */
#define CARDDRV_MAX_WRITE_RECORDS 5u         /* a write carries 1..5 records */
#define CARDDRV_RX_QUEUE_DEFAULT 1024u       /* records, until the library sets the queue size */
#define CARDDRV_RX_QUEUE_MAX 1048576u        /* larger sizes are refused (ERROR_INVALID_PARAMETER) */
#define CARDDRV_TX_QUEUE_DEFAULT 4096u       /* records */
#define CARDDRV_CLOCK_TICK_US 10u            /* a card clock tick, and a new channel's timestamp tick, in us */

/* Empties everything: no driver, no registry key, no rules, no holds, empty log. Devices still
 * open stay with their openers and fail every request as removed devices do. */
void carddrv_reset(void);
/* carddrv_reset, then the default installation. */
void carddrv_install_default(void);

/* ---- Drivers and cards -------------------------------------------------------------------- */

/* Registers the device namespace of a driver base name (1..31 characters, no '\\' or '.').
 * -1 when the name is bad or taken. */
int carddrv_driver_add(const char *base);
/* Removes every card of the driver as carddrv_card_remove does, then its namespace. */
int carddrv_driver_remove(const char *base);

typedef struct CarddrvCardConfig {
    uint32_t hwType;            /* CardInfo 64 */
    uint32_t channelCount;      /* channels modelled (0..CARDDRV_MAX_CHANNELS_PER_CARD), CardInfo 68 */
    char cardName[32];          /* CardInfo 0, copied with a terminator (use carddrv_card_set_info
                                   for an unterminated name) */
    uint32_t cardNumber;        /* CardInfo 112 */
    uint32_t capabilities;      /* card capability bits, CardInfo 104 */
    uint32_t version[3];        /* CardInfo 72, 76, 80 */
    uint32_t cardVersion[3];    /* CardInfo 84, 88, 92 */
    uint32_t cardRevision[2];   /* CardInfo 96, 100 */
    uint32_t serial;            /* CardInfo 116 */
    uint32_t maxBitrate;        /* CardInfo 200 */
    uint32_t driverVersion[3];  /* CardInfo 188, 192, 196 */
    uint32_t channelCaps;       /* driver form, every channel: ChannelInfo 52 */
    uint32_t channelCaps2;      /* ChannelInfo 72 */
} CarddrvCardConfig;

/* Fills cfg with the default card: CARDDRV_DEFAULT_* above, two channels, version 3.2.1,
 * card version 2.5.180, revision 1.0, driver version 5.51.200, caps2 0. */
void carddrv_card_config_default(CarddrvCardConfig *cfg);
/* Installs a card in a slot of a driver (the driver must exist; the slot must be free).
 * Each channel c starts with: ChannelInfo text "Channel %d", hwChannel c, capabilities and caps2
 * from cfg, status 0; open modes CAN, CAN FD and CAN FD non-ISO accepted (LIN refused);
 * bus parameters 500000/11/4/1/1 and data phase 2000000/15/4/4; firmware capabilities with
 * bit 0 of the first word of both blocks set; clock frequency words 80, 80, 80, 0, 0. */
int carddrv_card_add(const char *base, uint32_t slot, const CarddrvCardConfig *cfg);
/* Removes the card as an unplugged device: its devices can no longer be opened
 * (ERROR_FILE_NOT_FOUND), devices open on it fail every later request, read and write with
 * `error` (0: ERROR_FILE_NOT_FOUND), and the exit event of each is signalled. */
int carddrv_card_remove(const char *base, uint32_t slot);
int carddrv_card_remove_ex(const char *base, uint32_t slot, uint32_t error);
/* One open device only, as if its card had gone for this opener: its later requests fail with
 * `error` (0: ERROR_FILE_NOT_FOUND) and its exit event is signalled; the device name can be
 * opened again. -1 when no device of that name is open. */
int carddrv_device_remove(const char *device, uint32_t error);

/* Overwrites bytes of the CardInfo (376 bytes) or ChannelInfo (320 bytes) reply, to show the
 * library malformed or unusual values (an unterminated card name, a huge channel count, any
 * info word). The model itself keeps what carddrv_card_add made (e.g. the channels modelled). */
int carddrv_card_set_info(const char *base, uint32_t slot, uint32_t offset, const void *data, uint32_t len);
int carddrv_card_set_info_u32(const char *base, uint32_t slot, uint32_t offset, uint32_t value);
int carddrv_channel_set_info(const char *base, uint32_t slot, uint32_t channel, uint32_t offset,
                             const void *data, uint32_t len);
int carddrv_channel_set_info_u32(const char *base, uint32_t slot, uint32_t channel, uint32_t offset,
                                 uint32_t value);

/* ---- Manufacturer string ------------------------------------------------------------------------
 * ZDEV_IOCTL_GET_MANUFACTURER_STRING (no input; the output is the caller's buffer) answers with
 * the channel's manufacturer text in UTF-16 and a terminator when the output buffer holds both,
 * and fails with ERROR_INVALID_PARAMETER when it does not. A new channel's text is "Sorbex".
 * The second card information record and the description are the device services' (cardInfo2,
 * description). */
#define CARDDRV_MANUFACTURER_MAX 255u /* UTF-16 units, the terminator not counted */
/* Any 16-bit units, exactly `units` of them (a 0 unit inside ends the text early, as on a card). */
int carddrv_channel_set_manufacturer(const char *base, uint32_t slot, uint32_t channel, const uint16_t *text,
                                     uint32_t units);

/* ---- Registry ------------------------------------------------------------------------------ */

/* Lists a driver under CARDDRV_REGISTRY_KEY as subkey `subkey` (created with the key if missing):
 * DriverName REG_SZ driverName with its terminator (no DriverName value when NULL), MaxCards,
 * ChannelsPerCard 2, TimerEligibility 1. The driver's devices are not created by this. */
int carddrv_reg_add_driver(const char *subkey, const char *driverName, uint32_t maxCards);
/* Any value of a subkey, raw: wrong sizes, unterminated or oversized strings, any type. */
int carddrv_reg_set_value(const char *subkey, const char *name, uint32_t type, const void *data, uint32_t len);
int carddrv_reg_set_dword(const char *subkey, const char *name, uint32_t value);
int carddrv_reg_remove_driver(const char *subkey);
/* An empty Drivers key (removing what was listed), or no key at all. */
int carddrv_reg_create_key(void);
int carddrv_reg_remove_key(void);

/* ---- Rules: failing and shaping requests ---------------------------------------------------
 * A rule matches requests of one kind (and code, and device); each matching request counts, and
 * the rule fires on the requests its nth/persist select. Rules are checked in the order added;
 * the first that fires decides. In the manner of SQLite's fault tests: for N = 1, 2, ...: add a
 * rule with nth = N, run the operation, check the defined error and that nothing leaked, remove
 * the rule; stop when carddrv_rule_hits says it did not fire. */
#define CARDDRV_OP_OPEN 1u
#define CARDDRV_OP_CONTROL 2u
#define CARDDRV_OP_READ 3u
#define CARDDRV_OP_WRITE 4u
#define CARDDRV_OP_CLOSE 5u /* logged only; closing never fails */

typedef struct CarddrvRule {
    uint32_t op;          /* CARDDRV_OP_OPEN, _CONTROL, _READ or _WRITE */
    uint32_t code;        /* control code (CARDDRV_OP_CONTROL); 0 matches every code */
    char device[64];      /* "" every device; a device name ("sxpcie0a.init"); a channel stem
                             ("sxpcie0a": its init device and instances) or a card stem ("sxpcie0":
                             its information device and all its channels' devices) */
    uint32_t nth;         /* 0: every matching request; N: the Nth matching request after the add */
    uint32_t persist;     /* with nth: the Nth and every later matching request */
    uint32_t fail;        /* non-zero: the request fails with `error` */
    uint32_t error;       /* system error of the failure; 0 allowed (fails with last error 0) */
    uint32_t writeReply;  /* a failed control request or read still writes its reply */
    int32_t replyLimit;   /* >= 0: at most this many bytes of the reply are written; -1: all */
    int32_t returned;     /* >= 0: the byte count reported back (capped at the buffer length); -1 */
    int32_t patchOffset;  /* >= 0: the u32 at this offset of the reply (a control request's reply,
                             a read's record) is set to patchValue; -1 */
    uint32_t patchValue;
    uint32_t matchWord0;  /* non-zero: only control requests whose input starts with the u32 word0
                             (one sub-command of a request that carries several) */
    uint32_t word0;
} CarddrvRule;

/* All zero, with replyLimit, returned and patchOffset -1. */
void carddrv_rule_init(CarddrvRule *rule);
int carddrv_rule_add(const CarddrvRule *rule); /* rule id, or -1 when the table (64) is full */
int carddrv_rule_remove(int id);
void carddrv_rules_clear(void);
uint32_t carddrv_rule_hits(int id);     /* requests the rule has fired on */
uint32_t carddrv_rule_matches(int id);  /* requests the rule has matched (fired or not) */
/* Bytes a rule also writes over the reply of each request it fires on (a control request's reply
 * or the record a read hands out), len bytes from offset, after patchOffset and never past the
 * caller's buffer (a read: past the record); so a test, or a fuzzer, can set any field of any
 * reply. Replaces the rule's earlier bytes; -1 for no such rule or more than the maximum. */
#define CARDDRV_PATCH_BYTES_MAX 4096u
int carddrv_rule_patch_bytes(int id, uint32_t offset, const void *data, uint32_t len);
/* Shorthands; device NULL or "" is every device. nth as in CarddrvRule (0: every). */
int carddrv_fail_control(const char *device, uint32_t code, uint32_t nth, uint32_t error);
int carddrv_fail_open(const char *device, uint32_t nth, uint32_t error);

/* Holds a device as another opener would: opening it gives ERROR_ACCESS_DENIED until released.
 * Any well-formed device name can be held, present or not. -1 when already held. */
int carddrv_hold(const char *device);
int carddrv_release(const char *device);
size_t carddrv_open_devices(void); /* devices open now (by the library), for leak checks */

/* ---- Channel behaviour ----------------------------------------------------------------------- */

/* Open modes (OpenModeRequest): bit (1 << mode) set accepts the mode; a refused set, or a mode
 * above 3, is answered with status 1. The default mask is 0x7 (CAN, CAN FD, CAN FD non-ISO). */
int carddrv_channel_set_open_modes(const char *base, uint32_t slot, uint32_t channel, uint32_t mask);

/* Forced reply statuses, in place of the driver's own answer. */
#define CARDDRV_STATUS_OPEN_MODE_SET 1u /* OpenModeRequest operation 1, offset 12 */
#define CARDDRV_STATUS_OPEN_MODE_GET 2u /* OpenModeRequest operation 2, offset 12 */
#define CARDDRV_STATUS_TQ_SET 3u        /* TRNX_IOCTL_SET_BUS_PARAMS_TQ, offset 52 */
#define CARDDRV_STATUS_TQ_GET 4u        /* TRNX_IOCTL_GET_BUS_PARAMS_TQ, offset 52 */
int carddrv_channel_force_status(const char *base, uint32_t slot, uint32_t channel, uint32_t which,
                                 uint32_t status);
int carddrv_channel_clear_status(const char *base, uint32_t slot, uint32_t channel, uint32_t which);

/* Byte blocks of a channel that requests return. */
#define CARDDRV_BLOB_FW_CAPS 1u          /* 128 bytes, ZDEV_IOCTL_GET_FW_CAPABILITIES */
#define CARDDRV_BLOB_TRANSCEIVER_INFO 2u /* 32 bytes, TRNX_IOCTL_GET_TRANSCEIVER_INFO */
#define CARDDRV_BLOB_CLOCK_FREQ 3u       /* 20 bytes, TRNX_IOCTL_GET_CLOCK_FREQ */
#define CARDDRV_BLOB_CLOCK_OFFSET 4u     /* 8 bytes, TRNX_IOCTL_GET/SET_CLOCK_OFFSET */
#define CARDDRV_BLOB_STATISTICS 5u       /* 26 bytes: the 14 data bytes of the tag-2 record and the
                                            12 of the tag-3 record sent on TRNX_IOCTL_REQUEST_STATISTIC */
/* Sets the first len bytes of a block (len at most its size). */
int carddrv_channel_set_blob(const char *base, uint32_t slot, uint32_t channel, uint32_t which,
                             const void *data, uint32_t len);

/* The chip state sent on TRNX_IOCTL_REQUEST_CHIP_STATE: state 0 means the driver's own answer
 * (8 error active while a device of the channel is on bus, else 1 bus off, counters 0). */
int carddrv_channel_set_chip_state(const char *base, uint32_t slot, uint32_t channel, uint32_t state,
                                   uint32_t txErrors, uint32_t rxErrors);

/* Transmit queue capacity in records; a write that does not fit completes with 0 bytes.
 * 0 makes every write complete with 0 bytes. */
int carddrv_channel_set_tx_capacity(const char *base, uint32_t slot, uint32_t channel, uint32_t records);

/* What the library set, for tests to compare. */
typedef struct CarddrvChannelState {
    uint32_t devicesOpen;        /* open devices of the channel */
    uint32_t devicesOnBus;       /* of them, on bus */
    uint32_t openMode;           /* last accepted open mode */
    uint32_t bitrate, tseg1, tseg2, sjw, samples;   /* nominal phase */
    uint32_t fdBitrate, fdTseg1, fdTseg2, fdSjw;    /* data phase */
    uint32_t tq[14];             /* last accepted tq_param words (offsets 0..52) */
    uint32_t stdCode, stdMask;   /* standard filter as last set (0, 0 after its reset) */
    uint32_t extCode, extMask;   /* extended filter as last set, bit 31 included */
    uint32_t stdResets, extResets;
    uint32_t rangeLow, rangeHigh, rangeSet; /* filter range; rangeSet 0 after a clear */
    uint32_t outputMode;
    uint32_t transceiverMode[2];
    uint32_t samplePoint[2];     /* secondary sample point value and second value */
    uint32_t timerRate;
    uint32_t txQueued;           /* records waiting in the transmit queue */
    uint32_t txCapacity;
    uint32_t txFlushes;
    uint8_t clockOffset[8];
} CarddrvChannelState;
int carddrv_channel_state(const char *base, uint32_t slot, uint32_t channel, CarddrvChannelState *out);

/* Events a device can be handed (handles kept by the driver with its own reference). */
#define CARDDRV_EVENT_RX 0u        /* TRNX_IOCTL_SET_NOTIFICATION_EVENT */
#define CARDDRV_EVENT_EXT_TX 1u    /* ZDEV_IOCTL_SET_EXT_NOTIFICATION_EVENT, word 0 */
#define CARDDRV_EVENT_EXT_RX 2u    /* word 1 */
#define CARDDRV_EVENT_EXT_STAT 3u  /* word 2 */
#define CARDDRV_EVENT_EXT_ERROR 4u /* word 3 */
#define CARDDRV_EVENT_EXT_ENVVAR 5u /* word 4 */
#define CARDDRV_EVENT_EXT_BUSONOFF 6u /* word 5 */
#define CARDDRV_EVENT_EXIT 7u      /* ZDEV_IOCTL_SET_EXIT_EVENT */
#define CARDDRV_EVENT_COUNT 8u

typedef struct CarddrvDeviceState {
    uint32_t initAccess;         /* opened as "<channel>.init" */
    uint32_t instance;           /* 2..127, 0 for the init device */
    uint32_t onBus;
    uint32_t rxQueueSize;        /* records */
    uint32_t rxQueued;
    uint32_t channelIndex;
    uint32_t txAck, txEcho;      /* channel mode */
    uint32_t receiveMode[2];
    uint32_t queueLocked;
    uint32_t rxEventValue;       /* second word of TRNX_IOCTL_SET_NOTIFICATION_EVENT */
    uint32_t eventsSet;          /* bit (1 << CARDDRV_EVENT_*) for each event held */
    uint32_t removed;            /* the card was removed under this device */
    char clientName[65];
    uint32_t txNotifyPending;    /* a transmit notification held back to the moderation gap's end */
} CarddrvDeviceState;
/* -1 when no device of that name is open (or it is the info device). */
int carddrv_device_state(const char *device, CarddrvDeviceState *out);

/* Signals an event held by a device: 1 signalled, 0 none held, -1 no such open device. */
int carddrv_device_signal(const char *device, uint32_t which);
/* The same for every open device of a channel; returns the number signalled, -1 no channel. */
int carddrv_channel_signal(const char *base, uint32_t slot, uint32_t channel, uint32_t which);

/* ---- Records in and out ---------------------------------------------------------------------- */

/* Queues `count` 22-byte records to be read from every device of the channel that is open now,
 * whole or not at all per device, and signals each device's RX and EXT_RX events. Returns the
 * number of devices that took them (0 when none is open or all queues are full), -1 no channel. */
int carddrv_inject(const char *base, uint32_t slot, uint32_t channel, const void *records, uint32_t count);
/* The same for one open device: 1 taken, 0 its queue is full, -1 no such device. */
int carddrv_device_inject(const char *device, const void *records, uint32_t count);

/* The transmit queue of a channel: records written by any of its devices, oldest first. */
uint32_t carddrv_tx_count(const char *base, uint32_t slot, uint32_t channel);
/* Takes the oldest written record into record (22 bytes): 1, or 0 when none is queued. */
int carddrv_tx_take(const char *base, uint32_t slot, uint32_t channel, void *record);
int carddrv_tx_clear(const char *base, uint32_t slot, uint32_t channel);

/* ---- The simulated bus -----------------------------------------------------------------------
 * Channels wired to the same bus number share one bus; every channel starts on
 * CARDDRV_BUS_DEFAULT, so the two channels of the default card share one. A channel is on bus
 * while one of its open devices is (TRNX_IOCTL_ACTIVATE_CHANNEL); frames written to any of its
 * devices wait in the channel's transmit queue until it is, and are sent from there, oldest
 * first, synchronously inside the write (or the bus on that lets them go):
 * - A frame goes out when another channel on the bus is on bus with the same nominal bit length
 *   (in controller clock periods), and for CAN FD frames the same CAN FD open mode (ISO or
 *   non-ISO) and, with bit-rate switch (second flag byte 0x01), the same data-phase bit length.
 *   Every such device on bus (other than the writer) whose channel's acceptance code and mask
 *   pass the identifier then reads it as a received record (tag 1 and its continuations)
 *   stamped with its own channel's clock; error frames pass every filter. A receive queue that is
 *   full loses the frame and marks the next frame it takes with driver flag 0x02 (overrun).
 *   The writer gets an acknowledgement record (flag 0x40) when its frame asked for one; echoes
 *   (flag 0x80) come back when the write is taken. Delay commands and error frames need no
 *   other node.
 * - A frame that no other node acknowledges stays first in the queue and is retried: the
 *   sender's transmit error counter rises by 8 per attempt until error passive (128), where an
 *   acknowledgement error no longer counts; chip-state records (tag 4: state, transmit and
 *   receive error counter) go to the channel's devices on bus when the state changes (8 error
 *   active, 4 error warning from 96, 2 error passive from 128), and again on the way back, each
 *   frame sent counting 1 off. Going on bus from off resets the counters; a device that goes on
 *   bus while another holds the channel there gets one such record unless the channel is error
 *   active with both counters 0; going off bus (the channel's last device) drops the frames
 *   still waiting.
 * - Events: a device's receive event (CARDDRV_EVENT_RX) for every record queued to it; its
 *   receive notification (EXT_RX) for the first frame or echo after a read found its queue empty
 *   (or after a flush or bus on), so a reader told of frames reads until there are none; EXT_STAT
 *   when the chip state changes, EXT_ERROR when acknowledgement errors raise the counter,
 *   EXT_BUSONOFF when the device goes on or off bus; the transmit notification (EXT_TX) when a
 *   frame of the device has gone out on the bus, moderated as a completion interrupt is: at
 *   most one a millisecond per device, so a burst does not wake the notification thread for
 *   every frame; frames sent within the millisecond are told of when it ends.
 * - The statistics sent on TRNX_IOCTL_REQUEST_STATISTIC count every frame seen on the bus while
 *   the channel is on bus: tag-2 words standard data frames, standard remote frames, error
 *   frames (bus load u16 left as set), tag-3 words extended data frames, extended remote frames,
 *   frames lost in the channel's receive queues (CARDDRV_BLOB_STATISTICS sets the start). */
#define CARDDRV_BUS_DEFAULT 1u
/* Wires a channel to a bus (0: to none, so nothing it sends is acknowledged). */
int carddrv_channel_set_bus(const char *base, uint32_t slot, uint32_t channel, uint32_t bus);

typedef struct CarddrvBusState {
    uint32_t bus;            /* bus number, 0 none */
    uint32_t onBus;          /* a device of the channel is on bus */
    uint32_t chipState;      /* 8 error active, 4 error warning, 2 error passive, 1 off bus */
    uint32_t txErrors, rxErrors;
    uint32_t framesSent;     /* frames this channel put on the bus */
    uint32_t framesReceived; /* frames taken into its devices' receive queues (each device counts) */
    uint32_t framesLost;     /* frames a full receive queue of its devices lost */
    uint32_t ackErrors;      /* transmit attempts no other node acknowledged */
    uint32_t txPending;      /* records waiting in the transmit queue */
} CarddrvBusState;
int carddrv_channel_bus_state(const char *base, uint32_t slot, uint32_t channel, CarddrvBusState *out);

/* ---- Card clock (ticks of 10 us, per card; the functions here count in those). A channel reads
 * it less its own base (in card ticks), which TRNX_IOCTL_RESET_CLOCK moves to now and the 8
 * clock-offset bytes carry as a little-endian int64, and answers TRNX_IOCTL_READ_CLOCK and stamps
 * the records it queues in its own tick: that time in microseconds divided by the tick
 * ZDEV_IOCTL_FUNC_A5F set (10 us until then). The clock runs with real time unless frozen. */
int carddrv_clock_set(const char *base, uint32_t slot, uint64_t ticks);
int carddrv_clock_advance(const char *base, uint32_t slot, int64_t ticks);
int carddrv_clock_freeze(const char *base, uint32_t slot, int frozen);
uint64_t carddrv_clock_get(const char *base, uint32_t slot); /* 0 for a missing card */

/* ---- Device information and services ---------------------------------------------------------
 * What a channel answers to the device-service and device-information requests (LEDs, beep,
 * identity, self test, device mode, ping, throttle, transmit echo and interval, channel quality,
 * device name, value and string queries, user parameters, customer channel names, treflist,
 * miscellaneous information, second card information, description), and what the library last
 * sent. Each channel has its own; read the record, change fields, write it back. The pending
 * count of ZDEV_IOCTL_GET_RX_PENDING is the requesting device's receive queue. */
#define CARDDRV_QUERY_STRINGS 3u
#define CARDDRV_QUERY_STRING_SIZE 128u
#define CARDDRV_USER_NUMBERS 256u /* user numbers 0..255 answer; others get status 4 */
#define CARDDRV_MISC_ITEMS 4u
#define CARDDRV_DESCRIPTION_SIZE 32u /* characters with the terminator; the driver needs 64 output bytes */

typedef struct CarddrvDeviceServices {
    /* answers */
    uint32_t selfTestResult;        /* ZDEV_IOCTL_SELF_TEST reply word */
    uint32_t throttle;              /* USB throttle: operation 0 sets it and answers it */
    uint32_t throttleScaled;        /* operation 2 sets it, operation 1 answers it */
    uint32_t deviceMode;            /* DEVICE_SET_MODE sets it, DEVICE_GET_MODE answers it; the card's,
                                       shared by its channels (carddrv_logger.h) */
    uint8_t deviceName[32];         /* GET_DEVICE_NAME reply, 32 bytes as they are */
    uint32_t quality[6];            /* channel quality words at 4..24: quality, bus_type, reserved, rtt,
                                       last_seen, timestamp; a word is filled only when its bit
                                       (1 << (offset / 4)) is in qualityMask */
    uint32_t qualityMask;           /* the reply's valid mask (offset 28) */
    uint32_t pingTime;              /* PING_REQUEST reply word */
    uint32_t pingLatest[2];         /* PING_GET_LATEST reply words; both while the card has no ping
                                       round trip (carddrv_logger.h) */
    uint32_t queryPresence;         /* value query reply at +12 */
    uint32_t queryValue;            /* value query reply at +16 */
    uint32_t queryStatus;           /* non-zero: every device query is answered with this status */
    char queryString[CARDDRV_QUERY_STRINGS][CARDDRV_QUERY_STRING_SIZE]; /* string items 1..3 */
    uint32_t queryChunk;            /* non-zero: every string chunk claims this length (at most 22
                                       bytes of the string are sent; the rest of the area is zero) */
    uint8_t treflist[256];
    uint32_t txInterval;            /* TX_INTERVAL: a non-zero value sets it; the reply is the interval */
    uint8_t userParam[CARDDRV_USER_NUMBERS][8]; /* READ_USER_PARAM item 1 of each user number */
    uint32_t userParamStatus;       /* non-zero: every user-parameter reply carries this status */
    char custName[64];              /* GET_CUST_CHANNEL_NAME of this channel's number on the card */
    uint32_t custStatus;            /* non-zero: the reply's status for this channel */
    uint8_t miscInfo[CARDDRV_MISC_ITEMS][120]; /* GET_MISC_INFO items 1..4, data from +8 */
    uint32_t miscStatus;            /* status word of every misc-info reply (+4) */
    uint8_t cardInfo2[128];         /* ZDEV_IOCTL_GET_CARD_INFO_2 reply */
    char description[CARDDRV_DESCRIPTION_SIZE]; /* ZDEV_IOCTL_GET_DEVICE_DESCR_STRING, sent as UTF-16 */
    /* seen: what the library last sent */
    uint32_t ledAction, ledTimeout, ledCount;
    uint32_t identity, identityCount;     /* ANNOUNCE_IDENTITY; both identities are the card's */
    uint32_t identityEx, identityExCount; /* ANNOUNCE_IDENTITY_EX */
    uint32_t beep[2], beepCount;
    uint32_t subscription[2], subscriptionCount; /* DEVICE_MESSAGE_SUBSCRIPTION */
    uint32_t txEcho, txEchoCount;
} CarddrvDeviceServices;

/* Defaults of a new channel: all zero except deviceName "SX Device", quality 80, bus type 1,
 * rtt 2, last seen 3, timestamp 4 with mask 0x76, queryPresence 1, queryValue 7, the strings
 * "SX-0001", "rev A", "sim", description "SX Dual FD". */
int carddrv_channel_services(const char *base, uint32_t slot, uint32_t channel, CarddrvDeviceServices *out);
int carddrv_channel_set_services(const char *base, uint32_t slot, uint32_t channel,
                                 const CarddrvDeviceServices *in);

/* What a card's information device answers to the requests of the device list, the driver
 * string and the debug strings. */
#define CARDDRV_ENUM_DEVICES_MAX 16u
#define CARDDRV_DEBUG_TEXT_SIZE 1024u
typedef struct CarddrvEnumDevice {
    char name[68];     /* reply at +4 */
    uint32_t word[5];  /* reply at +72, +76, +80, +84, +88 */
} CarddrvEnumDevice;
typedef struct CarddrvCardServices {
    uint32_t enumCount;   /* TRNX_IOCTL_ENUM_DEVICE answers indices below this and fails the next
                             one with ERROR_NO_MORE_ITEMS; at most CARDDRV_ENUM_DEVICES_MAX */
    CarddrvEnumDevice enumDevices[CARDDRV_ENUM_DEVICES_MAX];
    uint8_t driverString[81];                 /* TRNX_IOCTL_GET_DRIVER_STRING, bytes as they are */
    uint8_t debugText[CARDDRV_DEBUG_TEXT_SIZE]; /* TRNX_IOCTL_GET_DEBUG_STRINGS: the first bytes of the
                                                 10000-byte reply, the rest zero */
    uint32_t func838Count;                     /* TRNX_IOCTL_FUNC_838 requests seen */
} CarddrvCardServices;
/* Defaults: no devices listed, driver string "sxsim driver 5.51", empty debug text. */
int carddrv_card_services(const char *base, uint32_t slot, CarddrvCardServices *out);
int carddrv_card_set_services(const char *base, uint32_t slot, const CarddrvCardServices *in);

/* ---- Pass-through requests -------------------------------------------------------------------
 * ZDEV_IOCTL_FUNC_A0E, _A0F, _A10, _A11, _A15, _A46, _A52, _A5F and _A60 carry records that only
 * the host library and the card give a meaning. Each channel keeps, per request, the reply it
 * answers with and what the library last sent; read the record, change the reply, write it back.
 * _A5F sets the channel's timestamp tick (see Card clock) and _A60 answers it. Failures: rules. */
#define CARDDRV_PASS_A0E 0u /* 0x80002838: the caller's buffer in and out, any length */
#define CARDDRV_PASS_A0F 1u /* 0x8000283C: the same */
#define CARDDRV_PASS_A10 2u /* 0x80002840: a 256-byte block in and out */
#define CARDDRV_PASS_A11 3u /* 0x80002844: the same */
#define CARDDRV_PASS_A15 4u /* 0x80002854: 4 bytes in, 4 bytes out */
#define CARDDRV_PASS_A46 5u /* 0x80002918: the caller's buffer in and out, any length */
#define CARDDRV_PASS_A52 6u /* 0x80002948: 4 bytes in, 0, 0x100 or 0x200 (others: ERROR_INVALID_PARAMETER) */
#define CARDDRV_PASS_A5F 7u /* 0x8000297C: 4 bytes in, microseconds per tick (0: ERROR_INVALID_PARAMETER) */
#define CARDDRV_PASS_A60 8u /* 0x80002980: 4 bytes out, microseconds per tick */
#define CARDDRV_PASS_COUNT 9u
#define CARDDRV_PASS_BYTES 256u

typedef struct CarddrvPassthrough {
    /* answer: the first replyLen bytes of reply (cut to the request's reply and the caller's
       buffer) are written back and reported as the byte count; 0 leaves the caller's buffer as it
       was. Not used by _A52, _A5F (no reply) and _A60 (answers the tick). */
    uint32_t replyLen;
    uint8_t reply[CARDDRV_PASS_BYTES];
    /* seen */
    uint32_t count;                     /* requests answered */
    uint32_t lastInLen;                 /* input length of the last one */
    uint32_t lastInNull;                /* it came without an input buffer */
    uint8_t lastIn[CARDDRV_PASS_BYTES]; /* its first bytes, the rest zero */
} CarddrvPassthrough;

/* A new channel: every record zero. which: CARDDRV_PASS_*. */
int carddrv_channel_passthrough(const char *base, uint32_t slot, uint32_t channel, uint32_t which,
                                CarddrvPassthrough *out);
int carddrv_channel_set_passthrough(const char *base, uint32_t slot, uint32_t channel, uint32_t which,
                                    const CarddrvPassthrough *in);
/* The channel's timestamp tick in microseconds (CARDDRV_CLOCK_TICK_US on a new channel), as _A5F
 * sets it and _A60 answers it; the card clock keeps its own tick. -1 for a missing channel or a
 * tick of 0. */
int carddrv_channel_tick_us(const char *base, uint32_t slot, uint32_t channel, uint32_t *out);
int carddrv_channel_set_tick_us(const char *base, uint32_t slot, uint32_t channel, uint32_t tickUs);

/* ---- Object buffers and I/O modules ----------------------------------------------------------
 * A channel's object buffers (a periodic transmit buffer, CARDDRV_OBJBUF_PERIODIC_TX, and an
 * automatic answer to a matching remote frame, CARDDRV_OBJBUF_AUTO_RESPONSE), run by the card
 * clock above, are described with their control API in carddrv_objbuf.h; a channel's I/O module
 * (digital, analog and relay pins) in carddrv_iopin.h. */

/* ---- Request log ------------------------------------------------------------------------------ */
#define CARDDRV_LOG_OPEN 0x1u    /* opens and closes (default on) */
#define CARDDRV_LOG_CONTROL 0x2u /* control requests (default on) */
#define CARDDRV_LOG_IO 0x4u      /* reads and writes (default off: the frame path stays cheap) */
#define CARDDRV_LOG_CAPACITY 16384u /* entries kept; the oldest go first */
#define CARDDRV_LOG_BYTES 512u   /* bytes of each buffer kept in an entry */

typedef struct CarddrvLogEntry {
    uint32_t op;                 /* CARDDRV_OP_* */
    uint32_t code;               /* control code, 0 for other requests */
    char device[64];             /* device name without the "\\.\" prefix */
    uint32_t inLen, outLen;      /* lengths the caller gave (write: inLen; read: outLen) */
    uint32_t inNull, outNull;    /* the caller gave a NULL buffer */
    uint32_t failed;             /* the request failed (its error may be 0) */
    uint32_t error;              /* system error of a failure, else 0 */
    uint32_t returned;           /* byte count reported back */
    uint8_t in[CARDDRV_LOG_BYTES];  /* input buffer as given (first bytes) */
    uint8_t out[CARDDRV_LOG_BYTES]; /* output buffer after the request (first bytes) */
} CarddrvLogEntry;

void carddrv_log_set_mask(uint32_t mask);
uint32_t carddrv_log_mask(void);
size_t carddrv_log_count(void);
int carddrv_log_get(size_t index, CarddrvLogEntry *out); /* 0, or -1 past the end */
/* Index of the first entry at or after `from` with that op (and code, 0 any), or -1. */
long carddrv_log_find(uint32_t op, uint32_t code, size_t from);
void carddrv_log_clear(void);

#ifdef __cplusplus
}
#endif

#endif
