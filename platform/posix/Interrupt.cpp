// Implements platform/Interrupt.h for POSIX.
#include "platform/Interrupt.h"

#include <signal.h>

namespace {

volatile sig_atomic_t g_nSignal = 0;

// Only stores: anything else is unsafe in a handler. The three signals are blocked while it
// runs, so the first one noted is kept.
extern "C" void NoteSignal(int sig) {
  if (g_nSignal == 0) g_nSignal = sig;
}

}  // namespace

void PLAT_InterruptWatchStart() {
  struct sigaction sa {};
  sa.sa_handler = NoteSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  const int watched[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : watched) sigaddset(&sa.sa_mask, sig);
  for (int sig : watched) (void)sigaction(sig, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sigaction(SIGPIPE, &ignore, nullptr);
}

int32_t PLAT_InterruptRequested() { return g_nSignal; }
