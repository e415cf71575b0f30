// Implements platform/SystemInfo.h for Linux: mount table, statvfs, sysconf, /proc/meminfo, /sys.
#include "platform/SystemInfo.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/TextFile.h"
#include "platform/posix/SysInfoParse.h"

namespace {

// Bounds on the walk of /sys/devices, which is a tree but may grow while it is read.
constexpr int kMaxDeviceDepth = 24;
constexpr size_t kMaxDeviceDirs = 50000;

// /proc and /sys files, read whole (text mode is binary here).
bool ReadSmallFile(const std::string& path, std::string* text) { return PLAT_ReadTextFile(path.c_str(), text) == 0; }

bool ReadMountTable(std::vector<PLAT_MOUNT_ENTRY>* mounts) {
  std::string text;
  if (!ReadSmallFile("/proc/self/mounts", &text) && !ReadSmallFile("/proc/mounts", &text)) return false;
  *mounts = PLAT_ParseMountTable(text);
  return true;
}

std::optional<std::string> SysfsAttribute(const std::string& path) {
  std::string raw;
  if (!ReadSmallFile(path, &raw)) return std::nullopt;
  return PLAT_SysfsText(raw);
}

// The removable flag of the block device holding `root`; a partition asks its disk.
bool IsRemovable(dev_t device) {
  char link[64];
  snprintf(link, sizeof(link), "/sys/dev/block/%u:%u", major(device), minor(device));
  char* resolved = realpath(link, nullptr);
  if (!resolved) return false;
  std::string dir = resolved;
  free(resolved);
  struct stat st;
  if (stat((dir + "/partition").c_str(), &st) == 0) dir = dir.substr(0, dir.rfind('/'));
  const std::optional<std::string> flag = SysfsAttribute(dir + "/removable");
  return flag && *flag == "1";
}

int32_t NativeListDrives(std::vector<std::string>* roots) {
  std::vector<PLAT_MOUNT_ENTRY> mounts;
  if (!ReadMountTable(&mounts)) return -1;
  roots->clear();
  for (const PLAT_MOUNT_ENTRY& m : mounts) {
    // A file bound over another file is not a drive. Network mounts are not touched:
    // a server that is gone would hang the call.
    struct stat st;
    if (!PLAT_IsNetworkFileSystem(m.fsType) && stat(m.mountPoint.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      continue;
    roots->push_back(m.mountPoint);
  }
  return 0;
}

PLAT_DRIVE_TYPE NativeGetDriveType(const char* root) {
  std::vector<PLAT_MOUNT_ENTRY> mounts;
  if (!ReadMountTable(&mounts)) return PLAT_DRIVE_UNKNOWN;
  auto it = std::find_if(mounts.begin(), mounts.end(),
                         [&](const PLAT_MOUNT_ENTRY& m) { return m.mountPoint == root; });
  if (it == mounts.end()) return PLAT_DRIVE_NO_ROOT_DIR;
  const PLAT_DRIVE_TYPE byName = PLAT_ClassifyDrive(it->fsType, false, true);
  if (byName != PLAT_DRIVE_FIXED) return byName;
  struct stat st;
  if (stat(root, &st) != 0) return PLAT_ClassifyDrive(it->fsType, false, false);
  return PLAT_ClassifyDrive(it->fsType, IsRemovable(st.st_dev), true);
}

int32_t NativeGetDiskSpace(const char* root, PLAT_DISK_SPACE* space) {
  struct statvfs vfs;
  if (statvfs(root, &vfs) != 0) return -1;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  space->availableToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
  space->totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
  space->totalFreeBytes = static_cast<uint64_t>(vfs.f_bfree) * unit;
  return 0;
}

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

int32_t NativeGetDiskGeometry(const char* root, PLAT_DISK_GEOMETRY* geometry) {
  struct statvfs vfs;
  if (statvfs(root, &vfs) != 0) return -1;
  geometry->sectorsPerCluster = 1;
  geometry->bytesPerSector = Clamp32(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  geometry->freeClusters = Clamp32(vfs.f_bfree);
  geometry->totalClusters = Clamp32(vfs.f_blocks);
  return 0;
}

int32_t NativeGetProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int32_t>(std::min<long>(n, INT32_MAX));
}

int32_t NativeGetMemoryStatus(PLAT_MEMORY_STATUS* status) {
  *status = PLAT_MEMORY_STATUS{};
  std::string text;
  if (!ReadSmallFile("/proc/meminfo", &text)) return -1;
  return PLAT_ParseMemInfo(text, status);
}

// A human name the hardware gives itself, on the device or on the device it stands for.
std::optional<std::string> ModelOrProduct(const std::string& dir) {
  for (const char* where : {"/", "/device/"}) {
    for (const char* attr : {"model", "product"}) {
      std::optional<std::string> v = SysfsAttribute(dir + where + attr);
      if (v) return v;
    }
  }
  return std::nullopt;
}

void WalkDevices(const std::string& dir, int depth, size_t* visited, std::vector<PLAT_DEVICE>* devices) {
  if (depth > kMaxDeviceDepth || ++*visited > kMaxDeviceDirs) return;
  char target[PATH_MAX];
  const ssize_t n = readlink((dir + "/subsystem").c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    target[n] = '\0';
    const char* slash = strrchr(target, '/');
    PLAT_DEVICE device;
    device.classDescription = PLAT_SysfsText(slash ? slash + 1 : target);
    device.friendlyName = ModelOrProduct(dir);
    device.description = SysfsAttribute(dir + "/name");
    // Disks, terminals and network interfaces are known to administrators by their kernel
    // names (vda, ttyS0, eth0); the many bookkeeping entries without a node stay unnamed.
    struct stat st;
    if (!device.description && (device.classDescription == "net" || stat((dir + "/dev").c_str(), &st) == 0))
      device.description = dir.substr(dir.rfind('/') + 1);
    devices->push_back(std::move(device));
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> children;
  while (struct dirent* e = readdir(d)) {
    if (e->d_type != DT_DIR || strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    // Software-only devices of the kernel (terminals, loop devices, ...) are not installed hardware.
    if (depth == 0 && strcmp(e->d_name, "virtual") == 0) continue;
    children.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(children.begin(), children.end());
  for (const std::string& child : children) WalkDevices(dir + "/" + child, depth + 1, visited, devices);
}

int32_t NativeListDevices(std::vector<PLAT_DEVICE>* devices) {
  const char root[] = "/sys/devices";
  DIR* d = opendir(root);
  if (!d) return -1;
  closedir(d);
  devices->clear();
  size_t visited = 0;
  WalkDevices(root, 0, &visited, devices);
  return 0;
}

const PLAT_SYSINFO_SOURCE kNativeSource = {
    NativeListDrives,        NativeGetDriveType,     NativeGetDiskSpace,   NativeGetDiskGeometry,
    NativeGetProcessorCount, NativeGetMemoryStatus, NativeListDevices,
};

}  // namespace

const PLAT_SYSINFO_SOURCE* PLAT_NativeSystemInfo() { return &kNativeSource; }
