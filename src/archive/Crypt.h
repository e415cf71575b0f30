// The export file's AES-256 encryption under the fixed key (OpenSSL's libcrypto).
// Every function returns 0 on success and a negative code on failure, after logging it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

enum : int32_t {
  CRYPT_MODE_ENCRYPT = 1,
  CRYPT_MODE_DECRYPT = 2,
};

// AES-256-ECB under the fixed key. Encrypting pads the input with zero bytes to a multiple
// of 16; decrypting keeps the length (an input that is not a multiple of 16 fails). The
// output appears complete or not at all: it is written beside the output path and renamed
// into place, owner-only (0600 whatever the umask) and never through a link. Returns 0,
// -1, or 0x80000002 when no buffer can be had.
[[nodiscard]] int32_t EncryptFile(const std::string& inputPath, const std::string& outputPath);
[[nodiscard]] int32_t DecryptFile(const std::string& inputPath, const std::string& outputPath);
// The worker of both; `mode` is CRYPT_MODE_ENCRYPT or CRYPT_MODE_DECRYPT.
[[nodiscard]] int32_t CryptFile(const std::string& inputPath, const std::string& outputPath, int32_t mode);

// Transform `length` bytes of `buffer` in place, each 16-byte block on its own, with the
// `keyLength` bytes of `key` as the AES-256 key. Return 0, or -1 when the length is not a
// multiple of 16 or the key is not 32 bytes. A length of 0 does nothing.
[[nodiscard]] int32_t EncryptionUtl_AES256_ECBEnCrypt(unsigned char* buffer, const char* key, size_t length,
                                                      size_t keyLength);
[[nodiscard]] int32_t EncryptionUtl_AES256_ECBDecrypt(unsigned char* buffer, const char* key, size_t length,
                                                      size_t keyLength);

}  // namespace HLVN::KV9020::KVADMIN
