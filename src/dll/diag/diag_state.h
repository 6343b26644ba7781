/* The process-wide analyzer state, the acquisition context, the configuration of a set-program
 * and the analyzer's requests with their records. One analyzer per process; its operations run
 * one at a time under the analyzer lock (os_analyzer_lock), and the reader thread shares only the
 * sample queue. */
#ifndef DIAG_STATE_H
#define DIAG_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "canio.h"
#include "diag_os.h"
#include "digital_samples.h"
#include "sample_queue.h"
#include "trigger_program.h"
#include "win32.h"

/* ---- Requests (their codes, ZDEV_IOCTL_ZDI_*, are in canio.h) ------------------------------------ */
/* Sub-commands of ZDEV_IOCTL_ZDI_CONTROL. */
constexpr uint32_t ZDI_TRIGGER_STOP = 2;
constexpr uint32_t ZDI_ATTACH = 40;
constexpr uint32_t ZDI_DETACH = 41;
constexpr uint32_t ZDI_POWER_UP_ANALYZER = 53;
constexpr uint32_t ZDI_POWER_DOWN_ANALYZER = 54;
constexpr uint32_t ZDI_ATTACHED = 1; /* status of an attach the analyzer granted */

struct ZdiControlRequest {
    uint32_t command;
    uint32_t length; /* 16 */
    uint32_t status;
    uint32_t argument;
};
static_assert(sizeof(ZdiControlRequest) == 16, "ZdiControlRequest is 16 bytes");
static_assert(offsetof(ZdiControlRequest, status) == 8, "status at 8");

struct ZdiInfoRecord {
    uint32_t version;
    uint8_t count;
    uint8_t index;
    uint8_t type;
    uint8_t reserved[17];
};
static_assert(sizeof(ZdiInfoRecord) == 24, "ZdiInfoRecord is 24 bytes");
static_assert(offsetof(ZdiInfoRecord, count) == 4 && offsetof(ZdiInfoRecord, index) == 5 &&
                  offsetof(ZdiInfoRecord, type) == 6,
              "ZdiInfoRecord fields");

constexpr uint32_t ZDI_PROGRAM_REQUEST = 3;
struct ZdiProgramRequest {
    uint32_t command; /* 3 */
    uint32_t length;  /* 1036 */
    uint32_t reserved;
    uint8_t image[TRIGGER_IMAGE_SIZE];
};
static_assert(sizeof(ZdiProgramRequest) == 1036, "ZdiProgramRequest is 1036 bytes");
static_assert(offsetof(ZdiProgramRequest, image) == 12, "image at 12");

constexpr uint32_t ZDI_DATA_MAX = 8192; /* data bytes of one transfer */
struct ZdiDataTransfer {
    uint32_t length; /* request: bytes offered, the record's own length; reply: data bytes */
    uint8_t data[ZDI_DATA_MAX];
};
static_assert(sizeof(ZdiDataTransfer) == 8196, "ZdiDataTransfer is 8196 bytes");

/* A sample packet's first word, little-endian: its length in words, itself included. */
static inline uint32_t diag_packet_words(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* ---- Configuration ---------------------------------------------------------------------------- */
constexpr uint32_t DIAG_PROGRAM_TYPE_NORMAL = 0;
constexpr uint32_t DIAG_PROGRAM_TYPE_AUTOBAUD = 1;
constexpr uint32_t DIAG_PROGRAM_TYPE_GENERIC = 3;

/* The analyzer's clock, which brp divides. */
constexpr uint32_t DIAG_CLOCK_HZ = 80000000;
/* The parameter text holds at most this many characters before its terminator. */
constexpr size_t DIAG_CONFIG_TEXT_MAX = 2500;

struct DiagConfig {
    uint32_t type;
    uint32_t version;
    int32_t nbsample;
    uint32_t nbsample_given;
    uint8_t image[TRIGGER_IMAGE_SIZE];
    uint32_t image_len;
    uint32_t tseg1_n, tseg2_n, sjw_n, brp_n;
    uint32_t tseg1_d, tseg2_d, sjw_d, brp_d;
};

/* ---- State ------------------------------------------------------------------------------------ */
struct diag_thread_ctx {
    os_thread thread; /* the reader thread; thread.thread 0 while none runs */
    HANDLE device;
    os_event event;   /* set by the reader after it queued data; exists from start to stop */
    DiagData *diagData;
};

/* What a sample read, the bitrate and the clock-offset calls read one packet into and decode it
 * into: about 250 KB, more than a host's worker thread may have for its stack, so it is made once
 * with the queue and used under the analyzer lock, never on a caller's stack. */
struct DiagReadBuffers {
    uint8_t packet[sizeof(ZdiDataTransfer)];
    DigitalSamples decoded;
};

/* The device handle of the last successful attach; detach leaves it. */
extern HANDLE attachedHandle;
/* Present from attach to detach: what makes the analyzer attached. */
extern DiagData *diagData;
/* Present whenever diagData is: made and freed with it by diag_analyzer_alloc and _free. */
extern DiagReadBuffers *diagBuffers;
/* The host's bus-timing values, value 1 to value 6; zero at load and after detach. */
extern uint32_t DiagBusParams[6];
/* The program of the last set-program, and the acquisition context it made. */
extern TriggerHandler *currentProgram;
extern diag_thread_ctx *threadCtx;
/* Host threads inside sxifDiagReadSampleWait, and a stop's request that they return without
 * waiting: a stop wakes them and lets them leave before it destroys the event they wait on.
 * Both only through os_atomic_*. */
extern uint32_t diagWaiters;
extern uint32_t diagWaitCancel;

/* The first two steps of every operation on the attached analyzer: -10 for a handle that did
 * not attach it, -30 when nothing is attached, else 0. */
int32_t diag_attach_check(HANDLE device, const char *name);

/* The queue and the read buffers of an attach: 0, or -4 (no memory) or the queue's error with
 * neither made. */
int32_t diag_analyzer_alloc(void);
/* Frees both: 0, or the queue's error with both left as they were. */
int32_t diag_analyzer_free(void);

/* ---- Operations (diag_attach.cpp, diag_program.cpp, diag_run.cpp) ------------------------------ */
int32_t sxifDiagAttachAnalyzer(HANDLE device, uint32_t type);
int32_t sxifDiagDetachAnalyzer(HANDLE device);
/* The channel device of the attach closes after a detach that failed (the card is gone or
 * refused): nothing could detach later, so the library lets go of what it holds for the
 * analyzer, as a detach would. */
void sxifDiagForgetAnalyzer(HANDLE device);
int32_t sxifDiagGetAnalyzerInfo(HANDLE device, uint8_t index, uint32_t *type, uint32_t *version);
int32_t sxifDiagGetNumberOfAnalyzers(HANDLE device, uint32_t *count);
int32_t sxifDiagGetAnalyzerState(HANDLE device, uint32_t *state);
int32_t sxifDiagCopyBusParams(HANDLE device, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t v5,
                              uint32_t v6);
int32_t sxifDiagSetProgram(HANDLE device, uint32_t type, const char *configBuffer);
int32_t sxifDiagSetGenericProgram(HANDLE device, const uint8_t *program, int32_t length);
int32_t sxifDiagStart(HANDLE device);
int32_t sxifDiagStop(HANDLE device);

int32_t set_program_internal(HANDLE device, uint32_t type, const char *configBuffer, const uint8_t *program,
                             int32_t length);
int32_t check_analyzer_version(HANDLE device, uint32_t *version);
int32_t parse_config_buffer(const char *text, DiagConfig *config);
int32_t create_trigger(DiagConfig config);
int32_t attach_analyzer(HANDLE device, uint32_t type);
int32_t detach_analyzer(HANDLE device);
int32_t download_trigger(TriggerHandler *program, diag_thread_ctx *context, HANDLE device, uint8_t reset);
int32_t is_read_thread_running(const diag_thread_ctx *ctx);
/* Frees a context whose reader thread has ended, with an event still left in it. */
void diag_context_free(diag_thread_ctx **ctx);
/* One ZDEV_IOCTL_ZDI_CONTROL request with the sub-command; 0, or -1 when it failed. */
int32_t zdi_control(HANDLE device, uint32_t command, uint32_t argument, uint32_t *status);
/* 1 for the four versions with built-in programs. */
int32_t diag_version_served(uint32_t version);

/* ---- Acquisition (diag_reader.cpp, diag_read.cpp) ------------------------------------------------ */
struct DiagSample;
int32_t create_read_thread(diag_thread_ctx *ctx);
int32_t stop_read_thread(diag_thread_ctx *ctx);
int32_t get_zdi_data_from_driver(HANDLE device, DiagData *queue);
DWORD WINAPI diag_read_thread(LPVOID ctx);
int32_t diag_get_sample(DiagData *queue, uint8_t *buffer, uint32_t size, uint8_t consume);
int32_t diag_read_sample(DiagData *queue, uint8_t *buffer, uint32_t size);
int32_t diag_peek_sample(DiagData *queue, uint8_t *buffer, uint32_t size);
/* Decodes the packet of `length` bytes a read took into decoded: 0, canERR_NO_MESSAGE when the
 * read took none, canERR_NOT_SUPPORTED for a header type the decoder does not know,
 * canERR_INTERNAL_ERROR for any other fault. */
int32_t diag_decode_packet(DigitalSamples *decoded, const uint8_t *packet, int32_t length);
int32_t sxifDiagReadSampleRaw(HANDLE device, uint8_t *buffer, uint32_t size, uint32_t *length);
int32_t sxifDiagReadSample(HANDLE device, DiagSample *sample, uint8_t consume);
int32_t sxifDiagReadSampleWait(HANDLE device, DiagSample *sample, int32_t timeoutMs);
/* Under the analyzer lock, for a shutdown: wakes every sxifDiagReadSampleWait and returns once
 * they have left their wait; later ones read without waiting until the stop of the release
 * lets them wait again. */
void sxifDiagEndWaits(void);

/* ---- Measurements (diag_bitrate.cpp, diag_clock.cpp) --------------------------------------------- */
struct DiagBitrateResult;
int32_t sxifDiagCalculateBitrate(HANDLE device, DiagBitrateResult *result);
int32_t sxifDiagResetBitrateCalculation(HANDLE device);
int32_t sxifDiagCalculateClockOffset(HANDLE device, uint32_t id, double *min, double *max, double *mean,
                                     double *stddev, uint32_t *count);
int32_t sxifDiagResetClockOffsetCalculation(HANDLE device);

#endif
