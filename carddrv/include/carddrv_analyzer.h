/* The bus analyzer of a channel, as the simulated card carries it, and its control API.
 *
 * Every channel of every card carries one analyzer (count 1, type CARDDRV_ANALYZER_TYPE_DEFAULT,
 * version CARDDRV_ANALYZER_VERSION_DEFAULT), which listens to the bus its channel is wired to
 * (carddrv_channel_set_bus), whether or not the channel itself is on bus. It answers five requests
 * on the channel's devices:
 *
 * - ZDI_GET_INFO (0x80002944, 24 bytes): word 0 version, byte 4 number of analyzers, byte 6 type of
 *   the analyzer whose index is in byte 5 (version and type 0 for an index past the count). Works
 *   on any device of the channel, attached or not.
 * - ZDI_CONTROL (0x80002930, 16 bytes: sub-command, record length 16, status, argument). Status
 *   1 in the reply for a sub-command done, 0 for a refused attach:
 *     40 ATTACH (argument: analyzer type): refused (status 0) while another device holds the
 *        analyzer, or when the type is not the analyzer's; the holder attaching again is done.
 *     41 DETACH: powers the analyzer down, halts it and empties its packet FIFO; a device that does
 *        not hold it fails with ERROR_ACCESS_DENIED; with no holder it is done.
 *     53 POWER_UP, 54 POWER_DOWN (which also halts the program), 2 TRIGGER_STOP (halts the
 *        program), 1 TRIGGER_START (runs the downloaded program again while powered; the card's
 *        own, the library never sends it).
 *   Every sub-command but ATTACH needs the device that holds the analyzer (else ERROR_ACCESS_DENIED);
 *   an unknown sub-command or a record length other than 16 is ERROR_INVALID_PARAMETER.
 * - ZDI_FLUSH (0x8000293C, no buffer): empties the packet FIFO. Holder only.
 * - ZDI_PUT_DATA (0x80002940, 1036 bytes: 3, 1036, 0, the 1,024-byte image): keeps the image and reads
 *   from it the program and its settings (below). Downloaded while the analyzer is powered, a sample
 *   trigger or autobaud program starts running; any other image halts the analyzer. Holder only;
 *   other leading words are ERROR_INVALID_PARAMETER.
 * - ZDI_GET_DATA (0x8000292C, the offered length L in word 0, buffer of L bytes): word 0 of the reply
 *   is the count D of data bytes that follow: whole packets from the FIFO, oldest first, as many as
 *   fit in L - 4 (never a part of one). L above either buffer length counts as that length; L below
 *   4 is ERROR_INVALID_PARAMETER. Holder only. Packets stay readable after the acquisition stops,
 *   until a flush, a detach or the holder's close.
 *
 * Closing the device that holds the analyzer detaches it. A channel whose analyzer count is 0 answers
 * GET_INFO with count 0 and fails the other four with ERROR_INVALID_FUNCTION.
 *
 * Program images. The analyzer reads a program as its hardware would: word 0's low byte is the
 * program's first instruction, CARDDRV_PROGRAM_OP_SAMPLE_TRIGGER or CARDDRV_PROGRAM_OP_AUTOBAUD; any
 * other value (an all-zero image included) is a halt. A sample trigger's settings are the low 16 bits
 * of words at byte offsets that depend on the analyzer's version (0x1000001: layout A, 0x30000: B,
 * 0x40000, 0x60000 and any version not served: C):
 *   id              0      1      2   3         4      5      6        7        8        9        10
 *   holds           brp_d-1 brp_n-1 -  nbsample sjw_d-1 sjw_n-1 tseg1_d-1 tseg1_n-1 tseg2_d-1 tseg2_n-1 enable
 *   A               32     16     36  132       28     12     20       4        24       8        136
 *   B               32     16     36  152       28     12     20       4        24       8        156
 *   C               32     16     36  40        28     12     20       4        24       8        44
 * The analyzer samples frames with that nominal and data-phase bit timing (in cycles of its 80 MHz
 * clock); with a nonzero enable word, a frame's capture holds at most nbsample samples (the frame is
 * then cut short: its last packet is neither done nor in error).
 *
 * Acquisition. While the analyzer runs, every frame carried by its bus (error frames included) is
 * laid out and rendered by the waveform source (carddrv_wave.h) at the sending channel's bit timing,
 * each bit stretched by the sender's clock deviation, and analysed with the program's timing into
 * packets: a sample trigger gives the frame packets (bit timing, frame states, events, the frame's
 * fields in the last one), an autobaud program the level samples alone. Version 0x1000001 samples
 * ten samples per clock cycle (packet type 6), every other version eight (type 1). Timestamps are
 * the analyzer card's clock in 80 MHz cycles; seq counts packets from the download on.
 *
 * The packet FIFO holds at most its capacity in bytes (CARDDRV_ANALYZER_FIFO_BYTES unless set). A
 * frame whose packets do not all fit is lost whole (framesLost counts it) and nothing already queued
 * is touched, so a host that drains the FIFO always reads whole frames; injected packets are refused
 * alike. With no analyzer running, the frame path renders nothing.
 *
 * Failures: the rules of carddrv.h reach every analyzer request by its code (rule.code, with
 * rule.word0 to pick one ZDI_CONTROL sub-command); carddrv_analyzer_hold_data makes data requests
 * wait. Functions return 0 (or a count) on success and -1 for a missing channel or a bad argument. */
#ifndef CARDDRV_ANALYZER_H
#define CARDDRV_ANALYZER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CARDDRV_ANALYZER_VERSION_DEFAULT 0x40000u
#define CARDDRV_ANALYZER_TYPE_DEFAULT 0u
#define CARDDRV_ANALYZER_FIFO_BYTES 4194304u /* 4 MiB of packets, about 1,500 classic frames at 500 kbit/s */
#define CARDDRV_ANALYZER_PACKET_MAX 8192u    /* bytes of one packet, its length word included */
#define CARDDRV_ANALYZER_IMAGE_SIZE 1024u

/* Program instructions (low byte of image word 0). */
#define CARDDRV_PROGRAM_OP_SAMPLE_TRIGGER 0x01u
#define CARDDRV_PROGRAM_OP_AUTOBAUD 0x02u

/* What the analyzer made of its last download. */
#define CARDDRV_PROGRAM_NONE 0u /* nothing downloaded since the card was installed */
#define CARDDRV_PROGRAM_HALT 1u
#define CARDDRV_PROGRAM_SAMPLE_TRIGGER 2u
#define CARDDRV_PROGRAM_AUTOBAUD 3u

/* Analyzer count (0: none), type byte and version word of a channel's analyzer. */
int carddrv_analyzer_set(const char *base, uint32_t slot, uint32_t channel, uint32_t count, uint32_t type,
                         uint32_t version);

/* The clock deviation of a channel's oscillator, in parts per million: every bit of every frame the
 * channel sends lasts that much longer (negative: shorter), as the analyzers on its bus hear it. */
int carddrv_channel_set_clock_ppm(const char *base, uint32_t slot, uint32_t channel, int32_t ppm);

typedef struct CarddrvAnalyzerTiming {
    uint32_t brp, tseg1, tseg2, sjw; /* in 80 MHz cycles and quanta, as the analyzer uses them */
} CarddrvAnalyzerTiming;

typedef struct CarddrvAnalyzerState {
    uint32_t count, type, version;
    int32_t clockPpm;         /* the channel's own clock deviation */
    char attachedBy[64];      /* device name of the holder, "" when none */
    uint32_t attached;        /* a device holds the analyzer */
    uint32_t powered;
    uint32_t running;         /* powered and running a trigger program */
    uint32_t programKind;     /* CARDDRV_PROGRAM_* */
    uint32_t downloads;       /* images taken since the card was installed */
    CarddrvAnalyzerTiming nominal, data; /* a sample trigger's settings (zero for other kinds) */
    uint32_t nbsample;        /* setting 3 */
    uint32_t nbsampleEnabled; /* setting 10 is nonzero */
    uint32_t samplesPerWord;  /* 8 or 10, by version */
    uint32_t fifoCapacity;    /* bytes */
    uint32_t fifoBytes, fifoPackets;
    uint32_t framesCaptured;  /* frames whose packets went into the FIFO */
    uint32_t framesLost;      /* frames lost whole to a full FIFO */
    uint32_t packetsDelivered; /* packets handed out by data requests */
    uint32_t dataRequests;    /* data requests answered */
    uint32_t lastRequestPackets; /* packets the latest of them handed out */
} CarddrvAnalyzerState;
int carddrv_analyzer_state(const char *base, uint32_t slot, uint32_t channel, CarddrvAnalyzerState *out);

/* The last image downloaded (1,024 bytes; zero before the first). */
int carddrv_analyzer_image(const char *base, uint32_t slot, uint32_t channel, void *image1024);

/* Queues one packet of 1..CARDDRV_ANALYZER_PACKET_MAX bytes as it stands (nothing checks its
 * framing), running or not: 1 queued, 0 the FIFO has no room for it, -1 bad arguments. */
int carddrv_analyzer_inject(const char *base, uint32_t slot, uint32_t channel, const void *packet, uint32_t len);

/* FIFO capacity in bytes (at least CARDDRV_ANALYZER_PACKET_MAX); packets already queued stay even
 * past a smaller capacity. */
int carddrv_analyzer_set_fifo_capacity(const char *base, uint32_t slot, uint32_t channel, uint32_t bytes);

/* hold 1: data requests on the channel's devices wait, before the driver looks at them, until the
 * hold is released (hold 0, carddrv_reset or carddrv_install_default); the request then runs. */
int carddrv_analyzer_hold_data(const char *base, uint32_t slot, uint32_t channel, int hold);
/* Data requests of the channel waiting in a hold now; -1 for a missing channel. */
int carddrv_analyzer_data_waiting(const char *base, uint32_t slot, uint32_t channel);

#ifdef __cplusplus
}
#endif

#endif
