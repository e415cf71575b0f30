// Files replaced whole: the new content is written beside the file, flushed to disk, then
// renamed over it, so a reader, or the file after a crash, holds the old content or the new,
// never part of either. The one place that writes beside and renames.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

struct PLAT_REPLACEMENT;

enum : int32_t {
  // The new file gets the permission bits of the regular file it replaces, or 0666 less the
  // umask when there is none (a link in its place counts as none).
  PLAT_MODE_OF_REPLACED = -1,
};

// The new file's name: the destination's with this added.
inline constexpr char PLAT_REPLACEMENT_SUFFIX[] = ".kvnew";

// Creates "<destination>.kvnew" in the destination's folder (a leftover of that name is
// removed first, a link itself and never what it points at; the new file is created
// owner-only and never through a link), hands it to `writer`, and when the writer returns 0:
// gives it `mode` (permission bits, e.g. 0600 for a secret; no umask applied) or with
// PLAT_MODE_OF_REPLACED the bits described there, flushes it to disk, renames it over
// `destination` and flushes the folder. A link standing at `destination` is replaced by
// the file, never written through.
// Returns 0. Returns -1 when the writer fails or any step up to the rename fails: the
// temporary file is then gone and `destination` untouched. Also -1, with the new file in
// place, when only the folder cannot be flushed.
[[nodiscard]] int32_t PLAT_ReplaceFileFrom(const char* destination, int32_t mode,
                                           const std::function<int32_t(PLAT_REPLACEMENT*)>& writer);
// Appends `len` bytes to the new file; for writers only. Returns 0 or -1.
[[nodiscard]] int32_t PLAT_ReplacementWrite(PLAT_REPLACEMENT* file, const void* data, size_t len);
// PLAT_ReplaceFileFrom with the whole content at once (a journal, a result file), stored
// as given: text mode is the caller's (PLAT_ToTextMode).
[[nodiscard]] int32_t PLAT_ReplaceFileWith(const char* destination, const void* data, size_t len, int32_t mode);

// Flushes a file's content and its entry in its folder to disk, for a file changed in
// place. Returns 0 or -1.
[[nodiscard]] int32_t PLAT_SyncFile(const char* path);
