#include "platform/Path.h"

#include "tests/common/TestUtil.h"

namespace {

TEST(Path, JoinUsesTheNativeSeparatorOnce) {
  const std::string s = PLAT_PATH_SEP_STR;
  EXPECT_EQ(PLAT_JoinPath(s + "a", "b"), s + "a" + s + "b");
  EXPECT_EQ(PLAT_JoinPath(s + "a" + s, "b"), s + "a" + s + "b");
  EXPECT_EQ(PLAT_JoinPath("", "b"), "b");
  EXPECT_EQ(PLAT_JoinPath(s, "b"), s + "b");
  EXPECT_TRUE(PLAT_IsAnySeparator('\\'));
  EXPECT_TRUE(PLAT_IsAnySeparator('/'));
  EXPECT_FALSE(PLAT_IsAnySeparator(':'));
}

TEST(Path, ExeRule) {
  kvtest::TempDir dir;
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

}  // namespace
