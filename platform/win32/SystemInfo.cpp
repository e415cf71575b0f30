// Implements platform/SystemInfo.h for Win32: logical drives, disk space, memory and SetupAPI devices.
#include "platform/SystemInfo.h"

// windows.h first: the other Win32 headers build on it.
#include "platform/win32/Win32Util.h"

#include <setupapi.h>

#include <vector>

namespace {

// GetLogicalDriveStringsW with no buffer returns the length needed, and the extra element keeps
// the list zero-ended. A result larger than n means a drive appeared between the two calls, so
// that result is refused.
int32_t NativeListDrives(std::vector<std::string>* roots) {
  const DWORD n = GetLogicalDriveStringsW(0, nullptr);
  if (n == 0) return -1;
  std::vector<wchar_t> buf(n + 1);
  const DWORD got = GetLogicalDriveStringsW(n, buf.data());
  if (got == 0 || got > n) return -1;
  roots->clear();
  // The roots are zero-separated texts such as "C:\", and the list ends at an empty one.
  for (const wchar_t* p = buf.data(); *p; p += wcslen(p) + 1) roots->push_back(PLATW_Utf8(p));
  return 0;
}

PLAT_DRIVE_TYPE NativeGetDriveType(const char* root) {
  switch (GetDriveTypeW(PLATW_Wide(root).c_str())) {
    // Every other value, DRIVE_UNKNOWN included, falls to PLAT_DRIVE_UNKNOWN.
    case DRIVE_NO_ROOT_DIR: return PLAT_DRIVE_NO_ROOT_DIR;
    case DRIVE_REMOVABLE: return PLAT_DRIVE_REMOVABLE;
    case DRIVE_FIXED: return PLAT_DRIVE_FIXED;
    case DRIVE_REMOTE: return PLAT_DRIVE_REMOTE;
    case DRIVE_CDROM: return PLAT_DRIVE_CDROM;
    case DRIVE_RAMDISK: return PLAT_DRIVE_RAMDISK;
    default: return PLAT_DRIVE_UNKNOWN;
  }
}

int32_t NativeGetDiskSpace(const char* root, PLAT_DISK_SPACE* space) {
  ULARGE_INTEGER avail, total, free;
  // The space available to the caller can be less than the total free space when disk quotas
  // apply.
  if (!GetDiskFreeSpaceExW(PLATW_Wide(root).c_str(), &avail, &total, &free)) return -1;
  space->availableToCaller = avail.QuadPart;
  space->totalBytes = total.QuadPart;
  space->totalFreeBytes = free.QuadPart;
  return 0;
}

int32_t NativeGetDiskGeometry(const char* root, PLAT_DISK_GEOMETRY* geometry) {
  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceW(PLATW_Wide(root).c_str(), &spc, &bps, &freeClusters, &totalClusters)) return -1;
  geometry->sectorsPerCluster = spc;
  geometry->bytesPerSector = bps;
  geometry->freeClusters = freeClusters;
  geometry->totalClusters = totalClusters;
  return 0;
}

int32_t NativeGetProcessorCount() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  // At least 1 is reported, so callers can divide by the count.
  return si.dwNumberOfProcessors < 1 ? 1 : static_cast<int32_t>(si.dwNumberOfProcessors);
}

int32_t NativeGetMemoryStatus(PLAT_MEMORY_STATUS* status) {
  *status = PLAT_MEMORY_STATUS{};
  MEMORYSTATUSEX ms{};
  ms.dwLength = sizeof ms;
  if (!GlobalMemoryStatusEx(&ms)) return -1;
  status->totalPhys = ms.ullTotalPhys;
  status->availPhys = ms.ullAvailPhys;
  status->totalPageFile = ms.ullTotalPageFile;
  return 0;
}

std::optional<std::string> DeviceText(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  DWORD type = 0, size = 0;
  // The first call only asks for the size; a size of 0 means the device lacks the property.
  SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  // One spare zeroed character ends the text even when the stored value has no terminating zero.
  std::vector<BYTE> buf(size + sizeof(wchar_t));
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, buf.data(), size, nullptr) ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return std::nullopt;
  const std::string text = PLATW_Utf8(reinterpret_cast<const wchar_t*>(buf.data()));
  // Empty text counts as absent, as does a property that is not text.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> ClassText(const GUID& classGuid) {
  wchar_t buf[LINE_LEN];
  if (!SetupDiGetClassDescriptionW(&classGuid, buf, LINE_LEN, nullptr)) return std::nullopt;
  const std::string text = PLATW_Utf8(buf);
  if (text.empty()) return std::nullopt;
  return text;
}

int32_t NativeListDevices(std::vector<PLAT_DEVICE>* devices) {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return -1;
  devices->clear();
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // The loop ends when SetupDiEnumDeviceInfo finds no item at index i. The same record is reused,
  // and its cbSize must be set before the first call.
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    PLAT_DEVICE d;
    d.classDescription = ClassText(device.ClassGuid);
    d.friendlyName = DeviceText(set, &device, SPDRP_FRIENDLYNAME);
    d.description = DeviceText(set, &device, SPDRP_DEVICEDESC);
    devices->push_back(std::move(d));
  }
  SetupDiDestroyDeviceInfoList(set);
  return 0;
}

// Aggregate order must match the member order of PLAT_SYSINFO_SOURCE.
const PLAT_SYSINFO_SOURCE kNativeSource = {
    NativeListDrives,        NativeGetDriveType,     NativeGetDiskSpace,   NativeGetDiskGeometry,
    NativeGetProcessorCount, NativeGetMemoryStatus, NativeListDevices,
};

}  // namespace

const PLAT_SYSINFO_SOURCE* PLAT_NativeSystemInfo() { return &kNativeSource; }
