// The logging library as the program uses it: records, the settings file, rotation, and
// a missing library that silences the log and changes nothing else.
#include <cstdarg>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "support/LogTrace.h"
#include "tests/common/TestUtil.h"

using namespace kvtest;

namespace {

// Runs a collect that fails at once (no registry; under Windows, a machine without the
// station's key), which logs two failure records.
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
                 "<?xml version=\"1.0\"?>\r\n<LogSetting>\r\n <FileSize>4096</FileSize>\r\n <FileCount>2</FileCount>\r\n"
                 "</LogSetting>\r\n");
  MakeDirs(dir / "prog/Logs/AdminUtility");
  for (int i = 0; i < 6; ++i) {
    // A full log: the run's first record rotates it.
    WriteFileBytes(LogFile(dir), std::string(4096, 'x') + "\n");
    RunFailingCollect(dir);
  }
  EXPECT_TRUE(FileExists(LogFile(dir)));
  EXPECT_TRUE(FileExists(LogFile(dir, 1)));
  EXPECT_TRUE(FileExists(LogFile(dir, 2)));
  EXPECT_FALSE(FileExists(LogFile(dir, 3)));
  EXPECT_EQ(std::filesystem::file_size(LogFile(dir, 1)), 4097u);
  EXPECT_NE(ReadFileBytes(LogFile(dir)).find("Initial fail: 805B0101\n"), std::string::npos);
}

// Settings carried over from another station once made every run rotate at each record
// through two thousand million names: the run must finish, within the clamped count.
TEST(TarnLog, OutlandishSettingsStillLetARunFinish) {
  TempDir dir;
  CopyProgramDir(dir / "prog");
  WriteFileBytes(dir / "prog/AdminLogSetting.xml",
                 "<LogSetting><Level>5</Level><FileSize>1</FileSize><FileCount>2000000000</FileCount></LogSetting>");
  MakeDirs(dir / "prog/Logs/AdminUtility");
  WriteFileBytes(LogFile(dir), std::string(4096, 'x') + "\n");
  const RunResult r = RunFailingCollect(dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(dir / "prog/collect_result.txt"), std::string("805B0101"));
  // The full file was rotated once; the run's two records are under the 4 KiB floor.
  EXPECT_EQ(std::filesystem::file_size(LogFile(dir, 1)), 4097u);
  EXPECT_FALSE(FileExists(LogFile(dir, 2)));
  EXPECT_NE(ReadFileBytes(LogFile(dir)).find("Initial fail: 805B0101\n"), std::string::npos);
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

namespace {

// The library itself, loaded as the program loads it, writing into a folder of the test's own.
class TarnLogLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pLibrary = PLAT_LoadLibrary("TarnLogUtl");
    ASSERT_NE(m_pLibrary, nullptr);
    auto get = reinterpret_cast<PFN_LOGTRACE_GETGLOBALOBJECT>(PLAT_GetSymbol(m_pLibrary, "LogTrace_GetGlobalObject"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get((m_objDir / "logs").c_str(), &m_pObject), 0);
    uint32_t module = 0;
    ASSERT_EQ(m_pObject->pfnControl(m_pObject->pContext, LOG_CONTROL_REGISTER_MODULE, "KVAdmin", &module), 0);
    Settings("<LogSetting/>");
  }
  // Loads `xml` as the settings file; a settings file's name with a folder is taken as it is.
  void Settings(const std::string& xml) {
    const std::string path = m_objDir / "settings.xml";
    WriteFileBytes(path, xml);
    ASSERT_EQ(m_pObject->pfnControl(m_pObject->pContext, LOG_CONTROL_NAME_SETTINGS, path.c_str(), nullptr), 0);
  }
  // True when the record was written.
  bool Log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (m_pObject->pfnBegin(m_pObject->pContext, (1u << 8) | static_cast<uint32_t>(level), 0, "unit.cpp", 7) != 0)
      return false;
    va_list ap;
    va_start(ap, format);
    m_pObject->pfnWrite(m_pObject->pContext, format, ap);
    va_end(ap);
    return true;
  }
  std::string File(int index = 0) const {
    return m_objDir / (index == 0 ? "logs/AdminUtility.log" : "logs/AdminUtility." + std::to_string(index) + ".log");
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string text = ReadFileBytes(File());
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  TempDir m_objDir;
  void TearDown() override {
    if (m_pLibrary) PLAT_FreeLibrary(m_pLibrary);
  }

  PLAT_LIBRARY* m_pLibrary = nullptr;
  LOG_TRACE_OBJECT* m_pObject = nullptr;
};

}  // namespace

TEST_F(TarnLogLibrary, OneCallIsOneLineWhateverTheTextHolds) {
  const struct {
    std::string text, written;
  } cases[] = {
      {"C_7\n2024-01-01 00:00:00 [3] KVAdmin KVAdmin.cpp:1 Export done", "C_7\\n2024-01-01 00:00:00 [3] KVAdmin"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {"\x01\x1b[31mred\x7f", "\\x01\\x1B[31mred\\x7F"},
      {"C:\\KV9020\\n.txt \xC3\xBC 100%", "C:\\KV9020\\n.txt \xC3\xBC 100%"},
      {std::string(3000, 'L') + "\n", std::string(3000, 'L') + "\\n"},
  };
  for (const auto& tc : cases) ASSERT_TRUE(Log(2, "entry [%s] end", tc.text.c_str()));
  // The format itself is escaped too, and a zero byte it makes.
  ASSERT_TRUE(Log(3, "two\nlines %d", 2));
  ASSERT_TRUE(Log(3, "nul%cbyte", '\0'));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), std::size(cases) + 2) << ReadFileBytes(File());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NE(lines[i].find(" [2] KVAdmin unit.cpp:7 entry [" + cases[i].written), std::string::npos)
        << "text [" << cases[i].text << "]\n" << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 4), " end") << lines[i];
  }
  EXPECT_EQ(lines[lines.size() - 2].substr(lines[lines.size() - 2].find(" unit.cpp:7 ")), " unit.cpp:7 two\\nlines 2");
  EXPECT_EQ(lines.back().substr(lines.back().find(" unit.cpp:7 ")), " unit.cpp:7 nul\\x00byte");
}

TEST_F(TarnLogLibrary, SettingsAreClampedToSaneBounds) {
  // Level: 0 to 5.
  const struct {
    const char* level;
    int32_t highestWritten;
  } levels[] = {{"9", 5}, {"5", 5}, {"2", 2}, {"0", 0}, {"-4", 0}, {"99999999999999999999", 5}, {"x", 5}};
  for (const auto& tc : levels) {
    Settings(std::string("<LogSetting><Level>") + tc.level + "</Level></LogSetting>");
    for (int32_t level = 0; level <= 6; ++level)
      EXPECT_EQ(Log(level, "level %d", level), level <= tc.highestWritten) << "Level " << tc.level << ", record " << level;
  }

  // FileSize at least 4 KiB, FileCount 1 to 100: two thousand million becomes 100, and
  // every rotated file reached the floor before it was rotated.
  const std::string record(300, 'r');
  const struct {
    const char* count;
    int kept;
  } counts[] = {{"2000000000", 100}, {"0", 1}, {"3", 3}};
  for (const auto& tc : counts) {
    std::filesystem::remove_all(m_objDir / "logs");
    Settings(std::string("<LogSetting><FileSize>1</FileSize><FileCount>") + tc.count + "</FileCount></LogSetting>");
    // About 12 records to a file: enough for 110 rotations.
    for (int i = 0; i < 1400; ++i) ASSERT_TRUE(Log(2, "%s", record.c_str()));
    EXPECT_TRUE(FileExists(File(tc.kept))) << "FileCount " << tc.count;
    EXPECT_FALSE(FileExists(File(tc.kept + 1))) << "FileCount " << tc.count;
    for (int i = 1; i <= tc.kept; ++i) {
      const auto size = std::filesystem::file_size(File(i));
      EXPECT_GE(size, 4096u) << "FileCount " << tc.count << ", file " << i;
      EXPECT_LT(size, 4096u + 400u) << "FileCount " << tc.count << ", file " << i;
    }
  }
}
