// What the code under test logged, read back in the test's own process through the log
// facade's sink: no logging library, log folder or change of current folder needed.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kvtest {

// Captures every record from construction to destruction, from any thread. One at a time:
// the facade holds one sink.
class CapturedLog {
 public:
  struct Record {
    int32_t level;
    std::string file;  // the unit's name
    int32_t line;
    std::string text;  // as formatted: the library's prefix and escaping are its own
  };

  CapturedLog();
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Every record so far, each its text and "\n".
  std::string Text() const;
  // The same for the records since the last Take, or since construction.
  std::string Take();
  std::vector<Record> Records() const;

 private:
  static void Sink(void* context, int32_t level, const char* file, int32_t line, const char* text);

  mutable std::mutex m_mutex;
  std::vector<Record> m_vecRecords;
  size_t m_nTaken = 0;
};

}  // namespace kvtest
