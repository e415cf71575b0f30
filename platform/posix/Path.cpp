// Implements platform/Path.h for POSIX.
#include "platform/Path.h"

#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

std::string PLAT_JoinPath(const std::string& a, const std::string& b) {
  // An empty `a` returns `b` unchanged.
  if (a.empty()) return b;
  // The separator is added only when missing, so "dir" + "x" and "dir/" + "x" both give "dir/x".
  if (a.back() == PLAT_PATH_SEP) return a + b;
  return a + PLAT_PATH_SEP + b;
}

std::string PLAT_ResolveExe(const std::string& path) {
  const size_t n = path.size();
  // The ".exe" suffix is compared without regard to case. "tool.EXE" is kept when it exists;
  // otherwise "tool" is used if that exists, and otherwise the path is returned as given.
  if (n < 4 || strcasecmp(path.c_str() + n - 4, ".exe") != 0) return path;
  if (access(path.c_str(), F_OK) == 0) return path;
  std::string bare = path.substr(0, n - 4);
  if (access(bare.c_str(), F_OK) == 0) return bare;
  return path;
}

int32_t PLAT_CanonicalPath(const std::string& path, std::string* canonical) {
  if (path.empty()) return -1;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return -1;
  // weakly_canonical resolves the part that exists and normalises the rest lexically, so a path
  // that does not exist yet still succeeds.
  std::string resolved = std::filesystem::weakly_canonical(absolute, ec).string();
  if (ec || resolved.empty()) return -1;
  while (resolved.size() > 1 && resolved.back() == PLAT_PATH_SEP) resolved.pop_back();
  *canonical = std::move(resolved);
  // Trailing separators were stripped above, except for the root "/" alone.
  return 0;
}
