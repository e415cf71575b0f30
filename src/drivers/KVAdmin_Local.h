// The result file of a driver run.
#pragma once
#include <cstdint>

namespace HLVN::KV9020::KVADMIN {

// Writes `code` as "%X" into exactly 8 bytes (digits, then zero bytes), no line end, as a
// new file that replaces `path` whole (a link there is replaced, not written through).
// Returns 0, or -1 when it cannot be written (logged; `path` is then left as it was).
[[nodiscard]] int32_t WriteResultFile(const char* path, int32_t code);
// Removes the result file of an earlier run, so it is not taken for this run's. Returns 0
// when it is gone or was never there, -1 when it cannot be removed (logged).
[[nodiscard]] int32_t RemoveResultFile(const char* path);

}  // namespace HLVN::KV9020::KVADMIN
