// The stored form of the secret store's two files, without any file access: building and
// checking Hint.dat, sealing and opening PWD.dat (AES-256-GCM), and the record list that
// PWD.dat carries. The layout is described in docs/secretstore.md.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

enum : size_t {
  SECR_KEY_ID_BYTES = 16,
  SECR_KEY_BYTES = 32,
  SECR_NONCE_BYTES = 12,
  SECR_TAG_BYTES = 16,
  SECR_HINT_FILE_BYTES = 56,
  SECR_PWD_HEADER_BYTES = 40,
  // Far above any real store; a larger length field is damage, not data.
  SECR_PWD_MAX_SEALED = 16u << 20,
};

struct SECR_KEY_MATERIAL {
  uint8_t abyKeyId[SECR_KEY_ID_BYTES];
  uint8_t abyKey[SECR_KEY_BYTES];
};

struct SECR_DB_RECORD {
  std::string strHost;
  std::string strDBName;
  std::string strUserName;
  std::string strPassword;
  int32_t nPort = 0;
};

struct SECR_ACCOUNT_RECORD {
  std::string strUserName;
  std::string strPassword;
};

struct SECR_RECORDS {
  bool bHasDB = false;
  SECR_DB_RECORD objDB;
  std::map<std::string, SECR_ACCOUNT_RECORD> mapAccounts;  // by key, case-sensitive
};

// Fresh random key material. Returns 0 or 0x802B0009.
[[nodiscard]] int32_t SECR_NewKeyMaterial(SECR_KEY_MATERIAL* key);
std::string SECR_EncodeHint(const SECR_KEY_MATERIAL& key);
// Returns 0, or 0x802B0003 when `bytes` is not a Hint.dat of this format.
[[nodiscard]] int32_t SECR_DecodeHint(const std::string& bytes, SECR_KEY_MATERIAL* key);

// The records as the plain text that PWD.dat seals.
std::string SECR_EncodeRecords(const SECR_RECORDS& records);
// Returns 0, or 0x802B000C when the text is not a well-formed record list (a field too
// long for its record, a zero byte inside a text, a repeated record, bytes left over).
[[nodiscard]] int32_t SECR_DecodeRecords(const std::string& plain, SECR_RECORDS* records);

// Seals `plain` under the key with a fresh random nonce. Returns 0 or 0x802B0009.
[[nodiscard]] int32_t SECR_SealPwd(const SECR_KEY_MATERIAL& key, const std::string& plain, std::string* file);
// Opens a PWD.dat. Returns 0 with the plain text, or 0x802B0004 (not this format, or
// truncated / extended), 0x802B0005 (sealed with other key material), 0x802B0006
// (authentication failed: altered or damaged), 0x802B0009.
[[nodiscard]] int32_t SECR_OpenPwd(const SECR_KEY_MATERIAL& key, const std::string& file, std::string* plain);

// Overwrites the bytes of a string that held secrets.
void SECR_Wipe(std::string* text);
