#include "src/ServiceControl.h"

#include "src/Utility.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

class CWatchdogServiceControl : public IServiceControl {
 public:
  int32_t Start(const std::string& installPath) override { return StartService(installPath); }
  int32_t Stop(const std::string& installPath) override { return StopService(installPath); }
};

}  // namespace

IServiceControl& DefaultServiceControl() {
  static CWatchdogServiceControl control;
  return control;
}

}  // namespace HLVN::KV9020::KVADMIN
