/* Releasing a bus analyzer attached through a handle, at close and at shutdown. The analyzer
 * exports that attach one are not part of the library yet, so nothing can have set the mark;
 * once they are, stopping and detaching (diagifStop, diagifDetachAnalyzer) goes here. */
#include "driver_state.h"

void handleAnalyzerRelease(HandleRecord *rec)
{
    rec->analyzerAttached = 0;
}
