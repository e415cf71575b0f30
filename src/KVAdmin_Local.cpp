#include "src/KVAdmin_Local.h"

#include "platform/FileSystem.h"
#include "platform/TextFile.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"

namespace HLVN::KV9020::KVADMIN {

int32_t WriteResultFile(const char* path, int32_t code) {
  char text[9] = {0};
  BRAMBLE_SafeFormat(text, sizeof text, "%X", static_cast<uint32_t>(code));
  PLAT_TEXT_FILE* file = nullptr;
  if (PLAT_TextOpen(path, "w", &file) != 0) {
    KV_LOG_FAIL("Open the result file fail: %s", path);
    return -1;
  }
  // Exactly 8 bytes: the digits and zero bytes up to 8 (no line feed, so text mode adds nothing).
  if (PLAT_TextWrite(file, text, 8) != 0) {
    KV_LOG_FAIL("Write the result file fail: %s", path);
    PLAT_TextClose(file);
    PLAT_UnlinkFile(path);
    return -1;
  }
  if (PLAT_TextClose(file) != 0) {
    KV_LOG_FAIL("Close the result file fail: %s", path);
    return -1;
  }
  return 0;
}

}  // namespace HLVN::KV9020::KVADMIN
