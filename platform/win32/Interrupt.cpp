// Implements platform/Interrupt.h for Win32: console control events are noted, not obeyed.
#include "platform/Interrupt.h"

#include <csignal>

#include "platform/win32/Win32Util.h"

namespace {

volatile LONG g_nSignal = 0;

// Windows calls this on a thread of its own. The number recorded is the C runtime's signal
// for the event, so callers see the same values as elsewhere.
BOOL WINAPI NoteControl(DWORD type) {
  LONG sig = SIGTERM;
  if (type == CTRL_C_EVENT) sig = SIGINT;
  else if (type == CTRL_BREAK_EVENT) sig = SIGBREAK;
  InterlockedCompareExchange(&g_nSignal, sig, 0);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Returning lets Windows end the process at once; waiting here gives the run the time
    // Windows grants (a few seconds) to roll back. The process ends when the run exits.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void PLAT_InterruptWatchStart() { SetConsoleCtrlHandler(NoteControl, TRUE); }

int32_t PLAT_InterruptRequested() { return static_cast<int32_t>(InterlockedCompareExchange(&g_nSignal, 0, 0)); }
