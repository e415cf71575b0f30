// Reading the Linux system tables behind platform/SystemInfo.h (pure logic, no OS calls).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemInfo.h"

struct PLAT_MOUNT_ENTRY {
  std::string source;
  std::string mountPoint;
  std::string fsType;
};

// Parses a mount table in the /proc/self/mounts format. Octal escapes (\040 for a blank)
// are decoded. Kernel interface file systems (proc, sysfs, cgroup, devpts and the like) and
// anything mounted below /proc or /sys are left out. A mount point mounted over again is
// listed once, at its first place, with the latest mount, which is the one visible.
std::vector<PLAT_MOUNT_ENTRY> PLAT_ParseMountTable(std::string_view text);

// True for file systems served over the network (nfs, cifs, 9p, sshfs through fuse, ...).
bool PLAT_IsNetworkFileSystem(std::string_view fsType);

// The drive type of a mount: CD/DVD file systems, RAM file systems and network file systems
// by their type; then a removable block device; then an unreachable root; else fixed.
PLAT_DRIVE_TYPE PLAT_ClassifyDrive(std::string_view fsType, bool removable, bool rootReachable);

// Parses /proc/meminfo: MemTotal, MemAvailable (or, on old kernels, MemFree + Buffers +
// Cached) and CommitLimit, in bytes. Returns 0, or -1 when MemTotal is missing.
[[nodiscard]] int32_t PLAT_ParseMemInfo(std::string_view text, PLAT_MEMORY_STATUS* status);

// A sysfs attribute as a name: surrounding blanks and the line end removed; empty when
// nothing is left.
std::optional<std::string> PLAT_SysfsText(std::string_view raw);
