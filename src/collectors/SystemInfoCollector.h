// The host report "SystemInfo.txt": drives, processor, memory and installed devices.
// Each builder appends its section to one report text; nothing is ever taken back.
#pragma once
#include <cstdint>
#include <string>

namespace HLVN::KV9020::KVADMIN {

// Appends the sections in the order storage, processor, memory, devices. Returns 0, or the
// code of the first section that fails (logged); the later sections are then not built.
[[nodiscard]] int32_t GetSysInfo(std::string& text);

// Appends the drive section: every drive's root and type, and for fixed disks the space
// figures in MB (truncated) and an empty line. A drive whose space cannot be read gets an
// error line. Always returns 0.
[[nodiscard]] int32_t GetStorageInfo(std::string& text);

// Appends the processor section from the registry's processor key and the processor count.
// Returns 0, or -1 (logged) when the key or one of its values cannot be read; nothing is
// appended then.
[[nodiscard]] int32_t GetCPUInfo(std::string& text);

// Appends physical memory, available memory and the commit limit in GB. Always returns 0.
[[nodiscard]] int32_t GetMemoryInfo(std::string& text);

// Appends the device classes in byte-wise order, each followed by its devices' names in the
// order the system listed them. Returns 0, or -1 (logged) when there is no device list.
[[nodiscard]] int32_t GetDeviceListInfo(std::string& text);

// Writes the report into `directory` (which ends with a separator) as "SystemInfo.txt", in
// text mode, beside it first and then renamed over it: a link in its place is replaced,
// never written through. Returns 0, or -1 (logged). When the report cannot be built or
// written, the earlier one is deleted too, so none is taken for this run's; when only the
// flush or the rename fails, whatever stood there stays.
// CInfoCollector::CollectSystemInfo is this call.
[[nodiscard]] int32_t WriteSystemInfoReport(const std::string& directory);

}  // namespace HLVN::KV9020::KVADMIN
