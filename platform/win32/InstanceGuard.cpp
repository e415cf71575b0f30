// Implements platform/InstanceGuard.h for Win32: a named event.
#include "platform/InstanceGuard.h"

#include <string>

#include "platform/Process.h"
#include "platform/win32/Win32Util.h"

struct PLAT_INSTANCE_GUARD {
  HANDLE event;
};

namespace {
// The token this process holds, for PLAT_InstanceGuardShare.
HANDLE g_heldEvent = nullptr;

// KV9020_LOCK_DIR gives each test station a token of its own, as it gives each its own
// lock file on POSIX. Object names may not hold backslashes.
std::wstring EventName(const char* name) {
  std::string full = name;
  std::string dir;
  if (PLAT_GetEnv("KV9020_LOCK_DIR", &dir) && !dir.empty()) {
    for (char& c : dir)
      if (c == '\\' || c == ':') c = '_';
    full += "_" + dir;
  }
  return PLATW_Wide(full);
}
}  // namespace

void PLAT_InstanceGuardShare(bool share) {
  // Programs started with inherited handles hold the event too, so the name stays taken
  // while any of them runs, even when this process is killed.
  if (g_heldEvent) SetHandleInformation(g_heldEvent, HANDLE_FLAG_INHERIT, share ? HANDLE_FLAG_INHERIT : 0);
}

// A named event has no file another user could leave in its place, so nothing is refused as
// foreign: an event another account made and closed to us fails the creation instead.
int32_t PLAT_InstanceGuardAcquire(const char* name, PLAT_INSTANCE_GUARD** guard, PLAT_GUARD_REFUSAL*) {
  // Auto-reset, created unsignalled: a holder that ends in order signals it, and exactly one
  // later run takes that signal; a killed holder never signals, so the name stays taken
  // until the last program sharing it has ended.
  HANDLE h = CreateEventW(nullptr, FALSE, FALSE, EventName(name).c_str());
  if (!h) return PLAT_GUARD_FAILED;
  if (GetLastError() == ERROR_ALREADY_EXISTS && WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
    CloseHandle(h);
    return PLAT_GUARD_ALREADY_HELD;
  }
  *guard = new PLAT_INSTANCE_GUARD{h};
  g_heldEvent = h;
  return PLAT_GUARD_ACQUIRED;
}

void PLAT_InstanceGuardRelease(PLAT_INSTANCE_GUARD* guard) {
  if (!guard) return;
  if (g_heldEvent == guard->event) g_heldEvent = nullptr;
  // Signalled: free for the next run even while a service this run started still holds it.
  SetEvent(guard->event);
  CloseHandle(guard->event);
  delete guard;
}
