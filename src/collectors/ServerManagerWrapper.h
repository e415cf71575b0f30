// A small class over the device-server library, through which the collect operation asks
// cameras for their parameters over HTTP.
//
// Threads: one wrapper serves one thread at a time (it keeps the device of the camera
// opened last); separate wrappers may be used on separate threads at once, each with its
// own server and device, which is how the collect operation asks several cameras together.
// The library is loaded once per process, under a lock. Make the first Initial of the
// process before other threads start using wrappers: it loads the library and lets it
// initialise libcurl on that thread alone. Failures are logged through the log facade,
// which writes each record whole whatever thread it comes from.
#pragma once
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

struct SERVERMANAGER_API;

class CServerManagerWrapper {
 public:
  // Bound of one request to a camera, connection included: a camera that takes the
  // connection and never answers costs this long.
  static constexpr int32_t kRequestTimeoutMs = 15000;

  // The library is loaded by Initial from the program directory under `libraryName`
  // ("ServerManager": libServerManager.so here).
  explicit CServerManagerWrapper(const char* libraryName = "ServerManager");
  virtual ~CServerManagerWrapper();
  CServerManagerWrapper(const CServerManagerWrapper&) = delete;
  CServerManagerWrapper& operator=(const CServerManagerWrapper&) = delete;

  // Loads and initialises the library. Returns its status; KV_E_FAIL when the library or
  // one of its functions is missing (then every later call fails the same way).
  [[nodiscard]] int32_t Initial();

  // Makes a device for one camera and opens it; the device of the previous camera is
  // released first, so a failure here can never leave requests going to that camera.
  // Texts longer than the library takes (128, 64, 64 characters) give KV_E_INVALID_ARG.
  // Returns the status of the first failing library call, or 0.
  [[nodiscard]] int32_t OpenDevice(const std::string& address, const std::string& userName, const std::string& password,
                                   int32_t port);

  // Sends `request` (path and query) to the camera opened last and appends the reply text to
  // *reply: each part up to its first zero byte, then, for the statuses the report shows,
  // "Error : PAGE NOT FOUND\n" or "Error : TIMEOUT\n". Text that arrived before a failure
  // stays. Returns the library's final status (0 when the reply is complete).
  [[nodiscard]] int32_t SendHttpCommand(const std::string& request, std::string* reply);

 private:
  uint32_t m_dwDevice;
  uint32_t m_dwServer;
  std::string m_strLibraryName;
  const SERVERMANAGER_API* m_pApi;
};

}  // namespace HLVN::KV9020::KVADMIN
