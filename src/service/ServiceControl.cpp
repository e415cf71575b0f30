#include "src/service/ServiceControl.h"

#include "platform/InstanceGuard.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "support/BatchEscape.h"
#include "support/LogTrace.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

int32_t RunWatchdog(const std::string& installPath, const char* option, const char* failFormat) {
  const std::string exe =
      PLAT_JoinPath(PLAT_JoinPath(installPath, "Server"), "VMSCorvusWatchDog.exe");
  const std::string line = "\"" + exe + "\" " + option;
  // The interpreter gets the path escaped, so "%" or a quote in it reaches the watchdog
  // unchanged, and the whole line in one more pair of quotes: its outer-quote rule takes
  // that pair off instead of a quote of the path.
  if (PLAT_RunCommandLine("\"\"" + KV_BatchEscapeQuoted(exe) + "\" " + option + "\"") != 0) {
    KV_LOG_FAIL(failFormat, line.c_str());
    return -1;
  }
  return 0;
}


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

int32_t StartService(const std::string& installPath) {
  return RunWatchdog(installPath, "-start", "Start service fail: %s");
}

int32_t StopService(const std::string& installPath) {
  return RunWatchdog(installPath, "-stop", "Stop service fail: %s");
}

}  // namespace HLVN::KV9020::KVADMIN
