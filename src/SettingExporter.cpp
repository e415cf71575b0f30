// Placeholder until the pipeline lands.
#include "src/SettingExporter.h"

#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

// Only keeps copies of its arguments; nothing is opened, read or loaded until a later call.
CSettingExporter::CSettingExporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& directory)
    : m_objKVInfo(kvInfo), m_objDBInfo(dbInfo), m_strDirectory(directory) {}
CSettingExporter::~CSettingExporter() = default;
int32_t CSettingExporter::Initial() { return KV_OK; }
// Returns KV_E_FAIL for any `file`, writing nothing, so every export reports failure.
int32_t CSettingExporter::Export(std::string file) { return KV_E_FAIL; }

}  // namespace HLVN::KV9020::KVADMIN
