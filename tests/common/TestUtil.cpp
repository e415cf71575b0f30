/*
 * Test helpers for the file system and process state. TempDir makes a uniquely named folder under
 * the system temporary directory and removes its whole tree when destroyed. The file helpers read
 * and write whole files in binary mode. CrLfLines splits text and fails the running gtest test on
 * any line not ended by CR LF. IsRcOk and IsRc back the result-code assertion macros and print a
 * failing code in hex with its name.
 */
#include "tests/common/TestUtil.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace kvtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A fresh owner-only folder of a random name, as mkdtemp makes one.
  static std::mt19937_64 random{std::random_device{}()};
  const std::string base = fs::temp_directory_path().string();
  // Up to 100 random 12-hex-digit names are tried; a name is taken only when making the folder
  // returns 0, so a name already in use just tries again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    snprintf(name, sizeof name, "kvtest.%012llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    const std::string path = PLAT_JoinPath(base, name);
    if (PLAT_MakeDir(path.c_str()) == 0) {
      m_strPath = path;
      return;
    }
  }
  // A constructor has no result to report failure in, so running out of names ends the process.
  abort();
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing; an error ends the walk, but
  // remove_all still runs.
  std::error_code ec;
  // Make read-only folders writable so a test that locked something down still cleans up.
  for (auto it = fs::recursive_directory_iterator(m_strPath, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links are skipped so that a link to a folder outside the tree does not get its target's
    // permissions widened.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(m_strPath, ec);
}

std::string TempDir::operator/(const std::string& name) const { return PLAT_JoinPath(m_strPath, name); }

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return PLAT_Exists(path.c_str()); }

void MakeDirs(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> CrLfLines(const std::string& bytes) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < bytes.size();) {
    const size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) {
      ADD_FAILURE() << "text after the last line end: " << bytes.substr(start);
      lines.push_back(bytes.substr(start));
      break;
    }
    // The check lf > start handles an LF at the start of a line, which has no byte before it that
    // could be CR.
    const bool cr = lf > start && bytes[lf - 1] == '\r';
    EXPECT_TRUE(cr) << "bare line feed at byte " << lf << " ending: " << bytes.substr(start, lf - start);
    // With "a\r\nb", this pushes "a" and start becomes 3; the next search finds no LF, so the test
    // fails and "b" is still returned.
    lines.push_back(bytes.substr(start, lf - start - (cr ? 1 : 0)));
    start = lf + 1;
  }
  return lines;
}

namespace {
std::string Describe(int32_t rc) {
  char buf[16];
  // An int32_t code that is negative, such as 0x805B0103, prints through uint32_t as 805B0103.
  snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(rc));
  return std::string(buf) + " (" + HLVN::KV9020::KVADMIN::KV_ResultName(rc) + ")";
}
}  // namespace

::testing::AssertionResult IsRcOk(const char* expr, int32_t rc) {
  if (rc == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << " returned " << Describe(rc);
}

::testing::AssertionResult IsRc(const char* expr, const char*, int32_t rc, int32_t code) {
  if (rc == code) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expr << " returned " << Describe(rc) << ", expected " << Describe(code);
}

std::string BinDir() { return KV_TEST_BIN_DIR; }
std::string ProgramPath(const std::string& name) { return PLAT_JoinPath(BinDir(), name + KV_TEST_EXE_SUFFIX); }
std::string LibraryFileName(const std::string& name) { return KV_TEST_LIB_PREFIX + name + KV_TEST_LIB_SUFFIX; }
std::string DataDir() { return KV_TEST_DATA_DIR; }

void CopyProgramDir(const std::string& dir) {
  fs::create_directories(dir);
  // Only the regular files at the top of the build folder are copied, replacing any of the same
  // name.
  for (const auto& entry : fs::directory_iterator(BinDir())) {
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), fs::path(dir) / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

ScopedUmask::ScopedUmask(unsigned mask) : m_uOld(umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { umask(static_cast<mode_t>(m_uOld)); }

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  // Each byte is the low 8 bits of one draw from a generator seeded with seed.
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace kvtest
