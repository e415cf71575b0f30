/*
 * Keeps the run journal as key=value lines, one per KV_JOURNAL_STATE field, with a single table of
 * keys and member pointers driving both writing and reading. Write and Read also leave the state
 * in m_objState. SetPhase rewrites that cached state with a new phase and mark, so it needs a
 * Write or Read first to supply the operation and paths.
 */
#include "src/pipelines/RunJournal.h"

#include <cstring>
#include <sstream>

#include "platform/FileSystem.h"
#include "platform/ReplaceFile.h"
#include "platform/TextFile.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

const char* const KV_PHASE_STOPPING = "stopping";
const char* const KV_PHASE_PACKING = "packing";
const char* const KV_PHASE_FILES = "files";
const char* const KV_PHASE_DATABASE = "database";
const char* const KV_PHASE_COMMITTED = "committed";
const char* const KV_PHASE_PUTTING_BACK = "putting-back";

namespace {

// Pairs a journal key with the state member it holds, so Write and Read walk one table and cannot
// disagree on keys.
struct Field {
  const char* key;
  std::string KV_JOURNAL_STATE::*member;
};
const Field kFields[] = {
    {"operation", &KV_JOURNAL_STATE::operation}, {"phase", &KV_JOURNAL_STATE::phase},
    {"install", &KV_JOURNAL_STATE::installPath}, {"workdir", &KV_JOURNAL_STATE::workDir},
    {"target", &KV_JOURNAL_STATE::target},       {"mark", &KV_JOURNAL_STATE::mark},
};

}  // namespace

int32_t CRunJournal::Write(const KV_JOURNAL_STATE& state) {
  std::string text;
  for (const Field& f : kFields) {
    const std::string& value = state.*f.member;
    // A line break would split the value, and Read would take the rest as a separate line, so the
    // write is refused before the file is touched.
    if (value.find_first_of("\r\n") != std::string::npos) {
      KV_LOG_FAIL("Journal value holds a line break: %s", f.key);
      return KV_E_FAIL;
    }
    text += std::string(f.key) + "=" + value + "\n";
  }
  const std::string bytes = PLAT_ToTextMode(text);
  if (PLAT_ReplaceFileWith(m_strPath.c_str(), bytes.data(), bytes.size(), 0600) != 0) {
    KV_LOG_FAIL("Write journal fail: %s", m_strPath.c_str());
    return KV_E_FAIL;
  }
  // The cache changes only after the file is replaced, so a failed write leaves it matching what
  // is on disk.
  m_objState = state;
  return KV_OK;
}

int32_t CRunJournal::SetPhase(const char* phase, const std::string& mark) {
  KV_JOURNAL_STATE state = m_objState;
  state.phase = phase;
  state.mark = mark;
  return Write(state);
}

int32_t CRunJournal::Read(bool* present, KV_JOURNAL_STATE* state) {
  *present = false;
  if (!PLAT_Exists(m_strPath.c_str())) return KV_OK;
  std::string text;
  if (PLAT_ReadTextFile(m_strPath.c_str(), &text) != 0) {
    KV_LOG_FAIL("Read journal fail: %s", m_strPath.c_str());
    return KV_E_FAIL;
  }
  KV_JOURNAL_STATE read;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The key must be the whole text before '=': for "workdir=/w/" eq is 7, which matches only the
    // 7-character "workdir". Unknown keys are skipped, and a repeated key keeps its last value.
    for (const Field& f : kFields)
      if (line.compare(0, eq, f.key) == 0 && eq == strlen(f.key)) read.*f.member = line.substr(eq + 1);
  }
  // Without an operation and a phase, recovery cannot choose what to do, so such a file counts as
  // unreadable rather than absent.
  if (read.operation.empty() || read.phase.empty()) {
    KV_LOG_FAIL("Journal incomplete: %s", m_strPath.c_str());
    return KV_E_FAIL;
  }
  m_objState = read;
  *state = read;
  *present = true;
  return KV_OK;
}

int32_t CRunJournal::Remove() {
  if (!PLAT_Exists(m_strPath.c_str())) return KV_OK;
  return PLAT_UnlinkFile(m_strPath.c_str()) == 0 ? KV_OK : KV_E_FAIL;
}

}  // namespace HLVN::KV9020::KVADMIN
