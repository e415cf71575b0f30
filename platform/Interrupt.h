// Interrupt requests: Ctrl-C, a termination request or a hang-up is noted, never acted on
// at once. The run looks between steps, finishes or rolls back the current one, then stops.
#pragma once
#include <cstdint>

// From now on SIGINT, SIGTERM and SIGHUP only note the signal (system calls they interrupt
// are restarted), however often they come: the process is never ended by them, since a
// rollback may be under way. SIGPIPE is ignored, so a closed terminal does not end a run in
// the middle of a step. Programs started later get the default actions back.
void PLAT_InterruptWatchStart();
// The number of the first signal noted since the watch started, or 0.
int32_t PLAT_InterruptRequested();
