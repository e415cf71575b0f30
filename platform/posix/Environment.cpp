// Implements platform/Environment.h for POSIX.
#include "platform/Environment.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

int32_t PLAT_UnsetEnv(const char* name) { return unsetenv(name) == 0 ? 0 : -1; }

std::vector<std::string> PLAT_EnvNames() {
  std::vector<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = strchr(*e, '=');
    // "A=1" gives "A". An entry without '=' gives its whole text, and a null environ gives an
    // empty list.
    names.emplace_back(*e, eq ? static_cast<size_t>(eq - *e) : strlen(*e));
  }
  return names;
}
