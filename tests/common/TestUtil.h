// Helpers shared by the tests: temporary folders, whole-file reads and writes,
// running a program and capturing what it printed.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ResultCodes.h"

namespace kvtest {

// A fresh folder under the system's temporary directory, removed with everything below it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_strPath; }
  // path() and name joined with the native separator
  std::string operator/(const std::string& name) const;

 private:
  std::string m_strPath;
};

std::string ReadFileBytes(const std::string& path);
// `size` bytes that do not compress, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path);

// The lines of a text-mode file without their ends ("a\r\nb\r\n" gives a, b). Every line
// ends in CR LF, the last one too: a bare LF, or text after the last line end, fails the
// test. That text is still returned as the last line, so the caller's checks show it.
std::vector<std::string> CrLfLines(const std::string& bytes);

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv (argv[0] a path) with extra environment entries ("NAME=value"), in `cwd` when
// not empty, and captures both output streams. `input` is fed to standard input.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     const std::string& cwd = "", const std::string& input = "");

// Copies the built program directory (build/bin) into `dir`.
void CopyProgramDir(const std::string& dir);

std::string BinDir();
// The built program `name` in BinDir(), with the system's suffix for programs (".exe").
std::string ProgramPath(const std::string& name);
// The file name of the program's library `name` ("libTarnLogUtl.so", "TarnLogUtl.dll").
std::string LibraryFileName(const std::string& name);
std::string DataDir();

// Sets the process's file creation mask for one scope, and puts the old one back.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned m_uOld;
};

}  // namespace kvtest

namespace kvtest {
// gtest predicate: the result code is 0; on failure names the code.
::testing::AssertionResult IsRcOk(const char* expr, int32_t rc);
::testing::AssertionResult IsRc(const char* expr, const char* codeExpr, int32_t rc, int32_t code);
}  // namespace kvtest

// Asserts a result code is 0, printing the code's name when it is not. Messages may be streamed.
#define ASSERT_RC_OK(expr) ASSERT_PRED_FORMAT1(kvtest::IsRcOk, expr)
#define EXPECT_RC_OK(expr) EXPECT_PRED_FORMAT1(kvtest::IsRcOk, expr)
#define EXPECT_RC(expr, code) EXPECT_PRED_FORMAT2(kvtest::IsRc, expr, code)
