#include "platform/FileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/PrivateFile.h"
#include "tests/common/TestUtil.h"

namespace {

// What df, asked the same moment, says an unprivileged writer has left, in bytes.
uint64_t DfAvailable(const std::string& path) {
  kvtest::RunResult r = kvtest::RunProgram({"/usr/bin/df", "--output=avail", "-B1", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const size_t line = r.out.find('\n');
  return line == std::string::npos ? 0 : std::strtoull(r.out.c_str() + line + 1, nullptr, 10);
}

TEST(FileSystem, FreeSpaceIsWhatDfReports) {
  kvtest::TempDir dir;
  for (const std::string& path : {dir.path(), std::string("/")}) {
    uint64_t bytes = 0, id = 0;
    ASSERT_EQ(PLAT_FreeSpace(path.c_str(), &bytes, &id), 0) << path;
    const uint64_t df = DfAvailable(path);
    // Other programs write meanwhile; blocks kept for the administrator would be far more.
    const uint64_t gap = bytes > df ? bytes - df : df - bytes;
    EXPECT_LT(gap, 64u << 20) << path << ": " << bytes << " against df's " << df;
  }
  uint64_t bytes = 0, id = 0;
  EXPECT_EQ(PLAT_FreeSpace((dir / "missing").c_str(), &bytes, &id), -1);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A private stream is a new file, the owner's alone whatever the umask, open for writing and
// reading back; anything already at its name, a link above all, is left as it was.
TEST(PrivateFile, StreamIsANewOwnerOnlyFileNeverALink) {
  kvtest::TempDir dir;
  {
    const kvtest::ScopedUmask anyone(0);
    FILE* f = PLAT_CreatePrivateStream((dir / "new").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fwrite("header-body", 1, 11, f), 11u);
    EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(fwrite("HEADER", 1, 6, f), 6u);
    char back[11];
    EXPECT_EQ(fseek(f, 0, SEEK_SET), 0);
    EXPECT_EQ(fread(back, 1, sizeof back, f), sizeof back);
    EXPECT_EQ(std::string(back, sizeof back), "HEADER-body");
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(ModeOf(dir / "new"), 0600u);
  }

  kvtest::MakeDirs(dir / "outside");
  kvtest::WriteFileBytes(dir / "outside/victim", "keep");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a file", [](const std::string& p) { kvtest::WriteFileBytes(p, "mine"); }},
      {"a link to a file", [&](const std::string& p) { ASSERT_EQ(symlink((dir / "outside/victim").c_str(), p.c_str()), 0); }},
      {"a link to nothing yet", [&](const std::string& p) { ASSERT_EQ(symlink((dir / "outside/new").c_str(), p.c_str()), 0); }},
      {"a folder", [](const std::string& p) { kvtest::MakeDirs(p); }},
  };
  int n = 0;
  for (const Case& tc : cases) {
    const std::string path = dir / ("taken" + std::to_string(n++));
    tc.plant(path);
    EXPECT_EQ(PLAT_CreatePrivateStream(path.c_str()), nullptr) << tc.what;
    EXPECT_EQ(PLAT_CreatePrivateFile(path.c_str()), -1) << tc.what;
  }
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "taken0"), "mine");
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "outside/victim"), "keep");
  EXPECT_FALSE(kvtest::FileExists(dir / "outside/new"));
  EXPECT_EQ(PLAT_CreatePrivateStream((dir / "no/such/folder").c_str()), nullptr);
}

}  // namespace
