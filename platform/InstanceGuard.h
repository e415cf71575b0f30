// Single-instance guard: a named, process-wide token held for the life of the process.
#pragma once
#include <cstdint>
#include <string>

struct PLAT_INSTANCE_GUARD;

enum : int32_t {
  PLAT_GUARD_ACQUIRED = 0,
  PLAT_GUARD_ALREADY_HELD = 1,  // another running process holds it
  PLAT_GUARD_FOREIGN = 2,       // the lock file is not ours to use: see PLAT_GUARD_REFUSAL
  PLAT_GUARD_FAILED = -1,       // it cannot be created at all
};

// What stands in the lock file's place when the token is refused as foreign.
struct PLAT_GUARD_REFUSAL {
  std::string path;          // the lock file's path
  std::string owner;         // its owner's user name, or the number when it has none
  bool regularFile = false;  // false: a link, a folder or another kind of file
};

// Takes the token `name`. On PLAT_GUARD_ACQUIRED stores the guard in *guard.
// Every program started afterwards (and what it starts) shares the token: while any of
// them still runs, the token stays taken, even when the taking process has been killed.
// It is a lock file readable and writable by its owner only, in the first of
// $KV9020_LOCK_DIR, /run/lock and /tmp that can hold it. Whatever stands there that is not
// a regular file of the running user (a file another user made, even one locked to keep
// runs out; a link, never followed) is refused with PLAT_GUARD_FOREIGN, described in
// *refusal when given, and left as it is; no later folder is tried then.
[[nodiscard]] int32_t PLAT_InstanceGuardAcquire(const char* name, PLAT_INSTANCE_GUARD** guard,
                                                PLAT_GUARD_REFUSAL* refusal = nullptr);
// Programs started from now on share the held token (`share` true) or do not (false): a
// service started by the run must not keep later runs out. No effect when no token is held.
void PLAT_InstanceGuardShare(bool share);
// Gives the token back for good, also where started programs still share it.
void PLAT_InstanceGuardRelease(PLAT_INSTANCE_GUARD* guard);
