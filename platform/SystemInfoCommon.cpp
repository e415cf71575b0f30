// The host-information calls for both backends: each goes to the backend's own source, or
// to the one a test put in its place.
#include "platform/SystemInfo.h"

namespace {
const PLAT_SYSINFO_SOURCE* g_pSource = nullptr;
const PLAT_SYSINFO_SOURCE& Source() { return g_pSource ? *g_pSource : *PLAT_NativeSystemInfo(); }
}  // namespace

int32_t PLAT_ListDrives(std::vector<std::string>* roots) { return Source().pfnListDrives(roots); }
PLAT_DRIVE_TYPE PLAT_GetDriveType(const char* root) { return Source().pfnGetDriveType(root); }
bool PLAT_HasDiskSpaceQuery() { return Source().pfnGetDiskSpace != nullptr; }
int32_t PLAT_GetDiskSpace(const char* root, PLAT_DISK_SPACE* space) {
  return Source().pfnGetDiskSpace ? Source().pfnGetDiskSpace(root, space) : -1;
}
int32_t PLAT_GetDiskGeometry(const char* root, PLAT_DISK_GEOMETRY* geometry) {
  return Source().pfnGetDiskGeometry(root, geometry);
}
int32_t PLAT_GetProcessorCount() { return Source().pfnGetProcessorCount(); }
int32_t PLAT_GetMemoryStatus(PLAT_MEMORY_STATUS* status) { return Source().pfnGetMemoryStatus(status); }
int32_t PLAT_ListDevices(std::vector<PLAT_DEVICE>* devices) { return Source().pfnListDevices(devices); }

void PLAT_TestOverrideSystemInfo(const PLAT_SYSINFO_SOURCE* source) { g_pSource = source; }
