// Implements platform/Path.h for Win32.
#include "platform/Path.h"

#include <filesystem>
#include <system_error>

#include "platform/StringCompare.h"
#include "platform/win32/Win32Util.h"

std::string PLAT_JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  // Windows accepts either separator; a folder written with '/' is not doubled either.
  if (PLAT_IsAnySeparator(a.back())) return a + b;
  return a + PLAT_PATH_SEP + b;
}

namespace {
bool Exists(const std::string& path) {
  return GetFileAttributesW(PLATW_Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
}  // namespace

std::string PLAT_ResolveExe(const std::string& path) {
  const size_t n = path.size();
  if (n < 4 || PLAT_StrCaseCmp(path.c_str() + n - 4, ".exe") != 0) return path;
  if (Exists(path)) return path;
  std::string bare = path.substr(0, n - 4);
  if (Exists(bare)) return bare;
  return path;
}

int32_t PLAT_CanonicalPath(const std::string& path, std::string* canonical) {
  if (path.empty()) return -1;
  std::error_code ec;
  // u8path/u8string: the program's narrow texts are UTF-8, not the ANSI code page.
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(path), ec);
  if (ec) return -1;
  std::string resolved = std::filesystem::weakly_canonical(absolute, ec).make_preferred().u8string();
  if (ec || resolved.empty()) return -1;
  // "C:\\" keeps its separator; any other folder loses a trailing one.
  while (resolved.size() > 3 && PLAT_IsAnySeparator(resolved.back())) resolved.pop_back();
  *canonical = std::move(resolved);
  return 0;
}
