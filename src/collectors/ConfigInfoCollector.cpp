#include "src/collectors/ConfigInfoCollector.h"


#include <cstring>
#include <string>

#include "platform/Path.h"
#include "platform/Registry.h"
#include "secretstore/SecretStore.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"
#include "xml/ConfigManager.h"
#include "platform/StringCompare.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

const char kMiraKey[] = "SOFTWARE\\HALVERN, Inc.\\MIRA";
const char kKV9020Key[] = "SOFTWARE\\HALVERN, Inc.\\KV9020";
// Values are read into 385 bytes: a longer text would not fit, so its read fails.
const size_t kRegTextMax = 384;

// A text longer than the 385-byte read buffer fails its read.
bool FitsReadBuffer(const char* name, const std::string& text) {
  if (text.size() <= kRegTextMax) return true;
  KV_LOG_FAIL("Registry value %s is longer than %d characters", name, static_cast<int>(kRegTextMax));
  return false;
}

// One registry value as text. Only text values are taken: a number read as text would
// turn into a few raw bytes and pass for a valid path, name or version.
bool QueryText(PLAT_REG_KEY* key, const char* name, std::string* text) {
  PLAT_REG_VALUE value;
  if (PLAT_RegQueryValue(key, name, &value) != 0) return false;
  if (value.type != PLAT_REG_SZ) {
    KV_LOG_FAIL("Registry value %s is not text", name);
    return false;
  }
  if (!FitsReadBuffer(name, value.text)) return false;
  *text = value.text;
  return true;
}

// A value that only selects one of a few choices, every text mapping to one of them: a
// number is read as the untyped Windows read sees it (its bytes up to the first zero).
bool QueryChoice(PLAT_REG_KEY* key, const char* name, std::string* text) {
  std::string value;
  if (PLAT_RegQueryText(key, name, &value) != 0 || !FitsReadBuffer(name, value)) return false;
  *text = value;
  return true;
}

// A control character would break the batch line the value is written into (a line
// break ends it), and no escaping carries it through the interpreter.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// What the command interpreter can carry in a path: no control character, and no double
// quote, which a Windows path cannot hold and the interpreter's outer-quote rule eats.
bool IsCarriedPath(const std::string& text) {
  return !HasControlCharacter(text) && text.find('"') == std::string::npos;
}

// install path + separator + "Server" + separator
std::string ConfigFolder(const std::string& installPath) {
  return PLAT_JoinPath(installPath, "Server") + PLAT_PATH_SEP;
}

}  // namespace

int32_t CConfigInfoCollector::Initial(int32_t secretStore) {
  int32_t rc = GetRegistryInfo();
  if (rc < 0) {
    KV_LOG_FAIL("GetRegistryInfo fail: %X", rc);
    return KV_E_REGISTRY;
  }
  rc = GetConfigFileInfo();
  if (rc < 0) {
    KV_LOG_FAIL("GetConfigFileInfo fail: %X", rc);
    return KV_E_CONFIG_XML;
  }
  rc = GetSecretInfo();
  // Values no batch line can carry are refused whatever the run; an unreadable store only
  // where the connection is needed.
  if (rc == KV_E_SECRET_STORE || (rc < 0 && secretStore != KV_SECRET_STORE_OPTIONAL)) {
    KV_LOG_FAIL("GetSecretInfo fail: %X", rc);
    return KV_E_SECRET_STORE;
  }
  return KV_OK;
}

int32_t CConfigInfoCollector::GetRegistryInfo() {
  PLAT_REG_KEY* key = nullptr;
  if (PLAT_RegOpenKey(kMiraKey, &key) != 0 && PLAT_RegOpenKey(kKV9020Key, &key) != 0) {
    // Both keys were tried: say so, and why the registry had neither.
    KV_LOG_FAIL("RegOpenKeyEx fail: %s, %s: %s", kMiraKey, kKV9020Key, PLAT_RegWhyNoKey(kKV9020Key).c_str());
    return KV_E_FAIL;
  }

  std::string text;
  const char* failed = nullptr;
  const char* unsafe = nullptr;
  do {
    if (!QueryChoice(key, "BUNDLED", &text)) {
      failed = "BUNDLED";
      break;
    }
    m_objKVInfo.SetProductType(text == "0" ? KV_PRODUCT_PROFESSIONAL : KV_PRODUCT_BUNDLE);
    if (!QueryText(key, "INSTALL_PATH", &text)) {
      failed = "INSTALL_PATH";
      break;
    }
    if (!IsCarriedPath(text)) {
      unsafe = "INSTALL_PATH";
      break;
    }
    m_objKVInfo.SetInstallPath(text);
    if (!QueryText(key, "SERVER_VER", &text)) {
      failed = "SERVER_VER";
      break;
    }
    if (HasControlCharacter(text)) {
      unsafe = "SERVER_VER";
      break;
    }
    m_objKVInfo.SetProductVersion(text);
    if (!QueryText(key, "DB_NAME", &text)) {
      failed = "DB_NAME";
      break;
    }
    if (HasControlCharacter(text)) {
      unsafe = "DB_NAME";
      break;
    }
    m_objDBInfo.m_strDBName = text;
    if (!QueryChoice(key, "DB_TYPE", &text)) {
      failed = "DB_TYPE";
      break;
    }
    if (PLAT_StrCaseCmp(text.c_str(), "PostgreSQL") == 0) {
      m_objDBInfo.m_nDBType = KV_DB_POSTGRESQL;
      m_objDBInfo.m_nAuthType = KV_AUTH_DATABASE;
    } else {
      m_objDBInfo.m_nDBType = KV_DB_SQLSERVER;
      if (!QueryChoice(key, "SQL_SERVER_AUTH_TYPE", &text)) {
        failed = "SQL_SERVER_AUTH_TYPE";
        break;
      }
      m_objDBInfo.m_nAuthType = PLAT_StrCaseCmp(text.c_str(), "Win") == 0 ? KV_AUTH_WINDOWS : KV_AUTH_DATABASE;
    }
    if (!QueryText(key, "DB_PATH", &text)) {
      failed = "DB_PATH";
      break;
    }
    if (!IsCarriedPath(text)) {
      unsafe = "DB_PATH";
      break;
    }
    m_objDBInfo.m_strToolPath = text;
  } while (false);

  PLAT_RegCloseKey(key);
  if (failed) {
    KV_LOG_FAIL("RegQueryValueEx fail: %s", failed);
    return KV_E_FAIL;
  }
  if (unsafe) {
    KV_LOG_FAIL("Registry value %s holds a character a batch line cannot carry: %s", unsafe, text.c_str());
    return KV_E_FAIL;
  }
  return KV_OK;
}

int32_t CConfigInfoCollector::GetConfigFileInfo() {
  const std::string path = ConfigFolder(m_objKVInfo.GetInstallPath()) + "Config.xml";
  CM_INIT_PARAM param;
  memset(&param, 0, sizeof param);
  param.nSize = sizeof param;
  param.nVersion = 1;
  // A cut path would name another file: refuse it instead.
  if (path.size() >= sizeof param.szPath) {
    KV_LOG_FAIL("Config.xml path too long: %s", path.c_str());
    return KV_E_INVALID_ARG;
  }
  memcpy(param.szPath, path.c_str(), path.size() + 1);

  CM_HANDLE* handle = nullptr;
  int32_t rc = ConfigManager_Initial(&handle, &param);
  if (rc < 0) {
    KV_LOG_FAIL("ConfigManager_Initial fail: %X", rc);
    return rc;
  }
  const char* value = nullptr;
  rc = ConfigManager_GetProperty(handle, "StationGUID", &value);
  if (rc < 0) {
    KV_LOG_FAIL("ConfigManager_GetProperty fail: %X", rc);
  } else {
    m_objKVInfo.SetStationGUID(value);
  }
  (void)ConfigManager_Release(&handle);
  return rc < 0 ? rc : KV_OK;
}

int32_t CConfigInfoCollector::GetSecretInfo() {
  const std::string folder = ConfigFolder(m_objKVInfo.GetInstallPath());
  const std::string hint = folder + "Hint.dat";
  const std::string pwd = folder + "PWD.dat";
  SECR_INIT_PARAM param;
  memset(&param, 0, sizeof param);
  param.wSize = SECR_INIT_PARAM_SIZE;
  param.wVersion = SECR_RECORD_VERSION;
  if (hint.size() >= sizeof param.szHintPath || pwd.size() >= sizeof param.szPwdPath) {
    KV_LOG_FAIL("Secret store path too long: %s", pwd.c_str());
    return KV_E_INVALID_ARG;
  }
  BRAMBLE_SafeCopy(param.szHintPath, hint.c_str(), sizeof param.szHintPath);
  BRAMBLE_SafeCopy(param.szPwdPath, pwd.c_str(), sizeof param.szPwdPath);

  SECR_HANDLE handle = nullptr;
  int32_t rc = eSecrSavOper(SECR_OP_INIT, &handle, &param);
  if (rc < 0) {
    KV_LOG_FAIL("eSecrSavOper_Init fail: %X", rc);
  } else {
    SECR_DB_INFO info;
    memset(&info, 0, sizeof info);
    info.wSize = SECR_DB_INFO_SIZE;
    rc = eSecrSavOper(SECR_OP_GET_DB_INFO, handle, &info);
    const char* unsafe = nullptr;
    if (rc >= 0) {
      if (HasControlCharacter(info.szHost)) unsafe = "Host";
      else if (HasControlCharacter(info.szDBName)) unsafe = "DBName";
      else if (HasControlCharacter(info.szUserName)) unsafe = "UserName";
      else if (HasControlCharacter(info.szPassword)) unsafe = "Password";
    }
    if (rc < 0) {
      KV_LOG_FAIL("eSecrSavOper_GetDBInfo fail: %X", rc);
    } else if (unsafe) {
      // The value itself may be a secret: only its name is logged.
      KV_LOG_FAIL("Secret store value %s holds a control character", unsafe);
      rc = KV_E_SECRET_STORE;
    } else {
      m_objDBInfo.m_strHost = info.szHost;
      m_objDBInfo.m_strConnDBName = info.szDBName;
      m_objDBInfo.m_nPort = info.nPort;
      m_objDBInfo.m_strUserName = info.szUserName;
      m_objDBInfo.m_strPassword = info.szPassword;
    }
    memset(&info, 0, sizeof info);
  }
  if (handle) (void)eSecrSavOper(SECR_OP_RELEASE, &handle);
  return rc < 0 ? rc : KV_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
