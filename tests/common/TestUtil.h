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
  // path() + "/" + name
  std::string operator/(const std::string& name) const;

 private:
  std::string m_strPath;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path);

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
std::string DataDir();

}  // namespace kvtest

// Asserts a result code is 0, printing the code's name when it is not.
#define ASSERT_RC_OK(expr)                                                                    \
  do {                                                                                        \
    const int32_t kv_rc_ = (expr);                                                            \
    ASSERT_EQ(kv_rc_, 0) << #expr << " returned 0x" << std::hex << std::uppercase             \
                         << static_cast<uint32_t>(kv_rc_) << " ("                             \
                         << HLVN::KV9020::KVADMIN::KV_ResultName(kv_rc_) << ")";              \
  } while (0)
#define EXPECT_RC(expr, code)                                                                 \
  EXPECT_EQ(static_cast<uint32_t>(expr), static_cast<uint32_t>(code))                         \
      << #expr << " expected " << HLVN::KV9020::KVADMIN::KV_ResultName(code)
