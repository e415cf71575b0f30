// The real program from a temporary program directory: command line, usage texts, the
// single-instance guard, the result file and the framing of a run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "tests/common/TestUtil.h"

namespace {

using kvtest::RunResult;
using kvtest::TempDir;

const char kFullUsage[] =
    "usage: AdminUtility [OPTIONS]\n"
    "  -export\t\t Export settings\n"
    "  -import\t\t Import settings\n"
    "  -collect\t\t Collect camera & system information\n"
    "  -verify\t\t Check an export file without changing anything\n"
    "  -D\t\t\t Debug mode\n";
const char kRule[] = "-------------------------------------------";
const char* const kResultFiles[] = {"export_result.txt", "import_result.txt", "collect_result.txt",
                                    "verify_result.txt"};

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::CopyProgramDir(m_prog.path());
    // The build folder may hold results of manual runs; a fresh installation has none.
    for (const char* f : kResultFiles) unlink((m_prog / f).c_str());
  }

  // Runs the program with its own lock folder, and a registry file that does not exist so
  // that the installation cannot be found and the run fails at its first step.
  RunResult Run(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv = {m_prog / "AdminUtility"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kvtest::RunProgram(argv, {"KV9020_LOCK_DIR=" + m_lock.path(), "KV9020_REGISTRY=" + (m_prog / "none.reg")},
                              cwd.empty() ? m_prog.path() : cwd);
  }

  // The names in the program directory, folders with what is in them.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_prog.path()))
      names.insert(e.path().string());
    return names;
  }

  void ExpectNoResultFiles(const std::string& what) {
    for (const char* f : kResultFiles) EXPECT_FALSE(kvtest::FileExists(m_prog / f)) << what << ": " << f;
    EXPECT_FALSE(kvtest::FileExists(m_prog / "Export_Temp")) << what;
    EXPECT_FALSE(kvtest::FileExists(m_prog / "Import_Temp")) << what;
  }

  TempDir m_prog;
  TempDir m_lock;
};

std::string Describe(const std::vector<std::string>& args) {
  std::string s = "AdminUtility";
  for (const std::string& a : args) s += " [" + a + "]";
  return s;
}

TEST_F(Driver, UsageTextsByteForByte) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, kFullUsage},
      {{"export"}, kFullUsage},
      {{""}, kFullUsage},
      {{"x", "-exprot"}, kFullUsage},
      {{"-h"}, kFullUsage},
      {{"--help"}, kFullUsage},
      {{"/?"}, kFullUsage},
      {{"-export", "f", "--help"}, kFullUsage},
      {{"-export", "-import", "f"}, kFullUsage},
      {{"-export"}, "usage: AdminUtility -export [file] \n"},
      {{"/EXPORT"}, "usage: AdminUtility -export [file] \n"},
      {{"-export", "f", "-x"}, "usage: AdminUtility -export [file] -D \n"},
      {{"-export", "f", "-D", "extra"}, "usage: AdminUtility -export [file] -D \n"},
      {{"-import"}, "usage: AdminUtility -import [file]\n"},
      {{"-Import", "f", "D"}, "usage: AdminUtility -import [file] -D \n"},
      {{"/import", "f", "-D", "x", "y"}, "usage: AdminUtility -import [file] -D \n"},
      {{"-verify"}, "usage: AdminUtility -verify [file]\n"},
      {{"-collect", "x"}, "usage: AdminUtility -collect\n"},
      {{"-collect", "-D"}, "usage: AdminUtility -collect\n"},
      {{"-bogus", "f"}, kFullUsage},
      {{"-"}, kFullUsage},
      {{"/"}, kFullUsage},
  };
  for (const Case& tc : cases) {
    const RunResult r = Run(tc.args);
    EXPECT_EQ(r.exitCode, 0) << Describe(tc.args);
    EXPECT_EQ(r.out, "") << Describe(tc.args);
    EXPECT_EQ(r.err, tc.err) << Describe(tc.args);
    ExpectNoResultFiles(Describe(tc.args));
  }
}

// A mistyped or incomplete command is not a run: no earlier run's result may pass for it.
TEST_F(Driver, ACommandThatCannotRunLeavesNoOlderResult) {
  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> removed;  // result files gone afterwards; the others stay
  } cases[] = {
      {{"-exprot", "f"}, {"export_result.txt", "import_result.txt", "collect_result.txt", "verify_result.txt"}},
      {{"-export"}, {"export_result.txt"}},
      {{"-import", "a", "b"}, {"import_result.txt"}},
      {{"--help"}, {}},
  };
  for (const Case& tc : cases) {
    for (const char* f : kResultFiles) kvtest::WriteFileBytes(m_prog / f, std::string("0") + std::string(7, '\0'));
    (void)Run(tc.args);
    for (const char* f : kResultFiles) {
      bool gone = false;
      for (const char* r : tc.removed) gone = gone || std::string(r) == f;
      EXPECT_EQ(kvtest::FileExists(m_prog / f), !gone) << Describe(tc.args) << ": " << f;
    }
  }
}

// Takes the guard's lock as a running instance would hold it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    EXPECT_GE(m_fd, 0);
    EXPECT_EQ(flock(m_fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { close(m_fd); }

 private:
  int m_fd;
};

TEST_F(Driver, SecondInstanceOnlySaysItIsRunning) {
  kvtest::WriteFileBytes(m_prog / "export_result.txt", "805B0117");
  {
    HeldLock lock(m_lock / "HLVN_KV9020_Admin.lock");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-export", "out.kv"}, {"-collect"}, {}, {"-import"}}) {
      const RunResult r = Run(args);
      EXPECT_EQ(r.exitCode, 0) << Describe(args);
      EXPECT_EQ(r.out, "") << Describe(args);
      EXPECT_EQ(r.err, "AdminUtility is already running.\n") << Describe(args);
    }
    EXPECT_EQ(kvtest::ReadFileBytes(m_prog / "export_result.txt"), "805B0117");
    EXPECT_FALSE(kvtest::FileExists(m_prog / "collect_result.txt"));
  }
  // Once the other instance is gone, a run goes ahead.
  const RunResult r = Run({"-export", "out.kv"});
  EXPECT_NE(r.err.find("Export is started at "), std::string::npos) << r.err;
  EXPECT_EQ(kvtest::ReadFileBytes(m_prog / "export_result.txt"), "805B0101");
}

// A lock file another account made in the lock folder (and holds a shared lock on, to keep
// runs out) is refused by name and owner: the refused run leaves no result file, neither
// an earlier one nor its own, and writes nothing else. Once it is removed, runs go ahead.
TEST_F(Driver, LockFileOfAnotherAccountIsRefusedByName) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file as another account needs root";
  ASSERT_EQ(chmod(m_lock.path().c_str(), 01777), 0);
  const std::string lock = m_lock / "HLVN_KV9020_Admin.lock";
  const RunResult made = kvtest::RunProgram({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/touch", lock});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  struct stat before {};
  ASSERT_EQ(stat(lock.c_str(), &before), 0);
  const std::string message = "AdminUtility cannot run: its lock file " + lock +
                              " belongs to nobody, not to the user running it.\n"
                              "Remove it and run AdminUtility again.\n";
  {
    const int held = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH | LOCK_NB), 0);
    const std::set<std::string> files = Files();
    struct Case {
      std::vector<std::string> args;
      const char* resultFile;  // null: the arguments start no run
    } cases[] = {
        {{"-collect"}, "collect_result.txt"},
        {{"-export", "out.kv"}, "export_result.txt"},
        {{"/IMPORT", "in.kv", "-d"}, "import_result.txt"},
        {{"-export"}, nullptr},
    };
    for (const Case& tc : cases) {
      // An earlier run's success must not be read as this run's.
      if (tc.resultFile) kvtest::WriteFileBytes(m_prog / tc.resultFile, std::string("0\0\0\0\0\0\0\0", 8));
      const RunResult r = Run(tc.args);
      EXPECT_EQ(r.exitCode, 0) << Describe(tc.args);
      EXPECT_EQ(r.out, "") << Describe(tc.args);
      EXPECT_EQ(r.err, message) << Describe(tc.args);
      EXPECT_EQ(Files(), files) << Describe(tc.args);
    }
    close(held);
  }
  struct stat after {};
  ASSERT_EQ(stat(lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode, before.st_mode);

  ASSERT_EQ(unlink(lock.c_str()), 0);
  const RunResult r = Run({"-collect"});
  EXPECT_NE(r.err.find("Collect is started at "), std::string::npos) << r.err;
  EXPECT_EQ(kvtest::ReadFileBytes(m_prog / "collect_result.txt"), "805B0101");
}

// The installation cannot be found (no registry file): every driver frames the run, prints
// the failure of its first step, stores the code in its 8-byte result file and logs why,
// and leaves no work folder.
TEST_F(Driver, FailedRunIsFramedAndLeavesTheCode) {
  struct Case {
    std::vector<std::string> args;
    const char* verb;
    std::string firstStep;
    const char* resultFile;
  } cases[] = {
      {{"-export", "out.kv"}, "Export", "1.Prerequisites checking...", "export_result.txt"},
      {{"/EXPORT", "out.kv", "-d"}, "Export", "1.Prerequisites checking...", "export_result.txt"},
      {{"-import", "in put.kv"}, "Import", "1.Verify import file(in put.kv)...", "import_result.txt"},
      {{"-IMPORT", "/abs/x.kv", "-D"}, "Import", "1.Verify import file(/abs/x.kv)...", "import_result.txt"},
      {{"-D", "-import", "in put.kv"}, "Import", "1.Verify import file(in put.kv)...", "import_result.txt"},
      {{"-verify", "x.kv"}, "Verify", "1.Verify import file(x.kv)...", "verify_result.txt"},
      {{"-collect"}, "Collect", "1.Prerequisites checking...", "collect_result.txt"},
      {{"/Collect"}, "Collect", "1.Prerequisites checking...", "collect_result.txt"},
  };
  const std::string logFile = m_prog / "Logs/AdminUtility/AdminUtility.log";
  for (const Case& tc : cases) {
    for (const char* f : kResultFiles) unlink((m_prog / f).c_str());
    unlink(logFile.c_str());
    const RunResult r = Run(tc.args);
    EXPECT_EQ(r.exitCode, 0) << Describe(tc.args);
    EXPECT_EQ(r.out, "") << Describe(tc.args);
    const std::string verb = tc.verb;
    const std::regex expected("^" + verb + " is started at " + "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n" + kRule +
                              "\n" + std::regex_replace(tc.firstStep, std::regex("[.()/]"), "\\$&") +
                              "\n  fail\\(805B0101\\)\n" +
                              // The code's meaning and where the log is.
                              "  805B0101: registry information cannot be read\\. Log: " +
                              std::regex_replace(logFile, std::regex("[.()/]"), "\\$&") +
                              "\n" + kRule + "\n" + verb + " is finished at " +
                              "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n$");
    EXPECT_TRUE(std::regex_match(r.err, expected)) << Describe(tc.args) << "\n" << r.err;
    EXPECT_EQ(kvtest::ReadFileBytes(m_prog / tc.resultFile), "805B0101") << Describe(tc.args);
    for (const char* f : kResultFiles) {
      if (std::string(f) != tc.resultFile) {
        EXPECT_FALSE(kvtest::FileExists(m_prog / f)) << Describe(tc.args) << f;
      }
    }
    const std::string log = kvtest::ReadFileBytes(logFile);
    for (const char* text : {"RegOpenKeyEx fail: SOFTWARE\\HALVERN, Inc.\\MIRA", "GetRegistryInfo fail: FFFFFFFF",
                             "CConfigInfoCollector Initial fail: 805B0101"})
      EXPECT_NE(log.find(text), std::string::npos) << Describe(tc.args) << "\n" << log;
    EXPECT_FALSE(kvtest::FileExists(m_prog / "Export_Temp")) << Describe(tc.args);
    EXPECT_FALSE(kvtest::FileExists(m_prog / "Import_Temp")) << Describe(tc.args);
  }
}

TEST_F(Driver, ResultFileGoesToTheProgramDirectoryWhateverTheCaller) {
  TempDir elsewhere;
  const RunResult r = Run({"-export", "relative.kv"}, elsewhere.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(kvtest::ReadFileBytes(m_prog / "export_result.txt"), "805B0101");
  EXPECT_FALSE(kvtest::FileExists(elsewhere / "export_result.txt"));
  EXPECT_FALSE(kvtest::FileExists(elsewhere / "relative.kv"));
}

// A result file that cannot be written changes nothing on the console or in the exit code.
TEST_F(Driver, UnwritableResultFileChangesNothingElse) {
  const RunResult good = Run({"-collect"});
  unlink((m_prog / "collect_result.txt").c_str());
  kvtest::MakeDirs(m_prog / "collect_result.txt");
  const RunResult bad = Run({"-collect"});
  EXPECT_EQ(bad.exitCode, 0);
  EXPECT_EQ(bad.out, "");
  // The same lines, apart from the times.
  const std::regex time("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}");
  EXPECT_EQ(std::regex_replace(bad.err, time, "T"), std::regex_replace(good.err, time, "T"));
  EXPECT_TRUE(kvtest::FileExists(m_prog / "collect_result.txt"));
}

}  // namespace
