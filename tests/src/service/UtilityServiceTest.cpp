/*
 * Drives StartService and StopService against a fake watchdog script placed under each install's
 * Server folder. COMSPEC is pointed at the test interpreter for the whole test, and the earlier
 * value is put back afterwards. Every case checks three things: the status returned, the single
 * argument the script received, and whether the captured log holds the exact failure line, which
 * carries the quoted watchdog path.
 */
#include <sys/stat.h>

#include "platform/Process.h"
#include "src/service/ServiceControl.h"
#include "tests/common/CapturedLog.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::ReadFileBytes;
using kvtest::TempDir;
using kvtest::WriteFileBytes;

namespace {

// A watchdog that records its arguments, one a line, and exits with `status`.
void WriteWatchdog(const std::string& path, int status) {
  // The script writes calls.txt next to itself, so each install directory keeps its own record of
  // the arguments.
  WriteFileBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/calls.txt\"\nexit " +
                           std::to_string(status) + "\n");
  chmod(path.c_str(), 0755);
}

// The service functions run the watchdog through the real command interpreter.
class ScopedComspec {
 public:
  ScopedComspec() {
    // The old value is remembered only if it was set, so the destructor either restores it or
    // removes the variable.
    m_bHadOld = PLAT_GetEnv("COMSPEC", &m_strOld);
    EXPECT_EQ(PLAT_SetEnv("COMSPEC", (kvtest::BinDir() + "/kvcmd").c_str()), 0);
  }
  ~ScopedComspec() {
    if (m_bHadOld) EXPECT_EQ(PLAT_SetEnv("COMSPEC", m_strOld.c_str()), 0);
    else unsetenv("COMSPEC");
  }

 private:
  bool m_bHadOld = false;
  std::string m_strOld;
};

}  // namespace

TEST(UtilityService, RunsTheWatchdogAndReportsItsStatus) {
  TempDir dir;
  ScopedComspec comspec;
  struct Case {
    const char* what;
    std::string install;   // as the caller passes it
    const char* watchdog;  // file name in Server, or null for none
    int status;
    bool start;
    int32_t rc;
  } cases[] = {
      {"start, path with spaces", dir / "Station One", "VMSCorvusWatchDog.exe", 0, true, 0},
      {"stop, installed without .exe", dir / "Plain", "VMSCorvusWatchDog", 0, false, 0},
      {"characters special to the interpreter", dir / "A&B %PATH% 100%^(x)", "VMSCorvusWatchDog.exe", 0, true, 0},
      {"trailing separator", dir / "Trail/", "VMSCorvusWatchDog.exe", 0, true, 0},
      {"double quotes in the path", dir / "KV\"dq \"x\"", "VMSCorvusWatchDog.exe", 0, false, 0},
      {"watchdog fails", dir / "Failing Station", "VMSCorvusWatchDog.exe", 3, false, -1},
      {"watchdog missing", dir / "Empty Station", nullptr, 0, true, -1},
  };
  for (const Case& tc : cases) {
    std::string install = tc.install;
    // The test strips the trailing slash only for its own file paths; the service function still
    // receives the path with the slash.
    if (install.back() == '/') install.pop_back();
    kvtest::MakeDirs(install + "/Server");
    // With no watchdog written, nothing answers the call, and the case expects -1.
    if (tc.watchdog) WriteWatchdog(install + "/Server/" + tc.watchdog, tc.status);
    kvtest::CapturedLog log;
    const int32_t rc = tc.start ? StartService(tc.install) : StopService(tc.install);
    EXPECT_EQ(rc, tc.rc) << tc.what;
    if (tc.watchdog) {
      EXPECT_EQ(ReadFileBytes(install + "/Server/calls.txt"), tc.start ? "-start\n" : "-stop\n") << tc.what;
    }
    // The expected failure line always names the .exe file inside quotes, even in the case where
    // the file was installed without that suffix.
    const std::string line = "\"" + install + "/Server/VMSCorvusWatchDog.exe\" " + (tc.start ? "-start" : "-stop");
    const std::string failure = std::string(tc.start ? "Start service fail: " : "Stop service fail: ") + line;
    // A success must leave no "service fail" text in the log at all. A failure must show the full
    // line, ending with a newline.
    if (tc.rc == 0) {
      EXPECT_EQ(log.Text().find("service fail"), std::string::npos) << tc.what << "\n" << log.Text();
    } else {
      EXPECT_NE(log.Text().find(failure + "\n"), std::string::npos) << tc.what << "\n" << log.Text();
    }
  }
}
