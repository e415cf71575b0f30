// CParallelDeflate: blocks deflated apart and laid end to end must be one ordinary raw
// deflate stream, whatever the input's size against the block size and whatever the data.
#include <minizip/zip.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <random>

#include "src/archive/ParallelDeflate.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::TempDir;

namespace {

constexpr size_t kBlock = 64 * 1024;  // small blocks keep the cases small; the engine's least is 32 KiB
constexpr int kLevel = 6;

std::string Text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size)
    s += "2023-04-0" + std::to_string(1 + rng() % 9) + " camera " + std::to_string(rng() % 64) +
         " motion detected, clip " + std::to_string(rng() % 100000) + " saved\n";
  s.resize(size);
  return s;
}

std::string Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Text and noise in 20 KiB turns, so block boundaries fall in both.
std::string Mixed(size_t size, unsigned seed) {
  std::string s;
  for (unsigned i = 0; s.size() < size; ++i) s += i % 2 ? Random(20 * 1024, seed + i) : Text(20 * 1024, seed + i);
  s.resize(size);
  return s;
}

struct Deflated {
  int32_t rc = -1;
  std::string stream;
  uint64_t size = 0;
  uint32_t crc = 0;
};

// Deflates `input` on `threads` threads. A reader with `lateEnd` only finds the end on the
// read after the last byte, as a reader of a file of unknown size would.
Deflated Deflate(const std::string& input, unsigned threads, bool lateEnd = false) {
  Deflated out;
  CParallelDeflate deflater(kLevel, threads, kBlock);
  if (deflater.Start() != 0) return out;
  size_t pos = 0;
  out.rc = deflater.Run(
      [&](unsigned char* buffer, size_t capacity, size_t* got, bool* end) {
        *got = std::min(capacity, input.size() - pos);
        memcpy(buffer, input.data() + pos, *got);
        pos += *got;
        *end = lateEnd ? *got == 0 : pos == input.size();
        return 0;
      },
      [&](const unsigned char* data, size_t n) {
        out.stream.append(reinterpret_cast<const char*>(data), n);
        return 0;
      },
      &out.size, &out.crc);
  return out;
}

// Inflates a raw deflate stream with plain zlib; false unless it ends exactly at its end.
bool Inflate(const std::string& stream, std::string* out) {
  z_stream s;
  memset(&s, 0, sizeof s);
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = static_cast<uInt>(stream.size());
  out->clear();
  int rc = Z_OK;
  unsigned char buffer[16384];
  while (rc == Z_OK) {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    rc = inflate(&s, Z_NO_FLUSH);
    out->append(reinterpret_cast<char*>(buffer), sizeof buffer - s.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return whole;
}

size_t SingleStreamSize(const std::string& input) {
  z_stream s;
  memset(&s, 0, sizeof s);
  deflateInit2(&s, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, static_cast<uLong>(input.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  s.avail_in = static_cast<uInt>(input.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  const size_t size = s.total_out;
  deflateEnd(&s);
  return size;
}

}  // namespace

TEST(ParallelDeflate, BlocksJoinIntoOneStreamThatInflatesToTheInput) {
  TempDir dir;
  const std::string archive = dir / "blocks.zip";
  zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  const size_t kSizes[] = {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock, 5 * kBlock + 7};
  struct Kind {
    const char* name;
    std::string (*make)(size_t, unsigned);
  } kKinds[] = {{"text", Text}, {"random", Random}, {"mixed", Mixed}};
  std::map<std::string, std::string> inputs;
  for (const Kind& kind : kKinds) {
    for (size_t size : kSizes) {
      for (bool lateEnd : {false, true}) {
        const std::string name = std::string(kind.name) + "-" + std::to_string(size) + (lateEnd ? "-late" : "");
        const std::string input = kind.make(size, static_cast<unsigned>(size));
        // More threads than cores, so that blocks finish out of order.
        const Deflated d = Deflate(input, 3, lateEnd);
        ASSERT_EQ(d.rc, 0) << name;
        EXPECT_EQ(d.size, size) << name;
        EXPECT_EQ(d.crc, crc32(0L, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(size))) << name;
        std::string back;
        EXPECT_TRUE(Inflate(d.stream, &back)) << name << ": not one complete stream";
        EXPECT_TRUE(back == input) << name;
        // The dictionaries keep the blocks' ratio close to one stream's.
        if (kind.make == Text && size > kBlock) {
          EXPECT_LE(d.stream.size(), SingleStreamSize(input) * 101 / 100) << name;
        }

        zip_fileinfo zi;
        memset(&zi, 0, sizeof zi);
        ASSERT_EQ(zipOpenNewFileInZip3_64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, kLevel,
                                          1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zf, d.stream.data(), static_cast<unsigned>(d.stream.size())), ZIP_OK);
        ASSERT_EQ(zipCloseFileInZipRaw64(zf, d.size, d.crc), ZIP_OK);
        inputs[name] = input;
      }
    }
  }
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);

  // Info-ZIP checks every entry's stream, size and CRC-32, and gives back the bytes.
  kvtest::RunResult test = kvtest::RunProgram({"/usr/bin/unzip", "-t", "-q", archive});
  EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
  for (const auto& [name, input] : inputs) {
    kvtest::RunResult piped = kvtest::RunProgram({"/usr/bin/unzip", "-p", archive, name});
    EXPECT_EQ(piped.exitCode, 0) << name << piped.err;
    EXPECT_TRUE(piped.out == input) << name;
  }
}

TEST(ParallelDeflate, ReaderAndWriterFailuresEndTheRunWithTheirCode) {
  const std::string input = Mixed(12 * kBlock, 5);
  struct Case {
    const char* what;
    int failingRead;   // 1-based call that fails; 0: none
    int failingWrite;
  } cases[] = {{"first read", 1, 0}, {"fourth read", 4, 0}, {"first write", 0, 1}, {"third write", 0, 3}};
  for (const Case& tc : cases) {
    CParallelDeflate deflater(kLevel, 3, kBlock);
    ASSERT_EQ(deflater.Start(), 0);
    size_t pos = 0;
    int reads = 0, writes = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
    const int32_t rc = deflater.Run(
        [&](unsigned char* buffer, size_t capacity, size_t* got, bool* end) -> int32_t {
          if (++reads == tc.failingRead) return 0x01000000;
          *got = std::min(capacity, input.size() - pos);
          memcpy(buffer, input.data() + pos, *got);
          pos += *got;
          *end = pos == input.size();
          return 0;
        },
        [&](const unsigned char*, size_t) -> int32_t { return ++writes == tc.failingWrite ? 0x02000000 : 0; },
        &size, &crc);
    EXPECT_EQ(rc, tc.failingRead ? 0x01000000 : 0x02000000) << tc.what;
    EXPECT_EQ(size, 0u) << tc.what;
    if (tc.failingRead) {
      EXPECT_EQ(reads, tc.failingRead) << tc.what << ": reading went on after a failure";
    } else {
      EXPECT_EQ(writes, tc.failingWrite) << tc.what << ": writing went on after a failure";
    }
  }
}
