/*
 * Checks the archive encryption layer: the raw AES-256-ECB block calls against a fixed key,
 * plaintext and ciphertext and their length and key-size checks, then EncryptFile, DecryptFile and
 * CryptFile against the openssl command line in both directions. Encryption zero-pads to a
 * multiple of 16 and decryption keeps the padding, so every comparison goes through ZeroPadded.
 * Other tests cover a round trip through ZipDirectory and UnzipFile, and a foreign key that shows
 * only as a zip open failure. They also check owner-only output permissions even with symlinks
 * planted at the output, and failures that leave the directory listing and any earlier output
 * untouched.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "src/archive/Archive.h"
#include "src/archive/Crypt.h"
#include "tests/common/CapturedLog.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::ReadFileBytes;
using kvtest::TempDir;
using kvtest::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

// The export file's key, as stored files and peers know it.
const char kKey[] = "q7hd2kzm4wp9xv1rn8tb3cj6ls5ey0ga";

// Lowercase hex, high nibble first, so byte 0xAB becomes "ab"; used for readable failure messages
// and to turn the key into openssl's -K argument.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Reads two hex digits at a time; a trailing odd digit is ignored because i + 1 must stay inside
// the string, and std::stoi throws on a non-hex pair.
std::string Unhex(const std::string& hex) {
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return s;
}

// Pads with NUL bytes up to the next multiple of 16 and adds nothing when already aligned: 33
// bytes gain 15, while 32 gain 0 because (16 - 0) % 16 is 0.
std::string ZeroPadded(const std::string& s) { return s + std::string((16 - s.size() % 16) % 16, '\0'); }

// With ECB and -nopad, openssl neither adds nor strips padding, so its output can match the
// project's zero-padded format byte for byte; -K passes the raw key as hex, with no passphrase
// derivation.
kvtest::RunResult Openssl(bool decrypt, const std::string& keyHex, const std::string& in, const std::string& out) {
  std::vector<std::string> argv = {"/usr/bin/openssl", "enc"};
  if (decrypt) argv.push_back("-d");
  for (const char* a : {"-aes-256-ecb", "-nopad", "-K"}) argv.push_back(a);
  for (const std::string& a : {keyHex, std::string("-in"), in, std::string("-out"), out}) argv.push_back(a);
  return kvtest::RunProgram(argv);
}

// Sorted so that two listings compare equal regardless of directory iteration order.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(UtilityAes, MatchesTheStandardVectorBlockByBlock) {
  const std::string key = Unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const std::string plain = Unhex("00112233445566778899aabbccddeeff");
  const std::string cipher = Unhex("8ea2b7ca516745bfeafc49904b496089");
  // Two equal blocks encrypt to two equal blocks: no chaining.
  std::string buf = plain + plain;
  auto* p = reinterpret_cast<unsigned char*>(buf.data());
  // The call works in place on p and returns 0 on success.
  ASSERT_EQ(EncryptionUtl_AES256_ECBEnCrypt(p, key.data(), buf.size(), key.size()), 0);
  EXPECT_EQ(Hex(buf), Hex(cipher + cipher));
  ASSERT_EQ(EncryptionUtl_AES256_ECBDecrypt(p, key.data(), buf.size(), key.size()), 0);
  EXPECT_EQ(Hex(buf), Hex(plain + plain));

  // A length that is not a multiple of 16, or a key that is not exactly 32 bytes, must give -1; a
  // zero length is accepted with 0 and touches nothing.
  struct Case {
    size_t length, keyLength;
    int32_t rc;
  } cases[] = {{15, 32, -1}, {17, 32, -1}, {16, 31, -1}, {16, 33, -1}, {0, 32, 0}};
  for (const Case& tc : cases) {
    // 32 bytes, so even the 17-byte length stays inside the buffer if a call did write to it.
    std::string b(32, 'x');
    auto* q = reinterpret_cast<unsigned char*>(b.data());
    EXPECT_EQ(EncryptionUtl_AES256_ECBEnCrypt(q, kKey, tc.length, tc.keyLength), tc.rc) << tc.length << "/" << tc.keyLength;
    EXPECT_EQ(EncryptionUtl_AES256_ECBDecrypt(q, kKey, tc.length, tc.keyLength), tc.rc) << tc.length << "/" << tc.keyLength;
    EXPECT_EQ(b, std::string(32, 'x')) << "a refused or empty call leaves the buffer alone";
  }
}

TEST(UtilityCrypt, ExportFilesAgreeWithOpensslBothWays) {
  TempDir dir;
  // openssl -K takes the 32 raw key bytes as hex.
  const std::string keyHex = Hex(kKey);
  // Sizes around the block and around the streaming buffer (1 MiB).
  for (size_t size : {size_t{0}, size_t{16}, size_t{32}, size_t{33}, size_t{(1 << 20) - 1}, size_t{(1 << 20) + 33},
                      size_t{3 << 20}}) {
    // Seeding with the size makes each size's data the same on every run.
    const std::string plain = kvtest::RandomBytes(size, static_cast<unsigned>(size));
    WriteFileBytes(dir / "archive.zip", plain);
    ASSERT_RC_OK(EncryptFile(dir / "archive.zip", dir / "export.bin")) << size;
    const std::string exported = ReadFileBytes(dir / "export.bin");
    // Output grows only to the next 16-byte boundary: size 0 gives an empty file, 33 gives 48.
    EXPECT_EQ(exported.size(), ZeroPadded(plain).size()) << size;

    // The peer decrypts our file to the archive plus its zero padding ...
    kvtest::RunResult r = Openssl(true, keyHex, dir / "export.bin", dir / "peer-plain");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir / "peer-plain") == ZeroPadded(plain)) << size;
    // ... and what the peer encrypts is byte for byte ours, and decrypts with us.
    WriteFileBytes(dir / "padded", ZeroPadded(plain));
    r = Openssl(false, keyHex, dir / "padded", dir / "peer-export");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir / "peer-export") == exported) << size;
    ASSERT_RC_OK(DecryptFile(dir / "peer-export", dir / "back.zip")) << size;
    EXPECT_TRUE(ReadFileBytes(dir / "back.zip") == ZeroPadded(plain)) << size;
  }
  // Each pass reused the same six names, so no extra or temporary files may remain beside them.
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{"archive.zip", "back.zip", "export.bin", "padded", "peer-export", "peer-plain"}));
}

TEST(UtilityCrypt, ExportRoundTripAndWrongKey) {
  TempDir dir;
  kvtest::MakeDirs(dir / "BackupFiles");
  std::string sql = "INSERT INTO CameraMng VALUES (1, 'cam');\n";
  WriteFileBytes(dir / "BackupFiles/BackupInfo.xml", "<BackupInfo/>\r\n");
  // An archive length that is not a multiple of 16, so decryption leaves zero bytes behind it.
  for (;;) {
    WriteFileBytes(dir / "BackupFiles/dump.sql", sql);
    ASSERT_RC_OK(ZipDirectory(dir / "BackupFiles", dir / "KV9020_backup.zip"));
    // Each appended byte changes the zip length, so the loop retries until the archive length is
    // not divisible by 16.
    if (ReadFileBytes(dir / "KV9020_backup.zip").size() % 16 != 0) break;
    sql += "-";
  }
  const std::string archive = ReadFileBytes(dir / "KV9020_backup.zip");
  ASSERT_RC_OK(EncryptFile(dir / "KV9020_backup.zip", dir / "settings.exp"));
  ASSERT_RC_OK(DecryptFile(dir / "settings.exp", dir / "KV9020_restore.zip"));
  // The restored file is the archive plus trailing zeros; the unzip below shows the reader still
  // accepts it.
  EXPECT_TRUE(ReadFileBytes(dir / "KV9020_restore.zip") == ZeroPadded(archive));
  ASSERT_RC_OK(UnzipFile(dir / "KV9020_restore.zip", dir / "Restore"));
  EXPECT_EQ(ReadFileBytes(dir / "Restore/dump.sql"), sql);
  EXPECT_EQ(ReadFileBytes(dir / "Restore/BackupInfo.xml"), "<BackupInfo/>\r\n");

  // Encrypted under another key: decryption cannot tell, the archive then fails to open.
  WriteFileBytes(dir / "padded", ZeroPadded(archive));
  // The text is exactly 32 characters, a valid AES-256 key for openssl.
  ASSERT_EQ(Openssl(false, Hex("another key of thirty-two bytes!"), dir / "padded", dir / "foreign.exp").exitCode, 0);
  ASSERT_RC_OK(DecryptFile(dir / "foreign.exp", dir / "foreign.zip"));
  kvtest::CapturedLog log;
  // ECB decryption has no integrity check and succeeds on any aligned input, so the wrong key only
  // shows when the zip reader rejects the result.
  EXPECT_EQ(UnzipFile(dir / "foreign.zip", dir / "Foreign"), -1);
  EXPECT_NE(log.Text().find("OpenZip fail"), std::string::npos) << log.Text();
}

// The export file holds the station's database and its secrets.
TEST(UtilityCrypt, ExportFileIsOwnerOnlyWhateverTheUmaskAndNeverWrittenThroughALink) {
  TempDir dir;
  WriteFileBytes(dir / "archive.zip", kvtest::RandomBytes(5000, 3));
  kvtest::MakeDirs(dir / "outside");
  WriteFileBytes(dir / "outside/victim", "keep");
  const std::string out = dir / "settings.exp";
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"new file", [] {}},
      {"replacing a readable export", [&] {
         // A 0644 file already at the path checks that the mode is set on the result rather than
         // kept from the file it replaces.
         WriteFileBytes(out, "older");
         chmod(out.c_str(), 0644);
       }},
      {"a link at the export path", [&] { ASSERT_EQ(symlink((dir / "outside/victim").c_str(), out.c_str()), 0); }},
      {"a link at the name written beside it", [&] {
         // The output is first written under the .kvnew name beside the export path, so a link
         // planted there must not be followed either.
         ASSERT_EQ(symlink((dir / "outside/victim").c_str(), (out + ".kvnew").c_str()), 0);
       }},
  };
  // With umask 0 a plain create would be world-readable, so the 0600 check below relies on
  // EncryptFile setting the mode itself.
  const kvtest::ScopedUmask anyone(0);
  for (const Case& tc : cases) {
    // Removes settings.exp and every name starting with it, such as a .kvnew file or a link left
    // by the previous case.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("settings.exp", 0) == 0) fs::remove(e.path());
    tc.plant();
    EXPECT_EQ(EncryptFile(dir / "archive.zip", out), 0) << tc.what;
    struct stat st;
    // lstat rather than stat, so a symlink left at out fails S_ISREG instead of being followed.
    ASSERT_EQ(lstat(out.c_str(), &st), 0) << tc.what;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << tc.what;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << tc.what;
    // The link target keeping its contents shows nothing was written through the link.
    EXPECT_EQ(ReadFileBytes(dir / "outside/victim"), "keep") << tc.what;
    ASSERT_EQ(DecryptFile(out, dir / "back.zip"), 0) << tc.what;
    EXPECT_TRUE(ReadFileBytes(dir / "back.zip") == ZeroPadded(kvtest::RandomBytes(5000, 3))) << tc.what;
  }
}

TEST(UtilityCrypt, FailuresLeaveNoPartialOutput) {
  TempDir dir;
  WriteFileBytes(dir / "odd.exp", kvtest::RandomBytes(33, 1));
  WriteFileBytes(dir / "archive.zip", kvtest::RandomBytes(100, 2));
  kvtest::MakeDirs(dir / "folder");
  struct Case {
    const char* what;
    int32_t mode;
    std::string input, output, log;
  } cases[] = {
      {"size not a multiple of 16", CRYPT_MODE_DECRYPT, dir / "odd.exp", dir / "out", "EncryptionUtl_AES256_ECBDecrypt fail: -1"},
      {"missing input", CRYPT_MODE_ENCRYPT, dir / "missing", dir / "out", "_stat fail: -1"},
      {"input is a folder", CRYPT_MODE_ENCRYPT, dir / "folder", dir / "out", "_stat fail: -1"},
      {"output folder missing", CRYPT_MODE_ENCRYPT, dir / "archive.zip", dir / "no/out", "Open file fail: " + dir / "no/out"},
      {"output is a folder", CRYPT_MODE_ENCRYPT, dir / "archive.zip", dir / "folder", "Write file fail: " + dir / "folder"},
      // Its size says 0 but it reads as text: the input changed under the reader.
      {"input differs from its size", CRYPT_MODE_ENCRYPT, "/proc/self/status", dir / "out", "Read file fail: /proc/self/status"},
  };
  for (const Case& tc : cases) {
    kvtest::CapturedLog log;
    // An earlier export at the output path must survive a failed run unchanged.
    if (tc.output == dir / "out") WriteFileBytes(tc.output, "previous export");
    // The listing must be the same after the call, so no temporary or partial file may be left
    // behind.
    const std::vector<std::string> before = Listing(dir.path());
    // CryptFile takes the mode explicitly; each case must return -1 and log the step that failed.
    EXPECT_EQ(CryptFile(tc.input, tc.output, tc.mode), -1) << tc.what;
    EXPECT_NE(log.Text().find(tc.log), std::string::npos) << tc.what << "\n" << log.Text();
    EXPECT_EQ(Listing(dir.path()), before) << tc.what;
    if (tc.output == dir / "out") {
      EXPECT_EQ(ReadFileBytes(tc.output), "previous export") << tc.what;
    }
  }
}
