// Starting and stopping the station service, as the pipelines see it: the real one runs
// the watchdog; tests hand in their own.
#pragma once
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

class IServiceControl {
 public:
  virtual ~IServiceControl() = default;
  // Each returns 0 when the watchdog did it, otherwise a negative code (logged).
  virtual int32_t Start(const std::string& installPath) = 0;
  virtual int32_t Stop(const std::string& installPath) = 0;
};

// The watchdog of the installation (StartService / StopService).
IServiceControl& DefaultServiceControl();

}  // namespace HLVN::KV9020::KVADMIN
