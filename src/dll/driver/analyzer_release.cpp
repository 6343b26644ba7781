/* Releasing a bus analyzer attached through a handle, at close and at shutdown: the acquisition
 * is stopped and the analyzer detached, as the host would. */
#include "driver_state.h"

void handleAnalyzerRelease(HandleRecord *rec)
{
    int32_t handle = (int32_t)(rec - handleTable);
    diagifStop(handle);
    diagifDetachAnalyzer(handle);
    rec->analyzerAttached = 0;
}
