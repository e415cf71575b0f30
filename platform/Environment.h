// The process environment beyond reading and setting one variable (platform/Process.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Removes the variable. Returns 0 (also when it was not set), or -1.
[[nodiscard]] int32_t PLAT_UnsetEnv(const char* name);
// The names of all variables set, in no particular order.
std::vector<std::string> PLAT_EnvNames();
