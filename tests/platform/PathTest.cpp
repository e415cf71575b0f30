/*
 * Tests the platform's path helpers: joining two parts with the native separator, the rule that
 * maps a ".exe" name to the name that exists on disk, and canonical resolution of paths. The
 * ".exe" and canonical tests build real files, folders and links in a temporary folder and check
 * each case against it. The canonical test also moves the current folder so that relative inputs
 * resolve from a known place.
 */
#include "platform/Path.h"

#include <filesystem>

#include "platform/Process.h"
#include "tests/common/TestUtil.h"

namespace {

// The join adds a separator only when the first part is neither empty nor already ends in one, so
// "/a/" and "b" give "/a/b", not "/a//b".
TEST(Path, JoinUsesTheNativeSeparatorOnce) {
  const std::string s = PLAT_PATH_SEP_STR;
  EXPECT_EQ(PLAT_JoinPath(s + "a", "b"), s + "a" + s + "b");
  EXPECT_EQ(PLAT_JoinPath(s + "a" + s, "b"), s + "a" + s + "b");
  EXPECT_EQ(PLAT_JoinPath("", "b"), "b");
  EXPECT_EQ(PLAT_JoinPath(s, "b"), s + "b");
  // Both slash kinds count as separators on every platform, while a drive-style colon does not.
  EXPECT_TRUE(PLAT_IsAnySeparator('\\'));
  EXPECT_TRUE(PLAT_IsAnySeparator('/'));
  EXPECT_FALSE(PLAT_IsAnySeparator(':'));
}

TEST(Path, ExeRule) {
  kvtest::TempDir dir;
  // "both" and "both.exe" exist together, so that case shows the ".exe" name wins when it exists
  // itself.
  kvtest::WriteFileBytes(dir / "bare", "");
  kvtest::WriteFileBytes(dir / "both", "");
  kvtest::WriteFileBytes(dir / "both.exe", "");
  kvtest::WriteFileBytes(dir / "only.exe", "");
  kvtest::MakeDirs(dir / "bin");
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {dir / "bare.exe", dir / "bare"},      // only the name without .exe exists
      {dir / "bare.EXE", dir / "bare"},      // any case
      {dir / "both.exe", dir / "both.exe"},  // the .exe itself exists
      {dir / "only.exe", dir / "only.exe"},
      {dir / "none.exe", dir / "none.exe"},  // neither: unchanged, so the caller reports it missing
      {dir / "bare", dir / "bare"},          // no .exe: untouched
      {dir / "bin.exe", dir / "bin"},        // a directory counts as existing too
      {".exe", ".exe"},
      {"exe", "exe"},
  };
  for (const Case& tc : cases) EXPECT_EQ(PLAT_ResolveExe(tc.path), tc.expected) << tc.path;
}

// Spellings of one place resolve alike, whether or not its last steps exist yet.
TEST(Path, CanonicalPathResolvesParentStepsAndLinkedFolders) {
  kvtest::TempDir temp;
  std::string dir;
  ASSERT_EQ(PLAT_CanonicalPath(temp.path(), &dir), 0);  // the temporary folder may lie behind a link
  kvtest::MakeDirs(dir + "/real/sub");
  std::error_code linkError;
  std::filesystem::create_directory_symlink(dir + "/real", dir + "/link", linkError);
  if (linkError) GTEST_SKIP() << "folder links cannot be made here (" << linkError.message() << ")";
  // A relative link target is read from the link's own folder, so "relative-link" leads to
  // real/sub.
  std::filesystem::create_directory_symlink("real/sub", dir + "/relative-link");
  std::string old;
  ASSERT_EQ(PLAT_GetCurrentDir(&old), 0);
  // Relative cases such as "x.kv" resolve against dir/real from here on, and the old current
  // folder is set back at the end.
  ASSERT_EQ(PLAT_SetCurrentDir((dir + "/real").c_str()), 0);
  struct Case {
    std::string path, expected;
  } cases[] = {
      {dir + "/real/x.kv", dir + "/real/x.kv"},
      {dir + "/link/x.kv", dir + "/real/x.kv"},
      {dir + "/link/sub/../x.kv", dir + "/real/x.kv"},
      {dir + "/relative-link/x.kv", dir + "/real/sub/x.kv"},
      {dir + "/relative-link/../x.kv", dir + "/real/x.kv"},  // ".." after a link leaves its target
      {dir + "/real/./sub//x.kv", dir + "/real/sub/x.kv"},
      {dir + "/real/missing/../x.kv", dir + "/real/x.kv"},
      {dir + "/link/missing/deeper/x.kv", dir + "/real/missing/deeper/x.kv"},
      {dir + "/link/", dir + "/real"},
      {dir + "/link/missing/", dir + "/real/missing"},
      {"x.kv", dir + "/real/x.kv"},
      {"../link/sub/x.kv", dir + "/real/sub/x.kv"},
      {"/", "/"},
  };
  for (const Case& tc : cases) {
    std::string canonical;
    EXPECT_EQ(PLAT_CanonicalPath(tc.path, &canonical), 0) << tc.path;
    EXPECT_EQ(canonical, tc.expected) << tc.path;
  }
  std::string unused;
  // An empty path has no place to resolve to and is refused with -1.
  EXPECT_EQ(PLAT_CanonicalPath("", &unused), -1);
  EXPECT_EQ(PLAT_SetCurrentDir(old.c_str()), 0);
}

}  // namespace
