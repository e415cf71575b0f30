// Single-instance guard: a named, process-wide token held for the life of the process.
#pragma once
#include <cstdint>

struct PLAT_INSTANCE_GUARD;

enum : int32_t {
  PLAT_GUARD_ACQUIRED = 0,
  PLAT_GUARD_ALREADY_HELD = 1,  // another running process holds it
  PLAT_GUARD_FAILED = -1,       // it cannot be created at all
};

// Takes the token `name`. On PLAT_GUARD_ACQUIRED stores the guard in *guard.
// Every program started afterwards (and what it starts) shares the token: while any of
// them still runs, the token stays taken, even when the taking process has been killed.
// It is a lock file readable and writable by its owner only; when a link stands in its
// place, it is refused (PLAT_GUARD_FAILED), never followed.
int32_t PLAT_InstanceGuardAcquire(const char* name, PLAT_INSTANCE_GUARD** guard);
// Programs started from now on share the held token (`share` true) or do not (false): a
// service started by the run must not keep later runs out. No effect when no token is held.
void PLAT_InstanceGuardShare(bool share);
// Gives the token back for good, also where started programs still share it.
void PLAT_InstanceGuardRelease(PLAT_INSTANCE_GUARD* guard);
