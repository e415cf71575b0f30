/*
 * Routes every record the log facade emits into the one live CapturedLog: a static sink receives
 * the object as its context and appends under a mutex, so threads may log at the same time. A
 * process-wide flag makes a second simultaneous capture fail the test. The destructor clears the
 * sink and the flag. Take keeps a cursor, so each call returns only the records added after the
 * previous one.
 */
#include "tests/common/CapturedLog.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/LogTrace.h"

namespace kvtest {

namespace {
// A second capture would take the sink from the first, which would then miss records silently.
std::atomic<bool> g_bCapturing{false};

// Concatenates the records from index `from` onward, each text followed by a newline; `from` equal
// to the size gives an empty string.
std::string Join(const std::vector<CapturedLog::Record>& records, size_t from) {
  std::string text;
  for (size_t i = from; i < records.size(); ++i) text += records[i].text + "\n";
  return text;
}
}  // namespace

CapturedLog::CapturedLog() {
  if (g_bCapturing.exchange(true)) ADD_FAILURE() << "a CapturedLog is already capturing";
  LogTrace_SetSink(&CapturedLog::Sink, this);
}

CapturedLog::~CapturedLog() {
  LogTrace_SetSink(nullptr, nullptr);
  g_bCapturing = false;
}

void CapturedLog::Sink(void* context, int32_t level, const char* file, int32_t line, const char* text) {
  CapturedLog* self = static_cast<CapturedLog*>(context);
  std::lock_guard<std::mutex> lock(self->m_mutex);
  self->m_vecRecords.push_back(Record{level, file, line, text});
}

std::string CapturedLog::Text() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Join(m_vecRecords, 0);
}

std::string CapturedLog::Take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string text = Join(m_vecRecords, m_nTaken);
  m_nTaken = m_vecRecords.size();
  return text;
}

std::vector<CapturedLog::Record> CapturedLog::Records() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vecRecords;
}

}  // namespace kvtest
