#include "tests/common/CameraStub.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "tests/common/TestUtil.h"

namespace kvtest {

namespace {
// Debian's interpreter when present: the stand-in needs only its standard library.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
}  // namespace

// The required flags are always passed, and the optional ones below only when their value is
// non-empty.
CameraStub::CameraStub(const CameraStubOptions& o) {
  std::vector<std::string> args = {Python(), std::string(KV_TEST_SOURCE_DIR) + "/tests/common/CameraStub.py",
                                   "--auth", o.auth, "--user", o.user, "--password", o.password, "--mode", o.mode,
                                   "--lifetime", std::to_string(o.lifetimeSeconds), "--cameras",
                                   std::to_string(o.cameras), "--until-eof"};
  auto add = [&args](const char* flag, const std::string& value) {
    if (!value.empty()) args.insert(args.end(), {flag, value});
  };
  add("--name", o.name);
  add("--params-file", o.paramsFile);
  add("--tls-cert", o.tlsCert);
  add("--tls-key", o.tlsKey);
  add("--log", o.logFile);
  // A delay of zero or less sends no --delay flag.
  if (o.delaySeconds > 0) add("--delay", std::to_string(o.delaySeconds));

  // Prepared before fork: the child may only exec.
  std::vector<char*> argv;
  // These pointers point into args, which lives and stays unchanged until exec; data() gives the
  // non-const char* that execvp takes.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  // O_CLOEXEC keeps these ends out of the exec'd program. The dup2 copies onto 0 and 1 do not
  // carry the flag, so only those survive.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  const pid_t pid = fork();
  // The child only duplicates, execs and exits; 127 is its exit status when exec fails.
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes the child's ends, so its own reads see end of file once the child closes
  // stdout.
  close(in[0]);
  close(out[1]);
  // On fork failure the remaining ends are closed and no pid is stored.
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  m_nPid = pid;
  m_fdInput = in[1];  // closing it tells the stand-in to end

  // The first lines are the ports, one per camera; give a slow machine ample time, but
  // never wait forever.
  std::string text;
  const auto lines = [&text] { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The 200 ms poll slices let the 20-second deadline be rechecked. A read of 0 or an error means
  // the child closed stdout, which ends the wait.
  while (lines() < o.cameras && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // With too few lines no ports are recorded, though the child may still run until the destructor
  // stops it.
  if (lines() < o.cameras) return;
  // Every complete line is parsed, so extra lines give extra ports, and a trailing partial line is
  // ignored.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const int port = atoi(text.substr(start, end - start).c_str());
    // A line that is not a positive number discards all ports read so far.
    if (port <= 0) {
      m_vecPorts.clear();
      return;
    }
    m_vecPorts.push_back(port);
  }
}

CameraStub::~CameraStub() {
  if (m_fdInput >= 0) close(m_fdInput);
  if (m_nPid > 0) {
    kill(m_nPid, SIGTERM);
    waitpid(m_nPid, nullptr, 0);
  }
}

// Fills with letters cycling a to z, except a newline at each index where i % 64 == 63; for
// example, n = 3 gives "abc". A zeroAt inside the range puts one NUL there, and a negative or
// too-large zeroAt changes nothing.
std::string CameraStubPattern(size_t n, long zeroAt) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26);
  if (zeroAt >= 0 && static_cast<size_t>(zeroAt) < n) s[static_cast<size_t>(zeroAt)] = '\0';
  return s;
}

bool MakeSelfSignedCert(const std::string& dir, std::string* certPath, std::string* keyPath) {
  *certPath = dir + "/camera-cert.pem";
  *keyPath = dir + "/camera-key.pem";
  const RunResult r = RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                  *keyPath, "-out", *certPath, "-subj", "/CN=127.0.0.1", "-days", "1"});
  return r.exitCode == 0 && FileExists(*certPath) && FileExists(*keyPath);
}

}  // namespace kvtest
