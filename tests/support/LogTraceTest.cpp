// The log facade's sink, which the tests read the log through, and records written whole
// from several threads at once to the sink and to the real logging library alike.
#include "support/LogTrace.h"

#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "tests/common/CapturedLog.h"
#include "tests/common/TestUtil.h"

using kvtest::CapturedLog;

TEST(LogTraceSink, GetsEveryRecordAsFormattedWithItsSource) {
  UninitLogTrace();  // no library: the sink alone
  const std::string longText(3000, 'L');
  int32_t failLine = 0, stepLine = 0;
  CapturedLog log;
  KV_LOG_FAIL("Open file fail: %s (%d)", "/x/y z", -1), failLine = __LINE__;
  KV_LOG_STEP("%s\r\n%s\t%c", longText.c_str(), "next", 'x'), stepLine = __LINE__;
  const std::vector<CapturedLog::Record> records = log.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LOG_LEVEL_FAIL);
  EXPECT_EQ(records[0].file, "LogTraceTest.cpp");
  EXPECT_EQ(records[0].line, failLine);
  EXPECT_EQ(records[0].text, "Open file fail: /x/y z (-1)");
  EXPECT_EQ(records[1].level, LOG_LEVEL_STEP);
  EXPECT_EQ(records[1].line, stepLine);
  // Not escaped, and whole past any buffer size.
  EXPECT_EQ(records[1].text, longText + "\r\nnext\tx");

  EXPECT_EQ(log.Take(), records[0].text + "\n" + records[1].text + "\n");
  KV_LOG_FAIL("third");
  EXPECT_EQ(log.Take(), "third\n");
  EXPECT_EQ(log.Take(), "");
  EXPECT_EQ(log.Text(), records[0].text + "\n" + records[1].text + "\nthird\n");
}

TEST(LogTraceSink, RemovedSinkIsNeverCalledAgain) {
  {
    CapturedLog first;
    KV_LOG_FAIL("to the first");
  }
  // Under the sanitizer, a call into the destroyed capture would be a use after free.
  KV_LOG_FAIL("to nobody");
  CapturedLog second;
  KV_LOG_FAIL("to the second");
  EXPECT_EQ(second.Text(), "to the second\n");
}

// Eight threads log at once with the library loaded as the program loads it (from the test
// program's folder, writing under the current folder, here a folder of the test's own). The
// library keeps the record being written in globals of its own, so a record whose text met
// another's start would carry the other's line or level. The sink gets the same records in
// the same order.
TEST(LogTraceSink, RecordsFromManyThreadsReachTheSinkAndTheLibraryWhole) {
  kvtest::TempDir dir;
  std::string oldDir;
  ASSERT_EQ(PLAT_GetCurrentDir(&oldDir), 0);
  ASSERT_EQ(PLAT_SetCurrentDir(dir.path().c_str()), 0);
  InitLogTrace();
  constexpr int kThreads = 8, kRecords = 200;
  int32_t failLine = 0, stepLine = 0;
  std::vector<CapturedLog::Record> records;
  {
    CapturedLog log;
    std::vector<std::thread> threads;
    std::vector<int32_t> lines(2 * kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &lines] {
        for (int i = 0; i < kRecords; ++i) {
          KV_LOG_FAIL("thread %d record %d fail", t, i), lines[2 * t] = __LINE__;
          KV_LOG_STEP("thread %d record %d step", t, i), lines[2 * t + 1] = __LINE__;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    failLine = lines[0];
    stepLine = lines[1];
    records = log.Records();
  }
  UninitLogTrace();
  EXPECT_EQ(PLAT_SetCurrentDir(oldDir.c_str()), 0);

  ASSERT_EQ(records.size(), 2u * kThreads * kRecords);
  std::map<std::string, int> next;  // per thread and level, the next record number
  const std::regex text("thread (\\d) record (\\d+) (fail|step)");
  for (const CapturedLog::Record& r : records) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.text, m, text)) << r.text;
    const bool fail = m[3] == "fail";
    EXPECT_EQ(r.level, fail ? LOG_LEVEL_FAIL : LOG_LEVEL_STEP) << r.text;
    EXPECT_EQ(r.line, fail ? failLine : stepLine) << r.text;
    EXPECT_EQ(std::stoi(m[2]), next[std::string(m[1]) + m[3].str()]++) << r.text;
  }

  // In the library's file, each record on a line of its own.
  std::istringstream file(kvtest::ReadFileBytes(dir / "Logs/AdminUtility/AdminUtility.log"));
  const std::regex record(
      "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} \\[(\\d)\\] KVAdmin LogTraceTest\\.cpp:(\\d+) (.*)");
  size_t i = 0;
  for (std::string line; std::getline(file, line); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, record)) << line;
    ASSERT_LT(i, records.size());
    EXPECT_EQ(std::stoi(m[1]), records[i].level) << line;
    EXPECT_EQ(std::stoi(m[2]), records[i].line) << line;
    EXPECT_EQ(m[3], records[i].text) << line;
  }
  EXPECT_EQ(i, records.size());
}
