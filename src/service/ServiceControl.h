// Starting and stopping the station service through its watchdog, and the same as the
// pipelines see it: the real one runs the watchdog; tests hand in their own.
#pragma once
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

// Run "<installPath>/Server/VMSCorvusWatchDog.exe" (path quoted) with -start or -stop through
// the command interpreter and wait for it. Return 0 when it exits with 0, otherwise -1 after
// logging the whole command line.
[[nodiscard]] int32_t StartService(const std::string& installPath);
[[nodiscard]] int32_t StopService(const std::string& installPath);


class IServiceControl {
 public:
  virtual ~IServiceControl() = default;
  // Each returns 0 when the watchdog did it, otherwise a negative code (logged).
  [[nodiscard]] virtual int32_t Start(const std::string& installPath) = 0;
  [[nodiscard]] virtual int32_t Stop(const std::string& installPath) = 0;
};

// The watchdog of the installation (StartService / StopService).
IServiceControl& DefaultServiceControl();

}  // namespace HLVN::KV9020::KVADMIN
