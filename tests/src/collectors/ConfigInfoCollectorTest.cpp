/*
 * Tests for CConfigInfoCollector, which gathers installation and database settings from registry
 * values (GetRegistryInfo), from Config.xml (GetConfigFileInfo) and from the secret store. Initial
 * runs the whole read and maps each stage's failure to its own outer code, while GetKVInfo and
 * GetDBInfo copy the results into caller records. Initial's mode decides whether an unreadable
 * store stops the read or only leaves the connection fields empty. The registry file is named by
 * the KV9020_REGISTRY environment variable, which TearDown clears. m_objLog captures the log, and
 * Take hands over and clears what has accumulated, so each check sees only its own lines.
 */
#include "src/collectors/ConfigInfoCollector.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/CapturedLog.h"
#include "tests/common/TestUtil.h"
#include "tests/common/ConfigTestInstall.h"
#include "xml/ConfigManager.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::CTestInstall;
using kvtest::RegValues;
using kvtest::WithValue;

namespace {

class ConfigInfoCollectorTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("KV9020_REGISTRY"); }

  kvtest::CapturedLog m_objLog;
};

}  // namespace

TEST_F(ConfigInfoCollectorTest, ReadsEverySource) {
  CTestInstall inst;
  inst.UseRegistry();
  CConfigInfoCollector c;
  // The required mode succeeds only when every source reads cleanly. Host, port, user, password
  // and connection name come from the store; the optional-mode test shows them empty when the
  // store is unusable.
  ASSERT_RC_OK(c.Initial(KV_SECRET_STORE_REQUIRED));
  CKVInfo kv;
  CDBInfo db;
  c.GetKVInfo(&kv);
  c.GetDBInfo(&db);
  EXPECT_STREQ(kv.GetTypeName(), "Professional");
  EXPECT_EQ(kv.GetInstallPath(), inst.InstallPath());
  EXPECT_EQ(kv.GetProductVersion(), "2.1.0.7");
  EXPECT_EQ(kv.GetStationGUID(), "{5A1B2C3D-0001-4E5F-8899-AABBCCDDEEFF}");
  EXPECT_EQ(db.m_nDBType, KV_DB_POSTGRESQL);
  EXPECT_EQ(db.m_nAuthType, KV_AUTH_DATABASE);
  EXPECT_EQ(db.m_strDBName, "kvdb");
  EXPECT_EQ(db.m_strToolPath, "/usr/lib/postgresql/15/bin");
  EXPECT_EQ(db.m_strHost, "127.0.0.1");
  EXPECT_EQ(db.m_nPort, 5433);
  EXPECT_EQ(db.m_strUserName, "kvadmin");
  EXPECT_EQ(db.m_strPassword, "pa&ss");
  EXPECT_EQ(db.m_strConnDBName, "kvconn");
  // No source fills the database version, so it stays empty even after a full read.
  EXPECT_TRUE(db.m_strDBVersion.empty());
  // A successful read writes nothing to the log.
  EXPECT_EQ(m_objLog.Take(), "");
}

TEST_F(ConfigInfoCollectorTest, RegistryValues) {
  CTestInstall inst;
  inst.UseRegistry();
  const RegValues base = inst.DefaultValues();
  // The base values with DB_TYPE set to SQLServer. The cases that test the SQL Server
  // authentication value build on this set.
  const RegValues sql = WithValue(base, "DB_TYPE", "\"SQLServer\"");
  struct Case {
    const char* what;
    RegValues values;
    int32_t rc;
    // Expected codes, checked only when rc is 0. Product type: 1 is Bundle, 2 is Professional. DB
    // type: 1 is PostgreSQL, 2 is SQL Server. Auth type 2 comes only from the Win authentication
    // value.
    int32_t productType, dbType, authType;
    const char* log;  // expected in the log on failure
  } cases[] = {
      {"BUNDLED 0", base, 0, 2, 1, 1, nullptr},
      {"BUNDLED 1", WithValue(base, "BUNDLED", "\"1\""), 0, 1, 1, 1, nullptr},
      {"BUNDLED 00", WithValue(base, "BUNDLED", "\"00\""), 0, 1, 1, 1, nullptr},
      {"BUNDLED empty", WithValue(base, "BUNDLED", "\"\""), 0, 1, 1, 1, nullptr},
      {"postgresql, auth ignored", WithValue(WithValue(base, "DB_TYPE", "\"postgreSQL\""), "SQL_SERVER_AUTH_TYPE",
                                             "\"Win\""),
       0, 2, 1, 1, nullptr},
      {"SQL Server, Windows auth", WithValue(sql, "SQL_SERVER_AUTH_TYPE", "\"wIN\""), 0, 2, 2, 2, nullptr},
      {"SQL Server, other auth", WithValue(sql, "SQL_SERVER_AUTH_TYPE", "\"Basic\""), 0, 2, 2, 1, nullptr},
      {"empty DB_TYPE is SQL Server", WithValue(WithValue(base, "DB_TYPE", "\"\""), "SQL_SERVER_AUTH_TYPE", "\"\""), 0,
       2, 2, 1, nullptr},
      {"SQL Server needs auth type", sql, -1, 2, 2, 1, "RegQueryValueEx fail: SQL_SERVER_AUTH_TYPE"},
      {"no BUNDLED", WithValue(base, "BUNDLED", nullptr), -1, 2, 1, 1, "RegQueryValueEx fail: BUNDLED"},
      {"no INSTALL_PATH", WithValue(base, "INSTALL_PATH", nullptr), -1, 2, 1, 1, "RegQueryValueEx fail: INSTALL_PATH"},
      {"no SERVER_VER", WithValue(base, "SERVER_VER", nullptr), -1, 2, 1, 1, "RegQueryValueEx fail: SERVER_VER"},
      {"no DB_NAME", WithValue(base, "DB_NAME", nullptr), -1, 2, 1, 1, "RegQueryValueEx fail: DB_NAME"},
      {"no DB_TYPE", WithValue(base, "DB_TYPE", nullptr), -1, 2, 1, 1, "RegQueryValueEx fail: DB_TYPE"},
      {"no DB_PATH", WithValue(base, "DB_PATH", nullptr), -1, 2, 1, 1, "RegQueryValueEx fail: DB_PATH"},
      {"INSTALL_PATH too long", WithValue(base, "INSTALL_PATH", ("\"" + std::string(385, 'p') + "\"").c_str()), -1,
       2, 1, 1, "RegQueryValueEx fail: INSTALL_PATH"},
      // Choice values read a number as its bytes up to the first zero byte.
      {"BUNDLED 0 as a number is empty text", WithValue(base, "BUNDLED", "dword:00000000"), 0, 1, 1, 1, nullptr},
      {"BUNDLED '0' as a number", WithValue(base, "BUNDLED", "dword:00000030"), 0, 2, 1, 1, nullptr},
      {"BUNDLED 1 as a number", WithValue(base, "BUNDLED", "dword:00000001"), 0, 1, 1, 1, nullptr},
      {"DB_TYPE as a number is SQL Server", WithValue(WithValue(base, "DB_TYPE", "dword:00000001"),
                                                       "SQL_SERVER_AUTH_TYPE", "\"Win\""),
       0, 2, 2, 2, nullptr},
      {"SQL_SERVER_AUTH_TYPE 'Win' as a number", WithValue(sql, "SQL_SERVER_AUTH_TYPE", "dword:006e6957"), 0, 2, 2,
       2, nullptr},
      {"SQL_SERVER_AUTH_TYPE 2 as a number", WithValue(sql, "SQL_SERVER_AUTH_TYPE", "dword:00000002"), 0, 2, 2, 1,
       nullptr},
      // Paths, names and the version must be text.
      {"INSTALL_PATH as a number", WithValue(base, "INSTALL_PATH", "dword:0000002f"), -1, 2, 1, 1,
       "Registry value INSTALL_PATH is not text"},
      {"SERVER_VER as a number", WithValue(base, "SERVER_VER", "dword:00000002"), -1, 2, 1, 1,
       "Registry value SERVER_VER is not text"},
      {"DB_NAME as a number", WithValue(base, "DB_NAME", "dword:00000061"), -1, 2, 1, 1,
       "Registry value DB_NAME is not text"},
      {"DB_PATH as a number", WithValue(base, "DB_PATH", "dword:0000002f"), -1, 2, 1, 1,
       "Registry value DB_PATH is not text"},
      // What a batch line cannot carry: a double quote in a path, a control character anywhere.
      {"INSTALL_PATH with a double quote", WithValue(base, "INSTALL_PATH", "\"/x/KV\\\"dq\""), -1, 2, 1, 1,
       "Registry value INSTALL_PATH holds a character a batch line cannot carry: /x/KV\"dq\n"},
      {"DB_PATH with a double quote", WithValue(base, "DB_PATH", "\"/usr/lib/\\\"pg\\\"/bin\""), -1, 2, 1, 1,
       "Registry value DB_PATH holds a character a batch line cannot carry: /usr/lib/\"pg\"/bin\n"},
      {"INSTALL_PATH with a carriage return", WithValue(base, "INSTALL_PATH", "\"/x/a\rcalc\""), -1, 2, 1, 1,
       "Registry value INSTALL_PATH holds a character a batch line cannot carry: /x/a\rcalc\n"},
      {"DB_PATH with a tab", WithValue(base, "DB_PATH", "\"/usr/lib\t/bin\""), -1, 2, 1, 1,
       "Registry value DB_PATH holds a character a batch line cannot carry: /usr/lib\t/bin\n"},
      {"DB_NAME with an escape character", WithValue(base, "DB_NAME", "\"kv\x1b[2Jdb\""), -1, 2, 1, 1,
       "Registry value DB_NAME holds a character a batch line cannot carry: kv\x1b[2Jdb\n"},
      {"SERVER_VER with DEL", WithValue(base, "SERVER_VER", "\"2.1\x7f.0.7\""), -1, 2, 1, 1,
       "Registry value SERVER_VER holds a character a batch line cannot carry: 2.1\x7f.0.7\n"},
      // The batch escaping carries a double quote in a name.
      {"DB_NAME with a double quote", WithValue(base, "DB_NAME", "\"kv\\\"db\""), 0, 2, 1, 1, nullptr},
  };
  // Rules the cases pin down. BUNDLED gives type 2 only for the exact text "0"; anything else,
  // including "00" and empty, gives 1. DB_TYPE matching postgreSQL in any letter case gives 1 and
  // ignores the auth value. Any other DB_TYPE, even empty, gives 2 and then requires
  // SQL_SERVER_AUTH_TYPE, where "win" in any case gives auth 2. For example, dword:00000000 starts
  // with a zero byte, so it reads as empty text and BUNDLED gives 1.
  for (const Case& tc : cases) {
    inst.WriteRegistry(tc.values);
    CConfigInfoCollector c;
    // GetRegistryInfo on its own returns -1 for any of these failures; the outer KV_E_REGISTRY
    // code comes only from Initial.
    EXPECT_EQ(c.GetRegistryInfo(), tc.rc) << tc.what;
    CKVInfo kv;
    CDBInfo db;
    // The records are copied out even after a failure, and the partial-read check at the end
    // relies on this.
    c.GetKVInfo(&kv);
    c.GetDBInfo(&db);
    const std::string log = m_objLog.Take();
    if (tc.rc < 0) {
      EXPECT_NE(log.find(tc.log), std::string::npos) << tc.what << "\n" << log;
      // The whole operation stops with the registry code.
      CConfigInfoCollector whole;
      // Even the optional mode stops on a registry failure. The log shows the inner -1 as 32-bit
      // hex, FFFFFFFF.
      EXPECT_RC(whole.Initial(KV_SECRET_STORE_OPTIONAL), KV_E_REGISTRY) << tc.what;
      EXPECT_NE(m_objLog.Take().find("GetRegistryInfo fail: FFFFFFFF"), std::string::npos) << tc.what;
      continue;
    }
    // An accepted value must not log a warning either, so the log must be empty for every
    // successful case.
    EXPECT_EQ(log, "") << tc.what;
    EXPECT_EQ(kv.GetProductType(), tc.productType) << tc.what;
    EXPECT_EQ(db.m_nDBType, tc.dbType) << tc.what;
    EXPECT_EQ(db.m_nAuthType, tc.authType) << tc.what;
  }

  // Values read before a failure stay filled; the ones after are not read.
  inst.WriteRegistry(WithValue(base, "DB_NAME", nullptr));
  CConfigInfoCollector c;
  EXPECT_EQ(c.GetRegistryInfo(), -1);
  CKVInfo kv;
  CDBInfo db;
  c.GetKVInfo(&kv);
  c.GetDBInfo(&db);
  EXPECT_EQ(kv.GetProductVersion(), "2.1.0.7");
  EXPECT_TRUE(db.m_strToolPath.empty());
}

TEST_F(ConfigInfoCollectorTest, RegistryKeys) {
  CTestInstall inst;
  inst.UseRegistry();
  const RegValues base = inst.DefaultValues();
  // other differs from base only in SERVER_VER, so the version read back shows which key supplied
  // the values.
  const RegValues other = WithValue(base, "SERVER_VER", "\"9.9.9.9\"");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, RegValues>> keys;
    int32_t rc;
    const char* version;
  } cases[] = {
      {"both keys: MIRA wins", {{kvtest::kKV9020Key, other}, {kvtest::kMiraKey, base}}, 0, "2.1.0.7"},
      {"only KV9020", {{kvtest::kKV9020Key, other}}, 0, "9.9.9.9"},
      {"key names ignore case", {{"software\\halvern, inc.\\kv9020", other}}, 0, "9.9.9.9"},
      // A MIRA key with a missing value fails; the KV9020 key is not a fallback for values.
      {"incomplete MIRA", {{kvtest::kMiraKey, WithValue(base, "DB_PATH", nullptr)}, {kvtest::kKV9020Key, other}},
       -1, "2.1.0.7"},
      {"neither key", {{"SOFTWARE\\HALVERN, Inc.\\Other", base}}, -1, ""},
  };
  // The key in kMiraKey is tried first and wins whenever it exists, even when it lacks a value.
  // The other key is used only when the first is absent, and key names match regardless of letter
  // case.
  for (const Case& tc : cases) {
    inst.WriteRegistry(tc.keys);
    CConfigInfoCollector c;
    EXPECT_EQ(c.GetRegistryInfo(), tc.rc) << tc.what;
    CKVInfo kv;
    c.GetKVInfo(&kv);
    // With neither key nothing is read, so the version is empty. With the incomplete key, the
    // version read before the missing DB_PATH is kept.
    EXPECT_EQ(kv.GetProductVersion(), tc.version) << tc.what;
  }
  // Discards the table's log lines so the checks below see only their own.
  m_objLog.Take();

  // A missing registry file is a machine without the keys.
  setenv("KV9020_REGISTRY", inst.Root("none.reg").c_str(), 1);
  CConfigInfoCollector c;
  // A missing registry file fails Initial with the registry code. The log names the first key that
  // could not be opened.
  EXPECT_RC(c.Initial(KV_SECRET_STORE_REQUIRED), KV_E_REGISTRY);
  const std::string log = m_objLog.Take();
  EXPECT_NE(log.find("RegOpenKeyEx fail: SOFTWARE\\HALVERN, Inc.\\MIRA"), std::string::npos) << log;
  EXPECT_NE(log.find("GetRegistryInfo fail: FFFFFFFF"), std::string::npos) << log;

  // The log says which file was read and why it gave no key.
  const struct {
    const char* what;
    std::string text;  // null file content: no file
    std::string reason;
  } why[] = {
      {"no file", "", "none.reg cannot be read: No such file or directory"},
      {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN, Inc.\\KV9020]\r\n\"SERVER_VER\"=\"1.6.1.4\"\r\n",
       "none.reg lacks its first line \"Windows Registry Editor Version 5.00\""},
      {"other key", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n",
       "none.reg has no key HKEY_LOCAL_MACHINE\\software\\halvern, inc.\\kv9020"},
  };
  // Called directly, GetRegistryInfo returns KV_E_FAIL when no key can be opened, not the -1 of a
  // missing value. The log lists both key names it tried, then the file-level reason; for a
  // missing key, that reason gives the key in lower case.
  for (const auto& tc : why) {
    // Empty text means no file, so the file is removed rather than written empty.
    if (tc.text.empty()) unlink(inst.Root("none.reg").c_str());
    else kvtest::WriteFileBytes(inst.Root("none.reg"), tc.text);
    CConfigInfoCollector again;
    EXPECT_RC(again.GetRegistryInfo(), KV_E_FAIL) << tc.what;
    const std::string text = m_objLog.Take();
    EXPECT_NE(text.find("RegOpenKeyEx fail: SOFTWARE\\HALVERN, Inc.\\MIRA, SOFTWARE\\HALVERN, Inc.\\KV9020: "),
              std::string::npos) << tc.what << "\n" << text;
    EXPECT_NE(text.find(tc.reason), std::string::npos) << tc.what << "\n" << text;
  }
}

TEST_F(ConfigInfoCollectorTest, ConfigXml) {
  CTestInstall inst;
  inst.UseRegistry();
  // One StationGUID property line, reused to build well-formed, duplicated and broken documents.
  const std::string guid = "  <Property Key=\"StationGUID\">G-1</Property>\r\n";
  // A one-byte marker no case uses as a document; it means Config.xml is left absent.
  const std::string kMissing = "\x01";
  struct Case {
    const char* what;
    std::string doc;
    int32_t inner;    // GetConfigFileInfo's code; 0: any 0x8035xxxx parse code
    const char* log;  // null: the document is good
  } cases[] = {
      {"missing", kMissing, CM_E_OPEN, "ConfigManager_Initial fail: 803A0001"},
      {"not well-formed", "<Configuration>" + guid, 0, "ConfigManager_Initial fail: 8035"},
      {"duplicate property", kvtest::ConfigXml(guid + guid), CM_E_DUPLICATE_KEY, "ConfigManager_Initial fail: 80000102"},
      {"property without Key", kvtest::ConfigXml(guid + "  <Property>x</Property>\r\n"), KV_E_INVALID_ARG,
       "ConfigManager_Initial fail: 80000003"},
      {"no StationGUID", kvtest::ConfigXml("  <Property Key=\"DBMSInterface\">DBMSI_PostgreSQL</Property>\r\n"),
       CM_E_NO_PROPERTY, "ConfigManager_GetProperty fail: 803A0002"},
      {"key case differs", kvtest::ConfigXml("  <Property Key=\"stationGUID\">G-1</Property>\r\n"), CM_E_NO_PROPERTY,
       "ConfigManager_GetProperty fail: 803A0002"},
      {"module without Name",
       "<Configuration>" + guid +
           "<Server Name=\"S\"><Module><InitialFunction>f</InitialFunction></Module></Server></Configuration>",
       GX_E_PARSE, "ConfigManager_Initial fail: 80350002"},
      {"long value cut to 256",
       kvtest::ConfigXml("  <Property Key=\"StationGUID\">" + std::string(300, 'g') + "</Property>\r\n"), 0,
       nullptr},
  };
  // Config.xml is removed first, so a case using the marker finds no file instead of the previous
  // case's document.
  for (const Case& tc : cases) {
    remove(inst.Server("Config.xml").c_str());
    if (tc.doc != kMissing) kvtest::WriteFileBytes(inst.Server("Config.xml"), tc.doc);

    CConfigInfoCollector c;
    // GetConfigFileInfo runs on a collector whose registry values are already read. Its return is
    // the inner code checked below, and Initial's return on a second collector is the outer code.
    ASSERT_RC_OK(c.GetRegistryInfo());
    const int32_t inner = c.GetConfigFileInfo();
    CConfigInfoCollector whole;
    const int32_t rc = whole.Initial(KV_SECRET_STORE_REQUIRED);
    const std::string log = m_objLog.Take();
    // Reading never rewrites Config.xml; the file must still hold the case's exact bytes.
    if (tc.doc != kMissing) {
      EXPECT_EQ(kvtest::ReadFileBytes(inst.Server("Config.xml")), tc.doc) << tc.what;
    }
    if (!tc.log) {
      ASSERT_RC_OK(rc) << tc.what;
      CKVInfo kv;
      whole.GetKVInfo(&kv);
      // The 300-character value comes back cut to its first 256 characters.
      EXPECT_EQ(kv.GetStationGUID(), std::string(256, 'g')) << tc.what;
      continue;
    }
    // Where the parse code depends on where parsing stopped, only the high half is compared.
    // Shifting right by 16 keeps it: 0x80350002 >> 16 is 0x8035.
    if (tc.inner != 0) {
      EXPECT_RC(inner, tc.inner) << tc.what;
    } else {
      EXPECT_EQ(static_cast<uint32_t>(inner) >> 16, 0x8035u) << tc.what;
    }
    // Every Config.xml failure, whatever its inner code, comes out of Initial as KV_E_CONFIG_XML.
    EXPECT_RC(rc, KV_E_CONFIG_XML) << tc.what;
    EXPECT_NE(log.find(tc.log), std::string::npos) << tc.what << "\n" << log;
    EXPECT_NE(log.find("GetConfigFileInfo fail: "), std::string::npos) << tc.what << "\n" << log;
  }
}

// Mode 1 (export, collect) needs the secret store; mode 2 (import) goes on without it.
TEST_F(ConfigInfoCollectorTest, SecretStore) {
  CTestInstall good;
  const std::string hint = kvtest::ReadFileBytes(good.Server("Hint.dat"));
  const std::string pwd = kvtest::ReadFileBytes(good.Server("PWD.dat"));
  CTestInstall other;
  const std::string otherPwd = kvtest::ReadFileBytes(other.Server("PWD.dat"));
  // Flips one bit (0x20) of byte 50 of a valid PWD.dat, so the length stays the same while the
  // content differs. The file must be longer than 50 bytes.
  std::string tampered = pwd;
  tampered[50] = static_cast<char>(tampered[50] ^ 0x20);
  const std::string kMissing = "\x01";
  struct Case {
    const char* what;
    std::string hint, pwd;
    const char* log;
  } cases[] = {
      {"both missing", kMissing, kMissing, "eSecrSavOper_Init fail: 802B0001"},
      {"PWD.dat missing", hint, kMissing, "eSecrSavOper_Init fail: 802B0002"},
      {"swapped", pwd, hint, "eSecrSavOper_Init fail: 802B0003"},
      {"truncated", hint, pwd.substr(0, pwd.size() - 3), "eSecrSavOper_Init fail: 802B0004"},
      {"from another installation", hint, otherPwd, "eSecrSavOper_Init fail: 802B0005"},
      {"tampered", hint, tampered, "eSecrSavOper_Init fail: 802B0006"},
  };
  // Each kind of store damage logs its own inner code. In the required mode, Initial returns the
  // single code KV_E_SECRET_STORE for all of them.
  for (const Case& tc : cases) {
    // A fresh installation per case, so a damaged store never reaches the next case.
    CTestInstall inst;
    inst.UseRegistry();
    remove(inst.Server("Hint.dat").c_str());
    remove(inst.Server("PWD.dat").c_str());
    if (tc.hint != kMissing) kvtest::WriteFileBytes(inst.Server("Hint.dat"), tc.hint);
    if (tc.pwd != kMissing) kvtest::WriteFileBytes(inst.Server("PWD.dat"), tc.pwd);

    CConfigInfoCollector exporter;
    EXPECT_RC(exporter.Initial(KV_SECRET_STORE_REQUIRED), KV_E_SECRET_STORE) << tc.what;
    const std::string log = m_objLog.Take();
    EXPECT_NE(log.find(tc.log), std::string::npos) << tc.what << "\n" << log;
    EXPECT_NE(log.find("GetSecretInfo fail: 802B"), std::string::npos) << tc.what << "\n" << log;

    // In the optional mode the same damage is logged but does not stop Initial. Registry and
    // Config.xml values still arrive, while every field that only the store supplies stays empty
    // or zero.
    CConfigInfoCollector importer;
    ASSERT_RC_OK(importer.Initial(KV_SECRET_STORE_OPTIONAL)) << tc.what;
    // Drops the optional run's log lines, which this check does not examine.
    m_objLog.Take();
    CKVInfo kv;
    CDBInfo db;
    importer.GetKVInfo(&kv);
    importer.GetDBInfo(&db);
    EXPECT_EQ(kv.GetStationGUID(), "{5A1B2C3D-0001-4E5F-8899-AABBCCDDEEFF}") << tc.what;
    EXPECT_EQ(db.m_strDBName, "kvdb") << tc.what;
    EXPECT_TRUE(db.m_strHost.empty() && db.m_strUserName.empty() && db.m_strPassword.empty() &&
                db.m_strConnDBName.empty() && db.m_nPort == 0)
        << tc.what;

    // Reading never changes the files.
    if (tc.hint != kMissing) {
      EXPECT_EQ(kvtest::ReadFileBytes(inst.Server("Hint.dat")), tc.hint) << tc.what;
    }
    if (tc.pwd != kMissing) {
      EXPECT_EQ(kvtest::ReadFileBytes(inst.Server("PWD.dat")), tc.pwd) << tc.what;
    }
  }
}

// Connection texts go into batch lines: a control character in any of them stops every
// mode, and the log names the field, never the value.
TEST_F(ConfigInfoCollectorTest, SecretStoreValuesWithControlCharacters) {
  struct Case {
    const char* field;
    std::string host, dbName, user, password;
  } cases[] = {
      {"Host", "127.0.0.1\r\nX-Injected: 1", "kvconn", "kvadmin", "secret-pw"},
      {"DBName", "127.0.0.1", "kv\nconn", "kvadmin", "secret-pw"},
      {"UserName", "127.0.0.1", "kvconn", "kv\tadmin", "secret-pw"},
      {"Password", "127.0.0.1", "kvconn", "kvadmin", "secret-pw\r\necho injected"},
      {"Password", "127.0.0.1", "kvconn", "kvadmin", "secret-pw\x01"},
      {"Password", "127.0.0.1", "kvconn", "kvadmin", "secret-pw\x7f"},
  };
  for (const Case& tc : cases) {
    // The label leaves out the password, so a failing check cannot print it either.
    const std::string what = std::string(tc.field) + " [" + tc.host + "|" + tc.dbName + "|" + tc.user + "]";
    CTestInstall inst;
    inst.UseRegistry();
    inst.SealConnection(tc.host, tc.dbName, tc.user, tc.password);
    // Unlike a damaged store, a readable store holding a control character stops both modes.
    for (int32_t mode : {KV_SECRET_STORE_REQUIRED, KV_SECRET_STORE_OPTIONAL}) {
      CConfigInfoCollector c;
      EXPECT_RC(c.Initial(mode), KV_E_SECRET_STORE) << what << " mode " << mode;
      CDBInfo db;
      c.GetDBInfo(&db);
      // After the refusal even the valid fields are withheld: host and password both stay empty.
      EXPECT_TRUE(db.m_strHost.empty() && db.m_strPassword.empty()) << what;
      const std::string log = m_objLog.Take();
      EXPECT_NE(log.find(std::string("Secret store value ") + tc.field + " holds a control character\n"),
                std::string::npos)
          << what << "\n" << log;
      // Every case's password contains secret-pw, so finding that text would mean a stored value
      // reached the log.
      EXPECT_EQ(log.find("secret-pw"), std::string::npos) << what << "\n" << log;
    }
  }
  // The same store with printable texts only is read as it is.
  CTestInstall inst;
  inst.UseRegistry();
  // Spaces, double quotes, '&', '%' and '^' are printable, so they are accepted and come back
  // unchanged.
  inst.SealConnection("db host", "kv \"conn\"", "kv&admin", "p w\"%^");
  CConfigInfoCollector c;
  ASSERT_RC_OK(c.Initial(KV_SECRET_STORE_REQUIRED));
  CDBInfo db;
  c.GetDBInfo(&db);
  EXPECT_EQ(db.m_strPassword, "p w\"%^");
  EXPECT_EQ(db.m_strConnDBName, "kv \"conn\"");
  EXPECT_EQ(m_objLog.Take(), "");
}
