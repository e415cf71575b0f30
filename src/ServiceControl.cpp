#include "src/ServiceControl.h"

#include "platform/InstanceGuard.h"
#include "src/Utility.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// The run's single-instance token passes to the database tools it starts (an orphaned
// tool keeps later runs out), but not to the watchdog, which may leave the service running
// long after the run.
class CWatchdogServiceControl : public IServiceControl {
 public:
  int32_t Start(const std::string& installPath) override {
    PLAT_InstanceGuardShare(false);
    const int32_t rc = StartService(installPath);
    PLAT_InstanceGuardShare(true);
    return rc;
  }
  int32_t Stop(const std::string& installPath) override {
    PLAT_InstanceGuardShare(false);
    const int32_t rc = StopService(installPath);
    PLAT_InstanceGuardShare(true);
    return rc;
  }
};

}  // namespace

IServiceControl& DefaultServiceControl() {
  static CWatchdogServiceControl control;
  return control;
}

}  // namespace HLVN::KV9020::KVADMIN
