/* The diagif exports: the library and handle checks, then the analyzer operation on the
 * handle's channel device, whose result they return. */
#include "dbg.h"
#include "diag_os.h"
#include "diag_state.h"
#include "driver_state.h"
#include "handle_guard.h"

namespace {

/* The device of an open handle, read under the handle's hold and let go at once: for the wait,
 * which must not keep a close waiting. canOK, or the prologue's error. */
int32_t deviceOf(int32_t handle, HANDLE *device)
{
    HandleRecord *rec = nullptr;
    int32_t r = handleEnter(handle, &rec);
    if (r != canOK) {
        return r;
    }
    *device = rec->fileHandle;
    handleLeave(rec);
    return canOK;
}

/* An open handle, held for the length of the call and with the analyzer lock taken: a close on
 * another thread waits for the call, which never sees the record cleared or the analyzer freed
 * under it. The record, or 0 with the prologue's error in *result and nothing held. */
HandleRecord *openRecord(int32_t handle, int32_t *result)
{
    HandleRecord *rec = nullptr;
    *result = handleEnter(handle, &rec);
    if (*result != canOK) {
        return nullptr;
    }
    os_analyzer_lock();
    return rec;
}

/* An operation's result, with the lock and the hold of openRecord given back. */
int32_t leave(HandleRecord *rec, int32_t result)
{
    os_analyzer_unlock();
    handleLeave(rec);
    return result;
}

} // namespace

extern "C" SXLINK_EXPORT int32_t SXAPI diagifAttachAnalyzer(int32_t handle, uint32_t type)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    if (rec == nullptr) {
        return r;
    }
    r = sxifDiagAttachAnalyzer(rec->fileHandle, type);
    if (r == 0) {
        rec->analyzerAttached = 1;
    }
    return leave(rec, r);
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifDetachAnalyzer(int32_t handle)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    if (rec == nullptr) {
        return r;
    }
    r = sxifDiagDetachAnalyzer(rec->fileHandle);
    rec->analyzerAttached = 0;
    return leave(rec, r);
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifGetAnalyzerInfo(int32_t handle, uint8_t index, uint32_t *type,
                                                             uint32_t *version)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    if (rec == nullptr) {
        return r;
    }
    dbg_printf("%s.diagifDiagGetAnalyzerInfo()\n", rec->deviceName);
    return leave(rec, sxifDiagGetAnalyzerInfo(rec->fileHandle, index, type, version));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifGetNumberOfAnalyzers(int32_t handle, uint32_t *count)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    if (rec == nullptr) {
        return r;
    }
    dbg_printf("%s.diagifDiagGetNumberOfAnalyzers()\n", rec->deviceName);
    return leave(rec, sxifDiagGetNumberOfAnalyzers(rec->fileHandle, count));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifGetAnalyzerState(int32_t handle, uint32_t *state)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    return rec == nullptr ? r : leave(rec, sxifDiagGetAnalyzerState(rec->fileHandle, state));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifCopyBusParams(int32_t handle, uint32_t v1, uint32_t v2, uint32_t v3,
                                                           uint32_t v4, uint32_t v5, uint32_t v6)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    return rec == nullptr ? r : leave(rec, sxifDiagCopyBusParams(rec->fileHandle, v1, v2, v3, v4, v5, v6));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifSetProgram(int32_t handle, uint32_t type, const char *configBuffer)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    return rec == nullptr ? r : leave(rec, sxifDiagSetProgram(rec->fileHandle, type, configBuffer));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifSetGenericProgram(int32_t handle, const uint8_t *program, int32_t length)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    return rec == nullptr ? r : leave(rec, sxifDiagSetGenericProgram(rec->fileHandle, program, length));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifStart(int32_t handle)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    if (rec == nullptr) {
        return r;
    }
    dbg_printf("%s.diagifStart()\n", rec->deviceName);
    return leave(rec, sxifDiagStart(rec->fileHandle));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifStop(int32_t handle)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    if (rec == nullptr) {
        return r;
    }
    dbg_printf("%s.diagifStop()\n", rec->deviceName);
    return leave(rec, sxifDiagStop(rec->fileHandle));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifReadSample(int32_t handle, DiagSample *sample, uint8_t consume)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    if (rec == nullptr) {
        return r;
    }
    dbg_printf("diagifReadSample\n");
    return leave(rec, sxifDiagReadSample(rec->fileHandle, sample, consume));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifReadSampleRaw(int32_t handle, uint8_t *buffer, uint32_t size,
                                                           uint32_t *length)
{
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    if (rec == nullptr) {
        return r;
    }
    dbg_printf("diagifReadSampleRaw\n");
    return leave(rec, sxifDiagReadSampleRaw(rec->fileHandle, buffer, size, length));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifReadSampleWait(int32_t handle, DiagSample *sample, int32_t timeoutMs)
{
    int32_t r;
    HANDLE device = 0;
    r = deviceOf(handle, &device); // the wait takes the analyzer lock around its reads only
    return r != canOK ? r : sxifDiagReadSampleWait(device, sample, timeoutMs);
}

/* The four measurement exports write their trace line before the checks, also for a refused call. */
extern "C" SXLINK_EXPORT int32_t SXAPI diagifCalculateBitrate(int32_t handle, DiagBitrateResult *result)
{
    dbg_printf("diagifCalculateBitrate\n");
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    return rec == nullptr ? r : leave(rec, sxifDiagCalculateBitrate(rec->fileHandle, result));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifResetBitrateCalculation(int32_t handle)
{
    dbg_printf("diagifResetBitrateCalculation\n");
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    return rec == nullptr ? r : leave(rec, sxifDiagResetBitrateCalculation(rec->fileHandle));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifCalculateClockOffset(int32_t handle, uint32_t id, double *min, double *max,
                                                                  double *mean, double *stddev, uint32_t *count)
{
    dbg_printf("diagifCalculateClockOffset\n");
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    return rec == nullptr ? r : leave(rec, sxifDiagCalculateClockOffset(rec->fileHandle, id, min, max, mean, stddev, count));
}

extern "C" SXLINK_EXPORT int32_t SXAPI diagifResetClockOffsetCalculation(int32_t handle)
{
    dbg_printf("diagifResetClockOffsetCalculation\n");
    int32_t r;
    HandleRecord *rec = openRecord(handle, &r);
    return rec == nullptr ? r : leave(rec, sxifDiagResetClockOffsetCalculation(rec->fileHandle));
}
