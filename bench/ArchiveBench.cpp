// Export archive benchmark: packs and encrypts a generated staging folder, then decrypts and
// unpacks it, with our functions and with Info-ZIP zip/unzip plus the openssl command line,
// and prints the time ratios and our peak memory.
//
//   archive_bench [--mib N] [--runs R] [--keep]
//   archive_bench --dump N [--runs R] [--sweep] [--keep]
//
// N: staging size in MiB (default 256). R: runs per step, the best counts (default 3).
// Each step runs in a child process of its own, so its peak memory (getrusage of the child)
// is that step's alone. Targets: ours <= 1.10x the peers' time, peak memory < 64 MiB.
//
// --dump: a station database holding N MiB of log-like rows is dumped uncompressed
// (pg_dump -Fc -Z0) beside small configuration files and packed by ZipDirectory on one
// thread and on all cores; the same database dumped with pg_dump -Fc's default compression
// is packed by zip -8. Prints times, sizes and peak memory. Target: our archive at most
// 1.15x the size of the other, peak memory < 32 MiB. --sweep adds, for the uncompressed
// dump alone, the time and size of the parallel deflate at each level and block size.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/StationFill.h"
#include "src/archive/ParallelDeflate.h"
#include "src/archive/Archive.h"
#include "src/archive/Crypt.h"

using namespace HLVN::KV9020::KVADMIN;
namespace fs = std::filesystem;

namespace {

// Turns the 32 key characters into 64 lowercase hex digits, high nibble first, which is the form
// openssl enc -K takes for an AES-256 key; main passes it to both openssl runs.
std::string KeyHex() {
  static const char key[] = "q7hd2kzm4wp9xv1rn8tb3cj6ls5ey0ga";
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < 32; ++i) {
    s += digits[static_cast<unsigned char>(key[i]) >> 4];
    s += digits[static_cast<unsigned char>(key[i]) & 15];
  }
  return s;
}

// xorshift64*: fast and repeatable, so every run packs the same bytes.
struct Rng {
  // The whole generator state. Next mixes it with three shifts and multiplies it by a constant, so
  // one seed always gives the same sequence and every run packs the same bytes.
  uint64_t s;
  uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
  }
};

bool WriteSqlLike(const std::string& path, uint64_t bytes, uint64_t seed) {
  static const char* const tables[] = {"CameraMng", "EventLog", "RecordSchedule", "UserAccount", "AlarmRule"};
  static const char* const words[] = {"lobby", "parking", "entrance", "gate", "corridor", "office", "north", "south"};
  FILE* fp = fopen(path.c_str(), "wb");
  if (!fp) return false;
  // seed | 1 keeps the state nonzero, because a xorshift state of zero would stay zero forever and
  // repeat one line.
  Rng rng{seed | 1};
  std::string chunk;
  uint64_t written = 0;
  char line[256];
  // Builds about 1 MiB of INSERT lines at a time and writes as much of it as still fits. The part
  // of the last chunk past `bytes` is dropped, so a small file such as the 2048-byte Config0.xml
  // is a cut-off piece of its first chunk and may end in the middle of a line.
  while (written < bytes) {
    chunk.clear();
    while (chunk.size() < (1 << 20)) {
      // Each field reads its own bit range of one 64-bit draw (table from r % 5, id from the top
      // 24 bits, then words, address octets, date and time), so one Next call gives one line.
      const uint64_t r = rng.Next();
      int n = snprintf(line, sizeof line,
                       "INSERT INTO %s VALUES (%llu, '%s-%s-%u', '192.168.%u.%u', %u, '2024-%02u-%02u %02u:%02u:%02u');\n",
                       tables[r % 5], static_cast<unsigned long long>(r >> 40), words[(r >> 8) % 8],
                       words[(r >> 11) % 8], static_cast<unsigned>((r >> 14) % 1000), static_cast<unsigned>((r >> 20) % 256),
                       static_cast<unsigned>((r >> 28) % 256), static_cast<unsigned>((r >> 36) % 2),
                       static_cast<unsigned>(1 + (r >> 37) % 12), static_cast<unsigned>(1 + (r >> 41) % 28),
                       static_cast<unsigned>((r >> 46) % 24), static_cast<unsigned>((r >> 51) % 60),
                       static_cast<unsigned>((r >> 57) % 60));
      chunk.append(line, static_cast<size_t>(n));
    }
    // take is the chunk or what is left, whichever is smaller. A short fwrite breaks the loop, and
    // the written == bytes check below then reports failure.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - written));
    if (fwrite(chunk.data(), 1, take, fp) != take) break;
    written += take;
  }
  return fclose(fp) == 0 && written == bytes;
}

bool WriteRandom(const std::string& path, uint64_t bytes, uint64_t seed) {
  FILE* fp = fopen(path.c_str(), "wb");
  if (!fp) return false;
  Rng rng{seed | 1};
  // 2^17 draws of 8 bytes each make 1 MiB of incompressible bytes per pass, written whole or cut
  // to what is left.
  std::vector<uint64_t> buf(1 << 17);
  uint64_t written = 0;
  while (written < bytes) {
    for (uint64_t& v : buf) v = rng.Next();
    const size_t take = static_cast<size_t>(std::min<uint64_t>(buf.size() * 8, bytes - written));
    if (fwrite(buf.data(), 1, take, fp) != take) break;
    written += take;
  }
  return fclose(fp) == 0 && written == bytes;
}

// The staging folder of an export: mostly database dump text, some incompressible data,
// and the small configuration files.
bool Generate(const std::string& dir, uint64_t totalMiB) {
  // Example for 256 MiB: 268435456 bytes, of which 26843545 are random (a tenth) and 5368709 go to
  // archive.tgz (a fiftieth). The remaining 236223202 are text: the 14 config files take 75264
  // bytes, tables.sql takes a quarter of the rest and KV9020.backup the other three quarters.
  const uint64_t total = totalMiB << 20;
  const uint64_t random = total / 10;
  const uint64_t stored = total / 50;
  uint64_t text = total - random - stored;
  // create_directory returns false when the folder already exists, so generation needs a fresh
  // path. After that, ok gates every later write, and the first failure skips the rest.
  bool ok = fs::create_directory(dir);
  for (int i = 0; ok && i < 14; ++i) {
    const uint64_t size = 2048 + 512 * static_cast<uint64_t>(i);
    ok = WriteSqlLike(dir + "/Config" + std::to_string(i) + ".xml", size, 100 + i);
    // min keeps the unsigned text from wrapping when the total is too small for the config files,
    // e.g. 0 MiB.
    text -= std::min(text, size);
  }
  ok = ok && WriteSqlLike(dir + "/tables.sql", text / 4, 1);
  ok = ok && WriteSqlLike(dir + "/KV9020.backup", text - text / 4, 2);
  ok = ok && WriteRandom(dir + "/snapshots.bin", random, 3);
  ok = ok && WriteRandom(dir + "/archive.tgz", stored, 4);
  return ok;
}

// seconds is wall time including fork and exec. peakKiB is the child's ru_maxrss, which Linux
// reports in KiB. status is the exit code, or -1 when fork failed or the child did not exit
// normally.
struct Sample {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs argv in a child (in `cwd` when given) and measures it.
Sample RunChild(const std::vector<std::string>& argv, const std::string& cwd = "") {
  Sample s;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  // The child exits 126 when it cannot enter cwd and 127 when execvp fails. Both are non-zero, so
  // Best reports the step as failed. execvp searches PATH for zip, unzip and openssl, while self
  // is an absolute path.
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  // wait4 reaps this child and returns its own resource use, so ru_maxrss is this step's peak and
  // not the benchmark's. When fork failed, usage stays zeroed and status becomes -1.
  if (pid > 0) wait4(pid, &status, 0, &usage);
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.peakKiB = usage.ru_maxrss;
  s.status = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

// Best of `runs`; `prepare` clears what the step leaves behind before each run.
template <typename Prepare>
Sample Best(int runs, Prepare prepare, const std::vector<std::string>& argv, const std::string& cwd = "") {
  // seconds starts huge so the first run always replaces it. The fastest run's time is kept, but
  // the peak is the largest over all runs, so the memory target is judged on the worst run.
  Sample best;
  best.seconds = 1e300;
  for (int i = 0; i < runs; ++i) {
    prepare();
    Sample s = RunChild(argv, cwd);
    // One failed run ends the step and returns that run's sample, so callers only need to test
    // status.
    if (s.status != 0) {
      fprintf(stderr, "failed (%d): %s\n", s.status, argv[0].c_str());
      return s;
    }
    if (s.seconds < best.seconds) best.seconds = s.seconds;
    best.peakKiB = std::max(best.peakKiB, s.peakKiB);
    best.status = 0;
  }
  return best;
}

int RunStep(int argc, char** argv) {
  // In child mode argv is self --step <name> <in> <out>. main calls this only when argc >= 3, so
  // argv[2] exists before the count is checked. An unknown name leaves rc at -1 and exits 1, the
  // same as a failing call.
  const std::string step = argv[2];
  if (argc != 5) return 2;
  int32_t rc = -1;
  // zip1 passes 1 as ZipDirectory's third argument; the reports print this run as the one-thread
  // one.
  if (step == "zip") rc = ZipDirectory(argv[3], argv[4]);
  else if (step == "zip1") rc = ZipDirectory(argv[3], argv[4], 1);
  else if (step == "encrypt") rc = EncryptFile(argv[3], argv[4]);
  else if (step == "decrypt") rc = DecryptFile(argv[3], argv[4]);
  else if (step == "unzip") rc = UnzipFile(argv[3], argv[4]);
  return rc == 0 ? 0 : 1;
}

// Sums the sizes of regular files below dir; main compares these totals as a size check of whole
// trees. Through ec, a folder that cannot be opened counts as 0 bytes instead of throwing.
uint64_t TreeBytes(const std::string& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// One MiB is 1048576 bytes, so 268435456 bytes print as 256.0.
double MiB(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

// The small files of an export's staging folder: configuration files and the manifest.
bool WriteSmallFiles(const std::string& dir) {
  // Writes the same 14 config files, with the same sizes and seeds, as Generate, plus
  // BackupInfo.xml, an empty manifest with CRLF line ends. A failed config write skips the
  // manifest and returns false.
  bool ok = true;
  for (int i = 0; ok && i < 14; ++i)
    ok = WriteSqlLike(dir + "/Config" + std::to_string(i) + ".xml", 2048 + 512 * static_cast<uint64_t>(i), 100 + i);
  FILE* fp = ok ? fopen((dir + "/BackupInfo.xml").c_str(), "wb") : nullptr;
  if (!fp) return false;
  fputs("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<BackupInfo>\r\n</BackupInfo>\r\n", fp);
  return fclose(fp) == 0;
}

// Parallel deflate of `path` at `level` in blocks of `block`, best of `runs`: wall seconds,
// CPU seconds of that run, and deflated size.
bool DeflateFile(const std::string& path, int level, unsigned threads, size_t block, int runs, double* seconds,
                 double* cpuSeconds, uint64_t* size) {
  *seconds = 1e300;
  // Each run gets a new deflater and a freshly opened file, so no state carries over between runs.
  for (int i = 0; i < runs; ++i) {
    FILE* fp = fopen(path.c_str(), "rb");
    if (!fp) return false;
    CParallelDeflate deflater(level, threads, block);
    uint64_t in = 0, out = 0;
    uint32_t crc = 0;
    struct rusage before, after;
    // RUSAGE_SELF covers every thread of this process, so the before/after difference is the CPU
    // time of all deflate threads. The deflate runs in this process, not in a child.
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    bool ok = deflater.Start() == 0;
    // The reader fills up to capacity and marks the end on a short read, which fread gives at end
    // of file or on error; ferror turns an error into -1. The writer only counts the compressed
    // bytes and discards them, so disk writes are not timed.
    ok = ok && deflater.Run(
                   [fp](unsigned char* buffer, size_t capacity, size_t* got, bool* end) {
                     *got = fread(buffer, 1, capacity, fp);
                     *end = *got < capacity;
                     return ferror(fp) ? -1 : 0;
                   },
                   [&out](const unsigned char*, size_t n) {
                     out += n;
                     return 0;
                   },
                   &in, &crc) == 0;
    // Stop runs before the clock is read, so the wall time includes both Start and Stop.
    deflater.Stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    fclose(fp);
    if (!ok) return false;
    auto secs = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    // The CPU seconds come from the fastest run. The size is overwritten on each run, so it is the
    // last run's.
    if (wall < *seconds) {
      *seconds = wall;
      *cpuSeconds = secs(after.ru_utime) + secs(after.ru_stime) - secs(before.ru_utime) - secs(before.ru_stime);
    }
    *size = out;
  }
  return true;
}

// Returns 2 when anything cannot be set up or run, 3 when a target is missed, and 0 when all are
// met.
int RunDump(const std::string& self, uint64_t mib, int runs, bool sweep, bool keep) {
  kvtest::StationDb db;
  std::string error;
  // mib << 20 is the fill size in bytes, e.g. 64 gives 67108864.
  if (!db.Start(&error) || !kvbench::FillStation(db, mib << 20, &error)) {
    fprintf(stderr, "archive_bench: %s\n", error.c_str());
    return 2;
  }
  std::string tmpl = (fs::temp_directory_path() / "archive_bench.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the new folder's path afterwards.
  if (!mkdtemp(tmpl.data())) return 2;
  const std::string work = tmpl;
  const std::string plain = work + "/plain", packed = work + "/packed";
  // Set in this process so that each pg_dump child inherits it through execvp and never asks for a
  // password.
  setenv("PGPASSWORD", db.password().c_str(), 1);
  // plain gets the uncompressed -Z0 dump, and packed gets pg_dump's default compression (nullptr
  // adds no switch). Both folders then get the same small files.
  for (const auto& [dir, compression] : {std::pair<std::string, const char*>{plain, "-Z0"}, {packed, nullptr}}) {
    fs::create_directory(dir);
    std::vector<std::string> argv = {kvtest::PgCluster::BinDir() + "/pg_dump", "-h", db.host(), "-p",
                                     std::to_string(db.port()), "-U", db.user(), "-Fc"};
    if (compression) argv.push_back(compression);
    argv.insert(argv.end(), {"-f", dir + "/KV9020.db", db.database()});
    if (RunChild(argv).status != 0 || !WriteSmallFiles(dir)) {
      fprintf(stderr, "archive_bench: cannot dump the database into %s\n", dir.c_str());
      return 2;
    }
  }
  // rm(p) makes a preparer that deletes p and ignores errors, so each timed run writes a fresh
  // archive instead of updating the previous one.
  auto rm = [](const std::string& p) { return [p]() { std::error_code ec; fs::remove_all(p, ec); }; };
  const std::string ours = work + "/ours.zip", single = work + "/single.zip", peer = work + "/peer.zip";
  Sample par = Best(runs, rm(ours), {self, "--step", "zip", plain, ours});
  Sample one = Best(runs, rm(single), {self, "--step", "zip1", plain, single});
  // zip runs inside packed and archives ".", so the entries get relative names. peer.zip sits
  // outside that folder, so it is never packed into itself.
  Sample pzip = Best(runs, rm(peer), {"zip", "-q", "-8", "-r", peer, "."}, packed);
  if (par.status != 0 || one.status != 0 || pzip.status != 0) return 2;

  const uint64_t plainDump = fs::file_size(plain + "/KV9020.db"), packedDump = fs::file_size(packed + "/KV9020.db");
  const uint64_t oursSize = fs::file_size(ours), singleSize = fs::file_size(single), peerSize = fs::file_size(peer);
  // hardware_concurrency may return 0, so the count is raised to at least 1 and capped at 8. This
  // count drives the sweep and the printed thread figure.
  const unsigned threads = std::min(std::max(std::thread::hardware_concurrency(), 1u), 8u);
  printf("dump -Z0 %.1f MiB, dump -Fc %.1f MiB; best of %d; %u deflate threads\n", MiB(plainDump), MiB(packedDump),
         runs, threads);
  printf("ZipDirectory, all cores : %7.2f s  archive %8.2f MiB  peak %.1f MiB\n", par.seconds, MiB(oursSize),
         par.peakKiB / 1024.0);
  printf("ZipDirectory, one thread: %7.2f s  archive %8.2f MiB  peak %.1f MiB\n", one.seconds, MiB(singleSize),
         one.peakKiB / 1024.0);
  printf("zip -8 of the -Fc dump  : %7.2f s  archive %8.2f MiB\n", pzip.seconds, MiB(peerSize));
  // Example: 110 MiB against 100 MiB gives 1.100. That meets the target only if the all-cores
  // run's peak is also under 32768 KiB; the one-thread peak is not judged.
  const double ratio = static_cast<double>(oursSize) / static_cast<double>(peerSize);
  const bool met = ratio <= 1.15 && par.peakKiB < 32 * 1024;
  // The speed-up is one-thread time over all-cores time, e.g. 12 s / 3 s prints 4.00x.
  printf("size ratio %.3f (<= 1.15), parallel speed-up %.2fx: %s\n", ratio, one.seconds / par.seconds,
         met ? "met" : "MISSED");

  if (sweep) {
    const std::string dump = plain + "/KV9020.db";
    printf("deflate of the -Z0 dump alone, best of %d: wall and CPU seconds, size, size against the zip -8 archive\n",
           runs);
    auto line = [&](int level, unsigned n, size_t kib) {
      double seconds = 0, cpu = 0;
      uint64_t size = 0;
      if (!DeflateFile(dump, level, n, kib * 1024, runs, &seconds, &cpu, &size)) return false;
      printf("  level %d, %u thread(s), %4zu KiB blocks: %6.2f s  %6.2f s CPU  %8.2f MiB  %.3f\n", level, n, kib,
             seconds, cpu, MiB(size), static_cast<double>(size) / static_cast<double>(peerSize));
      // Flushes so each line appears as soon as it is measured, since the whole sweep takes long.
      fflush(stdout);
      return true;
    };
    // Runs levels 1 to 9 at 512 KiB blocks, then level 5 at four other block sizes. Any failed
    // deflate returns 2 at once, before the work folder is removed.
    for (int level = 1; level <= 9; ++level)
      if (!line(level, threads, 512)) return 2;
    for (size_t kib : {128, 256, 1024, 2048})
      if (!line(5, threads, kib)) return 2;
  }
  if (keep) {
    printf("kept %s\n", work.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return met ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  // A leading --step makes this process one of the children started by RunChild: it runs one
  // archive call and exits without parsing options.
  if (argc >= 2 && strcmp(argv[1], "--step") == 0) return argc >= 3 ? RunStep(argc, argv) : 2;

  uint64_t mib = 256, dumpMiB = 0;
  int runs = 3;
  bool keep = false, sweep = false;
  for (int i = 1; i < argc; ++i) {
    // Later options override earlier ones, and an option missing its value falls to the usage
    // message with exit 2. strtoull and atoi give 0 for non-numbers, so --dump 0 selects staging
    // mode and --runs 0 is raised to 1 below.
    if (strcmp(argv[i], "--mib") == 0 && i + 1 < argc) mib = strtoull(argv[++i], nullptr, 10);
    else if (strcmp(argv[i], "--dump") == 0 && i + 1 < argc) dumpMiB = strtoull(argv[++i], nullptr, 10);
    else if (strcmp(argv[i], "--sweep") == 0) sweep = true;
    else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = atoi(argv[++i]);
    else if (strcmp(argv[i], "--keep") == 0) keep = true;
    else {
      fprintf(stderr, "usage: archive_bench [--mib N] [--runs R] [--keep] | --dump N [--runs R] [--sweep] [--keep]\n");
      return 2;
    }
  }
  if (runs < 1) runs = 1;

  // /proc/self/exe gives this binary's absolute path, so the step children run the same program
  // whatever their working folder.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // A dump size takes precedence, and --mib is then ignored.
  if (dumpMiB > 0) return RunDump(self, dumpMiB, runs, sweep, keep);
  std::string tmpl = (fs::temp_directory_path() / "archive_bench.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string work = tmpl;
  const std::string staging = work + "/BackupFiles";
  // Flushes so the message shows while the long generation runs.
  printf("generating %llu MiB in %s ...\n", static_cast<unsigned long long>(mib), staging.c_str());
  fflush(stdout);
  if (!Generate(staging, mib)) {
    fprintf(stderr, "cannot generate the staging folder\n");
    return 1;
  }

  const std::string key = KeyHex();
  auto rm = [](const std::string& p) { return [p]() { std::error_code ec; fs::remove_all(p, ec); }; };
  auto none = []() {};
  const std::string ours = work + "/ours", peer = work + "/peer";
  // ours and peer lie beside staging, not inside it, so no archive ends up in the tree being
  // zipped.
  fs::create_directory(ours);
  fs::create_directory(peer);

  // The order matters because each of our steps reads what the previous one wrote (a.zip, then
  // a.exp, then b.zip, then out). All runs of one step finish before the next step starts, and rm
  // clears only the step's own output.
  Sample zip = Best(runs, rm(ours + "/a.zip"), {self, "--step", "zip", staging, ours + "/a.zip"});
  // one.zip is timed and sized separately; it is not part of the pack figure or the peak.
  Sample zip1 = Best(runs, rm(ours + "/one.zip"), {self, "--step", "zip1", staging, ours + "/one.zip"});
  Sample enc = Best(runs, rm(ours + "/a.exp"), {self, "--step", "encrypt", ours + "/a.zip", ours + "/a.exp"});
  Sample dec = Best(runs, rm(ours + "/b.zip"), {self, "--step", "decrypt", ours + "/a.exp", ours + "/b.zip"});
  Sample unz = Best(runs, rm(ours + "/out"), {self, "--step", "unzip", ours + "/b.zip", ours + "/out"});

  Sample pzip = Best(runs, rm(peer + "/a.zip"), {"zip", "-q", "-8", "-r", peer + "/a.zip", "."}, staging);
  // openssl replaces its -out file, so nothing is removed first. -aes-256-ecb takes the 64 hex
  // digits as a 32-byte key and needs no IV.
  Sample penc = Best(runs, none,
                     {"openssl", "enc", "-aes-256-ecb", "-K", key, "-in", peer + "/a.zip", "-out", peer + "/a.exp"});
  Sample pdec = Best(runs, none,
                     {"openssl", "enc", "-d", "-aes-256-ecb", "-K", key, "-in", peer + "/a.exp", "-out", peer + "/b.zip"});
  // -o lets unzip overwrite without asking, and the output folder is also removed before each run.
  Sample punz = Best(runs, rm(peer + "/out"), {"unzip", "-q", "-o", peer + "/b.zip", "-d", peer + "/out"});

  for (const Sample* s : {&zip, &zip1, &enc, &dec, &unz, &pzip, &penc, &pdec, &punz})
    if (s->status != 0) return 1;
  const uint64_t want = TreeBytes(staging);
  // Both unpacked trees must total exactly the staging folder's bytes.
  if (TreeBytes(ours + "/out") != want || TreeBytes(peer + "/out") != want) {
    fprintf(stderr, "unpacked trees differ in size from the staging folder\n");
    return 1;
  }

  // Pack compares zip plus encrypt against zip -8 plus openssl enc; unpack compares decrypt plus
  // unzip against openssl -d plus unzip. Example: 11.0 s against 10.0 s is 1.10x and still meets
  // the target, while 11.1 s does not.
  const double packOurs = zip.seconds + enc.seconds, packPeer = pzip.seconds + penc.seconds;
  const double unpackOurs = dec.seconds + unz.seconds, unpackPeer = pdec.seconds + punz.seconds;
  // zip1's peak is left out of the judged peak.
  const long peakKiB = std::max({zip.peakKiB, enc.peakKiB, dec.peakKiB, unz.peakKiB});
  const double packRatio = packOurs / packPeer, unpackRatio = unpackOurs / unpackPeer;
  printf("staging %.1f MiB, archive %.1f MiB, best of %d\n", want / 1048576.0,
         fs::file_size(ours + "/a.zip") / 1048576.0, runs);
  printf("%-8s %24s %24s %7s\n", "", "ours (s)", "peers (s)", "ratio");
  printf("%-8s %6.2f = %6.2f + %6.2f   %6.2f = %6.2f + %6.2f   %5.2fx\n", "pack", packOurs, zip.seconds, enc.seconds,
         packPeer, pzip.seconds, penc.seconds, packRatio);
  printf("%-8s %6.2f = %6.2f + %6.2f   %6.2f = %6.2f + %6.2f   %5.2fx\n", "unpack", unpackOurs, dec.seconds,
         unz.seconds, unpackPeer, pdec.seconds, punz.seconds, unpackRatio);
  printf("zip on one thread %.2f s (%.1f MiB), on all cores %.2f s\n", zip1.seconds,
         fs::file_size(ours + "/one.zip") / 1048576.0, zip.seconds);
  printf("peak memory (MiB): zip %.1f, encrypt %.1f, decrypt %.1f, unzip %.1f\n", zip.peakKiB / 1024.0,
         enc.peakKiB / 1024.0, dec.peakKiB / 1024.0, unz.peakKiB / 1024.0);
  // Ends with exit 0 when every target is met and 3 when one is missed; earlier failures exit 1.
  const bool met = packRatio <= 1.10 && unpackRatio <= 1.10 && peakKiB < 64 * 1024;
  printf("targets (<= 1.10x, < 64 MiB): %s\n", met ? "met" : "MISSED");

  if (!keep) {
    std::error_code ec;
    fs::remove_all(work, ec);
  } else {
    printf("kept %s\n", work.c_str());
  }
  return met ? 0 : 3;
}
