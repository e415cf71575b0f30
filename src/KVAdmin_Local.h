// The result file of a driver run.
#pragma once
#include <cstdint>

namespace HLVN::KV9020::KVADMIN {

// Writes `code` as "%X" into exactly 8 bytes (digits, then zero bytes), no line end.
// Returns 0, or -1 when the file cannot be opened, written or closed (logged).
int32_t WriteResultFile(const char* path, int32_t code);

}  // namespace HLVN::KV9020::KVADMIN
