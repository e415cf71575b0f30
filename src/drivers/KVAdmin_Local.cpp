#include "src/drivers/KVAdmin_Local.h"

#include "platform/FileSystem.h"
#include "platform/ReplaceFile.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"

namespace HLVN::KV9020::KVADMIN {

int32_t WriteResultFile(const char* path, int32_t code) {
  char text[9] = {0};
  BRAMBLE_SafeFormat(text, sizeof text, "%X", static_cast<uint32_t>(code));
  // Exactly 8 bytes: the digits and zero bytes up to 8. No line feed, so text mode would
  // add nothing. Written beside and renamed, a reader never sees a partial code.
  if (PLAT_ReplaceFileWith(path, text, 8, PLAT_MODE_OF_REPLACED) != 0) {
    KV_LOG_FAIL("Write the result file fail: %s", path);
    return -1;
  }
  return 0;
}

int32_t RemoveResultFile(const char* path) {
  if (PLAT_UnlinkFile(path) == 0 || !PLAT_Exists(path)) return 0;
  KV_LOG_FAIL("Remove the result file fail: %s", path);
  return -1;
}

}  // namespace HLVN::KV9020::KVADMIN
