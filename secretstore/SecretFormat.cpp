/*
 * Builds and checks the byte forms of the store's key file and sealed record file, with no file
 * access of its own. Both files start with an 8-byte head of magic, version and a reserved zero.
 * The key file adds the key id and key. The sealed file adds key id, nonce and plain length, then
 * AES-256-GCM ciphertext and tag, with that whole header authenticated. The sealed plain text is a
 * run of kind-tagged records, written by SECR_EncodeRecords and read back strictly through
 * CRecordReader.
 */
#include "secretstore/SecretFormat.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include "secretstore/SecretStore.h"
#include "support/ResultCodes.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// These magics keep a key file from being read as a sealed file, or the reverse.
const char kHintMagic[4] = {'K', 'V', 'S', 'H'};
const char kPwdMagic[4] = {'K', 'V', 'S', 'P'};
// Written into every head; because HasHead compares bytes exactly, a file of any other version is
// refused as damaged.
const uint16_t kFormatVersion = 1;

enum : uint8_t {
  kRecordDB = 1,
  kRecordAccount = 2,
};

// Little-endian: 0x1538 is written as 38 15.
void PutU16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Assembles four little-endian bytes from the last one down; the caller must already have checked
// that at + 4 fits.
uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(in[at + static_cast<size_t>(i)]);
  return v;
}

uint16_t GetU16(const std::string& in, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | (static_cast<uint8_t>(in[at + 1]) << 8));
}

// The fixed start of both files: magic, format version, reserved zero.
std::string FileHead(const char (&magic)[4]) {
  std::string head(magic, 4);
  PutU16(&head, kFormatVersion);
  PutU16(&head, 0);
  return head;
}

bool HasHead(const std::string& bytes, const char (&magic)[4]) {
  // Shorter input fails before the compare, and a nonzero reserved field fails just like a wrong
  // magic.
  return bytes.size() >= 8 && bytes.compare(0, 8, FileHead(magic)) == 0;
}

void PutText(std::string* out, const std::string& text) {
  PutU16(out, static_cast<uint16_t>(text.size()));
  out->append(text);
}

// Reads the records strictly: anything a store of this format would not have written is
// refused, so a fault in a writer never turns into a wrong connection.
class CRecordReader {
 public:
  explicit CRecordReader(const std::string& in) : m_strIn(in) {}
  bool AtEnd() const { return m_nAt == m_strIn.size(); }
  // The test is on the remaining space, so it cannot wrap; m_nAt never passes the input size.
  bool Byte(uint8_t* v) {
    if (m_strIn.size() - m_nAt < 1) return false;
    *v = static_cast<uint8_t>(m_strIn[m_nAt++]);
    return true;
  }
  bool Int(int32_t* v) {
    if (m_strIn.size() - m_nAt < 4) return false;
    *v = static_cast<int32_t>(GetU32(m_strIn, m_nAt));
    m_nAt += 4;
    return true;
  }
  // Refuses a length above max, a length longer than the bytes left, or a text holding a zero
  // byte; any false ends decoding.
  bool Text(size_t max, std::string* text) {
    if (m_strIn.size() - m_nAt < 2) return false;
    const size_t len = GetU16(m_strIn, m_nAt);
    m_nAt += 2;
    if (len > max || m_strIn.size() - m_nAt < len) return false;
    text->assign(m_strIn, m_nAt, len);
    m_nAt += len;
    return text->find('\0') == std::string::npos;
  }

 private:
  const std::string& m_strIn;
  size_t m_nAt = 0;
};

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* Bytes(const std::string& s, size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data() + at);
}

}  // namespace

int32_t SECR_NewKeyMaterial(SECR_KEY_MATERIAL* key) {
  if (RAND_bytes(key->abyKeyId, sizeof key->abyKeyId) != 1 || RAND_bytes(key->abyKey, sizeof key->abyKey) != 1)
    return SECR_E_CRYPTO;
  return KV_OK;
}

std::string SECR_EncodeHint(const SECR_KEY_MATERIAL& key) {
  std::string out = FileHead(kHintMagic);
  // 56 bytes in all: 8 of head, 16 of key id, 32 of key.
  out.append(reinterpret_cast<const char*>(key.abyKeyId), sizeof key.abyKeyId);
  out.append(reinterpret_cast<const char*>(key.abyKey), sizeof key.abyKey);
  return out;
}

int32_t SECR_DecodeHint(const std::string& bytes, SECR_KEY_MATERIAL* key) {
  if (bytes.size() != SECR_HINT_FILE_BYTES || !HasHead(bytes, kHintMagic)) return SECR_E_HINT_DAMAGED;
  memcpy(key->abyKeyId, bytes.data() + 8, sizeof key->abyKeyId);
  memcpy(key->abyKey, bytes.data() + 8 + sizeof key->abyKeyId, sizeof key->abyKey);
  return KV_OK;
}

std::string SECR_EncodeRecords(const SECR_RECORDS& records) {
  std::string out;
  // The connection record comes first, then the accounts in map key order, so the same records
  // always encode to the same bytes.
  if (records.bHasDB) {
    out.push_back(static_cast<char>(kRecordDB));
    PutText(&out, records.objDB.strHost);
    PutText(&out, records.objDB.strDBName);
    PutText(&out, records.objDB.strUserName);
    PutText(&out, records.objDB.strPassword);
    // The port goes out as four little-endian bytes: 5432 gives 38 15 00 00.
    PutU32(&out, static_cast<uint32_t>(records.objDB.nPort));
  }
  for (const auto& [key, account] : records.mapAccounts) {
    out.push_back(static_cast<char>(kRecordAccount));
    PutText(&out, key);
    PutText(&out, account.strUserName);
    PutText(&out, account.strPassword);
  }
  return out;
}

int32_t SECR_DecodeRecords(const std::string& plain, SECR_RECORDS* records) {
  // Decoding into a local leaves *records untouched on any error.
  SECR_RECORDS result;
  CRecordReader in(plain);
  while (!in.AtEnd()) {
    uint8_t kind = 0;
    if (!in.Byte(&kind)) return SECR_E_RECORDS;
    if (kind == kRecordDB) {
      SECR_DB_RECORD& db = result.objDB;
      // A second connection record is refused as a repeat.
      if (result.bHasDB || !in.Text(SECR_HOST_MAX, &db.strHost) || !in.Text(SECR_DB_NAME_MAX, &db.strDBName) ||
          !in.Text(SECR_USER_MAX, &db.strUserName) || !in.Text(SECR_DB_PASSWORD_MAX, &db.strPassword) ||
          !in.Int(&db.nPort))
        return SECR_E_RECORDS;
      result.bHasDB = true;
    } else if (kind == kRecordAccount) {
      std::string key;
      SECR_ACCOUNT_RECORD account;
      // An empty key is refused, and emplace reports a repeated key.
      if (!in.Text(SECR_KEY_MAX, &key) || key.empty() || !in.Text(SECR_USER_MAX, &account.strUserName) ||
          !in.Text(SECR_ACCOUNT_PASSWORD_MAX, &account.strPassword) ||
          !result.mapAccounts.emplace(key, account).second)
        return SECR_E_RECORDS;
    } else {
      return SECR_E_RECORDS;
    }
  }
  *records = std::move(result);
  return KV_OK;
}

int32_t SECR_SealPwd(const SECR_KEY_MATERIAL& key, const std::string& plain, std::string* file) {
  if (plain.size() > SECR_PWD_MAX_SEALED) return SECR_E_TOO_LONG;
  uint8_t nonce[SECR_NONCE_BYTES];
  // A fresh nonce for every seal, so resealing under the same key never reuses one.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return SECR_E_CRYPTO;

  // The whole header is authenticated, so no byte of the file can change unnoticed.
  std::string out = FileHead(kPwdMagic);
  out.append(reinterpret_cast<const char*>(key.abyKeyId), sizeof key.abyKeyId);
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  // The plain length closes the 40-byte header (8 head + 16 key id + 12 nonce + 4), at offset 36,
  // where SECR_OpenPwd reads it.
  PutU32(&out, static_cast<uint32_t>(plain.size()));
  const size_t header = out.size();
  // GCM ciphertext is as long as the plain text; the 16-byte tag follows it.
  out.resize(header + plain.size() + SECR_TAG_BYTES);
  unsigned char* cipher = reinterpret_cast<unsigned char*>(&out[header]);

  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int fin = 0;
  // The header goes in as authenticated data before any plain text, and an empty plain text skips
  // the data step. The tag is fetched after Final into the last 16 bytes.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, SECR_NONCE_BYTES, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.abyKey, nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(out), static_cast<int>(header)) != 1 ||
      (!plain.empty() &&
       EVP_EncryptUpdate(ctx.get(), cipher, &len, Bytes(plain), static_cast<int>(plain.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + plain.size(), &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, SECR_TAG_BYTES, cipher + plain.size()) != 1)
    return SECR_E_CRYPTO;
  *file = std::move(out);
  return KV_OK;
}

int32_t SECR_OpenPwd(const SECR_KEY_MATERIAL& key, const std::string& file, std::string* plain) {
  // The file must hold at least a header and a tag: 56 bytes.
  if (file.size() < SECR_PWD_HEADER_BYTES + SECR_TAG_BYTES || !HasHead(file, kPwdMagic)) return SECR_E_PWD_DAMAGED;
  const size_t sealed = GetU32(file, SECR_PWD_HEADER_BYTES - 4);
  // The length field must match the file exactly: 10 sealed bytes means a 66-byte file, so
  // truncation or extra bytes count as damage.
  if (sealed > SECR_PWD_MAX_SEALED || file.size() != SECR_PWD_HEADER_BYTES + sealed + SECR_TAG_BYTES)
    return SECR_E_PWD_DAMAGED;
  // Checked before decryption, so a file from another pair gets its own code instead of a tag
  // failure.
  if (memcmp(file.data() + 8, key.abyKeyId, SECR_KEY_ID_BYTES) != 0) return SECR_E_PAIR_MISMATCH;

  const unsigned char* nonce = Bytes(file, 8 + SECR_KEY_ID_BYTES);
  const unsigned char* cipher = Bytes(file, SECR_PWD_HEADER_BYTES);
  std::string out(sealed, '\0');
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The header is authenticated the same way as on sealing, and the expected tag must be set
  // before Final.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, SECR_NONCE_BYTES, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.abyKey, nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(file), SECR_PWD_HEADER_BYTES) != 1 ||
      (sealed > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &len, cipher,
                                       static_cast<int>(sealed)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, SECR_TAG_BYTES,
                          const_cast<unsigned char*>(cipher + sealed)) != 1) {
    SECR_Wipe(&out);
    return SECR_E_CRYPTO;
  }
  int fin = 0;
  // Final checks the tag; on a mismatch the decrypted bytes are wiped, not returned.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + sealed, &fin) != 1) {
    SECR_Wipe(&out);
    return SECR_E_TAMPERED;
  }
  *plain = std::move(out);
  return KV_OK;
}

void SECR_Wipe(std::string* text) {
  // OPENSSL_cleanse keeps the overwrite from being optimised away; an empty string is only
  // cleared.
  if (!text->empty()) OPENSSL_cleanse(&(*text)[0], text->size());
  text->clear();
}
