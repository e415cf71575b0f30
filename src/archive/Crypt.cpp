#include "src/archive/Crypt.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/ReplaceFile.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/Progress.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// The export file's key: these 32 character codes are the AES-256 key as they stand.
constexpr char kExportKey[] = "q7hd2kzm4wp9xv1rn8tb3cj6ls5ey0ga";
constexpr size_t kExportKeyLength = sizeof kExportKey - 1;

// Large enough that the cipher, not the calls, sets the pace; small enough that memory
// stays flat whatever the file size.
constexpr size_t kCryptChunk = 1024 * 1024;

struct FileCloser {
  void operator()(FILE* fp) const {
    if (fp) fclose(fp);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct MemoryFree {
  void operator()(void* p) const { BRAMBLE_FreeMemory(p); }
};
using Buffer = std::unique_ptr<unsigned char, MemoryFree>;

int32_t Aes256Ecb(unsigned char* buffer, const char* key, size_t length, size_t keyLength, bool encrypt) {
  if (!buffer && length > 0) return -1;
  if (length % 16 != 0 || keyLength != 32 || !key) return -1;
  if (length == 0) return 0;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return -1;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key), nullptr,
                        encrypt ? 1 : 0) != 1)
    return -1;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // EVP counts in int; feed huge buffers in block-aligned parts.
  constexpr size_t kPart = static_cast<size_t>(INT_MAX) & ~static_cast<size_t>(15);
  for (size_t done = 0; done < length;) {
    const size_t n = std::min(kPart, length - done);
    int outLen = 0;
    if (EVP_CipherUpdate(ctx.get(), buffer + done, &outLen, buffer + done, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(outLen) != n)
      return -1;
    done += n;
  }
  int finalLen = 0;
  unsigned char tail[16];
  if (EVP_CipherFinal_ex(ctx.get(), tail, &finalLen) != 1 || finalLen != 0) return -1;
  return 0;
}

}  // namespace

int32_t EncryptFile(const std::string& inputPath, const std::string& outputPath) {
  return CryptFile(inputPath, outputPath, CRYPT_MODE_ENCRYPT);
}

int32_t DecryptFile(const std::string& inputPath, const std::string& outputPath) {
  return CryptFile(inputPath, outputPath, CRYPT_MODE_DECRYPT);
}

int32_t CryptFile(const std::string& inputPath, const std::string& outputPath, int32_t mode) {
  if (mode != CRYPT_MODE_ENCRYPT && mode != CRYPT_MODE_DECRYPT) return KV_E_INVALID_ARG;
  const bool encrypt = mode == CRYPT_MODE_ENCRYPT;
  PLAT_FILE_INFO stat;
  if (PLAT_Stat(inputPath.c_str(), &stat) != 0 || stat.isDir) {
    KV_LOG_FAIL("_stat fail: %d", -1);
    return -1;
  }
  // The file streams through one block-aligned buffer, so memory stays flat.
  Buffer buffer(static_cast<unsigned char*>(BRAMBLE_AllocateMemory(kCryptChunk)));
  if (!buffer) {
    KV_LOG_FAIL("BRAMBLE_AllocateMemory fail");
    return KV_E_NO_MEMORY;
  }
  FilePtr in(fopen(inputPath.c_str(), "rb"));
  if (!in) {
    KV_LOG_FAIL("Open file fail: %s", inputPath.c_str());
    return -1;
  }
  if (!encrypt && stat.size % 16 != 0) {
    KV_LOG_FAIL("EncryptionUtl_AES256_ECBDecrypt fail: %d", -1);
    return -1;
  }
  // Written beside the output, owner-only whatever the umask, flushed and renamed into
  // place: the output appears whole or not at all, and never through a link.
  bool opened = false;
  bool written = false;
  const int32_t rc = PLAT_ReplaceFileFrom(outputPath.c_str(), 0600, [&](PLAT_REPLACEMENT* out) -> int32_t {
    opened = true;
    KV_ProgressBegin(encrypt ? "encrypting" : "decrypting", stat.size);
    uint64_t remaining = stat.size;
    while (remaining > 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kCryptChunk));
      KV_ProgressAdd(want);
      if (fread(buffer.get(), 1, want, in.get()) != want) {
        KV_LOG_FAIL("Read file fail: %s", inputPath.c_str());
        return -1;
      }
      remaining -= want;
      // Only the last part can be short; it is padded with zero bytes to whole blocks.
      const size_t length = (want + 15) & ~static_cast<size_t>(15);
      memset(buffer.get() + want, 0, length - want);
      if (encrypt) {
        if (const int32_t e = EncryptionUtl_AES256_ECBEnCrypt(buffer.get(), kExportKey, length, kExportKeyLength)) {
          KV_LOG_FAIL("EncryptionUtl_AES256_ECBEnCrypt fail: %d", e);
          return -1;
        }
      } else if (const int32_t e = EncryptionUtl_AES256_ECBDecrypt(buffer.get(), kExportKey, length, kExportKeyLength)) {
        KV_LOG_FAIL("EncryptionUtl_AES256_ECBDecrypt fail: %d", e);
        return -1;
      }
      if (PLAT_ReplacementWrite(out, buffer.get(), length) != 0) {
        KV_LOG_FAIL("Write file fail: %s", outputPath.c_str());
        return -1;
      }
    }
    // The file changed size while being read: what was written is not the input.
    if (fgetc(in.get()) != EOF) {
      KV_LOG_FAIL("Read file fail: %s", inputPath.c_str());
      return -1;
    }
    written = true;
    return 0;
  });
  // The writer logs its own failures; what is left is creating the file, or flushing and
  // renaming it into place.
  if (rc != 0 && !opened) KV_LOG_FAIL("Open file fail: %s", outputPath.c_str());
  if (rc != 0 && written) KV_LOG_FAIL("Write file fail: %s", outputPath.c_str());
  return rc == 0 ? 0 : -1;
}

int32_t EncryptionUtl_AES256_ECBEnCrypt(unsigned char* buffer, const char* key, size_t length, size_t keyLength) {
  return Aes256Ecb(buffer, key, length, keyLength, true);
}

int32_t EncryptionUtl_AES256_ECBDecrypt(unsigned char* buffer, const char* key, size_t length, size_t keyLength) {
  return Aes256Ecb(buffer, key, length, keyLength, false);
}

}  // namespace HLVN::KV9020::KVADMIN
