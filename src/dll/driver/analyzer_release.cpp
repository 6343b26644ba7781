/* Releasing a bus analyzer attached through a handle, at close and at shutdown: the acquisition
 * is stopped and the analyzer detached, as the host would. Called for every handle. */
#include "diag_state.h"
#include "driver_state.h"

void handleAnalyzerRelease(HandleRecord *rec)
{
    if (rec->analyzerAttached) {
        int32_t handle = (int32_t)(rec - handleTable);
        diagifStop(handle);
        diagifDetachAnalyzer(handle);
        rec->analyzerAttached = 0;
    }
    // A detach that failed (the card gone or refusing) leaves the analyzer attached, and a
    // failed detach of the host's own cleared the mark: once the device is closed nothing
    // could detach it, so what the library holds for it goes now.
    sxifDiagForgetAnalyzer(rec->fileHandle);
}
