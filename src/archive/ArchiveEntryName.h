// Turning an archive entry's stored name into a path that stays inside the folder it is
// unpacked into. Pure text handling, no file system access.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace HLVN::KV9020::KVADMIN {

// Longest path, relative to the destination folder, that an entry may unpack to.
inline constexpr size_t ARCHIVE_ENTRY_NAME_MAX = 260;

enum ARCHIVE_ENTRY_NAME_STATUS : int32_t {
  ARCHIVE_ENTRY_NAME_OK = 0,
  ARCHIVE_ENTRY_NAME_EMPTY = 1,     // nothing is left to unpack to
  ARCHIVE_ENTRY_NAME_TOO_LONG = 2,  // longer than ARCHIVE_ENTRY_NAME_MAX once made safe
};

// Makes `raw` safe: leading drive designators ("X:") and leading separators are dropped,
// and every parent step ("..", whether between separators, leading, or last) drops
// everything up to and including it. Both '/' and '\\' count as separators. Empty and
// "." steps vanish. On ARCHIVE_ENTRY_NAME_OK stores the remaining steps joined with the
// native separator in *relativePath. *isDirectory tells whether `raw` names a folder
// (ends with a separator); it is set whatever the status.
ARCHIVE_ENTRY_NAME_STATUS SanitizeArchiveEntryName(std::string_view raw, std::string* relativePath,
                                                   bool* isDirectory);

}  // namespace HLVN::KV9020::KVADMIN
