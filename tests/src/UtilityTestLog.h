// Reads back what the code under test logged: runs the test in a fresh current folder with
// the logging library loaded, so records land in ./Logs/AdminUtility/AdminUtility.log.
#pragma once
#include <string>

#include "platform/Process.h"
#include "support/LogTrace.h"
#include "tests/common/TestUtil.h"

namespace kvtest {

class ScopedLog {
 public:
  ScopedLog() {
    PLAT_GetCurrentDir(&m_strOldDir);
    PLAT_SetCurrentDir(m_objDir.path().c_str());
    InitLogTrace();
  }
  ~ScopedLog() {
    UninitLogTrace();
    PLAT_SetCurrentDir(m_strOldDir.c_str());
  }
  std::string Text() const { return ReadFileBytes(m_objDir / "Logs/AdminUtility/AdminUtility.log"); }

 private:
  TempDir m_objDir;
  std::string m_strOldDir;
};

}  // namespace kvtest
