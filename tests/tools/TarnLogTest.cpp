// The logging library as the program uses it: records, the settings file, rotation, and
// a missing library that silences the log and changes nothing else.
#include <filesystem>

#include "tests/common/TestUtil.h"

using namespace kvtest;

namespace {

// Runs a collect that fails at once (no registry), which logs two failure records.
RunResult RunFailingCollect(const TempDir& dir) {
  return RunProgram({dir / "prog/AdminUtility", "-collect"},
                    {"KV9020_REGISTRY=" + (dir / "missing.reg"), "KV9020_LOCK_DIR=" + dir.path()}, dir.path());
}

std::string LogFile(const TempDir& dir, int index = 0) {
  return dir / (index == 0 ? "prog/Logs/AdminUtility/AdminUtility.log"
                           : "prog/Logs/AdminUtility/AdminUtility." + std::to_string(index) + ".log");
}

}  // namespace

TEST(TarnLog, RecordsCarryLevelUnitLineAndText) {
  TempDir dir;
  CopyProgramDir(dir / "prog");
  RunFailingCollect(dir);
  const std::string log = ReadFileBytes(LogFile(dir));
  EXPECT_NE(log.find("[2] KVAdmin ConfigInfoCollector.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find(" CConfigInfoCollector Initial fail: 805B0101\n"), std::string::npos) << log;
}

TEST(TarnLog, SettingsFileLimitsLevelAndRotatesBySize) {
  TempDir dir;
  CopyProgramDir(dir / "prog");
  WriteFileBytes(dir / "prog/AdminLogSetting.xml", "<LogSetting><Level>1</Level></LogSetting>");
  RunFailingCollect(dir);
  EXPECT_FALSE(FileExists(LogFile(dir))) << "level 2 records pass a level-1 limit";

  WriteFileBytes(dir / "prog/AdminLogSetting.xml",
                 "<?xml version=\"1.0\"?>\r\n<LogSetting>\r\n <FileSize>200</FileSize>\r\n <FileCount>2</FileCount>\r\n"
                 "</LogSetting>\r\n");
  for (int i = 0; i < 6; ++i) RunFailingCollect(dir);
  EXPECT_TRUE(FileExists(LogFile(dir)));
  EXPECT_TRUE(FileExists(LogFile(dir, 1)));
  EXPECT_TRUE(FileExists(LogFile(dir, 2)));
  EXPECT_FALSE(FileExists(LogFile(dir, 3)));
  EXPECT_LT(std::filesystem::file_size(LogFile(dir, 1)), 200u + 200u);
}

TEST(TarnLog, MissingLibraryOnlySilencesTheLog) {
  TempDir dir;
  CopyProgramDir(dir / "prog");
  const RunResult withLog = RunFailingCollect(dir);
  std::filesystem::remove(dir / ("prog/" + LibraryFileName("TarnLogUtl")));
  std::filesystem::remove_all(dir / "prog/Logs");
  const RunResult without = RunFailingCollect(dir);
  EXPECT_EQ(without.exitCode, 0);
  // Same lines but for the times in them.
  EXPECT_EQ(without.err.size(), withLog.err.size());
  EXPECT_EQ(ReadFileBytes(dir / "prog/collect_result.txt"), std::string("805B0101"));
  EXPECT_FALSE(FileExists(dir / "prog/Logs"));
}
