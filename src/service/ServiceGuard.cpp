/*
 * Arms only when the stop succeeds; Release starts the service at most once.
 */
#include "src/service/ServiceGuard.h"

#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

int32_t CServiceGuard::Stop() {
  const int32_t rc = m_rControl.Stop(m_strInstallPath);
  m_bArmed = rc >= 0;
  return rc;
}

int32_t CServiceGuard::Release() {
  if (!m_bArmed) return KV_OK;
  // Cleared first, so the destructor never retries a failed Start.
  m_bArmed = false;
  return m_rControl.Start(m_strInstallPath);
}

}  // namespace HLVN::KV9020::KVADMIN
