/* Start-up, shutdown and the calls inside the library between them.
 *
 * A call that takes a handle is kept apart from a shutdown by the handle's hold (handle_guard.h).
 * A call that takes none but uses what the library owns (the channel list, channelLock, the
 * time domains and domainListLock, the handle table) is counted instead: it enters the gate
 * first and leaves it when it is done. A shutdown closes the gate, so that later calls answer
 * canERR_NOT_INITIALISED, and waits until every counted call has left before it frees or deletes
 * anything those calls use.
 *
 * Start-up and shutdown run one at a time under the start/stop lock, which exists from the
 * load of the library to its end and is never deleted. A shutdown waits for the calls inside,
 * and they include a notification callback of the host (a close waits for its thread), so no
 * call waits for a shutdown: one that finds a shutdown running answers at once. */
#ifndef LIBRARY_GATE_H
#define LIBRARY_GATE_H

#include <stdint.h>

/* Counts the call in and returns true while the library runs; false (nothing counted) when it
 * is stopped, starting or shutting down. Never waits. */
bool libraryEnter(void);
void libraryLeave(void);

/* For canifEnumHardware and canifEnumHardwareEx: starts the library when it is not running,
 * then counts the call in. 0 (counted); canERR_NOT_INITIALISED while a shutdown runs; or
 * InitDriver's error. Nothing counted on an error. */
int32_t libraryStartAndEnter(void);

/* For a call that works whether or not the library runs. */
enum LibraryState : uint32_t {
    LIBRARY_RUNNING,  /* the call is counted in: leave with libraryLeave */
    LIBRARY_STOPPED,  /* stopped and kept so under the start/stop lock, for a look at what a
                         stopped library keeps: leave with libraryStartStopUnlock */
    LIBRARY_STOPPING, /* a shutdown runs: nothing is held, nothing may be looked at */
};
LibraryState libraryEnterOrStopped(void);

/* The start/stop lock, for a start-up or a shutdown; it waits while another one runs.
 * InitDriver and ExitDriver take it themselves; the *Locked forms are for callers that hold
 * it. */
void libraryStartStopLock(bool shutdown);
/* For a shutdown that may be asked for while another one runs (canifUnloadLibrary, possibly
 * from a callback that the running one waits for): false, nothing taken, when one runs. */
bool libraryStopLockUnlessStopping(void);
void libraryStartStopUnlock(void);

/* Under the start/stop lock: the gate lets calls in (end of start-up); the gate refuses new
 * calls (start of shutdown); the wait until the calls that were let in have left. */
void libraryGateOpen(void);
void libraryGateClose(void);
void libraryGateDrain(void);

#endif
