#include "src/archive/Archive.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/PrivateFile.h"
#include "platform/Time.h"
#include "src/archive/ArchiveEntryName.h"
#include "src/archive/ParallelDeflate.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/Progress.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// Copy buffers: large enough that the codec, not the calls, sets the pace; small enough that
// memory stays flat whatever the archive size.
constexpr size_t kZipChunk = 256 * 1024;

// Chosen by measurement on an uncompressed dump of log-like rows (bench/README.md): level 5
// keeps the archive within 1.1 times a compressed dump packed at level 8, for about three
// quarters of level 6's time; level 4 comes out at 1.15 times.
constexpr int kDeflateLevel = 5;
// Each file's first part is deflated at a fast level to see whether deflating pays.
constexpr size_t kProbeSize = 1024 * 1024;
constexpr int kProbeLevel = 1;
constexpr size_t kMinSavingPercent = 5;
// Entries above this are deflated on several threads (up to one per core, at most
// kMaxDeflateThreads) in blocks of kParallelBlockSize; below it starting threads costs
// more than it saves. Blocks of 128 KiB to 2 MiB measured alike in time and size; 512 KiB
// keeps eight threads' blocks near 10 MiB.
constexpr uint64_t kParallelThreshold = 4ull << 20;
constexpr unsigned kMaxDeflateThreads = 8;
constexpr size_t kParallelBlockSize = 512 * 1024;
// ZIP format field limits and values.
constexpr uint64_t kZip32Limit = 0xFFFFFFFFu;
constexpr uLong kHostUnix = 3;
constexpr uLong kUnixTypeMask = 0170000;
constexpr uLong kUnixSymlink = 0120000;
constexpr uLong kFlagEncrypted = 1;
constexpr size_t kMaxStoredName = 0xFFFF;

// Unpacking leaves this much of the destination's file system free for the rest of the run
// (the safety copy, the log, the database's own files).
constexpr uint64_t kFreeSpaceMargin = 64ull << 20;
// Whatever the free space, an archive may declare at most the larger of these: real dumps
// that big compress far less than 100:1, while a file of zeros deflates about 1000:1.
constexpr uint64_t kMinUnpackCeiling = 8ull << 30;
constexpr uint64_t kUnpackCeilingRatio = 100;

// File types that are compressed already; deflating them again only costs time.
bool IsStoredType(const std::string& name) {
  static const char* const kStored[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
  for (const char* ext : kStored) {
    const size_t n = strlen(ext);
    if (name.size() < n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i)
      same = tolower(static_cast<unsigned char>(name[name.size() - n + i])) == tolower(static_cast<unsigned char>(ext[i]));
    if (same) return true;
  }
  return false;
}

struct FileCloser {
  void operator()(FILE* fp) const {
    if (fp) fclose(fp);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Creates `path` anew, owner-only: whatever stands there is removed first (a link itself,
// never what it points at), and the creation refuses anything that appears meanwhile, so
// nothing is ever written through a link. A folder in the way is not removed. Null on failure.
FILE* CreateReplacing(const std::string& path) {
  PLAT_FILE_INFO existing;
  if (PLAT_Stat(path.c_str(), &existing) == 0) {
    if (existing.isDir) return nullptr;
    if (PLAT_UnlinkFile(path.c_str()) != 0) return nullptr;
  }
  return PLAT_CreatePrivateStream(path.c_str());
}

// The archive writer's way of opening its file (the ZIP library's own would open an existing
// path, a link included, and write through it).
voidpf ZCALLBACK OpenArchiveForWriting(voidpf, const void* filename, int mode) {
  if (!filename || (mode & ZLIB_FILEFUNC_MODE_CREATE) == 0) return nullptr;
  return CreateReplacing(static_cast<const char*>(filename));
}

struct MemoryFree {
  void operator()(void* p) const { BRAMBLE_FreeMemory(p); }
};
using Buffer = std::unique_ptr<unsigned char, MemoryFree>;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// ZIP times are local wall-clock times from 1980 on.
tm_zip ZipTimeOf(int64_t modTimeUtc) {
  const int64_t kDosEpochLocal = DaysFromCivil(1980, 1, 1) * 86400;
  int64_t local = modTimeUtc + PLAT_LocalOffsetSeconds(modTimeUtc);
  if (local < kDosEpochLocal) local = kDosEpochLocal;
  struct tm fields;
  memset(&fields, 0, sizeof fields);
  (void)PLAT_UtcFields(local, &fields);
  tm_zip z;
  z.tm_sec = static_cast<uInt>(fields.tm_sec);
  z.tm_min = static_cast<uInt>(fields.tm_min);
  z.tm_hour = static_cast<uInt>(fields.tm_hour);
  z.tm_mday = static_cast<uInt>(fields.tm_mday);
  z.tm_mon = static_cast<uInt>(fields.tm_mon);
  z.tm_year = static_cast<uInt>(fields.tm_year + 1900);
  return z;
}

int64_t UtcOfZipTime(const tm_unz& z) {
  const int64_t local = DaysFromCivil(z.tm_year, z.tm_mon + 1, z.tm_mday) * 86400 + z.tm_hour * 3600 +
                        z.tm_min * 60 + z.tm_sec;
  return local - PLAT_LocalOffsetSeconds(local);
}

// Reads up to `capacity` bytes of `fp` into `buffer`, fewer only at its end; *end tells
// whether anything follows (a full read looks one byte ahead). Returns 0 or a ZIP layer code.
int32_t ReadFromFile(FILE* fp, unsigned char* buffer, size_t capacity, size_t* got, bool* end) {
  *got = fread(buffer, 1, capacity, fp);
  KV_ProgressAdd(*got);
  int next = EOF;
  if (*got == capacity) {
    next = fgetc(fp);
    if (next != EOF && ungetc(next, fp) == EOF) return ZIP_LAYER_E_SOURCE;
  }
  if (ferror(fp)) return ZIP_LAYER_E_SOURCE;
  *end = next == EOF;
  return 0;
}

// A file being packed: its first part is read first (it decides how the file is packed),
// then handed out again ahead of the rest.
struct EntrySource {
  FILE* fp;
  const unsigned char* head;
  size_t headSize;
  bool headIsAll;
  size_t headUsed;
};

int32_t ReadSource(EntrySource* src, unsigned char* buffer, size_t capacity, size_t* got, bool* end) {
  const size_t fromHead = std::min(capacity, src->headSize - src->headUsed);
  memcpy(buffer, src->head + src->headUsed, fromHead);
  src->headUsed += fromHead;
  *got = fromHead;
  *end = src->headIsAll && src->headUsed == src->headSize;
  if (src->headIsAll) return 0;
  size_t more = 0;
  const int32_t rc = ReadFromFile(src->fp, buffer + fromHead, capacity - fromHead, &more, end);
  *got += more;
  return rc;
}

// Deflates `size` bytes at `level` in one call into `out`, which holds compressBound(size)
// bytes. Returns 0 or a ZIP layer code.
int32_t DeflateWhole(const unsigned char* data, size_t size, int level, unsigned char* out, size_t* outSize) {
  z_stream s;
  memset(&s, 0, sizeof s);
  if (deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
    return ZIP_LAYER_E_WRITE;
  s.next_in = const_cast<unsigned char*>(data);
  s.avail_in = static_cast<uInt>(size);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(compressBound(static_cast<uLong>(size)));
  const int rc = deflate(&s, Z_FINISH);
  *outSize = s.total_out;
  deflateEnd(&s);
  return rc == Z_STREAM_END ? 0 : ZIP_LAYER_E_WRITE;
}

// The packer's buffers: a file's first part, and room for it deflated (also the copy buffer).
struct PackBuffers {
  Buffer head;
  Buffer out;
  unsigned threads;  // deflating threads for large entries
};

enum class PackWay {
  kStored,    // copied as it is
  kWhole,     // a small file, deflated whole in memory
  kStream,    // deflated by the ZIP library as it is read
  kParallel,  // deflated in blocks on several threads
};

// Adds one file as an entry named `name`. Returns 0 or a ZIP layer code.
int32_t AddEntry(zipFile zip, const std::string& path, const std::string& name, PackBuffers* buffers) {
  PLAT_FILE_INFO info;
  // A folder (or anything but a file) cannot be packed: the archive holds one level.
  if (PLAT_Stat(path.c_str(), &info) != 0 || info.isDir) return ZIP_LAYER_E_SOURCE;
  FilePtr in(fopen(path.c_str(), "rb"));
  if (!in) return ZIP_LAYER_E_SOURCE;

  EntrySource src = {in.get(), buffers->head.get(), 0, false, 0};
  if (const int32_t rc = ReadFromFile(in.get(), buffers->head.get(), kProbeSize, &src.headSize, &src.headIsAll))
    return rc;
  // Already packed types are stored outright. Others are stored too when deflating does not
  // pay: a small file that does not shrink, or a large one whose first part, deflated at a
  // fast level, does not shrink by a few percent (compressed data, media).
  PackWay way = PackWay::kStored;
  size_t deflated = 0;
  if (!IsStoredType(name)) {
    const int level = src.headIsAll ? kDeflateLevel : kProbeLevel;
    if (const int32_t rc = DeflateWhole(src.head, src.headSize, level, buffers->out.get(), &deflated)) return rc;
    if (src.headIsAll) {
      if (deflated < src.headSize) way = PackWay::kWhole;
    } else if (deflated * 100 <= src.headSize * (100 - kMinSavingPercent)) {
      way = info.size > kParallelThreshold && buffers->threads > 1 ? PackWay::kParallel : PackWay::kStream;
    }
  }
  CParallelDeflate parallel(kDeflateLevel, buffers->threads, kParallelBlockSize);
  if (way == PackWay::kParallel && parallel.Start() != 0) {
    KV_LOG_STEP("ZipAdd: %s deflated on one thread (no threads or buffers for more)", name.c_str());
    way = PackWay::kStream;
  }

  zip_fileinfo zi;
  memset(&zi, 0, sizeof zi);
  zi.tmz_date = ZipTimeOf(info.modTimeUtc);
  const bool stored = way == PackWay::kStored;
  const int method = stored ? 0 : Z_DEFLATED;
  const int level = stored ? 0 : kDeflateLevel;
  // Data we deflated ourselves goes to the ZIP library as it is (raw), with its size and
  // CRC-32 given at the end.
  const int raw = way == PackWay::kWhole || way == PackWay::kParallel ? 1 : 0;
  const int zip64 = info.size >= kZip32Limit ? 1 : 0;
  if (zipOpenNewFileInZip3_64(zip, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method, level, raw, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, zip64) != ZIP_OK)
    return ZIP_LAYER_E_WRITE;
  int32_t rc = 0;
  uint64_t size = src.headSize;
  uint32_t crc = 0;
  if (way == PackWay::kWhole) {
    crc = static_cast<uint32_t>(crc32(0L, src.head, static_cast<uInt>(src.headSize)));
    if (zipWriteInFileInZip(zip, buffers->out.get(), static_cast<unsigned>(deflated)) != ZIP_OK)
      rc = ZIP_LAYER_E_WRITE;
  } else if (way == PackWay::kParallel) {
    rc = parallel.Run(
        [&src](unsigned char* buffer, size_t capacity, size_t* got, bool* end) {
          return ReadSource(&src, buffer, capacity, got, end);
        },
        [zip](const unsigned char* data, size_t n) -> int32_t {
          return zipWriteInFileInZip(zip, data, static_cast<unsigned>(n)) == ZIP_OK ? 0 : ZIP_LAYER_E_WRITE;
        },
        &size, &crc);
    if (rc == PARALLEL_DEFLATE_E_DEFLATE) rc = ZIP_LAYER_E_WRITE;
    parallel.Stop();
  } else {
    for (bool end = false; rc == 0 && !end;) {
      size_t got = 0;
      rc = ReadSource(&src, buffers->out.get(), kZipChunk, &got, &end);
      if (rc == 0 && got > 0 && zipWriteInFileInZip(zip, buffers->out.get(), static_cast<unsigned>(got)) != ZIP_OK)
        rc = ZIP_LAYER_E_WRITE;
    }
  }
  const int closeRc = raw ? zipCloseFileInZipRaw64(zip, size, crc) : zipCloseFileInZip(zip);
  if (closeRc != ZIP_OK && rc == 0) rc = ZIP_LAYER_E_WRITE;
  return rc;
}

// Creates the folders of `relativePath` below `base`, one step at a time. A step that is a
// symbolic link or a file is refused, so nothing is written through a link.
int32_t MakeFolders(const std::string& base, const std::string& relativePath, bool includeLast) {
  size_t pos = 0;
  for (;;) {
    const size_t sep = relativePath.find(PLAT_PATH_SEP, pos);
    if (sep == std::string::npos && !includeLast) return 0;
    const std::string path = PLAT_JoinPath(base, relativePath.substr(0, sep));
    PLAT_FILE_INFO info;
    if (PLAT_Stat(path.c_str(), &info) == 0) {
      if (!info.isDir || info.isSymlink) return ZIP_LAYER_E_DIRECTORY;
    } else if (PLAT_MakeDir(path.c_str()) != 0) {
      return ZIP_LAYER_E_DIRECTORY;
    }
    if (sep == std::string::npos) return 0;
    pos = sep + 1;
  }
}

// Closes an entry's file: removed when anything failed, else given the entry's time.
int32_t FinishEntry(FilePtr* out, const std::string& path, const unz_file_info64& info, int32_t rc) {
  if (fclose(out->release()) != 0 && rc == 0) rc = ZIP_LAYER_E_WRITE;
  if (rc != 0) {
    (void)PLAT_UnlinkFile(path.c_str());  // the entry's own failure is what is reported
    return rc;
  }
  (void)PLAT_SetModTime(path.c_str(), UtcOfZipTime(info.tmu_date));  // the content is whole; only its time is lost
  return 0;
}

// Writes the current entry to `path` as a new owner-only file; whatever stood there, a link
// included, is replaced rather than followed. Returns 0 or a ZIP layer code; a failed
// entry's file is removed.
int32_t WriteEntry(unzFile zip, const unz_file_info64& info, const std::string& path, unsigned char* buffer) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return ZIP_LAYER_E_FORMAT;
  FilePtr out(CreateReplacing(path));
  if (!out) {
    unzCloseCurrentFile(zip);
    return ZIP_LAYER_E_WRITE;
  }
  // The reader never yields more than the declared size, so a small entry that inflates to
  // far more cannot fill the disk; what it does yield must then match size and checksum.
  int32_t rc = 0;
  uint64_t total = 0;
  for (;;) {
    const int got = unzReadCurrentFile(zip, buffer, static_cast<unsigned>(kZipChunk));
    if (got < 0) {
      rc = got == UNZ_ERRNO ? ZIP_LAYER_E_FORMAT : ZIP_LAYER_E_INFLATE;
      break;
    }
    if (got == 0) break;
    KV_ProgressAdd(static_cast<uint64_t>(got));
    if (fwrite(buffer, 1, static_cast<size_t>(got), out.get()) != static_cast<size_t>(got)) {
      rc = ZIP_LAYER_E_WRITE;
      break;
    }
    total += static_cast<uint64_t>(got);
  }
  if (rc == 0 && total != info.uncompressed_size) rc = ZIP_LAYER_E_SIZE;
  const int closeRc = unzCloseCurrentFile(zip);
  if (rc == 0 && closeRc == UNZ_CRCERROR) rc = ZIP_LAYER_E_CRC;
  if (rc == 0 && closeRc != UNZ_OK) rc = ZIP_LAYER_E_INFLATE;
  return FinishEntry(&out, path, info, rc);
}

// The archive file itself, read through the ZIP library's file layer, for the entries the
// library cannot read (see EntryExtent).
class CArchiveReader {
 public:
  explicit CArchiveReader(const std::string& path) {
    fill_fopen64_filefunc(&m_objIo);
    m_pStream =
        m_objIo.zopen64_file(m_objIo.opaque, path.c_str(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  }
  ~CArchiveReader() {
    if (m_pStream) m_objIo.zclose_file(m_objIo.opaque, m_pStream);
  }
  CArchiveReader(const CArchiveReader&) = delete;
  CArchiveReader& operator=(const CArchiveReader&) = delete;

  // Reads exactly `length` bytes at `offset`; false when the file holds fewer.
  bool ReadAt(uint64_t offset, void* data, size_t length) {
    return m_pStream && m_objIo.zseek64_file(m_objIo.opaque, m_pStream, offset, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
           m_objIo.zread_file(m_objIo.opaque, m_pStream, data, static_cast<uLong>(length)) == length;
  }

 private:
  zlib_filefunc64_def m_objIo;
  voidpf m_pStream = nullptr;
};

// Where an entry's stored bytes lie and how large it is. The ZIP library (minizip 1.1 as
// packaged for 64-bit systems) compares the 32-bit fields with (unsigned long)-1, so it never
// takes a value from an entry's Zip64 record: an entry of 4 GiB or more, or one whose local
// header lies beyond 4 GiB, keeps 0xFFFFFFFF in its place and cannot be read through it.
// Such entries are read here from the record, their data inflated with zlib.
struct EntryExtent {
  uint64_t uncompressed = 0;
  uint64_t compressed = 0;
  uint64_t dataStart = 0;  // offset of the first stored byte in the archive file
  bool fromRecord = false;  // a value came from the Zip64 record: the library cannot read it
};

uint64_t LittleEndian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Finds the current entry's extent. Returns 0 or a ZIP layer code.
int32_t ReadExtent(unzFile zip, CArchiveReader* archive, const unz_file_info64& info, const std::string& extra,
                   EntryExtent* e) {
  e->uncompressed = info.uncompressed_size;
  e->compressed = info.compressed_size;
  e->fromRecord = false;
  bool recordedOffset = false;
  uint64_t localHeader = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
  for (size_t at = 0; at + 4 <= extra.size();) {
    const size_t length = LittleEndian(p + at + 2, 2);
    if (at + 4 + length > extra.size()) return ZIP_LAYER_E_FORMAT;
    if (LittleEndian(p + at, 2) == 1) {
      // Present only for the fields whose 32-bit value is 0xFFFFFFFF, in this order.
      size_t field = at + 4;
      const size_t end = at + 4 + length;
      for (uint64_t* value : {&e->uncompressed, &e->compressed}) {
        if (*value != kZip32Limit) continue;
        if (field + 8 > end) return ZIP_LAYER_E_FORMAT;
        *value = LittleEndian(p + field, 8);
        field += 8;
        e->fromRecord = true;
      }
      if (field + 8 <= end) {
        localHeader = LittleEndian(p + field, 8);
        recordedOffset = e->fromRecord = true;
      }
    }
    at += 4 + length;
  }
  if (!recordedOffset) {
    // The local header's place is right: the library finds the data behind it.
    int method = 0, level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) return ZIP_LAYER_E_FORMAT;
    e->dataStart = unzGetCurrentFileZStreamPos64(zip);
    unzCloseCurrentFile(zip);
    return 0;
  }
  unsigned char local[30];
  if (!archive->ReadAt(localHeader, local, sizeof local) || LittleEndian(local, 4) != 0x04034B50 ||
      LittleEndian(local + 26, 2) != info.size_filename)
    return ZIP_LAYER_E_FORMAT;
  e->dataStart = localHeader + sizeof local + LittleEndian(local + 26, 2) + LittleEndian(local + 28, 2);
  return 0;
}

// WriteEntry for an entry the library cannot read: its stored bytes are copied or inflated
// here, never beyond the declared size, and must match size and checksum.
int32_t WriteRecordedEntry(CArchiveReader* archive, const EntryExtent& e, const unz_file_info64& info,
                           const std::string& path, unsigned char* buffer) {
  const bool deflated = info.compression_method == Z_DEFLATED;
  if (!deflated && info.compression_method != 0) return ZIP_LAYER_E_FORMAT;
  Buffer input(static_cast<unsigned char*>(BRAMBLE_AllocateMemory(kZipChunk)));
  if (!input) return ZIP_LAYER_E_WRITE;
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK) return ZIP_LAYER_E_INFLATE;
  std::unique_ptr<z_stream, int (*)(z_stream*)> inflater(deflated ? &zs : nullptr, inflateEnd);
  FilePtr out(CreateReplacing(path));
  if (!out) return ZIP_LAYER_E_WRITE;

  int32_t rc = 0;
  uint64_t read = 0, total = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool ended = !deflated && e.compressed == 0;
  auto emit = [&](const unsigned char* data, size_t n) -> int32_t {
    if (n > e.uncompressed - total) return ZIP_LAYER_E_SIZE;
    if (fwrite(data, 1, n, out.get()) != n) return ZIP_LAYER_E_WRITE;
    crc = crc32(crc, data, static_cast<uInt>(n));
    total += n;
    return 0;
  };
  while (rc == 0 && !ended) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kZipChunk, e.compressed - read));
    if (want == 0) {
      rc = ZIP_LAYER_E_INFLATE;  // the stored bytes end before the deflate stream does
      break;
    }
    if (!archive->ReadAt(e.dataStart + read, input.get(), want)) {
      rc = ZIP_LAYER_E_FORMAT;
      break;
    }
    read += want;
    if (!deflated) {
      rc = emit(input.get(), want);
      ended = read == e.compressed;
      continue;
    }
    zs.next_in = input.get();
    zs.avail_in = static_cast<uInt>(want);
    // Until this input is used up and the output it holds is out: a full output buffer may
    // leave more to come even when no input is left.
    do {
      zs.next_out = buffer;
      zs.avail_out = static_cast<uInt>(kZipChunk);
      const int z = inflate(&zs, Z_NO_FLUSH);
      if (z == Z_BUF_ERROR) break;  // nothing more without more input
      if (z != Z_OK && z != Z_STREAM_END) rc = ZIP_LAYER_E_INFLATE;
      if (rc == 0) rc = emit(buffer, kZipChunk - zs.avail_out);
      ended = z == Z_STREAM_END;
    } while (rc == 0 && !ended && (zs.avail_in > 0 || zs.avail_out == 0));
  }
  if (rc == 0 && total != e.uncompressed) rc = ZIP_LAYER_E_SIZE;
  if (rc == 0 && crc != info.crc) rc = ZIP_LAYER_E_CRC;
  return FinishEntry(&out, path, info, rc);
}

bool IsSymlinkEntry(const unz_file_info64& info) {
  return (info.version >> 8) == kHostUnix && ((info.external_fa >> 16) & kUnixTypeMask) == kUnixSymlink;
}

// Finds every entry's extent. Every entry's stored bytes must be its own: entries that share
// them (a known way to make a small archive unpack to a huge one) are refused before
// anything is written.
int32_t SurveyEntries(unzFile zip, CArchiveReader* archive, uint64_t count, std::vector<EntryExtent>* extents) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::string extra(kMaxStoredName, '\0');
  for (uint64_t i = 0; i < count; ++i) {
    if ((i == 0 ? unzGoToFirstFile(zip) : unzGoToNextFile(zip)) != UNZ_OK) return ZIP_LAYER_E_FORMAT;
    unz_file_info64 info;
    extra.resize(kMaxStoredName);
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, &extra[0], static_cast<uLong>(extra.size()), nullptr, 0) !=
        UNZ_OK)
      return ZIP_LAYER_E_FORMAT;
    if (info.flag & kFlagEncrypted) return ZIP_LAYER_E_FORMAT;  // no password is ever given
    extra.resize(std::min<size_t>(info.size_file_extra, extra.size()));
    EntryExtent e;
    if (const int32_t rc = ReadExtent(zip, archive, info, extra, &e)) return rc;
    // Past the end of the numbers: a range that wraps is damaged, not disjoint.
    if (e.compressed > UINT64_MAX - e.dataStart) return ZIP_LAYER_E_FORMAT;
    if (e.compressed > 0) ranges.emplace_back(e.dataStart, e.dataStart + e.compressed);
    extents->push_back(e);
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) return ZIP_LAYER_E_OVERLAP;
  return 0;
}

// The most an archive of `archiveSize` bytes may unpack to in `destination`.
uint64_t UnpackLimit(const std::string& destination, uint64_t archiveSize) {
  const uint64_t byRatio =
      archiveSize > UINT64_MAX / kUnpackCeilingRatio ? UINT64_MAX : archiveSize * kUnpackCeilingRatio;
  const uint64_t limit = std::max(kMinUnpackCeiling, byRatio);
  uint64_t available = 0, fileSystem = 0;
  if (PLAT_FreeSpace(destination.c_str(), &available, &fileSystem) != 0) {
    // The ceiling alone still bounds what is written.
    KV_LOG_FAIL("PLAT_FreeSpace fail: %s", destination.c_str());
    return limit;
  }
  return std::min(limit, available > kFreeSpaceMargin ? available - kFreeSpaceMargin : 0);
}

// An archive with no entries is its end record alone, at the very start of the file, where
// the ZIP library's backward search does not look. Recognised here, with the up to 15 zero
// bytes decryption may leave behind it.
bool IsEmptyArchive(const std::string& path) {
  static const unsigned char kEmpty[22] = {'P', 'K', 5, 6};
  PLAT_FILE_INFO info;
  if (PLAT_Stat(path.c_str(), &info) != 0 || info.size < sizeof kEmpty || info.size > sizeof kEmpty + 15)
    return false;
  FilePtr in(fopen(path.c_str(), "rb"));
  unsigned char bytes[sizeof kEmpty + 15] = {};
  if (!in || fread(bytes, 1, sizeof bytes, in.get()) != info.size) return false;
  return memcmp(bytes, kEmpty, sizeof kEmpty) == 0 &&
         std::all_of(bytes + sizeof kEmpty, bytes + info.size, [](unsigned char c) { return c == 0; });
}

struct UnzipCloser {
  void operator()(void* zip) const {
    if (zip) unzClose(zip);
  }
};

}  // namespace

int32_t ZipDirectory(const std::string& directory, const std::string& archivePath, unsigned deflateThreads) {
  KV_ProgressBegin("packing", 0);
  BRAMBLE_FILE_LIST list;
  if (BRAMBLE_InitFileList(&list) != KV_OK) {
    KV_LOG_FAIL("BRAMBLE_AllocateMemory fail");
    return KV_E_NO_MEMORY;
  }
  zlib_filefunc64_def io;
  fill_fopen64_filefunc(&io);
  io.zopen64_file = OpenArchiveForWriting;
  zipFile zip = zipOpen2_64(archivePath.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) {
    KV_LOG_FAIL("CreateZip fail");
    BRAMBLE_FreeFileList(&list);
    return -1;
  }
  // A missing folder would list as empty and give an archive that looks like a good export.
  int32_t rc = PLAT_IsDirectory(directory.c_str()) ? BRAMBLE_GetFileList(directory.c_str(), &list) : KV_E_FAIL;
  if (rc != KV_OK) {
    KV_LOG_FAIL("BRAMBLE_GetFileList fail: %X", static_cast<uint32_t>(rc));
    zipClose(zip, nullptr);
    if (PLAT_Exists(archivePath.c_str())) (void)PLAT_UnlinkFile(archivePath.c_str());
    BRAMBLE_FreeFileList(&list);
    return rc;
  }

  bool failed = false;
  PackBuffers buffers;
  buffers.head.reset(static_cast<unsigned char*>(BRAMBLE_AllocateMemory(kProbeSize)));
  buffers.out.reset(static_cast<unsigned char*>(BRAMBLE_AllocateMemory(compressBound(kProbeSize))));
  buffers.threads =
      deflateThreads ? deflateThreads : std::min(std::max(std::thread::hardware_concurrency(), 1u), kMaxDeflateThreads);
  if (!buffers.head || !buffers.out) {
    KV_LOG_FAIL("BRAMBLE_AllocateMemory fail");
    failed = true;
  }
  char name[BRAMBLE_FILE_NAME_SIZE];
  while (!failed && list.nCount > 0) {
    if (BRAMBLE_PopFileList(&list, name) != KV_OK) {
      failed = true;
      break;
    }
    const int32_t addRc = AddEntry(zip, PLAT_JoinPath(directory, name), name, &buffers);
    if (addRc != 0) {
      KV_LOG_FAIL("ZipAdd fail: %X", static_cast<uint32_t>(addRc));
      failed = true;
    }
  }
  const int closeRc = zipClose(zip, nullptr);
  if (!failed && closeRc != ZIP_OK) {
    KV_LOG_FAIL("CloseZip fail: %X", static_cast<uint32_t>(ZIP_LAYER_E_WRITE));
    failed = true;
  }
  BRAMBLE_FreeFileList(&list);
  if (!failed) return 0;
  if (PLAT_Exists(archivePath.c_str())) (void)PLAT_UnlinkFile(archivePath.c_str());
  return -1;
}

int32_t UnzipFile(const std::string& archivePath, const std::string& destination) {
  KV_ProgressBegin("unpacking", 0);
  std::unique_ptr<void, UnzipCloser> zip(unzOpen64(archivePath.c_str()));
  const bool empty = !zip && IsEmptyArchive(archivePath);
  if (!zip && !empty) {
    KV_LOG_FAIL("OpenZip fail");
    return -1;
  }
  if (!PLAT_IsDirectory(destination.c_str()) && PLAT_MakeDir(destination.c_str()) != 0) {
    KV_LOG_FAIL("SetUnzipBaseDir fail: %X", static_cast<uint32_t>(ZIP_LAYER_E_DIRECTORY));
    return -1;
  }
  if (empty) return 0;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
    KV_LOG_FAIL("GetZipItem fail: %X", static_cast<uint32_t>(ZIP_LAYER_E_FORMAT));
    return -1;
  }
  CArchiveReader archive(archivePath);
  std::vector<EntryExtent> extents;
  if (const int32_t rc = SurveyEntries(zip.get(), &archive, global.number_entry, &extents)) {
    KV_LOG_FAIL("GetZipItem fail: %X", static_cast<uint32_t>(rc));
    return -1;
  }
  // Honest headers can still declare more than the disk holds (zeros deflate about 1000:1):
  // refused before the first byte is written, rather than when the disk is full.
  uint64_t declared = 0;
  for (const EntryExtent& e : extents)
    declared = e.uncompressed > UINT64_MAX - declared ? UINT64_MAX : declared + e.uncompressed;
  PLAT_FILE_INFO archiveInfo;
  const uint64_t limit =
      UnpackLimit(destination, PLAT_Stat(archivePath.c_str(), &archiveInfo) == 0 ? archiveInfo.size : 0);
  if (declared > limit) {
    KV_LOG_FAIL("GetZipItem fail: %X (entries declare %llu bytes, the limit is %llu bytes)",
                static_cast<uint32_t>(ZIP_LAYER_E_TOO_LARGE), static_cast<unsigned long long>(declared),
                static_cast<unsigned long long>(limit));
    return -1;
  }

  Buffer buffer(static_cast<unsigned char*>(BRAMBLE_AllocateMemory(kZipChunk)));
  std::vector<char> name(kMaxStoredName + 1);
  if (!buffer) {
    KV_LOG_FAIL("BRAMBLE_AllocateMemory fail");
    return -1;
  }
  for (uint64_t index = 0; index < global.number_entry; ++index) {
    unz_file_info64 info;
    if ((index == 0 ? unzGoToFirstFile(zip.get()) : unzGoToNextFile(zip.get())) != UNZ_OK ||
        unzGetCurrentFileInfo64(zip.get(), &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                0) != UNZ_OK) {
      KV_LOG_FAIL("GetZipItem fail: %X", static_cast<uint32_t>(ZIP_LAYER_E_FORMAT));
      return -1;
    }
    std::string relative;
    bool isDirectory = false;
    const ARCHIVE_ENTRY_NAME_STATUS status = SanitizeArchiveEntryName(name.data(), &relative, &isDirectory);
    if (status == ARCHIVE_ENTRY_NAME_EMPTY || IsSymlinkEntry(info)) {
      // Nothing inside the destination to put it in, or a link that could lead out of it.
      KV_LOG_STEP("UnzipItem skip: %s", name.data());
      continue;
    }
    int32_t rc = status == ARCHIVE_ENTRY_NAME_OK ? 0 : ZIP_LAYER_E_NAME;
    if (rc == 0) rc = MakeFolders(destination, relative, isDirectory);
    if (rc == 0 && !isDirectory) {
      const std::string path = PLAT_JoinPath(destination, relative);
      rc = extents[index].fromRecord ? WriteRecordedEntry(&archive, extents[index], info, path, buffer.get())
                                     : WriteEntry(zip.get(), info, path, buffer.get());
    }
    if (rc != 0) {
      KV_LOG_FAIL("UnzipItem fail: %X", static_cast<uint32_t>(rc));
      return -1;
    }
  }
  return 0;
}

}  // namespace HLVN::KV9020::KVADMIN
