// A fixture installation for the configuration tests: a registry file, the Server folder
// with Config.xml and a secret store, each easy to spoil one way at a time.
#pragma once
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/TestUtil.h"

namespace kvtest {

extern const char kMiraKey[];
extern const char kKV9020Key[];

// Registry values in .reg notation: the literal is what follows '=' ("\"text\"" or
// "dword:00000001").
using RegValues = std::vector<std::pair<std::string, std::string>>;

// `values` with `name` set to `literal`, or removed when `literal` is null.
RegValues WithValue(RegValues values, const std::string& name, const char* literal);

// A .reg file text holding the given keys of HKEY_LOCAL_MACHINE.
std::string RegFileText(const std::vector<std::pair<std::string, RegValues>>& keys);

std::string ConfigXml(const std::string& properties);

// Creates Hint.dat and PWD.dat in `dir` holding the fixtures' connection (127.0.0.1:5433,
// database kvconn, login kvadmin / pa&ss).
void WriteTestSecretStore(const std::string& dir);

class CTestInstall {
 public:
  CTestInstall();
  const std::string& InstallPath() const { return m_strInstall; }
  std::string Server(const std::string& name = "") const { return m_strInstall + "/Server/" + name; }
  std::string RegistryPath() const { return m_objRoot / "registry.reg"; }
  std::string Root(const std::string& name) const { return m_objRoot / name; }

  // The values of a complete PostgreSQL installation pointing at this fixture.
  RegValues DefaultValues() const;
  void WriteRegistry(const std::vector<std::pair<std::string, RegValues>>& keys) const;
  void WriteRegistry(const RegValues& values) const { WriteRegistry({{kMiraKey, values}}); }
  // Seals a connection into PWD.dat past the store's write checks, as a store written by
  // an older tool may hold it.
  void SealConnection(const std::string& host, const std::string& dbName, const std::string& user,
                      const std::string& password) const;
  // Points KV9020_REGISTRY of this process at the fixture's file.
  void UseRegistry() const { setenv("KV9020_REGISTRY", RegistryPath().c_str(), 1); }

 private:
  TempDir m_objRoot;
  std::string m_strInstall;
};

}  // namespace kvtest
