// The secret store: the database connection and the camera accounts, kept in the pair
// Hint.dat (key material) and PWD.dat (records sealed with that key). Callers reach it
// through the single entry point eSecrSavOper; the typed functions below are the same
// operations for callers that prefer them. Every function returns 0 or a negative code
// (0x80000001 bad handle, 0x80000002 memory, 0x80000003 bad argument or record size,
// 0x80000005 bad record version or reserved field, 0x802Bxxxx the store's own codes,
// listed in support/ResultCodes.h and described in docs/secretstore.md).
#pragma once
#include <cstdint>

struct SECR_STORE;
// Opaque, pointer-sized; null when not open.
typedef SECR_STORE* SECR_HANDLE;

// Operation numbers of eSecrSavOper. Numbers 1 to 27 exist; the ones not listed here
// are not provided by this store.
enum : int32_t {
  SECR_OP_INIT = 1,          // (SECR_HANDLE*, const SECR_INIT_PARAM*)
  SECR_OP_RELEASE = 2,       // (SECR_HANDLE*)
  SECR_OP_CREATE = 3,        // (const SECR_INIT_PARAM*)
  SECR_OP_GET_ACCOUNT = 15,  // (SECR_HANDLE, const char* key, SECR_ACCOUNT_INFO*)
  SECR_OP_SET_ACCOUNT = 16,  // (SECR_HANDLE, const char* key, const SECR_ACCOUNT_INFO*)
  SECR_OP_GET_DB_INFO = 19,  // (SECR_HANDLE, SECR_DB_INFO*)
  SECR_OP_SET_DB_INFO = 20,  // (SECR_HANDLE, const SECR_DB_INFO*)
  SECR_OP_FIRST = 1,
  SECR_OP_LAST = 27,
};

enum : uint16_t {
  SECR_INIT_PARAM_SIZE = 672,
  SECR_DB_INFO_SIZE = 464,
  SECR_ACCOUNT_INFO_SIZE = 204,
  SECR_RECORD_VERSION = 1,
};

enum : int32_t {
  SECR_PATH_SIZE = 260,       // each path: at most 259 characters and a zero
  SECR_KEY_MAX = 64,          // characters of an account key
  SECR_HOST_MAX = 64,
  SECR_DB_NAME_MAX = 256,
  SECR_USER_MAX = 64,
  SECR_DB_PASSWORD_MAX = 66,
  SECR_ACCOUNT_PASSWORD_MAX = 64,
};

// Zero-filled except for the fields named.
struct SECR_INIT_PARAM {
  uint16_t wSize;      // 672
  uint16_t wVersion;   // 1
  uint16_t wReserved[3];
  char szHintPath[SECR_PATH_SIZE];
  char szPwdPath[SECR_PATH_SIZE];
  uint8_t abyReserved[142];
};

// Texts are zero-terminated.
struct SECR_DB_INFO {
  uint16_t wSize;  // 464
  char szHost[65];
  char szDBName[257];  // the connection database name
  char szUserName[65];
  char szPassword[67];
  int32_t nPort;
  uint8_t abyReserved[4];
};

// Only wSize is set by the caller. The user name is zero-terminated; the password fills
// at most its 64 bytes and is followed by zero bytes up to the end of the record, so it
// is always terminated inside the record.
struct SECR_ACCOUNT_INFO {
  uint16_t wSize;  // 204
  uint8_t abyReserved1[65];
  char szUserName[65];   // byte 67
  char szPassword[64];   // byte 132
  uint8_t abyReserved2[8];
};

static_assert(sizeof(SECR_INIT_PARAM) == SECR_INIT_PARAM_SIZE, "SECR_INIT_PARAM layout");
static_assert(sizeof(SECR_DB_INFO) == SECR_DB_INFO_SIZE, "SECR_DB_INFO layout");
static_assert(sizeof(SECR_ACCOUNT_INFO) == SECR_ACCOUNT_INFO_SIZE, "SECR_ACCOUNT_INFO layout");

// The single entry point: the operation number, then that operation's arguments (see the
// operation list above). A number outside 1 to 27 gives 0x802B0010; a number inside that
// this store does not provide gives 0x802B0011.
extern "C" int32_t eSecrSavOper(int32_t operation, ...);

// Opens the pair named by the request, checks and decrypts it whole, and sets *handle.
// A missing, damaged, truncated, swapped or mismatched pair is refused with a store code
// and *handle stays null.
[[nodiscard]] int32_t eSecrSavOper_Init(SECR_HANDLE* handle, const SECR_INIT_PARAM* param);
// Wipes and frees the store's memory and sets *handle to null.
[[nodiscard]] int32_t eSecrSavOper_Release(SECR_HANDLE* handle);
// Fills the user name and password stored under `key` (case-sensitive). The store code
// 0x802B0008 when no account has that key.
[[nodiscard]] int32_t eSecrSavOper_GetAccount(SECR_HANDLE handle, const char* key, SECR_ACCOUNT_INFO* account);
// Fills host, port, user name, password and connection database name; 0x802B0008 when
// the store holds no connection yet.
[[nodiscard]] int32_t eSecrSavOper_GetDBInfo(SECR_HANDLE handle, SECR_DB_INFO* info);

// Writing, for the store's own tool.
// Creates a new pair: fresh random key material in Hint.dat and an empty PWD.dat, both
// readable by the owner only. Refuses (0x802B000B) when either file exists already.
[[nodiscard]] int32_t eSecrSavOper_Create(const SECR_INIT_PARAM* param);
// Stores the connection (replacing any) and rewrites PWD.dat under a fresh nonce.
// A text holding a control character (0x00 to 0x1F, 0x7F) is refused with 0x802B000D.
[[nodiscard]] int32_t eSecrSavOper_SetDBInfo(SECR_HANDLE handle, const SECR_DB_INFO* info);
// Stores the account under `key` (replacing any) and rewrites PWD.dat. A key, user name
// or password holding a control character is refused with 0x802B000D.
[[nodiscard]] int32_t eSecrSavOper_SetAccount(SECR_HANDLE handle, const char* key, const SECR_ACCOUNT_INFO* account);
// The key of the index-th account in key order into `key` (SECR_KEY_MAX + 1 bytes);
// 0x802B0008 past the last one.
[[nodiscard]] int32_t eSecrSavOper_GetAccountKey(SECR_HANDLE handle, int32_t index, char* key);
