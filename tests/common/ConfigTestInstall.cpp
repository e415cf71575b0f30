/*
 * Builds the on-disk pieces of a fixture installation: .reg text from key/value lists, a
 * Config.xml wrapper, and a secret store created through the store's own API. CTestInstall writes
 * all three under a temporary root when it is constructed. Tests then overwrite single pieces with
 * WriteRegistry or SealConnection to spoil one thing at a time.
 */
#include "tests/common/ConfigTestInstall.h"

#include <cstring>

#include "secretstore/SecretFormat.h"
#include "secretstore/SecretStore.h"

namespace kvtest {

const char kMiraKey[] = "SOFTWARE\\HALVERN, Inc.\\MIRA";
const char kKV9020Key[] = "SOFTWARE\\HALVERN, Inc.\\KV9020";

// The first entry named `name` is replaced in place, keeping its position, or erased for a null
// literal. Only when no entry matches is a non-null literal appended at the end, so unchanged
// values keep their order.
RegValues WithValue(RegValues values, const std::string& name, const char* literal) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (it->first != name) continue;
    if (literal) {
      it->second = literal;
    } else {
      values.erase(it);
    }
    return values;
  }
  if (literal) values.emplace_back(name, literal);
  return values;
}

std::string RegFileText(const std::vector<std::pair<std::string, RegValues>>& keys) {
  // Lines end in CRLF. Each key gets a blank line and its bracketed HKEY_LOCAL_MACHINE path, then
  // one "name"=literal line per value, with the name written unescaped.
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (const auto& [key, values] : keys) {
    text += "\r\n[HKEY_LOCAL_MACHINE\\" + key + "]\r\n";
    for (const auto& [name, literal] : values) text += "\"" + name + "\"=" + literal + "\r\n";
  }
  return text;
}

std::string ConfigXml(const std::string& properties) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Configuration>\r\n" + properties +
         "  <Server Name=\"Main\"><Module><Name>Core</Name><InitialFunction>Start</InitialFunction></Module>"
         "</Server>\r\n</Configuration>\r\n";
}

void WriteTestSecretStore(const std::string& dir) {
  SECR_INIT_PARAM p = {};
  p.wSize = SECR_INIT_PARAM_SIZE;
  p.wVersion = 1;
  snprintf(p.szHintPath, sizeof p.szHintPath, "%s/Hint.dat", dir.c_str());
  snprintf(p.szPwdPath, sizeof p.szPwdPath, "%s/PWD.dat", dir.c_str());
  SECR_DB_INFO db = {};
  db.wSize = SECR_DB_INFO_SIZE;
  strcpy(db.szHost, "127.0.0.1");
  strcpy(db.szDBName, "kvconn");
  strcpy(db.szUserName, "kvadmin");
  strcpy(db.szPassword, "pa&ss");
  db.nPort = 5433;
  SECR_HANDLE h = nullptr;
  // A failing ASSERT returns only from this helper: the test is marked failed but keeps running.
  // Create must succeed before Init can open the handle.
  ASSERT_EQ(eSecrSavOper_Create(&p), 0);
  ASSERT_EQ(eSecrSavOper_Init(&h, &p), 0);
  EXPECT_EQ(eSecrSavOper_SetDBInfo(h, &db), 0);
  EXPECT_EQ(eSecrSavOper_Release(&h), 0);
}

CTestInstall::CTestInstall() {
  m_strInstall = m_objRoot / "KV9020";
  MakeDirs(Server());
  WriteFileBytes(Server("Config.xml"),
                 ConfigXml("  <Property Key=\"StationGUID\">{5A1B2C3D-0001-4E5F-8899-AABBCCDDEEFF}</Property>\r\n"
                           "  <Property Key=\"DBMSInterface\">DBMSI_PostgreSQL</Property>\r\n"));

  WriteTestSecretStore(m_strInstall + "/Server");

  WriteRegistry(DefaultValues());
}

RegValues CTestInstall::DefaultValues() const {
  return {{"BUNDLED", "\"0\""},
          {"INSTALL_PATH", "\"" + m_strInstall + "\""},
          {"SERVER_VER", "\"2.1.0.7\""},
          {"DB_NAME", "\"kvdb\""},
          {"DB_TYPE", "\"PostgreSQL\""},
          {"DB_PATH", "\"/usr/lib/postgresql/15/bin\""}};
}

void CTestInstall::SealConnection(const std::string& host, const std::string& dbName, const std::string& user,
                                  const std::string& password) const {
  SECR_KEY_MATERIAL key;
  // Needs the Hint.dat the constructor wrote. The records are encoded and sealed directly rather
  // than through eSecrSavOper_SetDBInfo, and the port is always 5433.
  ASSERT_EQ(SECR_DecodeHint(ReadFileBytes(Server("Hint.dat")), &key), 0);
  SECR_RECORDS records;
  records.bHasDB = true;
  records.objDB = SECR_DB_RECORD{host, dbName, user, password, 5433};
  std::string file;
  ASSERT_EQ(SECR_SealPwd(key, SECR_EncodeRecords(records), &file), 0);
  WriteFileBytes(Server("PWD.dat"), file);
}

void CTestInstall::WriteRegistry(const std::vector<std::pair<std::string, RegValues>>& keys) const {
  WriteFileBytes(RegistryPath(), RegFileText(keys));
}

}  // namespace kvtest
