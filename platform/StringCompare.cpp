// Implements platform/StringCompare.h in plain C++: the comparison needs nothing of the OS.
#include "platform/StringCompare.h"

namespace {
int Lower(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}
}  // namespace

int PLAT_StrNCaseCmp(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int d = Lower(a[i]) - Lower(b[i]);
    if (d != 0 || a[i] == '\0') return d;
  }
  return 0;
}

int PLAT_StrCaseCmp(const char* a, const char* b) { return PLAT_StrNCaseCmp(a, b, static_cast<size_t>(-1)); }
