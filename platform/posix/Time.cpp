// Implements platform/Time.h for POSIX.
#include "platform/Time.h"

#include <ctime>

int64_t PLAT_UtcSeconds() { return static_cast<int64_t>(time(nullptr)); }

// tm_gmtoff is seconds east of UTC at that instant, daylight saving included, e.g. 3600 for UTC+1;
// 0 if conversion fails.
int64_t PLAT_LocalOffsetSeconds(int64_t utcSeconds) {
  time_t t = static_cast<time_t>(utcSeconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

int32_t PLAT_UtcFields(int64_t utcSeconds, struct tm* fields) {
  const time_t t = static_cast<time_t>(utcSeconds);
  return gmtime_r(&t, fields) ? 0 : -1;
}
