// One station table as the database managers see it: its name, its serial column and
// whether the station identifier is left alone in it.
#pragma once
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

class CTableInfo {
 public:
  CTableInfo() = default;
  // seqField empty when the table has no serial column.
  CTableInfo(const std::string& name, const std::string& seqField, bool ignoreGUID);
  virtual ~CTableInfo() = default;
  CTableInfo(const CTableInfo&) = default;
  CTableInfo& operator=(const CTableInfo&) = default;

  // Each copies the value into *value and returns 0.
  [[nodiscard]] int32_t GetName(std::string* value) const;
  [[nodiscard]] int32_t GetSeqField(std::string* value) const;
  // True when the station identifier of this table must not be rewritten.
  bool IsIgnoreGUID() const { return m_bIgnoreGUID; }

 private:
  std::string m_strName;
  std::string m_strSeqField;
  bool m_bIgnoreGUID = false;
};

}  // namespace HLVN::KV9020::KVADMIN
