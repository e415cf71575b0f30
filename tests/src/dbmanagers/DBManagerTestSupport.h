// Shared by the database manager tests: the command interpreter set-up (the real kvcmd, or
// the recorder in front of it that keeps every command line and batch file).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/common/TestUtil.h"

namespace kvtest {

inline std::string KvcmdPath() { return BinDir() + "/kvcmd"; }
inline std::string StandInDir() { return DataDir() + "/sqlserver"; }

// Routes the command interpreter through the recorder for one scope; commands.txt and the
// batch copies land in dir().
class CommandRecorder {
 public:
  CommandRecorder() {
    setenv("KV_RECORD_DIR", m_objDir.path().c_str(), 1);
    setenv("KV_REAL_COMSPEC", KvcmdPath().c_str(), 1);
    setenv("COMSPEC", (StandInDir() + "/interpreter-recorder").c_str(), 1);
  }
  ~CommandRecorder() { setenv("COMSPEC", KvcmdPath().c_str(), 1); }
  const std::string& dir() const { return m_objDir.path(); }
  std::string Commands() const { return ReadFileBytes(m_objDir / "commands.txt"); }
  // The copy of batch file `name` as the interpreter ran it ("" when it never ran).
  std::string Batch(const std::string& name) const { return ReadFileBytes(m_objDir / name); }

 private:
  TempDir m_objDir;
};

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace kvtest
