/*
 * Keeps one process-wide progress state with no lock: Begin resets it, Add accumulates bytes, End
 * wipes the line. Add and Tick redraw only when stderr is a terminal and at least 250 ms have
 * passed since the last draw. Both use the same timestamp, so byte updates and ticks throttle each
 * other.
 */
#include "support/Progress.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/Process.h"

namespace {

struct State {
  bool shown = false;
  std::string what;
  uint64_t total = 0, done = 0;
  std::chrono::steady_clock::time_point last;
};

State& Current() {
  static State state;
  return state;
}

bool Visible() {
  // Checked once on first use and cached for the life of the process.
  static const bool terminal = PLAT_StderrIsTerminal();
  return terminal;
}

void Draw(const std::string& text) {
  // The carriage return rewrites the same line, and padding to 60 columns covers the tail of
  // longer earlier text.
  fprintf(stderr, "\r    %-60s", text.c_str());
  Current().shown = true;
}

bool Due() {
  const auto now = std::chrono::steady_clock::now();
  // Begin resets last to the clock's epoch, so the first Add after Begin always draws.
  if (now - Current().last < std::chrono::milliseconds(250)) return false;
  Current().last = now;
  return true;
}

std::string Mib(uint64_t bytes) {
  char text[32];
  // For example, 1572864 bytes prints as "1.5".
  snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

void KV_ProgressBegin(const char* what, uint64_t total) {
  State& s = Current();
  s.what = what;
  s.total = total;
  s.done = 0;
  s.last = std::chrono::steady_clock::time_point();
}

void KV_ProgressAdd(uint64_t bytes) {
  State& s = Current();
  s.done += bytes;
  if (!Visible() || !Due()) return;
  Draw(s.what + " " + Mib(s.done) + (s.total ? " / " + Mib(s.total) : std::string()) + " MiB");
}

void KV_ProgressEnd() {
  State& s = Current();
  // Spaces over the old text, then a return to column one, so the next output starts on a clean
  // line.
  if (Visible() && s.shown) fprintf(stderr, "\r    %-60s\r", "");
  s.shown = false;
}

void KV_ProgressTick(int64_t elapsedMs) {
  if (!Visible() || !Due()) return;
  Draw("running for " + std::to_string(elapsedMs / 1000) + " s");
}
