#include "tests/common/TestUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kvtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "kvtest.XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  m_strPath = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make read-only folders writable so a test that locked something down still cleans up.
  for (auto it = fs::recursive_directory_iterator(m_strPath, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(m_strPath, ec);
}

std::string TempDir::operator/(const std::string& name) const { return m_strPath + "/" + name; }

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

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) { fs::create_directories(path); }

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& cwd, const std::string& input) {
  RunResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (!input.empty()) (void)!write(inPipe[1], input.data(), input.size());
  close(inPipe[1]);
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {
std::string Describe(int32_t rc) {
  char buf[16];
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
std::string DataDir() { return KV_TEST_DATA_DIR; }

void CopyProgramDir(const std::string& dir) {
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(BinDir())) {
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), fs::path(dir) / entry.path().filename(), fs::copy_options::overwrite_existing);
  }
}

ScopedUmask::ScopedUmask(unsigned mask) : m_uOld(umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { umask(static_cast<mode_t>(m_uOld)); }

}  // namespace kvtest
