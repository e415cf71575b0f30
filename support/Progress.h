// Progress of a long step, for an administrator watching a terminal: one line redrawn in
// place (at most four times a second) and wiped when the step ends. Nothing at all is
// written when standard error is not a terminal, so transcripts and logs stay as they are.
#pragma once
#include <cstdint>

// Starts showing "<what> <done> / <total> MiB" (total 0: unknown, only what is done).
void KV_ProgressBegin(const char* what, uint64_t total);
// Counts `bytes` more as done.
void KV_ProgressAdd(uint64_t bytes);
// Wipes the line.
void KV_ProgressEnd();
// Shows the seconds a tool the run waits for has been running (for PLAT_SetWaitTicker).
void KV_ProgressTick(int64_t elapsedMs);
