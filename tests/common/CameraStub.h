// Starts the camera stand-in (tests/common/CameraStub.py, whose top describes its pages and
// options) as a child process on a free loopback port, for tests that talk to cameras.
#pragma once
#include <string>
#include <vector>

namespace kvtest {

struct CameraStubOptions {
  std::string auth = "digest";  // digest, basic or none
  std::string user = "admin";
  std::string password = "admin123";
  std::string name;        // shown in the generated parameter reply; empty: the stub's default
  std::string mode = "ok";  // how the parameter page answers: ok crlf missing hang close stall error
  std::string paramsFile;  // bytes to serve as the parameter reply
  double delaySeconds = 0;  // the parameter page answers only after this long
  std::string tlsCert;     // with tlsKey: serve HTTPS
  std::string tlsKey;
  std::string logFile;  // one line per request: "<path> <status>"
  int lifetimeSeconds = 120;
  int cameras = 1;  // cameras alike, each on a port of its own, served by the one stand-in
};

// The request the program sends for a camera's parameters.
inline constexpr char kCameraParamRequest[] = "/cgi-bin/admin/getparam.cgi?system&di&do&camctrl&videoin&capability";

// One running stand-in; it ends when the object goes, when the test process dies, or after
// its lifetime.
class CameraStub {
 public:
  explicit CameraStub(const CameraStubOptions& options = CameraStubOptions());
  ~CameraStub();
  CameraStub(const CameraStub&) = delete;
  CameraStub& operator=(const CameraStub&) = delete;

  // 0 when the stand-in did not start.
  int port() const { return m_vecPorts.empty() ? 0 : m_vecPorts.front(); }
  // One port per camera; empty when the stand-in did not start.
  const std::vector<int>& ports() const { return m_vecPorts; }

 private:
  int m_nPid = -1;
  std::vector<int> m_vecPorts;
  int m_fdInput = -1;
};

// The stand-in's /bytes?n=N[&zero=K] body.
std::string CameraStubPattern(size_t n, long zeroAt = -1);

// Writes a self-issued certificate for 127.0.0.1 and its key into `dir` with openssl.
// Returns false when openssl fails.
bool MakeSelfSignedCert(const std::string& dir, std::string* certPath, std::string* keyPath);

}  // namespace kvtest
