/*
 * Builds the plain-text host report by appending sections to one string through the platform
 * layer, then writes it by replacing the report file. GetSysInfo runs the four section builders in
 * a fixed order and stops at the first failure, leaving the sections already appended in the text.
 * Every value read from the system must fit kValueBufferSize: Fits and Fitting treat longer values
 * as missing. WriteSystemInfoReport builds the text inside the replacement callback, converts it
 * to text mode and writes it, then sorts the failure cases by which steps were reached.
 */
#include "src/collectors/SystemInfoCollector.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/Path.h"
#include "platform/Registry.h"
#include "platform/ReplaceFile.h"
#include "platform/SystemInfo.h"
#include "platform/TextFile.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// Every value read from the system goes through a buffer of this size, terminator
// included; a longer value counts as not read, so the report's lines stay bounded.
constexpr size_t kValueBufferSize = 385;

// Registry path of the first processor's description key, read by GetCPUInfo.
const char kProcessorKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const char kReportName[] = "SystemInfo.txt";

// The terminator is counted, so 384 characters fit and 385 do not.
bool Fits(const std::string& value) { return value.size() + 1 <= kValueBufferSize; }

// An absent value and an over-long one both come out as nullopt.
std::optional<std::string> Fitting(const std::optional<std::string>& value) {
  if (value && Fits(*value)) return value;
  return std::nullopt;
}

// Values outside the listed cases give nullptr, and GetStorageInfo then prints no type line and no
// space figures for that drive.
const char* DriveTypeName(PLAT_DRIVE_TYPE type) {
  switch (type) {
    case PLAT_DRIVE_UNKNOWN: return "UNKOWN DRIVE";
    case PLAT_DRIVE_NO_ROOT_DIR: return "NO ROOT DIR";
    case PLAT_DRIVE_REMOVABLE: return "REMOVABLE DISK";
    case PLAT_DRIVE_FIXED: return "FIXED HARD DISK";
    case PLAT_DRIVE_REMOTE: return "REMOTE DISK";
    case PLAT_DRIVE_CDROM: return "CD/DVD-ROM";
    case PLAT_DRIVE_RAMDISK: return "RAMDISK";
  }
  return nullptr;
}

// "<label><bytes in MB, truncated> MB\n"
void AppendMegabytes(std::string& text, const char* label, uint64_t bytes) {
  char figure[kValueBufferSize] = {};
  // The shift truncates toward zero: 1,572,864 bytes (1.5 MB) prints as "1".
  snprintf(figure, sizeof(figure), "%" PRIu64, bytes >> 20);
  text += label;
  text += figure;
  text += " MB\n";
}

// "<label><bytes in GB, two decimals>GB\n"
void AppendGigabytes(std::string& text, const char* label, uint64_t bytes) {
  char figure[kValueBufferSize] = {};
  // Divides by 2^30: 3,221,225,472 bytes prints as "3.00".
  snprintf(figure, sizeof(figure), "%.2f", static_cast<double>(bytes) / 1073741824.0);
  text += label;
  text += figure;
  text += "GB\n";
}

void AppendSpaceFigures(std::string& text, const std::string& root) {
  // Either query writes its figures and returns early on success. A failure on either path falls
  // through to the error line.
  if (PLAT_HasDiskSpaceQuery()) {
    PLAT_DISK_SPACE space;
    if (PLAT_GetDiskSpace(root.c_str(), &space) == 0) {
      AppendMegabytes(text, "\tAvailable space to caller = ", space.availableToCaller);
      AppendMegabytes(text, "\tTotal space               = ", space.totalBytes);
      AppendMegabytes(text, "\tFree space on drive       = ", space.totalFreeBytes);
      return;
    }
  } else {
    PLAT_DISK_GEOMETRY geo;
    if (PLAT_GetDiskGeometry(root.c_str(), &geo) == 0) {
      // The cast makes the product 64-bit, and so are the cluster counts multiplied by it. For
      // example, 8 sectors of 512 bytes give 4096 bytes per cluster.
      const uint64_t cluster = static_cast<uint64_t>(geo.sectorsPerCluster) * geo.bytesPerSector;
      AppendMegabytes(text, "\tFree space  = ", geo.freeClusters * cluster);
      AppendMegabytes(text, "\tTotal space = ", geo.totalClusters * cluster);
      return;
    }
  }
  text += "\tError: could not get free space for: " + root + "\n";
}

// A text value of the processor key, when it fits the value buffer.
bool ReadProcessorText(PLAT_REG_KEY* key, const char* name, std::string* value) {
  // Fits is checked only after a successful read, so an unread value is never measured.
  return PLAT_RegQueryText(key, name, value) == 0 && Fits(*value);
}

}  // namespace

int32_t GetStorageInfo(std::string& text) {
  // An unreadable mount table reads as a machine without drives, as an empty drive list would.
  std::vector<std::string> roots;
  // Cleared in case the failed listing left partial entries. The section then prints only its
  // heading.
  if (PLAT_ListDrives(&roots) != 0) roots.clear();
  text += "Drive Information: ";
  text += "\n";
  for (const std::string& root : roots) {
    text += "\tDrive: " + root + "\n";
    const PLAT_DRIVE_TYPE type = PLAT_GetDriveType(root.c_str());
    const char* name = DriveTypeName(type);
    // A drive of an unlisted type keeps its "Drive:" line but gets no type line.
    if (!name) continue;
    text += "\tType: ";
    text += name;
    text += "\n";
    // Only fixed disks get space figures and the blank line after them.
    if (type != PLAT_DRIVE_FIXED) continue;
    AppendSpaceFigures(text, root);
    text += "\n";
  }
  text += "\n";
  return KV_OK;
}

int32_t GetCPUInfo(std::string& text) {
  PLAT_REG_KEY* key = nullptr;
  // Nothing is appended until the key and all four values have been read, and the key is closed on
  // every return after it opened.
  if (PLAT_RegOpenKey(kProcessorKey, &key) != 0) {
    KV_LOG_FAIL("RegOpenKeyEx fail: %s", kProcessorKey);
    return KV_E_FAIL;
  }
  // The speed is a 32-bit number; a text under that name is not one.
  PLAT_REG_VALUE mhz;
  // A value of any type other than a 32-bit number is refused, even one named "~MHz".
  if (PLAT_RegQueryValue(key, "~MHz", &mhz) != 0 || mhz.type != PLAT_REG_DWORD) {
    KV_LOG_FAIL("RegQueryValueEx fail: ~MHz");
    PLAT_RegCloseKey(key);
    return KV_E_FAIL;
  }
  std::string processorName, identifier, vendor;
  const struct {
    const char* name;
    std::string* value;
  } texts[] = {
      {"ProcessorNameString", &processorName},
      {"Identifier", &identifier},
      {"VendorIdentifier", &vendor},
  };
  // The first value that is missing or too long ends the section with KV_E_FAIL.
  for (const auto& t : texts) {
    if (!ReadProcessorText(key, t.name, t.value)) {
      KV_LOG_FAIL("RegQueryValueEx fail: %s", t.name);
      PLAT_RegCloseKey(key);
      return KV_E_FAIL;
    }
  }
  char figure[kValueBufferSize] = {};
  // The 32-bit value is printed as a signed decimal.
  snprintf(figure, sizeof(figure), "%d", static_cast<int32_t>(mhz.dword));
  text += "CPU Information: ";
  text += "\n";
  text += "\tProcessor Name: " + processorName + "\n";
  text += std::string("\tCPU Speed: ") + figure + "Mhz\n";
  text += "\tIdentifier: " + identifier + "\n";
  text += "\tVendor Identifier: " + vendor + "\n";
  snprintf(figure, sizeof(figure), "%d", PLAT_GetProcessorCount());
  text += std::string("\tNumber of processors: ") + figure + "\n";
  text += "\n";
  PLAT_RegCloseKey(key);
  return KV_OK;
}

int32_t GetMemoryInfo(std::string& text) {
  // What cannot be read shows as 0.00GB; the report goes on.
  PLAT_MEMORY_STATUS status;
  (void)PLAT_GetMemoryStatus(&status);
  text += "Memory Information:";
  text += "\n";
  AppendGigabytes(text, "\tTotal physical memory: ", status.totalPhys);
  AppendGigabytes(text, "\tAvailable physical memory: ", status.availPhys);
  AppendGigabytes(text, "\tPagefile size: ", status.totalPageFile);
  text += "\n";
  return KV_OK;
}

int32_t GetDeviceListInfo(std::string& text) {
  std::vector<PLAT_DEVICE> devices;
  if (PLAT_ListDevices(&devices) != 0) {
    KV_LOG_FAIL("GetDeviceListInfo HDEVINFO fail");
    return KV_E_FAIL;
  }
  // Byte-wise order of the class texts; devices of one class stay in the order listed.
  std::set<std::string> classes;
  // A multimap keeps values with equal keys in insertion order, so each class's names stay in
  // listing order. The separate set keeps a class listed even when none of its devices has a
  // usable name.
  std::multimap<std::string, std::string> names;
  for (const PLAT_DEVICE& device : devices) {
    // A device without a usable class text is left out entirely.
    const std::optional<std::string> cls = Fitting(device.classDescription);
    if (!cls) continue;
    std::optional<std::string> name = Fitting(device.friendlyName);
    // The friendly name is preferred and the description is the fallback. With neither, the device
    // adds only its class.
    if (!name) name = Fitting(device.description);
    if (name) names.emplace(*cls, *name);
    classes.insert(*cls);
  }
  text += "Device List Information:";
  text += "\n";
  for (const std::string& cls : classes) {
    text += "\t" + cls + "\n";
    const auto range = names.equal_range(cls);
    for (auto it = range.first; it != range.second; ++it) text += "\t\t" + it->second + "\n";
  }
  text += "\n";
  return KV_OK;
}

int32_t GetSysInfo(std::string& text) {
  // This table fixes the section order; `name` is used only in the failure log.
  const struct {
    int32_t (*build)(std::string&);
    const char* name;
  } sections[] = {
      {GetStorageInfo, "GetStorageInfo"},
      {GetCPUInfo, "GetCPUInfo"},
      {GetMemoryInfo, "GetMemoryInfo"},
      {GetDeviceListInfo, "GetDeviceListInfo"},
  };
  for (const auto& s : sections) {
    const int32_t rc = s.build(text);
    // Sections already built stay in `text`; the later ones are not run.
    if (KV_FAILED(rc)) {
      KV_LOG_FAIL("%s fail: %X", s.name, static_cast<unsigned>(rc));
      return rc;
    }
  }
  return KV_OK;
}

int32_t WriteSystemInfoReport(const std::string& directory) {
  const std::string path = PLAT_JoinPath(directory, kReportName);
  bool bOpened = false;
  bool bWriterFailed = false;
  // Written beside the report and renamed over it: Logs/ may be writable by the station's
  // services, and a link planted at the report's name is replaced, never written through.
  const int32_t rc = PLAT_ReplaceFileFrom(path.c_str(), PLAT_MODE_OF_REPLACED, [&](PLAT_REPLACEMENT* file) {
    bOpened = true;
    bWriterFailed = true;
    std::string text;
    const int32_t built = GetSysInfo(text);
    if (KV_FAILED(built)) {
      KV_LOG_FAIL("GetSysInfo fail: %X", static_cast<unsigned>(built));
      return -1;
    }
    const std::string bytes = PLAT_ToTextMode(text);
    if (PLAT_ReplacementWrite(file, bytes.data(), bytes.size()) != 0) {
      KV_LOG_FAIL("Write file fail: %s", path.c_str());
      return -1;
    }
    bWriterFailed = false;
    return 0;
  });
  // If the callback never ran, the replacement file could not be opened. If the callback failed,
  // the old report is removed. If the callback succeeded but the call still failed, the final step
  // failed, and that is logged as a close failure.
  if (rc == 0) return KV_OK;
  if (!bOpened) {
    KV_LOG_FAIL("Open file fail: %s", path.c_str());
  } else if (bWriterFailed) {
    // No earlier report is left behind to be taken for this run's.
    (void)BRAMBLE_RemoveFile(path.c_str());
  } else {
    KV_LOG_FAIL("Close file fail: %s", path.c_str());
  }
  return KV_E_FAIL;
}

}  // namespace HLVN::KV9020::KVADMIN
