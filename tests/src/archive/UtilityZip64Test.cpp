// Entries above 4 GiB through the packer and the unpacker, and through Info-ZIP and Python's
// zipfile. Slow (gigabytes deflated, written and read back), so it is a test program of its
// own; see docs/archive.md.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "src/archive/Archive.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::TempDir;
namespace fs = std::filesystem;

namespace {

// Marks where a lost or doubled 4 GiB would show: the start, across the 32-bit limit, the end.
std::vector<std::pair<uint64_t, std::string>> Marks(uint64_t size) {
  return {{0, "head"}, {0xFFFFFFFFull - 3, "across-4GiB"}, {size - 4, "tail"}};
}

std::string ReadAt(const std::string& path, uint64_t offset, size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string s(length, '\0');
  in.read(&s[0], static_cast<std::streamsize>(length));
  return in ? s : std::string();
}

// Each entry as Python's zipfile finds it in the central directory, and the sizes in its
// local header's Zip64 record (what readers that stream the archive use), one line each:
// "name size compressed local-size local-compressed".
const char kRecorded[] = R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[1], "rb") as f:
    for i in sorted(z.infolist(), key=lambda i: i.filename):
        f.seek(i.header_offset)
        head = f.read(30)
        n, m = struct.unpack("<HH", head[26:30])
        extra = f.read(n + m)[n:]
        local = (0, 0)
        while len(extra) >= 4:
            kind, length = struct.unpack("<HH", extra[:4])
            if kind == 1 and length >= 16:
                local = struct.unpack("<QQ", extra[4:20])
            extra = extra[4 + length:]
        print(i.filename, i.file_size, i.compress_size, *local)
)";

TEST(UtilityZip64, EntriesAbove4GiBRoundTripAndInfoZipReadsThem) {
  TempDir dir;
  const std::string staging = dir / "BackupFiles";
  kvtest::MakeDirs(staging);
  // Deflated, 4 GiB and more only unpacked; stored (a packed type), 4 GiB and more in the
  // archive too, which puts whatever follows it beyond 4 GiB.
  const std::pair<const char*, uint64_t> kBig[] = {{"KV9020.db", (4ull << 30) + 4097}, {"media.gz", (4ull << 30) + 64}};
  for (const auto& [name, size] : kBig) {
    // Sparse: the sources take no disk space.
    std::ofstream out(staging + "/" + name, std::ios::binary);
    for (const auto& [offset, text] : Marks(size)) {
      out.seekp(static_cast<std::streamoff>(offset));
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    out.close();
    ASSERT_EQ(fs::file_size(staging + "/" + name), size);
  }
  kvtest::WriteFileBytes(staging + "/BackupInfo.xml", "<BackupInfo/>\r\n");

  const std::string archive = dir / "KV9020_backup.zip";
  ASSERT_RC_OK(ZipDirectory(staging, archive));
  kvtest::WriteFileBytes(dir / "recorded.py", kRecorded);
  kvtest::RunResult recorded = kvtest::RunProgram({"/usr/bin/python3", dir / "recorded.py", archive});
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  std::istringstream lines(recorded.out);
  std::map<std::string, std::vector<uint64_t>> sizes;
  std::string name;
  uint64_t size, compressed, localSize, localCompressed;
  while (lines >> name >> size >> compressed >> localSize >> localCompressed)
    sizes[name] = {size, compressed, localSize, localCompressed};
  ASSERT_EQ(sizes.size(), 3u) << recorded.out;
  for (const auto& [big, expected] : kBig) {
    const std::vector<uint64_t>& s = sizes[big];
    EXPECT_EQ(s[0], expected) << big;
    EXPECT_EQ(s[2], s[0]) << big << ": the local Zip64 record";
    EXPECT_EQ(s[3], s[1]) << big << ": the local Zip64 record";
  }
  EXPECT_EQ(sizes["media.gz"][1], sizes["media.gz"][0]) << "stored";

  kvtest::RunResult test = kvtest::RunProgram({"/usr/bin/unzip", "-t", "-q", archive});
  EXPECT_EQ(test.exitCode, 0) << test.out << test.err;

  // Our reader checks sizes and CRC-32 as it writes; the marks show the bytes are in place.
  const std::string out = dir / "RestoreFiles";
  ASSERT_RC_OK(UnzipFile(archive, out));
  for (const auto& [big, expected] : kBig) {
    EXPECT_EQ(fs::file_size(out + "/" + big), expected) << big;
    for (const auto& [offset, text] : Marks(expected))
      EXPECT_EQ(ReadAt(out + "/" + big, offset, text.size()), text) << big << "@" << offset;
  }
  EXPECT_EQ(kvtest::ReadFileBytes(out + "/BackupInfo.xml"), "<BackupInfo/>\r\n");
}

}  // namespace
