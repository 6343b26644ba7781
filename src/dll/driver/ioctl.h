/* canifIoCtl: the control codes of an open handle. The export dispatches over one table of
 * codes (ioctl.cpp); the actions live by what they touch: the handle's own bits and values
 * (ioctl_mode.cpp), its queues (ioctl_queue.cpp), device and card requests (ioctl_device.cpp)
 * and the pass-through requests (ioctl_passthrough.cpp). */
#ifndef IOCTL_H
#define IOCTL_H

#include <stdint.h>

#include "driver_state.h"

/* ---- Values of the codes --------------------------------------------------------------------- */
constexpr uint32_t IOCTL_DEFAULT_TIME_UNIT = 1000;   /* code 6 with 0 */
constexpr uint32_t IOCTL_DEFAULT_TICK_US = 10;       /* code 47 with 0 */
constexpr uint32_t IOCTL_THROTTLE_SCALED_MAX = 100;  /* code 41 */
constexpr uint32_t IOCTL_A52_ALLOWED = 0x60;         /* code 45: the only bits it takes */
constexpr uint32_t IOCTL_A52_WORD_FOR_0x20 = 0x100; /* the word sent for bit 0x20 */
constexpr uint32_t IOCTL_A52_WORD_FOR_0x40 = 0x200; /* for bit 0x40 without 0x20 */
constexpr uint32_t IOCTL_PASS_BLOCK_SIZE = 256;      /* codes 24, 25 */
constexpr uint32_t IOCTL_DEVICE_NAME_MIN = 32;       /* code 37 */
/* Code 27: a ring of n slots holds n - 1 records, so fewer than 2 would keep nothing; the ring's
 * size in bytes stays within 32 bits, as on the 32-bit build. */
constexpr uint32_t IOCTL_RX_QUEUE_MIN = 2;
constexpr uint32_t IOCTL_RX_QUEUE_MAX = 51130563; /* 0xFFFFFFFF / sizeof(RxRecord) */

/* ---- The argument of a code --------------------------------------------------------------------
 * A value word is little-endian. Codes whose rule allows buffers shorter than 4 bytes read and
 * write only the bytes the host gave: the low bytes of the value. */
uint32_t ioctlReadValue(const void *buffer, uint32_t length);
void ioctlWriteValue(void *buffer, uint32_t length, uint32_t value);

/* ---- Actions ---------------------------------------------------------------------------------
 * Each takes the handle's record, the code and the caller's buffer and length after the code's
 * buffer rule has been met, and returns the result of canifIoCtl. */
typedef int32_t (*IoctlAction)(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);

/* ioctl_mode.cpp */
int32_t ioctlExtDefault(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlResetErrorState(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetTimeUnit(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetTimeUnit(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetTxAck(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetEchoDelivery(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetRxEvent(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetRawEvents(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetDeviceHandle(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetAccessErrorReport(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetAccessErrorReport(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetBusOnClockReset(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlResetOverruns(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetLocalTxAck(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);

/* ioctl_queue.cpp */
int32_t ioctlGetRxCount(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetTxCount(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlDiscardRx(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlDiscardTx(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetRxQueueSize(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);

/* ioctl_device.cpp */
int32_t ioctlTestCardFeatures(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetUsbThrottle(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetCardInfo2Word(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetTxAck(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetDeviceEcho(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetReceiveMode(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlChannelQuality(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetDeviceName(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlReadTreflist(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlTxInterval(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetUsbThrottleScaled(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetUsbThrottleScaled(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);

/* ioctl_passthrough.cpp */
int32_t ioctlPassBuffer(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlPassBlock(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlPassA15(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlPassA52(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlSetDriverTick(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);
int32_t ioctlGetDriverTick(HandleRecord *rec, uint32_t code, void *buffer, uint32_t length);

/* ---- The pass-through requests (ioctl_passthrough.cpp) ------------------------------------------
 * The library does not look inside them. Plain results: 0, or -1 when the request failed. */
/* ZDEV_IOCTL_FUNC_A0E, _A0F, _A46: the caller's buffer in and out, its length both ways. */
int32_t ioctl_func_a0e(HANDLE device, void *buffer, uint32_t length);
int32_t ioctl_func_a0f(HANDLE device, void *buffer, uint32_t length);
int32_t ioctl_func_a46(HANDLE device, void *buffer, uint32_t length);
/* ZDEV_IOCTL_FUNC_A10, _A11: a 256-byte block in and out; *returned the reply's byte count. */
int32_t ioctl_func_a10(HANDLE device, uint8_t block[IOCTL_PASS_BLOCK_SIZE], uint32_t *returned);
int32_t ioctl_func_a11(HANDLE device, uint8_t block[IOCTL_PASS_BLOCK_SIZE], uint32_t *returned);
/* ZDEV_IOCTL_FUNC_A15: the value in, a reply word that is not used. */
int32_t ioctl_func_a15(HANDLE device, uint32_t value);
/* ZDEV_IOCTL_FUNC_A52: one word in (0x100, 0x200 or 0), no reply. */
int32_t ioctl_func_a52(HANDLE device, uint32_t word);
/* ZDEV_IOCTL_FUNC_A5F: microseconds per driver tick in, no reply. */
int32_t ioctl_func_a5f(HANDLE device, uint32_t tickUs);
/* ZDEV_IOCTL_FUNC_A60: no input, microseconds per driver tick out (only on success). */
int32_t ioctl_func_a60(HANDLE device, uint32_t *tickUs);

#endif
