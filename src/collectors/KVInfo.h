// What the program knows of the installed station.
#pragma once
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

// These are the values GetRegistryInfo stores: BUNDLED "0" becomes professional, and any other
// text becomes bundle.
enum : int32_t {
  KV_PRODUCT_BUNDLE = 1,
  KV_PRODUCT_PROFESSIONAL = 2,
};

class CKVInfo {
 public:
  CKVInfo() = default;
  // Copies are allowed so that collectors can hand out whole records and keep their own.
  CKVInfo(const CKVInfo&) = default;
  CKVInfo& operator=(const CKVInfo&) = default;
  virtual ~CKVInfo() = default;

  int32_t GetProductType() const { return m_nProductType; }
  void SetProductType(int32_t type) { m_nProductType = type; }
  const std::string& GetProductVersion() const { return m_strProductVersion; }
  void SetProductVersion(const std::string& version) { m_strProductVersion = version; }
  const std::string& GetInstallPath() const { return m_strInstallPath; }
  void SetInstallPath(const std::string& path) { m_strInstallPath = path; }
  const std::string& GetStationGUID() const { return m_strStationGUID; }
  void SetStationGUID(const std::string& guid) { m_strStationGUID = guid; }

  // "Bundle" for product type 1, "Professional" for any other.
  const char* GetTypeName() const { return m_nProductType == KV_PRODUCT_BUNDLE ? "Bundle" : "Professional"; }

 private:
  // Until SetProductType runs, GetTypeName reports "Professional".
  int32_t m_nProductType = KV_PRODUCT_PROFESSIONAL;
  std::string m_strProductVersion;
  std::string m_strInstallPath;
  std::string m_strStationGUID;
};

}  // namespace HLVN::KV9020::KVADMIN
