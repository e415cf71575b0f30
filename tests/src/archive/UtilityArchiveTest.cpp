/*
 * Tests ZipDirectory and UnzipFile against Info-ZIP's zip and unzip, against archives built with
 * minizip, and against valid archives patched byte by byte. Helpers generate repeatable data, list
 * entries, and find each entry's central header, local header and data by walking back from the
 * end record, so that sizes and offsets can be rewritten in place. Packing tests check entry
 * order, the stored-or-deflated choice, parallel deflate, owner-only mode, refusal to write
 * through links, and that a failure leaves no archive behind. Unpacking tests check trailing
 * zeros, Zip64 records, damaged or inconsistent headers, declared-size limits and confinement of
 * every entry name to the destination.
 */
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "support/Bramble.h"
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

// Repeated INSERT rows with random numbers, which deflate well; the same seed gives the same
// bytes, and the last row is cut wherever size falls.
std::string SqlText(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size)
    s += "INSERT INTO CameraMng VALUES (" + std::to_string(rng() % 100000) + ", 'cam-" + std::to_string(rng() % 977) +
         "', '192.168.0." + std::to_string(rng() % 255) + "');\n";
  s.resize(size);
  return s;
}

// Every regular file below `root`, by relative path, with its content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so the is_symlink check keeps a link to a file from counting
    // as that file; keys are paths relative to root, such as "sub/deeper/Config.xml".
    if (e.is_regular_file() && !e.is_symlink()) files[fs::relative(e.path(), root).string()] = ReadFileBytes(e.path());
  }
  return files;
}

// Bytes the files below `root` take on disk.
uint64_t DiskUse(const std::string& root) {
  uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    // st_blocks counts 512-byte units actually allocated, so a file that was only declared large
    // adds little; lstat measures a link itself, not its target.
    if (lstat(e.path().c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // Keeps only the permission bits and drops the file type; a path that cannot be read gives 0,
  // which fails any 0600 check.
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int64_t MTime(const std::string& path) {
  struct stat st;
  // Unlike ModeOf, this follows links; -1 when the path cannot be read.
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

void SetMTime(const std::string& path, int64_t t) {
  // Access time and modification time are both set to t.
  struct utimbuf times = {static_cast<time_t>(t), static_cast<time_t>(t)};
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

struct Listed {
  std::string name;
  uLong method;
  uLong flag;
};

std::vector<Listed> ListZip(const std::string& path) {
  std::vector<Listed> out;
  // An archive that cannot be opened yields an empty list, not a failure.
  unzFile zf = unzOpen64(path.c_str());
  if (!zf) return out;
  for (int rc = unzGoToFirstFile(zf); rc == UNZ_OK; rc = unzGoToNextFile(zf)) {
    unz_file_info64 info;
    char name[1024];
    unzGetCurrentFileInfo64(zf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    // flag is the general-purpose bit field; bits 1 and 2 carry the deflate level hint that the
    // packing test checks.
    out.push_back({name, info.compression_method, info.flag});
  }
  unzClose(zf);
  return out;
}

struct CraftEntry {
  std::string name;
  std::string data;
  bool symlink = false;
};

// Archives our packer never writes (unsafe names, link entries), made with the ZIP library.
void CraftZip(const std::string& path, const std::vector<CraftEntry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const CraftEntry& e : entries) {
    zip_fileinfo zi;
    memset(&zi, 0, sizeof zi);
    // A fixed timestamp so every crafted entry is the same whatever the clock says.
    zi.tmz_date = {0, 0, 12, 1, 0, 2020};
    // Version made by: the high byte 3 marks a Unix host and the low byte 20 is version 2.0;
    // readers honour mode bits in the external attributes only for a Unix host.
    const uLong madeBy = e.symlink ? (3u << 8) | 20 : 20;  // a link needs a Unix host's mode bits
    // The upper 16 bits of the external attributes hold a Unix st_mode, and 0120777 is a symbolic
    // link with all permissions; the entry data is the link target.
    if (e.symlink) zi.external_fa = 0120777ul << 16;
    // Names go in exactly as given, so unsafe names such as "../up.txt" reach the archive
    // unchanged; the data is raw deflate at level 8.
    ASSERT_EQ(zipOpenNewFileInZip4_64(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 8, 0,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

uint32_t Get32(const std::string& s, size_t at) {
  // ZIP fields are little-endian; the top byte is widened to uint32_t before the 24-bit shift so
  // it is not shifted as a signed int.
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
void Put32(std::string* s, size_t at, uint32_t v) {
  // Writes v little-endian, lowest byte first, over four existing bytes.
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// Where an archive (no comment) keeps each entry: its central header and its local header.
struct EntryAt {
  std::string name;
  size_t central;
  size_t local;
  size_t data;  // first stored byte
  uint32_t compressedSize;
};

std::vector<EntryAt> Entries(const std::string& zip) {
  std::vector<EntryAt> out;
  // Assumes the end record is exactly the archive's last 22 bytes, which holds only with no
  // archive comment and nothing appended; offset 16 holds the central directory start, and offset
  // 10 the entry count.
  const size_t eocd = zip.size() - 22;
  size_t at = Get32(zip, eocd + 16);
  for (int i = 0; i < Get16(zip, eocd + 10); ++i) {
    EntryAt e;
    e.central = at;
    // Central header fields: compressed size at 20, uncompressed at 24, name length at 28, extra
    // length at 30, comment length at 32, local header offset at 42, then the name at 46.
    e.local = Get32(zip, at + 42);
    e.compressedSize = Get32(zip, at + 20);
    e.name = zip.substr(at + 46, Get16(zip, at + 28));
    // Data starts after the local header's 30 fixed bytes plus its own name and extra lengths (at
    // 26 and 28), which can differ from the central header's.
    e.data = e.local + 30 + Get16(zip, e.local + 26) + Get16(zip, e.local + 28);
    out.push_back(e);
    // Steps to the next central header: 46 fixed bytes plus name, extra and comment.
    at += 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
  }
  return out;
}

// Declares a different uncompressed size for entry `e`, in both of its headers.
void SetDeclaredSize(std::string* zip, const EntryAt& e, uint32_t size) {
  // Central uncompressed size sits at 24 and local at 22; patching both leaves the headers
  // agreeing, so only the data itself can reveal the lie.
  Put32(zip, e.central + 24, size);
  Put32(zip, e.local + 22, size);
}

}  // namespace

TEST(UtilityZip, PacksAsInfoZipReadsItAndUnpacksTheSame) {
  TempDir dir;
  const std::string staging = dir / "BackupFiles";
  kvtest::MakeDirs(staging);
  const std::map<std::string, std::string> files = {
      {"dump.sql", SqlText(300000, 1)},     {"random.bin", kvtest::RandomBytes(200000, 2)},
      {"old.GZ", kvtest::RandomBytes(5000, 3)},     {"pack.tgz", kvtest::RandomBytes(100, 4)},
      {"data.Z", "compressed already"},     {"nested.zip", kvtest::RandomBytes(70, 5)},
      {"empty.txt", ""},                    {"BackupInfo.xml", "<BackupInfo>\r\n</BackupInfo>\r\n"},
      {"gzip.txt", "a .txt is deflated, a .txt is deflated, a .txt is deflated, a .txt is deflated"},
  };
  const int64_t when = 1623752430;  // even, as ZIP times keep two-second steps
  for (const auto& [name, data] : files) {
    WriteFileBytes(staging + "/" + name, data);
    SetMTime(staging + "/" + name, when);
  }

  const std::string zip = dir / "KV9020_backup.zip";
  // Here the folder is passed with a trailing slash, unlike the later tests; the entry names must
  // still come out bare.
  ASSERT_RC_OK(ZipDirectory(staging + "/", zip));

  // Entries: bare names in the reverse order of the listing; stored for packed types and
  // for what does not shrink (noise, an empty file).
  BRAMBLE_FILE_LIST list;
  ASSERT_RC_OK(BRAMBLE_InitFileList(&list));
  ASSERT_RC_OK(BRAMBLE_GetFileList(staging.c_str(), &list));
  std::vector<std::string> expectedOrder;
  // Reverses the listing: a listing a, b, c gives entries c, b, a.
  for (int i = list.nCount - 1; i >= 0; --i) expectedOrder.push_back(list.pSlots[i]);
  BRAMBLE_FreeFileList(&list);
  std::vector<std::string> order;
  for (const Listed& e : ListZip(zip)) {
    order.push_back(e.name);
    // Names ending .GZ, .tgz, .Z and .zip are stored, with .GZ showing the case does not matter;
    // random.bin and empty.txt are stored because they do not shrink, while gzip.txt is deflated
    // because only the extension counts.
    const bool stored = e.name == "old.GZ" || e.name == "pack.tgz" || e.name == "data.Z" || e.name == "nested.zip" ||
                        e.name == "random.bin" || e.name == "empty.txt";
    EXPECT_EQ(e.method, stored ? 0u : static_cast<uLong>(Z_DEFLATED)) << e.name;
    if (!stored) {
      // Both bits clear is the "normal" deflate option.
      EXPECT_EQ(e.flag & 6, 0u) << e.name << ": level 5 is marked as normal compression";
    }
  }
  EXPECT_EQ(order, expectedOrder);

  kvtest::RunResult test = kvtest::RunProgram({"/usr/bin/unzip", "-t", "-q", zip});
  EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
  kvtest::RunResult peer = kvtest::RunProgram({"/usr/bin/unzip", "-q", "-o", zip, "-d", dir / "byPeer"});
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
  ASSERT_RC_OK(UnzipFile(zip, dir / "byUs"));
  // Info-ZIP's extraction and ours must each give the same contents and the same even modification
  // time.
  for (const std::string& out : {dir / "byPeer", dir / "byUs"}) {
    EXPECT_EQ(Tree(out), files) << out;
    for (const auto& [name, data] : files) EXPECT_EQ(MTime(out + "/" + name), when) << out << "/" << name;
  }
}

// Bytes drawn evenly from the first `values` byte values: 128 deflate to about 7/8 of their
// size, 240 to about 99 %.
std::string NarrowBytes(size_t size, unsigned values, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  // Values from 0 to values-1 only, so fewer values leave more redundancy for deflate to remove.
  for (char& c : s) c = static_cast<char>(rng() % values);
  return s;
}

TEST(UtilityZip, StoresWhatDeflatingWouldNotShrink) {
  TempDir dir;
  const std::string staging = dir / "staging";
  kvtest::MakeDirs(staging);
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::string data;
    bool stored;
  } cases[] = {
      // Large files: their first MiB, deflated fast, decides.
      {"dump.db", SqlText(3 * kMiB, 20), false},
      {"noise.bin", kvtest::RandomBytes(3 * kMiB, 21), true},
      {"narrow.bin", NarrowBytes(3 * kMiB, 128, 22), false},
      {"wide.bin", NarrowBytes(3 * kMiB, 240, 23), true},
      {"noise-then-text.dat", kvtest::RandomBytes(kMiB, 24) + SqlText(2 * kMiB, 25), true},
      {"text-then-noise.dat", SqlText(kMiB, 26) + kvtest::RandomBytes(2 * kMiB, 27), false},
      {"exactly-one-mib.sql", SqlText(kMiB, 28), false},
      // Small files: deflated unless that does not shrink them.
      {"small-noise.bin", kvtest::RandomBytes(5000, 29), true},
      {"small.xml", SqlText(5000, 30), false},
      {"tiny.txt", "ab", true},
  };
  std::map<std::string, std::string> files;
  for (const Case& tc : cases) {
    WriteFileBytes(staging + "/" + tc.name, tc.data);
    files[tc.name] = tc.data;
  }
  const std::string zip = dir / "methods.zip";
  // Uses the default thread count; only the method chosen for each entry is checked.
  ASSERT_RC_OK(ZipDirectory(staging, zip));

  std::map<std::string, uLong> methods;
  for (const Listed& e : ListZip(zip)) methods[e.name] = e.method;
  for (const Case& tc : cases)
    EXPECT_EQ(methods[tc.name], tc.stored ? 0u : static_cast<uLong>(Z_DEFLATED)) << tc.name;
  kvtest::RunResult test = kvtest::RunProgram({"/usr/bin/unzip", "-t", "-q", zip});
  EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
  ASSERT_RC_OK(UnzipFile(zip, dir / "out"));
  EXPECT_TRUE(Tree(dir / "out") == files);
}

// A dump above the parallel threshold: deflated in blocks on several threads, it must read
// back through Info-ZIP and our own reader exactly as packed on one thread.
TEST(UtilityZip, ParallelDeflatedEntryUnpacks) {
  TempDir dir;
  const std::string staging = dir / "staging";
  kvtest::MakeDirs(staging);
  // Rows with stretches of noise (as bytea columns give), ending within a block.
  std::string dump;
  // Each round adds 400000 bytes of rows and 30000 of noise until 6 MiB is reached; the resize to
  // 6 MiB plus 12345 leaves the last block partial.
  for (unsigned i = 0; dump.size() < (6u << 20); ++i) dump += SqlText(400000, 40 + i) + kvtest::RandomBytes(30000, 80 + i);
  dump.resize((6u << 20) + 12345);
  const std::map<std::string, std::string> files = {{"KV9020.db", dump}, {"BackupInfo.xml", SqlText(700, 41)}};
  for (const auto& [name, data] : files) WriteFileBytes(staging + "/" + name, data);

  std::string packed[2];
  const unsigned threads[2] = {3, 1};
  for (int i = 0; i < 2; ++i) {
    const std::string zip = dir / ("threads" + std::to_string(threads[i]) + ".zip");
    // The third argument is the thread count: 3 for the first archive, 1 for the second.
    ASSERT_RC_OK(ZipDirectory(staging, zip, threads[i])) << threads[i];
    for (const Listed& e : ListZip(zip)) EXPECT_EQ(e.method, static_cast<uLong>(Z_DEFLATED)) << e.name;
    kvtest::RunResult test = kvtest::RunProgram({"/usr/bin/unzip", "-t", "-q", zip});
    EXPECT_EQ(test.exitCode, 0) << threads[i] << test.out << test.err;
    kvtest::RunResult piped = kvtest::RunProgram({"/usr/bin/unzip", "-p", zip, "KV9020.db"});
    EXPECT_TRUE(piped.exitCode == 0 && piped.out == dump) << threads[i] << piped.err;
    const std::string out = dir / ("out" + std::to_string(threads[i]));
    ASSERT_RC_OK(UnzipFile(zip, out)) << threads[i];
    EXPECT_TRUE(Tree(out) == files) << threads[i];
    packed[i] = ReadFileBytes(zip);
  }
  // Blocks restart the compressor, so the streams differ: the threads did deflate it.
  EXPECT_NE(packed[0], packed[1]);
  // And the blocks, each with the 32 KiB before it as dictionary, are about as small.
  EXPECT_LE(packed[0].size(), packed[1].size() * 1005 / 1000);
}

TEST(UtilityZip, FailuresLeaveNoArchive) {
  TempDir dir;
  kvtest::MakeDirs(dir / "empty");
  kvtest::MakeDirs(dir / "withSub/sub");
  WriteFileBytes(dir / "withSub/file.txt", "x");
  struct Case {
    std::string directory, archive, log;
  } cases[] = {
      {dir / "withSub", dir / "sub.zip", "ZipAdd fail: 1000000"},
      {dir / "missing", dir / "missing.zip", "BRAMBLE_GetFileList fail: FFFFFFFF"},
      {dir / "empty", dir / "no/such/folder.zip", "CreateZip fail"},
  };
  for (const Case& tc : cases) {
    kvtest::CapturedLog log;
    // Each case must fail with -1 and leave no archive: a subfolder fails while adding, a missing
    // folder fails while listing, and a missing parent folder fails while creating the archive.
    EXPECT_EQ(ZipDirectory(tc.directory, tc.archive), -1) << tc.directory;
    EXPECT_FALSE(kvtest::FileExists(tc.archive)) << tc.directory;
    EXPECT_NE(log.Text().find(tc.log), std::string::npos) << tc.directory << "\n" << log.Text();
  }

  // An empty folder packs to an archive with no entries, which unpacks to nothing.
  ASSERT_RC_OK(ZipDirectory(dir / "empty", dir / "empty.zip"));
  // 22 bytes is the end record alone, with no entries and no comment.
  EXPECT_EQ(ReadFileBytes(dir / "empty.zip").size(), 22u);
  ASSERT_RC_OK(UnzipFile(dir / "empty.zip", dir / "emptyOut"));
  EXPECT_TRUE(fs::is_empty(dir / "emptyOut"));
  // Through the export file it comes back with 10 zero bytes behind it, and still unpacks.
  ASSERT_RC_OK(EncryptFile(dir / "empty.zip", dir / "empty.exp"));
  ASSERT_RC_OK(DecryptFile(dir / "empty.exp", dir / "empty-back.zip"));
  // The 22-byte archive plus 10 trailing zero bytes gives 32.
  EXPECT_EQ(ReadFileBytes(dir / "empty-back.zip").size(), 32u);
  ASSERT_RC_OK(UnzipFile(dir / "empty-back.zip", dir / "emptyOut2"));
  EXPECT_TRUE(fs::is_empty(dir / "emptyOut2"));
}

TEST(UtilityZip, ArchiveIsOwnerOnlyAndNeverWrittenThroughALink) {
  TempDir dir;
  kvtest::MakeDirs(dir / "staging");
  WriteFileBytes(dir / "staging/dump.sql", SqlText(5000, 12));
  kvtest::MakeDirs(dir / "outside");
  WriteFileBytes(dir / "outside/victim", "keep");
  // With umask 0, a resulting 0600 shows the packer sets the mode itself rather than inheriting
  // it.
  const kvtest::ScopedUmask anyone(0);
  struct Case {
    const char* what;
    std::function<void(const std::string& archive)> plant;
  } cases[] = {
      {"nothing there", [](const std::string&) {}},
      {"an older archive", [](const std::string& a) { WriteFileBytes(a, "older"); }},
      {"a link to a file", [&](const std::string& a) { ASSERT_EQ(symlink((dir / "outside/victim").c_str(), a.c_str()), 0); }},
      {"a link to nothing yet", [&](const std::string& a) { ASSERT_EQ(symlink((dir / "outside/new").c_str(), a.c_str()), 0); }},
  };
  for (const Case& tc : cases) {
    const std::string archive = dir / "KV9020_backup.zip";
    // Removes whatever the previous case planted, a link included, so each case starts from its
    // own plant.
    fs::remove(archive);
    tc.plant(archive);
    ASSERT_RC_OK(ZipDirectory(dir / "staging", archive)) << tc.what;
    EXPECT_FALSE(fs::is_symlink(archive)) << tc.what;
    EXPECT_EQ(ModeOf(archive), 0600u) << tc.what;
    // The outside folder must still hold only victim with "keep"; in particular, the dangling
    // link's target must not have been created.
    EXPECT_EQ(Tree(dir / "outside"), (std::map<std::string, std::string>{{"victim", "keep"}})) << tc.what;
    // The same check folder is reused, so each case overwrites dump.sql in it.
    ASSERT_RC_OK(UnzipFile(archive, dir / "check")) << tc.what;
    EXPECT_EQ(ReadFileBytes(dir / "check/dump.sql"), SqlText(5000, 12)) << tc.what;
  }
}

TEST(UtilityUnzip, UnpacksInfoZipArchivesWithTrailingZeros) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::map<std::string, std::string> files = {
      {"dump.sql", SqlText(100000, 7)},
      {"bin.dat", kvtest::RandomBytes(40000, 8)},
      {"zero.txt", ""},
      {"sub/deeper/Config.xml", "<Config/>"},
  };
  for (const auto& [name, data] : files) {
    kvtest::MakeDirs(fs::path(src + "/" + name).parent_path());
    WriteFileBytes(src + "/" + name, data);
  }
  struct Case {
    const char* level;
    size_t trailingZeros;  // what decryption leaves behind the end record
  } cases[] = {{"-8", 0}, {"-0", 15}, {"-1", 7}, {"-9", 15}};
  for (const Case& tc : cases) {
    const std::string zip = dir / (std::string("peer") + tc.level + ".zip");
    // Packing "." from inside src keeps entry names relative, folder entries included.
    kvtest::RunResult made = kvtest::RunProgram({"/usr/bin/zip", "-q", "-r", tc.level, zip, "."}, {}, src);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Appends the given count of zero bytes after the end record, as decryption can leave.
    WriteFileBytes(zip, ReadFileBytes(zip) + std::string(tc.trailingZeros, '\0'));
    const std::string out = dir / (std::string("out") + tc.level);
    ASSERT_RC_OK(UnzipFile(zip, out)) << tc.level;
    EXPECT_EQ(Tree(out), files) << tc.level;
  }
}

TEST(UtilityUnzip, RefusesCorruptAndInconsistentArchives) {
  TempDir dir;
  kvtest::MakeDirs(dir / "staging");
  WriteFileBytes(dir / "staging/dump.sql", SqlText(60000, 9));
  WriteFileBytes(dir / "staging/keep.gz", kvtest::RandomBytes(3000, 10));
  ASSERT_RC_OK(ZipDirectory(dir / "staging", dir / "good.zip"));
  const std::string good = ReadFileBytes(dir / "good.zip");
  const std::vector<EntryAt> entries = Entries(good);
  ASSERT_EQ(entries.size(), 2u);
  auto entry = [&](const std::string& name) {
    return *std::find_if(entries.begin(), entries.end(), [&](const EntryAt& e) { return e.name == name; });
  };

  // A small entry that inflates to 4 MiB but declares 1000 bytes.
  kvtest::MakeDirs(dir / "bomb");
  // 4 MiB of zeros deflates to a tiny entry; its size is then understated as 1000 bytes.
  WriteFileBytes(dir / "bomb/zeros.txt", std::string(4 << 20, '\0'));
  ASSERT_RC_OK(ZipDirectory(dir / "bomb", dir / "bomb.zip"));
  std::string bomb = ReadFileBytes(dir / "bomb.zip");
  SetDeclaredSize(&bomb, Entries(bomb)[0], 1000);

  // Two entries whose central records point at the same stored bytes.
  kvtest::MakeDirs(dir / "twins");
  WriteFileBytes(dir / "twins/a.txt", SqlText(5000, 11));
  WriteFileBytes(dir / "twins/b.txt", SqlText(5000, 11));
  ASSERT_RC_OK(ZipDirectory(dir / "twins", dir / "twins.zip"));
  std::string twins = ReadFileBytes(dir / "twins.zip");
  const std::vector<EntryAt> twinEntries = Entries(twins);
  // The second central record's local offset is set to the first entry's local header; the two
  // texts are identical, so only overlap detection can refuse this.
  Put32(&twins, twinEntries[1].central + 42, static_cast<uint32_t>(twinEntries[0].local));

  auto flipped = [&](const EntryAt& e) {
    std::string z = good;
    // Flips one bit in the middle of the entry's stored bytes: a stored entry then fails its CRC,
    // and a deflated one fails to inflate or fails its CRC.
    z[e.data + e.compressedSize / 2] ^= 0x40;
    return z;
  };
  std::string grown = good;
  // 60001 is one byte more than dump.sql's 60000.
  SetDeclaredSize(&grown, entry("dump.sql"), 60001);

  struct Case {
    const char* what;
    std::string bytes;
    const char* log;
    const char* damaged;  // the entry that must not be left behind; null: nothing may be written
  } cases[] = {
      {"not a ZIP", "just text, no archive at all", "OpenZip fail", nullptr},
      {"empty file", "", "OpenZip fail", nullptr},
      {"truncated", good.substr(0, good.size() / 2), "OpenZip fail", nullptr},
      {"end record missing", good.substr(0, good.size() - 22), "OpenZip fail", nullptr},
      {"deflated data damaged", flipped(entry("dump.sql")), "UnzipItem fail", "dump.sql"},
      {"stored data damaged", flipped(entry("keep.gz")), "UnzipItem fail: 6000000", "keep.gz"},
      {"declares more than it holds", grown, "UnzipItem fail: 7000000", "dump.sql"},
      {"inflates beyond its size", bomb, "UnzipItem fail: 6000000", "zeros.txt"},
      {"entries overlap", twins, "GetZipItem fail: 8000000", nullptr},
  };
  for (const Case& tc : cases) {
    kvtest::CapturedLog log;
    WriteFileBytes(dir / "case.zip", tc.bytes);
    const std::string out = dir / "out";
    // Cleared so files left by an earlier case cannot count toward this one.
    fs::remove_all(out);
    EXPECT_EQ(UnzipFile(dir / "case.zip", out), -1) << tc.what;
    EXPECT_NE(log.Text().find(tc.log), std::string::npos) << tc.what << "\n" << log.Text();
    if (tc.damaged) {
      EXPECT_FALSE(kvtest::FileExists(out + "/" + tc.damaged)) << tc.what;
    } else {
      // "Nothing written" allows the destination to be absent or empty.
      EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << tc.what;
    }
  }
  // A missing archive, and a destination whose parent does not exist, both fail.
  EXPECT_EQ(UnzipFile(dir / "no-such.zip", dir / "out"), -1);
  EXPECT_EQ(UnzipFile(dir / "good.zip", dir / "no/such/parent"), -1);
}

// Sizes and offsets kept in Zip64 records, as in archives of 4 GiB and more (the slow
// utility_zip64_tests packs those), without the gigabytes.
TEST(UtilityUnzip, ReadsSizesAndOffsetsFromZip64Records) {
  TempDir dir;
  const std::string script = std::string(KV_TEST_DATA_DIR) + "/zip64_records.py";
  // The script writes good.zip with Zip64 records; the same script with a damage name writes each
  // broken variant.
  ASSERT_EQ(kvtest::RunProgram({"/usr/bin/python3", script, dir / "good.zip"}).exitCode, 0);
  kvtest::RunResult peer = kvtest::RunProgram({"/usr/bin/unzip", "-q", dir / "good.zip", "-d", dir / "byPeer"});
  ASSERT_EQ(peer.exitCode, 0) << peer.out << peer.err;
  ASSERT_RC_OK(UnzipFile(dir / "good.zip", dir / "byUs"));
  EXPECT_EQ(Tree(dir / "byUs"), Tree(dir / "byPeer"));
  // Our extraction must match Info-ZIP's and hold five files.
  EXPECT_EQ(Tree(dir / "byUs").size(), 5u);

  struct Case {
    const char* damage;
    const char* log;
  } cases[] = {
      {"crc", "UnzipItem fail: 6000000"},
      {"more", "UnzipItem fail: 7000000"},
      {"less", "UnzipItem fail: 7000000"},
      {"offset", "GetZipItem fail: 3000000"},
      {"record", "GetZipItem fail: 3000000"},
  };
  for (const Case& tc : cases) {
    ASSERT_EQ(kvtest::RunProgram({"/usr/bin/python3", script, dir / "case.zip", tc.damage}).exitCode, 0) << tc.damage;
    kvtest::CapturedLog log;
    const std::string out = dir / "out";
    fs::remove_all(out);
    EXPECT_EQ(UnzipFile(dir / "case.zip", out), -1) << tc.damage;
    EXPECT_NE(log.Text().find(tc.log), std::string::npos) << tc.damage << "\n" << log.Text();
    // all.sql, one of the script's entries, must not be left behind in any damaged case.
    EXPECT_FALSE(kvtest::FileExists(out + "/all.sql")) << tc.damage;
  }
}

// Honest headers declaring more than may be unpacked: refused before anything is written.
TEST(UtilityUnzip, RefusesArchivesDeclaringMoreThanMayBeUnpacked) {
  TempDir dir;
  const std::string bomb = dir / "zeros.zip";
  // Five entries of 2 GiB of zeros each, about 10 MiB on disk.
  kvtest::RunResult made =
      kvtest::RunProgram({"/usr/bin/python3", std::string(KV_TEST_DATA_DIR) + "/zeros_zip.py", bomb, "5", "2048"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const uint64_t archiveSize = fs::file_size(bomb);
  // Checks that the five entries really are packed small, under 16 MiB.
  ASSERT_LT(archiveSize, 16u << 20);

  kvtest::CapturedLog log;
  const std::string out = dir / "out";
  EXPECT_EQ(UnzipFile(bomb, out), -1);
  EXPECT_LT(DiskUse(out), 1u << 20) << "written before refusing";
  const std::string text = log.Text();
  // 10737418240 is 5 entries × 2048 MiB, that is 5 × 2^31.
  const std::string lead = "GetZipItem fail: A000000 (entries declare 10737418240 bytes, the limit is ";
  const size_t at = text.find(lead);
  ASSERT_NE(at, std::string::npos) << text;
  // At most 8 GiB for so small an archive, less when the disk holds less.
  const unsigned long long limit = std::stoull(text.substr(at + lead.size()));
  EXPECT_LE(limit, 8ull << 30) << text;
  // The limit must still allow at least 100 times the archive's size.
  EXPECT_GE(limit, 100 * archiveSize) << text;
}

TEST(UtilityUnzip, ConfinesEveryEntryToTheDestination) {
  TempDir dir;
  const std::string outside = dir / "outside";
  kvtest::MakeDirs(outside);
  const std::string absolute = outside + "/abs.txt";
  // Covers parent steps with either separator or both, an absolute path, UNC and drive prefixes, a
  // bare "..", a "." step, and a link entry followed by a file through it.
  const std::vector<CraftEntry> entries = {
      {"../up.txt", "1"},
      {"..\\upback.txt", "2"},
      {"a/../../../up3.txt", "3"},
      {"a\\..\\..\\up4.txt", "4"},
      {"a/..\\mixed.txt", "5"},
      {"a\\../mixed2.txt", "6"},
      {absolute, "7"},
      {"\\\\server\\share\\unc.txt", "8"},
      {"C:\\Windows\\win.ini", "9"},
      {"D:/drive.txt", "10"},
      {"..", "nothing to name"},
      {"ok/./fine.txt", "11"},
      {"link", outside, true},
      {"link/through.txt", "12"},
  };
  CraftZip(dir / "slip.zip", entries);
  const std::string dest = dir / "dest";
  ASSERT_RC_OK(UnzipFile(dir / "slip.zip", dest));
  // Each name keeps only its safe part: ".." steps and drive, UNC and root prefixes are dropped,
  // and backslashes become folders; ".." yields nothing, and link/through.txt lands in a real
  // folder.
  const std::map<std::string, std::string> expected = {
      {"up.txt", "1"},
      {"upback.txt", "2"},
      {"up3.txt", "3"},
      {"up4.txt", "4"},
      {"mixed.txt", "5"},
      {"mixed2.txt", "6"},
      {absolute.substr(1), "7"},
      {"server/share/unc.txt", "8"},
      {"Windows/win.ini", "9"},
      {"drive.txt", "10"},
      {"ok/fine.txt", "11"},
      {"link/through.txt", "12"},
  };
  EXPECT_EQ(Tree(dest), expected);
  EXPECT_FALSE(fs::is_symlink(dest + "/link"));
  EXPECT_TRUE(fs::is_empty(outside));
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  // Nothing may appear beside dest, up.txt for example.
  EXPECT_EQ(top, (std::vector<std::string>{"dest", "outside", "slip.zip"}));

  // A link as Info-ZIP stores it, then a file through it.
  const std::string work = dir / "work";
  kvtest::MakeDirs(work);
  ASSERT_EQ(symlink(outside.c_str(), (work + "/link").c_str()), 0);
  // -y stores the link itself, not its target.
  ASSERT_EQ(kvtest::RunProgram({"/usr/bin/zip", "-q", "-y", dir / "peerlink.zip", "link"}, {}, work).exitCode, 0);
  fs::remove(work + "/link");
  kvtest::MakeDirs(work + "/link");
  WriteFileBytes(work + "/link/evil.txt", "evil");
  // The second run adds link/evil.txt to the same archive, so a link entry is followed by a file
  // under that name.
  ASSERT_EQ(kvtest::RunProgram({"/usr/bin/zip", "-q", dir / "peerlink.zip", "link/evil.txt"}, {}, work).exitCode, 0);
  ASSERT_RC_OK(UnzipFile(dir / "peerlink.zip", dir / "dest2"));
  // Only evil.txt, in a real folder named link.
  EXPECT_EQ(Tree(dir / "dest2"), (std::map<std::string, std::string>{{"link/evil.txt", "evil"}}));
  EXPECT_FALSE(fs::is_symlink(dir / "dest2/link"));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(UtilityUnzip, NeverWritesThroughLinksAlreadyInTheDestination) {
  TempDir dir;
  const std::string outside = dir / "outside";
  kvtest::MakeDirs(outside);
  WriteFileBytes(outside + "/victim.txt", "keep");
  const std::string dest = dir / "dest";
  kvtest::MakeDirs(dest);
  // Three links are planted in dest: to an outside file, to an outside file not yet created, and
  // to the outside folder.
  ASSERT_EQ(symlink((outside + "/victim.txt").c_str(), (dest + "/file.txt").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/planted.txt").c_str(), (dest + "/dangling.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (dest + "/folder").c_str()), 0);

  // A link where a file is to go, to a file or to nothing yet, is replaced by the file,
  // which is the owner's alone whatever the umask.
  {
    const kvtest::ScopedUmask anyone(0);
    CraftZip(dir / "file.zip", {{"file.txt", "new"}, {"dangling.txt", "also new"}});
    ASSERT_RC_OK(UnzipFile(dir / "file.zip", dest));
  }
  for (const char* name : {"file.txt", "dangling.txt"}) {
    EXPECT_FALSE(fs::is_symlink(dest + "/" + name)) << name;
    // 0600 under umask 0 shows the mode is set explicitly.
    EXPECT_EQ(ModeOf(dest + "/" + name), 0600u) << name;
  }
  EXPECT_EQ(ReadFileBytes(dest + "/file.txt"), "new");
  EXPECT_EQ(ReadFileBytes(dest + "/dangling.txt"), "also new");
  EXPECT_EQ(Tree(outside), (std::map<std::string, std::string>{{"victim.txt", "keep"}}));

  // A link where a folder is to go is refused, as is a name too long to keep.
  struct Case {
    std::string name, log;
  } cases[] = {{"folder/x.txt", "UnzipItem fail: 9000000"}, {std::string(261, 'n'), "UnzipItem fail: 4000000"}};
  for (const Case& tc : cases) {
    kvtest::CapturedLog log;
    CraftZip(dir / "case.zip", {{tc.name, "x"}});
    EXPECT_EQ(UnzipFile(dir / "case.zip", dest), -1) << tc.name;
    EXPECT_NE(log.Text().find(tc.log), std::string::npos) << tc.name << "\n" << log.Text();
  }
  // After the refusals, outside must still hold only victim.txt.
  EXPECT_EQ(Tree(outside), (std::map<std::string, std::string>{{"victim.txt", "keep"}}));
}
