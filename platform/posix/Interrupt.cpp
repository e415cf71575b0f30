// Implements platform/Interrupt.h for POSIX.
#include "platform/Interrupt.h"

#include <csignal>
#include <initializer_list>

namespace {
volatile sig_atomic_t g_requested = 0;
void Record(int sig) { g_requested = sig; }
}  // namespace

void PLAT_InterruptWatchStart() {
  struct sigaction sa = {};
  sa.sa_handler = Record;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int32_t PLAT_InterruptRequested() { return g_requested; }
