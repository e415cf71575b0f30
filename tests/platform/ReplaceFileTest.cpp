#include "platform/ReplaceFile.h"

#include <sys/stat.h>

#include "tests/common/TestUtil.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A chosen mode is exact (no umask); a writer that fails after writing part leaves the old
// file as it was and no temporary file behind.
TEST(ReplaceFile, ChosenModeIsExactAndAFailedWriterChangesNothing) {
  kvtest::TempDir dir;
  const std::string path = dir / "journal";
  const mode_t oldMask = umask(0);
  kvtest::WriteFileBytes(path, "old");
  chmod(path.c_str(), 0644);
  ASSERT_EQ(PLAT_ReplaceFileWith(path.c_str(), "new\r\n", 5, 0600), 0);
  EXPECT_EQ(kvtest::ReadFileBytes(path), "new\r\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  umask(oldMask);

  EXPECT_EQ(PLAT_ReplaceFileFrom(path.c_str(), PLAT_MODE_OF_REPLACED,
                                 [](PLAT_REPLACEMENT* file) {
                                   EXPECT_EQ(PLAT_ReplacementWrite(file, "partial", 7), 0);
                                   return -1;
                                 }),
            -1);
  EXPECT_EQ(kvtest::ReadFileBytes(path), "new\r\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(kvtest::FileExists(path + ".kvnew"));

  // A folder in the destination's place cannot be replaced.
  kvtest::MakeDirs(dir / "folder");
  EXPECT_EQ(PLAT_ReplaceFileWith((dir / "folder").c_str(), "x", 1, 0600), -1);
  EXPECT_FALSE(kvtest::FileExists(dir / "folder.kvnew"));

  EXPECT_EQ(PLAT_SyncFile(path.c_str()), 0);
  EXPECT_EQ(PLAT_SyncFile((dir / "missing").c_str()), -1);
}

}  // namespace
