#include <sys/stat.h>
#include <unistd.h>

#include "src/drivers/KVAdmin_Local.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// Eight bytes exactly, replacing whatever stands there (a link is not written through).
TEST(ResultFile, WrittenAsEightBytesAndRemovedAtTheStart) {
  kvtest::TempDir dir;
  const std::string path = dir / "export_result.txt";
  kvtest::WriteFileBytes(dir / "other", "other");
  ASSERT_EQ(symlink((dir / "other").c_str(), path.c_str()), 0);
  ASSERT_EQ(WriteResultFile(path.c_str(), static_cast<int32_t>(0x805B0101)), 0);
  EXPECT_EQ(kvtest::ReadFileBytes(path), "805B0101");
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "other"), "other");
  ASSERT_EQ(WriteResultFile(path.c_str(), 0), 0);
  EXPECT_EQ(kvtest::ReadFileBytes(path), std::string("0\0\0\0\0\0\0\0", 8));
  EXPECT_FALSE(kvtest::FileExists(path + ".kvnew"));

  EXPECT_EQ(RemoveResultFile(path.c_str()), 0);
  EXPECT_FALSE(kvtest::FileExists(path));
  EXPECT_EQ(RemoveResultFile(path.c_str()), 0);
  // Something that cannot be removed as a file is reported.
  kvtest::MakeDirs(path);
  EXPECT_EQ(RemoveResultFile(path.c_str()), -1);
  EXPECT_EQ(WriteResultFile(path.c_str(), 0), -1);
}

}  // namespace
