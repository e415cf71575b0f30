// Paths: the native separator (spelled only here) and the "X.exe" rule.
#pragma once
#include <cstdint>
#include <string>

#ifdef _WIN32
inline constexpr char PLAT_PATH_SEP = '\\';
#else
inline constexpr char PLAT_PATH_SEP = '/';
#endif
inline constexpr char PLAT_PATH_SEP_STR[] = {PLAT_PATH_SEP, '\0'};

// True for either separator; archive entry names treat both alike everywhere.
inline bool PLAT_IsAnySeparator(char c) { return c == '/' || c == '\\'; }

// a + separator + b, without doubling a separator that a already ends with.
std::string PLAT_JoinPath(const std::string& a, const std::string& b);

// Applies the "X.exe" rule: when `path` ends in ".exe" (any case) and does not exist
// but the same path without ".exe" does, returns the latter; otherwise `path`.
std::string PLAT_ResolveExe(const std::string& path);

// The absolute form of `path` (a relative one is taken from the current folder) with "."
// and ".." steps and symbolic links resolved, so two spellings of one place compare equal; no trailing separator.
// Steps that do not exist yet are kept as written after the part that exists has been
// resolved. Returns 0 with *canonical set, or -1.
[[nodiscard]] int32_t PLAT_CanonicalPath(const std::string& path, std::string* canonical);
