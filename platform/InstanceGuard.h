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
int32_t PLAT_InstanceGuardAcquire(const char* name, PLAT_INSTANCE_GUARD** guard);
void PLAT_InstanceGuardRelease(PLAT_INSTANCE_GUARD* guard);
