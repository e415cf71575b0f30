// Placeholder until the pipeline lands.
#include "src/SettingImporter.h"

#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

// Only keeps copies of its arguments; no file or database is touched here.
CSettingImporter::CSettingImporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& directory)
    : m_objKVInfo(kvInfo), m_objDBInfo(dbInfo), m_strDirectory(directory) {}
CSettingImporter::~CSettingImporter() = default;
// Succeeds with nothing loaded, so the failure shows only at Import.
int32_t CSettingImporter::Initial() { return KV_OK; }
// Returns KV_E_FAIL for any `file` without opening it.
int32_t CSettingImporter::Import(std::string file) { return KV_E_FAIL; }

}  // namespace HLVN::KV9020::KVADMIN
