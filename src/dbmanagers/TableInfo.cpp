/*
 * Constructor and getters of one table record. Each getter copies the stored string into the
 * caller's pointer, which is dereferenced unchecked, and returns 0.
 */
#include "src/dbmanagers/TableInfo.h"

namespace HLVN::KV9020::KVADMIN {

CTableInfo::CTableInfo(const std::string& name, const std::string& seqField, bool ignoreGUID)
    : m_strName(name), m_strSeqField(seqField), m_bIgnoreGUID(ignoreGUID) {}

int32_t CTableInfo::GetName(std::string* value) const {
  *value = m_strName;
  return 0;
}

int32_t CTableInfo::GetSeqField(std::string* value) const {
  *value = m_strSeqField;
  return 0;
}

}  // namespace HLVN::KV9020::KVADMIN
