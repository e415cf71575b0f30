/*
 * Holds an open secret store in memory and implements the typed operations, plus eSecrSavOper,
 * which reads each operation's arguments and forwards them. Init reads the key file and the sealed
 * file, decodes the key, then opens and decodes the records into a heap SECR_STORE that the caller
 * holds as a handle until Release frees it. Getters copy from the records into fixed-layout caller
 * structs. Each setter changes the records, reseals the whole list into the sealed file through
 * SavePwd and WriteWhole, and puts back the earlier records if that fails. Create builds a new
 * pair from fresh key material without opening it.
 */
#include "secretstore/SecretStore.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "platform/FileSystem.h"
#include "platform/ReplaceFile.h"
#include "secretstore/SecretFormat.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {
// Marks a live store object; the destructor zeroes it.
const uint32_t kStoreTag = 0x752B5EC0;
}

struct SECR_STORE {
  uint32_t dwTag = kStoreTag;
  std::string strHintPath;
  std::string strPwdPath;
  // Loaded from the key file, and wiped along with the record passwords on destruction.
  SECR_KEY_MATERIAL objKey;
  SECR_RECORDS objRecords;

  // A released handle fails the tag check, and no secret outlives it in memory.
  ~SECR_STORE() {
    dwTag = 0;
    Wipe();
  }
  void Wipe();
};

namespace {

// Each handle operation refuses null and any object without the tag.
bool ValidHandle(SECR_HANDLE handle) { return handle && handle->dwTag == kStoreTag; }

// Length of a text inside a fixed field, or `size` when it holds no terminating zero.
size_t FieldLength(const char* field, size_t size) {
  // Bounded search: a 260-byte field with a zero at byte 10 gives 10, and one with no zero gives
  // 260.
  const void* zero = memchr(field, '\0', size);
  return zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
}

// Checks an initialisation request and takes its two paths.
int32_t CheckInitParam(const SECR_INIT_PARAM* param, std::string* hint, std::string* pwd) {
  // The size must be exactly 672, the layout checked by static_assert in the header.
  if (!param || param->wSize != SECR_INIT_PARAM_SIZE) return KV_E_INVALID_ARG;
  if (param->wVersion != SECR_RECORD_VERSION || param->wReserved[0] || param->wReserved[1] || param->wReserved[2])
    return KV_E_RECORD_VERSION;
  const size_t hintLen = FieldLength(param->szHintPath, sizeof param->szHintPath);
  const size_t pwdLen = FieldLength(param->szPwdPath, sizeof param->szPwdPath);
  // An empty path, or one filling all 260 bytes with no terminator, is refused.
  if (hintLen == 0 || hintLen == sizeof param->szHintPath || pwdLen == 0 || pwdLen == sizeof param->szPwdPath)
    return KV_E_INVALID_ARG;
  hint->assign(param->szHintPath, hintLen);
  pwd->assign(param->szPwdPath, pwdLen);
  return KV_OK;
}

// Reads a whole file of at most `limit` bytes; false when it cannot be read or is larger
// (a larger file is not one of ours, and reading it whole would only waste memory).
bool ReadWhole(const std::string& path, size_t limit, std::string* bytes, bool* tooLarge) {
  *tooLarge = false;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    // Stops before appending a chunk that would pass the limit: with a limit of 56, a 57-byte file
    // sets tooLarge.
    if (out.size() + n > limit) {
      *tooLarge = true;
      break;
    }
    out.append(buf, n);
  }
  // A read error or an oversize file leaves *bytes untouched.
  const bool ok = !ferror(f) && !*tooLarge;
  fclose(f);
  if (ok) *bytes = std::move(out);
  // Whatever stayed behind in the local string and the read buffer is overwritten.
  SECR_Wipe(&out);
  OPENSSL_cleanse(buf, sizeof buf);
  return ok;
}

// Replaces `path` with `bytes` as a whole, through the shared write-beside-and-rename:
// the new file is owner-only from its creation, a crash leaves the old file or the new one,
// and a link planted at either name (the Server folder may be writable by the station's
// services) is replaced, never written through.
int32_t WriteWhole(const std::string& path, const std::string& bytes) {
  // Mode 0600 gives read and write to the owner only.
  if (PLAT_ReplaceFileWith(path.c_str(), bytes.data(), bytes.size(), 0600) != 0) {
    KV_LOG_FAIL("Write %s fail", path.c_str());
    return SECR_E_WRITE;
  }
  return KV_OK;
}

// Seals the handle's records into its PWD.dat.
int32_t SavePwd(SECR_HANDLE handle) {
  std::string plain = SECR_EncodeRecords(handle->objRecords);
  std::string file;
  int32_t rc = SECR_SealPwd(handle->objKey, plain, &file);
  // The plain text holds every password, so it is wiped as soon as it is sealed.
  SECR_Wipe(&plain);
  if (rc < 0) {
    KV_LOG_FAIL("SECR_SealPwd fail: %X", rc);
    return rc;
  }
  return WriteWhole(handle->strPwdPath, file);
}

// Stored texts reach batch lines and HTTP headers, where a control character (a line
// break above all) would start a line of its own.
bool HasControlCharacter(const std::string& text) {
  // Bytes 0x00 to 0x1F and 0x7F are refused; bytes at or above 0x80, as in UTF-8 text, pass.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

void CopyText(char* field, size_t size, const std::string& text) {
  // Zero-fills the whole field, then copies at most size bytes of the text.
  memset(field, 0, size);
  memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

}  // namespace

void SECR_STORE::Wipe() {
  // Only secrets are erased: the key and the passwords, not user names or account keys.
  OPENSSL_cleanse(&objKey, sizeof objKey);
  SECR_Wipe(&objRecords.objDB.strPassword);
  for (auto& entry : objRecords.mapAccounts) SECR_Wipe(&entry.second.strPassword);
}

int32_t eSecrSavOper_Init(SECR_HANDLE* handle, const SECR_INIT_PARAM* param) {
  if (!handle) return KV_E_INVALID_ARG;
  std::string hintPath, pwdPath;
  int32_t rc = CheckInitParam(param, &hintPath, &pwdPath);
  if (rc < 0) return rc;

  // nothrow turns an allocation failure into a result code instead of an exception.
  SECR_STORE* store = new (std::nothrow) SECR_STORE;
  if (!store) return KV_E_NO_MEMORY;
  store->strHintPath = hintPath;
  store->strPwdPath = pwdPath;

  std::string hint, pwd, plain;
  bool tooLarge = false;
  // A single pass that any failing step leaves with break, so the wiping and freeing below run
  // once for every outcome.
  do {
    if (!ReadWhole(hintPath, SECR_HINT_FILE_BYTES, &hint, &tooLarge)) {
      // An oversize key file counts as damaged; an unreadable one counts as a read failure.
      rc = tooLarge ? SECR_E_HINT_DAMAGED : SECR_E_HINT_READ;
      KV_LOG_FAIL("Read %s fail: %X", hintPath.c_str(), rc);
      break;
    }
    if ((rc = SECR_DecodeHint(hint, &store->objKey)) < 0) {
      KV_LOG_FAIL("Hint file %s is damaged", hintPath.c_str());
      break;
    }
    // The largest acceptable sealed file is 40 bytes + 16 MiB + 16 bytes.
    if (!ReadWhole(pwdPath, SECR_PWD_HEADER_BYTES + SECR_PWD_MAX_SEALED + SECR_TAG_BYTES, &pwd, &tooLarge)) {
      rc = tooLarge ? SECR_E_PWD_DAMAGED : SECR_E_PWD_READ;
      KV_LOG_FAIL("Read %s fail: %X", pwdPath.c_str(), rc);
      break;
    }
    if ((rc = SECR_OpenPwd(store->objKey, pwd, &plain)) < 0) {
      KV_LOG_FAIL("Open %s fail: %X", pwdPath.c_str(), rc);
      break;
    }
    if ((rc = SECR_DecodeRecords(plain, &store->objRecords)) < 0) {
      KV_LOG_FAIL("Records of %s are malformed", pwdPath.c_str());
      break;
    }
  } while (false);
  // hint holds the key, and plain holds the records in the clear, so both are wiped whatever the
  // outcome.
  SECR_Wipe(&hint);
  SECR_Wipe(&plain);
  if (rc < 0) {
    // Deleting runs the destructor, which wipes any key already decoded.
    delete store;
    return rc;
  }
  *handle = store;
  return KV_OK;
}

int32_t eSecrSavOper_Release(SECR_HANDLE* handle) {
  if (!handle) return KV_E_INVALID_ARG;
  if (!ValidHandle(*handle)) return KV_E_INVALID_HANDLE;
  // The destructor clears the tag and wipes the secrets before the memory is freed.
  delete *handle;
  *handle = nullptr;
  return KV_OK;
}

int32_t eSecrSavOper_GetAccount(SECR_HANDLE handle, const char* key, SECR_ACCOUNT_INFO* account) {
  if (!ValidHandle(handle)) return KV_E_INVALID_HANDLE;
  if (!key || !account || account->wSize != SECR_ACCOUNT_INFO_SIZE) return KV_E_INVALID_ARG;
  // An exact, case-sensitive match against the map keys.
  auto it = handle->objRecords.mapAccounts.find(key);
  if (it == handle->objRecords.mapAccounts.end()) return SECR_E_NOT_FOUND;
  // Everything after wSize is zeroed first, so reserved bytes and the tails of the texts come back
  // zero.
  memset(reinterpret_cast<char*>(account) + sizeof account->wSize, 0, sizeof *account - sizeof account->wSize);
  CopyText(account->szUserName, sizeof account->szUserName, it->second.strUserName);
  CopyText(account->szPassword, sizeof account->szPassword, it->second.strPassword);
  return KV_OK;
}

int32_t eSecrSavOper_GetDBInfo(SECR_HANDLE handle, SECR_DB_INFO* info) {
  if (!ValidHandle(handle)) return KV_E_INVALID_HANDLE;
  if (!info || info->wSize != SECR_DB_INFO_SIZE) return KV_E_INVALID_ARG;
  if (!handle->objRecords.bHasDB) return SECR_E_NOT_FOUND;
  const SECR_DB_RECORD& db = handle->objRecords.objDB;
  memset(reinterpret_cast<char*>(info) + sizeof info->wSize, 0, sizeof *info - sizeof info->wSize);
  CopyText(info->szHost, sizeof info->szHost, db.strHost);
  CopyText(info->szDBName, sizeof info->szDBName, db.strDBName);
  CopyText(info->szUserName, sizeof info->szUserName, db.strUserName);
  CopyText(info->szPassword, sizeof info->szPassword, db.strPassword);
  info->nPort = db.nPort;
  return KV_OK;
}

int32_t eSecrSavOper_Create(const SECR_INIT_PARAM* param) {
  std::string hintPath, pwdPath;
  int32_t rc = CheckInitParam(param, &hintPath, &pwdPath);
  if (rc < 0) return rc;
  // Never overwrites an existing file of a pair.
  if (PLAT_Exists(hintPath.c_str()) || PLAT_Exists(pwdPath.c_str())) return SECR_E_EXISTS;

  SECR_STORE* store = new (std::nothrow) SECR_STORE;
  if (!store) return KV_E_NO_MEMORY;
  store->strHintPath = hintPath;
  store->strPwdPath = pwdPath;
  // The order is key material, then the key file, then the sealed file. If sealing or writing the
  // sealed file fails, the key file just written is removed, so no lone key file is left.
  if ((rc = SECR_NewKeyMaterial(&store->objKey)) >= 0) {
    std::string hint = SECR_EncodeHint(store->objKey);
    rc = WriteWhole(hintPath, hint);
    SECR_Wipe(&hint);
    if (rc >= 0 && (rc = SavePwd(store)) < 0) (void)PLAT_UnlinkFile(hintPath.c_str());
  }
  // Only the files are built here; the caller opens them with an init operation afterwards.
  delete store;
  return rc;
}

int32_t eSecrSavOper_SetDBInfo(SECR_HANDLE handle, const SECR_DB_INFO* info) {
  if (!ValidHandle(handle)) return KV_E_INVALID_HANDLE;
  if (!info || info->wSize != SECR_DB_INFO_SIZE) return KV_E_INVALID_ARG;
  SECR_DB_RECORD db;
  // With no zero in the 65-byte host field, the text is 65 long, above SECR_HOST_MAX, and is
  // refused below.
  db.strHost.assign(info->szHost, FieldLength(info->szHost, sizeof info->szHost));
  db.strDBName.assign(info->szDBName, FieldLength(info->szDBName, sizeof info->szDBName));
  db.strUserName.assign(info->szUserName, FieldLength(info->szUserName, sizeof info->szUserName));
  db.strPassword.assign(info->szPassword, FieldLength(info->szPassword, sizeof info->szPassword));
  db.nPort = info->nPort;
  // Every text must leave room for its terminating zero.
  if (db.strHost.size() > SECR_HOST_MAX || db.strDBName.size() > SECR_DB_NAME_MAX ||
      db.strUserName.size() > SECR_USER_MAX || db.strPassword.size() > SECR_DB_PASSWORD_MAX) {
    // The rejected password copy is wiped before returning.
    SECR_Wipe(&db.strPassword);
    return SECR_E_TOO_LONG;
  }
  if (HasControlCharacter(db.strHost) || HasControlCharacter(db.strDBName) || HasControlCharacter(db.strUserName) ||
      HasControlCharacter(db.strPassword)) {
    SECR_Wipe(&db.strPassword);
    return SECR_E_CONTROL_CHARACTER;
  }
  // Copied whole so that a failed write can restore the records as they were.
  const SECR_RECORDS before = handle->objRecords;
  handle->objRecords.objDB = db;
  handle->objRecords.bHasDB = true;
  SECR_Wipe(&db.strPassword);
  const int32_t rc = SavePwd(handle);
  if (rc < 0) handle->objRecords = before;  // the files were not changed, so neither is the handle
  return rc;
}

int32_t eSecrSavOper_SetAccount(SECR_HANDLE handle, const char* key, const SECR_ACCOUNT_INFO* account) {
  if (!ValidHandle(handle)) return KV_E_INVALID_HANDLE;
  // An empty key is refused, just as the decoder refuses one.
  if (!key || !*key || !account || account->wSize != SECR_ACCOUNT_INFO_SIZE) return KV_E_INVALID_ARG;
  // strnlen stops after 65 bytes, so an unterminated key is never read past that.
  if (strnlen(key, SECR_KEY_MAX + 1) > SECR_KEY_MAX) return SECR_E_TOO_LONG;
  SECR_ACCOUNT_RECORD entry;
  entry.strUserName.assign(account->szUserName, FieldLength(account->szUserName, sizeof account->szUserName));
  entry.strPassword.assign(account->szPassword, FieldLength(account->szPassword, sizeof account->szPassword));
  // The password field is 64 bytes, equal to SECR_ACCOUNT_PASSWORD_MAX, so its length cannot pass
  // the limit.
  if (entry.strUserName.size() > SECR_USER_MAX) {
    SECR_Wipe(&entry.strPassword);
    return SECR_E_TOO_LONG;
  }
  if (HasControlCharacter(key) || HasControlCharacter(entry.strUserName) || HasControlCharacter(entry.strPassword)) {
    SECR_Wipe(&entry.strPassword);
    return SECR_E_CONTROL_CHARACTER;
  }
  const SECR_RECORDS before = handle->objRecords;
  // Inserts the entry, or replaces the one already under this key.
  handle->objRecords.mapAccounts[key] = entry;
  SECR_Wipe(&entry.strPassword);
  const int32_t rc = SavePwd(handle);
  // A failed write restores the records held before the call.
  if (rc < 0) handle->objRecords = before;
  return rc;
}

int32_t eSecrSavOper_GetAccountKey(SECR_HANDLE handle, int32_t index, char* key) {
  if (!ValidHandle(handle)) return KV_E_INVALID_HANDLE;
  if (!key || index < 0) return KV_E_INVALID_ARG;
  const auto& accounts = handle->objRecords.mapAccounts;
  if (static_cast<size_t>(index) >= accounts.size()) return SECR_E_NOT_FOUND;
  auto it = accounts.begin();
  // The map is walked from its start, so reaching index n takes n steps.
  std::advance(it, index);
  // Keys are at most 64 bytes, so the 65-byte buffer always gets a terminator.
  CopyText(key, SECR_KEY_MAX + 1, it->first);
  return KV_OK;
}

extern "C" int32_t eSecrSavOper(int32_t operation, ...) {
  // Numbers outside 1 to 27 are refused before any argument is read.
  if (operation < SECR_OP_FIRST || operation > SECR_OP_LAST) return SECR_E_OPERATION;
  va_list ap;
  va_start(ap, operation);
  // This value remains for numbers in range that no case below handles.
  int32_t rc = SECR_E_UNSUPPORTED;
  switch (operation) {
    case SECR_OP_INIT: {
      // Each va_arg type must match what the caller passed for that operation, in the listed
      // order.
      SECR_HANDLE* handle = va_arg(ap, SECR_HANDLE*);
      const SECR_INIT_PARAM* param = va_arg(ap, const SECR_INIT_PARAM*);
      rc = eSecrSavOper_Init(handle, param);
      break;
    }
    case SECR_OP_RELEASE:
      rc = eSecrSavOper_Release(va_arg(ap, SECR_HANDLE*));
      break;
    case SECR_OP_CREATE:
      rc = eSecrSavOper_Create(va_arg(ap, const SECR_INIT_PARAM*));
      break;
    case SECR_OP_GET_ACCOUNT: {
      SECR_HANDLE handle = va_arg(ap, SECR_HANDLE);
      const char* key = va_arg(ap, const char*);
      rc = eSecrSavOper_GetAccount(handle, key, va_arg(ap, SECR_ACCOUNT_INFO*));
      break;
    }
    case SECR_OP_SET_ACCOUNT: {
      SECR_HANDLE handle = va_arg(ap, SECR_HANDLE);
      const char* key = va_arg(ap, const char*);
      rc = eSecrSavOper_SetAccount(handle, key, va_arg(ap, const SECR_ACCOUNT_INFO*));
      break;
    }
    case SECR_OP_GET_DB_INFO: {
      SECR_HANDLE handle = va_arg(ap, SECR_HANDLE);
      rc = eSecrSavOper_GetDBInfo(handle, va_arg(ap, SECR_DB_INFO*));
      break;
    }
    case SECR_OP_SET_DB_INFO: {
      SECR_HANDLE handle = va_arg(ap, SECR_HANDLE);
      rc = eSecrSavOper_SetDBInfo(handle, va_arg(ap, const SECR_DB_INFO*));
      break;
    }
    default:
      break;
  }
  va_end(ap);
  return rc;
}
