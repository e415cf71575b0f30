// What the host report asks of the machine: drives, disk space, processor count,
// memory and the installed devices. Tests can put a fixed machine in place of the real one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum PLAT_DRIVE_TYPE : int32_t {
  PLAT_DRIVE_UNKNOWN = 0,
  PLAT_DRIVE_NO_ROOT_DIR = 1,  // the root cannot be reached
  PLAT_DRIVE_REMOVABLE = 2,
  PLAT_DRIVE_FIXED = 3,
  PLAT_DRIVE_REMOTE = 4,
  PLAT_DRIVE_CDROM = 5,
  PLAT_DRIVE_RAMDISK = 6,
};

// Byte counts of one drive.
struct PLAT_DISK_SPACE {
  uint64_t availableToCaller = 0;  // free bytes the calling user may use
  uint64_t totalBytes = 0;
  uint64_t totalFreeBytes = 0;
};

// The older, cluster-based view of one drive (32-bit counts, as that query has them).
struct PLAT_DISK_GEOMETRY {
  uint32_t sectorsPerCluster = 0;
  uint32_t bytesPerSector = 0;
  uint32_t freeClusters = 0;
  uint32_t totalClusters = 0;
};

struct PLAT_MEMORY_STATUS {
  uint64_t totalPhys = 0;
  uint64_t availPhys = 0;
  uint64_t totalPageFile = 0;  // the commit limit: physical memory and swap that can be promised
};

// One present device. A value the system does not know is left empty.
struct PLAT_DEVICE {
  std::optional<std::string> classDescription;
  std::optional<std::string> friendlyName;
  std::optional<std::string> description;
};

// The machine behind the functions below; every member must be set except
// pfnGetDiskSpace, whose absence means the byte-count query is not offered.
struct PLAT_SYSINFO_SOURCE {
  int32_t (*pfnListDrives)(std::vector<std::string>* roots);
  PLAT_DRIVE_TYPE (*pfnGetDriveType)(const char* root);
  int32_t (*pfnGetDiskSpace)(const char* root, PLAT_DISK_SPACE* space);
  int32_t (*pfnGetDiskGeometry)(const char* root, PLAT_DISK_GEOMETRY* geometry);
  int32_t (*pfnGetProcessorCount)();
  int32_t (*pfnGetMemoryStatus)(PLAT_MEMORY_STATUS* status);
  int32_t (*pfnListDevices)(std::vector<PLAT_DEVICE>* devices);
};

// The root strings of the mounted drives, in mount order (on Linux the mount points of
// real file systems; kernel interfaces such as proc, sysfs and cgroup are left out).
// Returns 0, or -1 when the mount table cannot be read.
[[nodiscard]] int32_t PLAT_ListDrives(std::vector<std::string>* roots);
// How the drive at `root` is attached. Network drives are classified without touching them.
PLAT_DRIVE_TYPE PLAT_GetDriveType(const char* root);
// False when the byte-count query is not offered; callers then use PLAT_GetDiskGeometry.
bool PLAT_HasDiskSpaceQuery();
// Returns 0 with the figures, or -1 when the drive cannot be queried.
[[nodiscard]] int32_t PLAT_GetDiskSpace(const char* root, PLAT_DISK_SPACE* space);
// Returns 0 with the figures, or -1. Counts beyond 32 bits are clamped.
[[nodiscard]] int32_t PLAT_GetDiskGeometry(const char* root, PLAT_DISK_GEOMETRY* geometry);
// Processors online.
int32_t PLAT_GetProcessorCount();
// Fills what can be read (the rest stays 0). Returns 0, or -1 when nothing could be read.
[[nodiscard]] int32_t PLAT_GetMemoryStatus(PLAT_MEMORY_STATUS* status);
// Every present device of every class, in a stable order (on Linux the devices of /sys
// other than the kernel's software-only ones; the class is the subsystem, the friendly name
// the model or product name, the description the kernel's name for it). Returns 0, or -1
// when the device list cannot be obtained.
[[nodiscard]] int32_t PLAT_ListDevices(std::vector<PLAT_DEVICE>* devices);

// For tests: answers every call above from `source` (kept by pointer) until called with null.
void PLAT_TestOverrideSystemInfo(const PLAT_SYSINFO_SOURCE* source);
// The backend's own source (posix/ or win32/), which the calls above use unless overridden.
const PLAT_SYSINFO_SOURCE* PLAT_NativeSystemInfo();
