// Placeholder until installation discovery lands: reports the registry as unreadable.
#include "src/ConfigInfoCollector.h"

#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

int32_t CConfigInfoCollector::Initial(int32_t) {
  int32_t rc = GetRegistryInfo();
  if (rc < 0) {
    KV_LOG_FAIL("GetRegistryInfo fail: %X", rc);
    return KV_E_REGISTRY;
  }
  return KV_OK;
}

int32_t CConfigInfoCollector::GetRegistryInfo() { return -1; }
int32_t CConfigInfoCollector::GetConfigFileInfo() { return -1; }
int32_t CConfigInfoCollector::GetSecretInfo() { return -1; }

}  // namespace HLVN::KV9020::KVADMIN
