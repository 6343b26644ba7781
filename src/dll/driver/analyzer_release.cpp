/* Releasing a bus analyzer attached through a handle, at close and at shutdown: the acquisition
 * is stopped and the analyzer detached, as the host would. Called for every handle. */
#include "dbg.h"
#include "diag_os.h"
#include "diag_state.h"
#include "driver_state.h"

void handleAnalyzerRelease(HandleRecord *rec)
{
    if (rec->analyzerAttached) {
        // The handle takes no calls any more, so the exports would refuse it: their operations.
        dbg_printf("%s.diagifStop()\n", rec->deviceName);
        os_analyzer_lock();
        sxifDiagStop(rec->fileHandle);
        sxifDiagDetachAnalyzer(rec->fileHandle);
        os_analyzer_unlock();
        rec->analyzerAttached = 0;
    }
    // A detach that failed (the card gone or refusing) leaves the analyzer attached, and a
    // failed detach of the host's own cleared the mark: once the device is closed nothing
    // could detach it, so what the library holds for it goes now.
    sxifDiagForgetAnalyzer(rec->fileHandle);
}

void analyzerWaitsEnd(void)
{
    os_analyzer_lock();
    sxifDiagEndWaits();
    os_analyzer_unlock();
}
