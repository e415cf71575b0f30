// The run journal: a small durable file beside the program that says what an export or
// import has changed so far, so that the next run can put an interrupted one right.
// It exists from just before the service is stopped until the run has settled.
#pragma once
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

// What the journal says.
struct KV_JOURNAL_STATE {
  std::string operation;  // "export" or "import"
  std::string phase;      // see the KV_PHASE_* texts
  std::string installPath;
  std::string workDir;     // the run's work directory (ends with a separator)
  std::string target;      // export: the export file
  std::string mark;        // import: the database manager's name for the pending restore
};

// Phases. Export: stopping (the service may be down), packing (the service runs again).
// Import: stopping (nothing changed yet), files (the safety copy is complete; files may
// be changing), database (the database restore may be under way: see `mark`),
// committed (the database holds the export's data; only starting the service is left),
// putting-back (the database is being put back from the safety copy: only that copy can
// say what it held).
extern const char* const KV_PHASE_STOPPING;
extern const char* const KV_PHASE_PACKING;
extern const char* const KV_PHASE_FILES;
extern const char* const KV_PHASE_DATABASE;
extern const char* const KV_PHASE_COMMITTED;
extern const char* const KV_PHASE_PUTTING_BACK;

class CRunJournal {
 public:
  explicit CRunJournal(const std::string& path) : m_strPath(path) {}

  // Replaces the journal with `state`, durably (written beside, flushed to disk, renamed).
  // Returns 0 or -1 (logged). Values holding a line break are refused (-1).
  [[nodiscard]] int32_t Write(const KV_JOURNAL_STATE& state);
  // Changes the phase (and mark) of the state last written or read.
  [[nodiscard]] int32_t SetPhase(const char* phase, const std::string& mark = std::string());
  // Reads the journal: 0 with *present false when there is none, 0 with the state, or -1
  // when it exists but cannot be read (logged).
  [[nodiscard]] int32_t Read(bool* present, KV_JOURNAL_STATE* state);
  // Removes it (0 also when there was none).
  [[nodiscard]] int32_t Remove();

  const std::string& Path() const { return m_strPath; }
  const KV_JOURNAL_STATE& State() const { return m_objState; }

 private:
  std::string m_strPath;
  KV_JOURNAL_STATE m_objState;
};

}  // namespace HLVN::KV9020::KVADMIN
