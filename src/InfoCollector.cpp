// Placeholder until the pipeline lands.
#include "src/InfoCollector.h"

#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

// Copies both records and the pipeline directory, which the driver passes with a trailing
// separator.
CInfoCollector::CInfoCollector(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& directory)
    : m_objKVInfo(kvInfo), m_objDBInfo(dbInfo), m_strDirectory(directory) {}
CInfoCollector::~CInfoCollector() = default;
int32_t CInfoCollector::Initial() { return KV_OK; }
// Always fails, so every collect run writes a failure result.
int32_t CInfoCollector::Collect() { return KV_E_FAIL; }

}  // namespace HLVN::KV9020::KVADMIN
