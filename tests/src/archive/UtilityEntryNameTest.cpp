/*
 * Table-drives SanitizeArchiveEntryName, which turns a raw zip entry name into a relative path
 * kept inside the extraction folder. Each case gives the expected status, the cleaned path with
 * '/' standing for the native separator, and whether a trailing separator marked a directory.
 * Drive designators, leading separators and everything up to and including the last '..' component
 * are dropped. Names left empty report ARCHIVE_ENTRY_NAME_EMPTY, and a result over 260 characters
 * reports ARCHIVE_ENTRY_NAME_TOO_LONG.
 */
#include <gtest/gtest.h>

#include "platform/Path.h"
#include "src/archive/ArchiveEntryName.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

struct NameCase {
  const char* raw;
  ARCHIVE_ENTRY_NAME_STATUS status;
  const char* expected;  // with '/' for the native separator
  bool isDirectory;
};

// Maps the table's '/' to PLAT_PATH_SEP so the same expectations hold with either platform's
// separator.
std::string Native(std::string s) {
  for (char& c : s)
    if (c == '/') c = PLAT_PATH_SEP;
  return s;
}

}  // namespace

TEST(ArchiveEntryName, ConfinesEveryNameToTheDestination) {
  // 260 characters pass and 261 do not; because "../" plus 260 also passes, the limit applies to
  // the cleaned name, not the raw one.
  const std::string long260(260, 'n');
  const std::string long261(261, 'n');
  // A drive designator is stripped only at the start, after leading separators, so "dir/C:x" keeps
  // it; names such as "..data" or "..." are not parent steps and stay.
  const NameCase cases[] = {
      // Ordinary names, both separators alike.
      {"BackupInfo.xml", ARCHIVE_ENTRY_NAME_OK, "BackupInfo.xml", false},
      {"dir/sub/file.txt", ARCHIVE_ENTRY_NAME_OK, "dir/sub/file.txt", false},
      {"dir\\sub\\file.txt", ARCHIVE_ENTRY_NAME_OK, "dir/sub/file.txt", false},
      {"dir/", ARCHIVE_ENTRY_NAME_OK, "dir", true},
      {"dir\\sub\\", ARCHIVE_ENTRY_NAME_OK, "dir/sub", true},
      {"a//b/./c", ARCHIVE_ENTRY_NAME_OK, "a/b/c", false},
      {"...", ARCHIVE_ENTRY_NAME_OK, "...", false},
      {"..data", ARCHIVE_ENTRY_NAME_OK, "..data", false},
      {"a/..b/c", ARCHIVE_ENTRY_NAME_OK, "a/..b/c", false},
      // Drive designators and leading separators, in any mix and repeated.
      {"C:\\Windows\\win.ini", ARCHIVE_ENTRY_NAME_OK, "Windows/win.ini", false},
      {"C:/x", ARCHIVE_ENTRY_NAME_OK, "x", false},
      {"C:x", ARCHIVE_ENTRY_NAME_OK, "x", false},
      {"/etc/passwd", ARCHIVE_ENTRY_NAME_OK, "etc/passwd", false},
      {"\\\\server\\share\\f", ARCHIVE_ENTRY_NAME_OK, "server/share/f", false},
      {"/C:/\\D:x", ARCHIVE_ENTRY_NAME_OK, "x", false},
      {"dir/C:x", ARCHIVE_ENTRY_NAME_OK, "dir/C:x", false},
      // Parent steps between separators: everything up to and including the last goes.
      {"a\\..\\b", ARCHIVE_ENTRY_NAME_OK, "b", false},
      {"a/../b", ARCHIVE_ENTRY_NAME_OK, "b", false},
      {"a\\../b", ARCHIVE_ENTRY_NAME_OK, "b", false},
      {"a/..\\b", ARCHIVE_ENTRY_NAME_OK, "b", false},
      {"a/b/../../../c/d", ARCHIVE_ENTRY_NAME_OK, "c/d", false},
      {"x/../C:\\y", ARCHIVE_ENTRY_NAME_OK, "y", false},
      // Leading parent steps and trailing ones.
      {"../evil", ARCHIVE_ENTRY_NAME_OK, "evil", false},
      {"..\\evil", ARCHIVE_ENTRY_NAME_OK, "evil", false},
      {"../../../../tmp/evil", ARCHIVE_ENTRY_NAME_OK, "tmp/evil", false},
      {"/../evil", ARCHIVE_ENTRY_NAME_OK, "evil", false},
      {"./../evil", ARCHIVE_ENTRY_NAME_OK, "evil", false},
      {"a/..", ARCHIVE_ENTRY_NAME_EMPTY, "", false},
      {"..", ARCHIVE_ENTRY_NAME_EMPTY, "", false},
      {"../", ARCHIVE_ENTRY_NAME_EMPTY, "", true},
      {"", ARCHIVE_ENTRY_NAME_EMPTY, "", false},
      {"/", ARCHIVE_ENTRY_NAME_EMPTY, "", true},
      {"C:", ARCHIVE_ENTRY_NAME_EMPTY, "", false},
      {"./", ARCHIVE_ENTRY_NAME_EMPTY, "", true},
  };
  for (const NameCase& tc : cases) {
    // Both outputs start at values the call must overwrite, a sentinel path and the opposite of
    // the expected flag, so a call that leaves them alone fails.
    std::string path = "unchanged";
    bool isDirectory = !tc.isDirectory;
    EXPECT_EQ(SanitizeArchiveEntryName(tc.raw, &path, &isDirectory), tc.status) << tc.raw;
    // The path is compared only for OK results, but the directory flag is checked in every case:
    // "../" is EMPTY yet still reports a directory.
    if (tc.status == ARCHIVE_ENTRY_NAME_OK) {
      EXPECT_EQ(path, Native(tc.expected)) << tc.raw;
    }
    EXPECT_EQ(isDirectory, tc.isDirectory) << tc.raw;
  }

  std::string path;
  bool isDirectory = false;
  EXPECT_EQ(SanitizeArchiveEntryName(long260, &path, &isDirectory), ARCHIVE_ENTRY_NAME_OK);
  EXPECT_EQ(SanitizeArchiveEntryName("../" + long260, &path, &isDirectory), ARCHIVE_ENTRY_NAME_OK);
  EXPECT_EQ(SanitizeArchiveEntryName(long261, &path, &isDirectory), ARCHIVE_ENTRY_NAME_TOO_LONG);
}
