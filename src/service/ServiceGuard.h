// Owns "the service is down": once armed, the service is started again when the guard
// goes, whatever path the pipeline leaves by, unless it was started already.
#pragma once
#include <cstdint>
#include <string>

#include "src/service/ServiceControl.h"

namespace HLVN::KV9020::KVADMIN {

class CServiceGuard {
 public:
  CServiceGuard(IServiceControl& control, const std::string& installPath)
      : m_rControl(control), m_strInstallPath(installPath) {}
  ~CServiceGuard() { (void)Release(); }
  CServiceGuard(const CServiceGuard&) = delete;
  CServiceGuard& operator=(const CServiceGuard&) = delete;

  // Stops the service; from then on the guard starts it again. Returns Stop's code (on
  // failure the guard stays unarmed: the service is left as the stop attempt left it).
  [[nodiscard]] int32_t Stop();
  // Starts the service now if the guard is armed, and disarms it. Returns Start's code, or
  // 0 when there was nothing to start.
  [[nodiscard]] int32_t Release();
  bool Armed() const { return m_bArmed; }

 private:
  IServiceControl& m_rControl;
  std::string m_strInstallPath;
  bool m_bArmed = false;
};

}  // namespace HLVN::KV9020::KVADMIN
