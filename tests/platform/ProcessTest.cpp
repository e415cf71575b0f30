#include "platform/Process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/common/TestUtil.h"

namespace {

void WriteScript(const std::string& path, const std::string& body) {
  kvtest::WriteFileBytes(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

TEST(Process, ProgramDirectoryIsTheExecutables) {
  std::string dir, path;
  ASSERT_EQ(PLAT_GetProgramDir(&dir), 0);
  ASSERT_EQ(PLAT_GetProgramPath(&path), 0);
  EXPECT_EQ(path.substr(0, dir.size() + 1), dir + "/");
  EXPECT_EQ(path.find('/', dir.size() + 1), std::string::npos);
}

TEST(Process, SpawnRedirectsAndStatus) {
  kvtest::TempDir dir;
  WriteScript(dir / "tool", "echo \"out $#:$1\"; echo err >&2; exit 5\n");
  const std::string out = dir / "o", err = dir / "e";
  int32_t status = -1;

  PLAT_REDIRECTS r;
  r.stdoutPath = out;
  r.stderrPath = err;
  // Named with ".exe" as the station's tools are; the X.exe rule finds the bare file.
  ASSERT_EQ(PLAT_SpawnProgram({dir / "tool.exe", "a b", ""}, r, &status), PLAT_SPAWN_OK);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(kvtest::ReadFileBytes(out), "out 2:a b\n");
  EXPECT_EQ(kvtest::ReadFileBytes(err), "err\n");

  PLAT_REDIRECTS both;
  both.stdoutPath = out;
  both.stdoutAppend = true;
  both.stderrToStdout = true;
  ASSERT_EQ(PLAT_SpawnProgram({dir / "tool"}, both, &status), PLAT_SPAWN_OK);
  EXPECT_EQ(kvtest::ReadFileBytes(out), "out 2:a b\nout 0:\nerr\n");

  // A name without a separator is searched in PATH.
  ASSERT_EQ(PLAT_SpawnProgram({"true"}, PLAT_REDIRECTS{}, &status), PLAT_SPAWN_OK);
  EXPECT_EQ(status, 0);
}

TEST(Process, SpawnFailures) {
  kvtest::TempDir dir;
  kvtest::WriteFileBytes(dir / "notexec", "#!/bin/sh\nexit 0\n");
  WriteScript(dir / "exit127", "exit 127\n");
  int32_t status = -1;
  EXPECT_EQ(PLAT_SpawnProgram({dir / "missing.exe"}, PLAT_REDIRECTS{}, &status), PLAT_SPAWN_NOT_FOUND);
  EXPECT_EQ(PLAT_SpawnProgram({"no-such-program-kv9020"}, PLAT_REDIRECTS{}, &status), PLAT_SPAWN_NOT_FOUND);
  EXPECT_EQ(PLAT_SpawnProgram({dir / "notexec"}, PLAT_REDIRECTS{}, &status), PLAT_SPAWN_NOT_FOUND);
  EXPECT_EQ(PLAT_SpawnProgram({}, PLAT_REDIRECTS{}, &status), PLAT_SPAWN_FAILED);
  // A program that ran and exited 127 is not "not found".
  ASSERT_EQ(PLAT_SpawnProgram({dir / "exit127"}, PLAT_REDIRECTS{}, &status), PLAT_SPAWN_OK);
  EXPECT_EQ(status, 127);

  PLAT_REDIRECTS bad;
  bad.stdoutPath = dir / "no/such/dir/o";
  EXPECT_EQ(PLAT_SpawnProgram({"true"}, bad, &status), PLAT_SPAWN_REDIRECT);
  bad = PLAT_REDIRECTS{};
  bad.stderrPath = dir / "no/such/dir/e";
  EXPECT_EQ(PLAT_SpawnProgram({"true"}, bad, &status), PLAT_SPAWN_REDIRECT);
}

// A tool ended by a signal is a failure with a positive status, and a tool runs in a
// process group of its own (it leads it), not the caller's.
TEST(Process, SignalledChildFailsAndRunsInItsOwnGroup) {
  kvtest::TempDir dir;
  int32_t status = -1;
  ASSERT_EQ(PLAT_SpawnProgram({"/bin/sh", "-c", "kill -KILL $$"}, PLAT_REDIRECTS{}, &status), PLAT_SPAWN_OK);
  EXPECT_EQ(status, 128 + SIGKILL);
  ASSERT_EQ(PLAT_SpawnProgram({"/bin/sh", "-c", "kill -TERM $$"}, PLAT_REDIRECTS{}, &status), PLAT_SPAWN_OK);
  EXPECT_EQ(status, 128 + SIGTERM);

  PLAT_REDIRECTS r;
  r.stdoutPath = dir / "ids";
  // Field 5 of /proc/<pid>/stat is the process group; field 2 is "(sh)", without blanks.
  ASSERT_EQ(PLAT_SpawnProgram({"/bin/sh", "-c", "read -r a b c d g rest < /proc/$$/stat; echo \"$$ $g\""}, r,
                              &status),
            PLAT_SPAWN_OK);
  ASSERT_EQ(status, 0);
  long pid = 0, group = 0;
  ASSERT_EQ(sscanf(kvtest::ReadFileBytes(dir / "ids").c_str(), "%ld %ld", &pid, &group), 2);
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, static_cast<long>(getpgrp()));
}

class RunCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    m_hadComspec = PLAT_GetEnv("COMSPEC", &m_strComspec);
    // Test programs do not live in the program directory: name the interpreter there.
    setenv("COMSPEC", (kvtest::BinDir() + "/kvcmd").c_str(), 1);
  }
  void TearDown() override {
    if (m_hadComspec) setenv("COMSPEC", m_strComspec.c_str(), 1);
    else unsetenv("COMSPEC");
  }
  bool m_hadComspec = false;
  std::string m_strComspec;
};

TEST_F(RunCommandLine, ThroughTheInterpreter) {
  kvtest::TempDir dir;
  WriteScript(dir / "tool", "echo \"$@\" > \"$(dirname \"$0\")/args\"; exit 3\n");
  WriteScript(dir / "version", "echo 'psql (PostgreSQL) 15.4'\n");
  // The status comes back as the interpreter's exit status.
  EXPECT_EQ(PLAT_RunCommandLine("\"" + (dir / "tool.exe") + "\" -h host -p 5432"), 3);
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "args"), "-h host -p 5432\n");
  // The outer pair of quotes goes, so a quoted program with a quoted redirection works.
  const std::string vfile = dir / "version.txt";
  EXPECT_EQ(PLAT_RunCommandLine("\"\"" + (dir / "version.exe") + "\" --version > \"" + vfile + "\"\""), 0);
  EXPECT_EQ(kvtest::ReadFileBytes(vfile), "psql (PostgreSQL) 15.4\n");
  // A program that is not there: 9009, of which an exit status carries the low 8 bits.
  EXPECT_EQ(PLAT_RunCommandLine("\"" + (dir / "missing.exe") + "\""), 9009 & 0xFF);
  // A batch file, quoted as the program runs them.
  kvtest::WriteFileBytes(dir / "x.bat", "@echo off\r\nexit /b 4\r\n");
  EXPECT_EQ(PLAT_RunCommandLine("\"" + (dir / "x.bat") + "\""), 4);
}

// The interpreter itself killed: a failure with a positive status, never -1.
TEST_F(RunCommandLine, KilledInterpreterIsAFailure) {
  kvtest::TempDir dir;
  WriteScript(dir / "interp", "kill -KILL $$\n");
  setenv("COMSPEC", (dir / "interp").c_str(), 1);
  EXPECT_EQ(PLAT_RunCommandLine("true"), 128 + SIGKILL);
}

TEST_F(RunCommandLine, InterpreterMissing) {
  setenv("COMSPEC", "/nonexistent/kvcmd", 1);
  EXPECT_EQ(PLAT_RunCommandLine("true"), -1);
  // Unset, the interpreter is kvcmd beside the running program; test programs have none.
  unsetenv("COMSPEC");
  std::string dir;
  ASSERT_EQ(PLAT_GetProgramDir(&dir), 0);
  if (!kvtest::FileExists(dir + "/kvcmd")) {
    EXPECT_EQ(PLAT_RunCommandLine("true"), -1);
  }
}

}  // namespace
