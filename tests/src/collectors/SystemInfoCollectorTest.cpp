/*
 * Tests the system-information report against a faked machine and against the real one. SetUp
 * installs a fixed table of drives, devices and memory figures as the platform source through
 * PLAT_TestOverrideSystemInfo, and TearDown removes it. The processor values come from a
 * registry-format file named by KV9020_REGISTRY, which WriteRegistry rewrites for each case. The
 * fake functions read the globals g_drives, g_devices and g_devicesAvailable, so a test may change
 * them after SetUp. The fixture tests check the whole file, section output on failure, and how the
 * report file is replaced; the real-machine test checks only the layout, line by line.
 */
#include "src/collectors/SystemInfoCollector.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <regex>
#include <vector>

#include "platform/SystemInfo.h"
#include "platform/TextFile.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::TempDir;

namespace {

// ---- A fixed machine ----

struct FakeDrive {
  // Kept as a raw int32 so a value outside the drive-type enum, such as 7, can be listed.
  const char* root;
  int32_t type;
  // False makes both the byte query and the geometry query fail with -1.
  bool spaceReadable;
  PLAT_DISK_SPACE space;
  PLAT_DISK_GEOMETRY geometry;
};

std::vector<FakeDrive> g_drives;
std::vector<PLAT_DEVICE> g_devices;
bool g_devicesAvailable = true;

// Linear search by root text; the fakes below use its result without a null check, so the
// collector must ask only for roots that FakeListDrives gave.
const FakeDrive* FindDrive(const char* root) {
  for (const FakeDrive& d : g_drives)
    if (std::string(d.root) == root) return &d;
  return nullptr;
}

// Lists roots in table order, which sets the order of drives in the report.
int32_t FakeListDrives(std::vector<std::string>* roots) {
  roots->clear();
  for (const FakeDrive& d : g_drives) roots->push_back(d.root);
  return 0;
}
PLAT_DRIVE_TYPE FakeDriveType(const char* root) { return static_cast<PLAT_DRIVE_TYPE>(FindDrive(root)->type); }
int32_t FakeDiskSpace(const char* root, PLAT_DISK_SPACE* space) {
  const FakeDrive* d = FindDrive(root);
  if (!d->spaceReadable) return -1;
  *space = d->space;
  return 0;
}
int32_t FakeDiskGeometry(const char* root, PLAT_DISK_GEOMETRY* geometry) {
  const FakeDrive* d = FindDrive(root);
  if (!d->spaceReadable) return -1;
  *geometry = d->geometry;
  return 0;
}
// Fixed figures keep the report identical from run to run.
int32_t FakeProcessorCount() { return 4; }
int32_t FakeMemoryStatus(PLAT_MEMORY_STATUS* status) {
  status->totalPhys = 4294967296ull;
  status->availPhys = 1610612736ull;
  status->totalPageFile = 8589934591ull;  // rounds up to 8.00
  return 0;
}
int32_t FakeListDevices(std::vector<PLAT_DEVICE>* devices) {
  if (!g_devicesAvailable) return -1;
  *devices = g_devices;
  return 0;
}

// Positional, so the order must follow the fields of PLAT_SYSINFO_SOURCE.
const PLAT_SYSINFO_SOURCE kFakeSource = {FakeListDrives,     FakeDriveType,    FakeDiskSpace,  FakeDiskGeometry,
                                         FakeProcessorCount, FakeMemoryStatus, FakeListDevices};
// The disk-space entry is null, so the collector has to use the geometry figures instead.
const PLAT_SYSINFO_SOURCE kFakeSourceWithoutByteQuery = {
    FakeListDrives, FakeDriveType, nullptr, FakeDiskGeometry, FakeProcessorCount, FakeMemoryStatus, FakeListDevices};

const uint64_t MB = 1048576;

// Class, name and description may each be absent.
PLAT_DEVICE Device(std::optional<std::string> cls, std::optional<std::string> friendly,
                   std::optional<std::string> description = std::nullopt) {
  return PLAT_DEVICE{std::move(cls), std::move(friendly), std::move(description)};
}

void UseFixedMachine() {
  // Every drive type, the out-of-range type 7, a fixed drive whose space cannot be read, and byte
  // counts just off whole MB: 1048575 is MB - 1 and 5 * MB + 1048575 is one byte short of 6 MB,
  // which fixes how partial megabytes come out.
  g_drives = {
      {"/", PLAT_DRIVE_FIXED, true, {1048575, 100 * 1024 * MB, 5 * MB + 1048575}, {}},
      {"/media/cdrom", PLAT_DRIVE_CDROM, true, {}, {}},
      {"/mnt/usb", PLAT_DRIVE_REMOVABLE, true, {}, {}},
      {"/mnt/share", PLAT_DRIVE_REMOTE, true, {}, {}},
      {"/dev/shm", PLAT_DRIVE_RAMDISK, true, {}, {}},
      {"/mnt/gone", PLAT_DRIVE_NO_ROOT_DIR, true, {}, {}},
      {"/mnt/odd", PLAT_DRIVE_UNKNOWN, true, {}, {}},
      {"/mnt/strange", 7, true, {}, {}},
      {"/srv/broken", PLAT_DRIVE_FIXED, false, {}, {}},
      {"/data", PLAT_DRIVE_FIXED, true, {2 * MB - 1, 4096 * MB, 2 * MB}, {}},
  };
  const std::string tooLong(385, 'x');  // with its terminator one byte over the value buffer
  // Covers a missing class, name or description, classes given twice and out of order, a name and
  // a class one byte too long, and a device with both name and description.
  g_devices = {
      Device("display", "Virtual VGA"),
      Device("USB", std::nullopt, "USB Root Hub"),
      Device("Monitor", std::nullopt, std::nullopt),
      Device("display", "Second Adapter"),
      Device(std::nullopt, "Orphan"),
      Device("net", tooLong, "eth0"),
      Device(tooLong, "Lost"),
      Device("USB", "Mass Storage", "ignored description"),
  };
  g_devicesAvailable = true;
}

// Each member is a whole registry line; WriteRegistry leaves an empty member out of the file,
// which is how a case removes a value.
struct ProcessorKey {
  std::string mhz = "\"~MHz\"=dword:00000a28";
  std::string name = "\"ProcessorNameString\"=\"Fixed Test Processor\"";
  std::string identifier = "\"Identifier\"=\"x86 Family 6 Model 1 Stepping 1\"";
  std::string vendor = "\"VendorIdentifier\"=\"TestVendor\"";
};

class SystemInfoReport : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFixedMachine();
    PLAT_TestOverrideSystemInfo(&kFakeSource);
    WriteRegistry(ProcessorKey{});
    // Points the collector at this test's registry file, overwriting any earlier setting.
    setenv("KV9020_REGISTRY", (m_dir / "registry.reg").c_str(), 1);
  }
  void TearDown() override {
    PLAT_TestOverrideSystemInfo(nullptr);
    unsetenv("KV9020_REGISTRY");
  }
  void WriteRegistry(const ProcessorKey& key) {
    // CR LF line ends and a header line, as in a registry export.
    std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0]\r\n";
    for (const std::string* line : {&key.mhz, &key.name, &key.identifier, &key.vendor})
      if (!line->empty()) reg += *line + "\r\n";
    kvtest::WriteFileBytes(m_dir / "registry.reg", reg);
  }
  // The writer takes the directory with a trailing slash.
  std::string ReportDir() const { return m_dir.path() + "/"; }
  std::string ReportPath() const { return m_dir / "SystemInfo.txt"; }

  TempDir m_dir;
};

TEST_F(SystemInfoReport, FixedMachineGivesTheExpectedFile) {
  ASSERT_RC_OK(WriteSystemInfoReport(ReportDir()));
  const std::string expected = kvtest::ReadFileBytes(kvtest::DataDir() + "/systeminfo/FixedMachine.txt");
  // A missing reference reads as empty, so it fails here and not in the comparison.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(kvtest::ReadFileBytes(ReportPath()), expected);
}

TEST_F(SystemInfoReport, ClusterFiguresWhenTheByteQueryIsMissing) {
  PLAT_TestOverrideSystemInfo(&kFakeSourceWithoutByteQuery);
  g_drives = {
      // 2^32-1 clusters of 4096 bytes: the product needs 64 bits.
      {"/", PLAT_DRIVE_FIXED, true, {}, {8, 512, 256, 0xFFFFFFFFu}},
      {"/bad", PLAT_DRIVE_FIXED, false, {}, {}},
  };
  // Starts non-empty to show the section is appended, not written over the text.
  std::string text = "before\n";
  // Free: 256 clusters of 4096 bytes = 1 MB. Total: (2^32 - 1) * 4096 / 1048576 = 16777215.996,
  // shown as 16777215 MB, so the fraction is cut off.
  ASSERT_RC_OK(GetStorageInfo(text));
  EXPECT_EQ(text,
            "before\n"
            "Drive Information: \n"
            "\tDrive: /\n\tType: FIXED HARD DISK\n\tFree space  = 1 MB\n\tTotal space = 16777215 MB\n\n"
            "\tDrive: /bad\n\tType: FIXED HARD DISK\n\tError: could not get free space for: /bad\n\n"
            "\n");
}

TEST_F(SystemInfoReport, ProcessorValueLimits) {
  // A value fills at most the 385-byte buffer with its terminator.
  struct Case {
    const char* what;
    ProcessorKey key;
    bool ok;
  };
  std::vector<Case> cases;
  {
    Case c{"vendor of 384 characters", {}, true};
    c.key.vendor = "\"VendorIdentifier\"=\"" + std::string(384, 'v') + "\"";
    cases.push_back(c);
  }
  {
    Case c{"vendor of 385 characters", {}, false};
    c.key.vendor = "\"VendorIdentifier\"=\"" + std::string(385, 'v') + "\"";
    cases.push_back(c);
  }
  {
    Case c{"MHz missing", {}, false};
    c.key.mhz.clear();
    cases.push_back(c);
  }
  {
    Case c{"MHz as text", {}, false};
    c.key.mhz = "\"~MHz\"=\"2600\"";
    cases.push_back(c);
  }
  {
    Case c{"name missing", {}, false};
    c.key.name.clear();
    cases.push_back(c);
  }
  {
    Case c{"identifier missing", {}, false};
    c.key.identifier.clear();
    cases.push_back(c);
  }
  {
    Case c{"vendor missing", {}, false};
    c.key.vendor.clear();
    cases.push_back(c);
  }
  for (const Case& tc : cases) {
    WriteRegistry(tc.key);
    // Any text added to "x" on failure would show as a partial section.
    std::string text = "x";
    const int32_t rc = GetCPUInfo(text);
    if (tc.ok) {
      EXPECT_RC_OK(rc) << tc.what;
      EXPECT_NE(text.find("\tVendor Identifier: " + std::string(384, 'v') + "\n"), std::string::npos) << tc.what;
    } else {
      EXPECT_RC(rc, KV_E_FAIL) << tc.what;
      EXPECT_EQ(text, "x") << tc.what << ": nothing of the section may be appended";
    }
  }
}

TEST_F(SystemInfoReport, FailingSectionStopsTheReportAndLeavesNoFile) {
  // Expected partial texts, built by calling the section builders in report order.
  std::string storageOnly;
  ASSERT_RC_OK(GetStorageInfo(storageOnly));
  std::string upToMemory = storageOnly;
  ASSERT_RC_OK(GetCPUInfo(upToMemory));
  ASSERT_RC_OK(GetMemoryInfo(upToMemory));

  struct Case {
    const char* what;
    bool dropMhz;
    bool devicesAvailable;
    std::string builtText;
  } cases[] = {
      {"processor key without ~MHz", true, true, storageOnly},
      {"no device list", false, false, upToMemory},
  };
  for (const Case& tc : cases) {
    ProcessorKey key;
    if (tc.dropMhz) key.mhz.clear();
    WriteRegistry(key);
    g_devicesAvailable = tc.devicesAvailable;

    std::string text;
    // A missing ~MHz fails at the processor section, so only storage text is kept; a missing
    // device list fails last, after memory.
    EXPECT_RC(GetSysInfo(text), KV_E_FAIL) << tc.what;
    EXPECT_EQ(text, tc.builtText) << tc.what;

    // An earlier report is not left standing either.
    kvtest::WriteFileBytes(ReportPath(), "old report");
    // A failed report also removes the file already at that path.
    EXPECT_RC(WriteSystemInfoReport(ReportDir()), KV_E_FAIL) << tc.what;
    EXPECT_FALSE(kvtest::FileExists(ReportPath())) << tc.what;
  }
}

TEST_F(SystemInfoReport, FileFailuresAndWhatStandsInTheReportsPlace) {
  // The directory is not created by the report.
  EXPECT_RC(WriteSystemInfoReport(m_dir / "missing/"), KV_E_FAIL);
  // The missing directory is not created as a side effect.
  EXPECT_FALSE(kvtest::FileExists(m_dir / "missing"));

  // A link is replaced by the report, never written through (the device would refuse every
  // byte, the file would take them); a folder cannot be replaced, and stays as it was.
  TempDir outside;
  kvtest::WriteFileBytes(outside / "victim", "untouched");
  struct Case {
    const char* what;
    std::string linkTarget;  // empty: a folder with a file in it
    int32_t rc;
  } cases[] = {
      {"link to a full device", "/dev/full", KV_OK},
      {"link to a file", outside / "victim", KV_OK},
      {"dangling link", outside / "none", KV_OK},
      {"folder", "", KV_E_FAIL},
  };
  for (const Case& tc : cases) {
    UseFixedMachine();
    // Clears the previous case's link or folder.
    std::filesystem::remove_all(ReportPath());
    if (tc.linkTarget.empty()) {
      kvtest::MakeDirs(ReportPath());
      kvtest::WriteFileBytes(ReportPath() + "/kept", "kept");
    } else {
      ASSERT_EQ(symlink(tc.linkTarget.c_str(), ReportPath().c_str()), 0);
    }
    EXPECT_RC(WriteSystemInfoReport(ReportDir()), tc.rc) << tc.what;
    if (tc.rc == KV_OK) {
      // symlink_status does not follow links, so this shows a regular file now stands at the path
      // instead of the link.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(ReportPath()))) << tc.what;
    } else {
      EXPECT_EQ(kvtest::ReadFileBytes(ReportPath() + "/kept"), "kept") << tc.what;
    }
    EXPECT_EQ(kvtest::ReadFileBytes(outside / "victim"), "untouched") << tc.what;
    EXPECT_FALSE(kvtest::FileExists(outside / "none")) << tc.what;
    // No file with the .kvnew suffix is left beside the report.
    EXPECT_FALSE(kvtest::FileExists(ReportPath() + ".kvnew")) << tc.what;
  }
}

// ---- The real machine ----

// Checks the report's layout line by line; returns "" or what is wrong and where.
std::string CheckLayout(const std::vector<std::string>& lines, std::vector<std::string>* drives) {
  // i is the current line; fail reports it 1-based with its text, and at gives "<end>" past the
  // last line.
  size_t i = 0;
  auto at = [&](size_t k) { return k < lines.size() ? lines[k] : std::string("<end>"); };
  auto fail = [&](const std::string& what) { return what + " at line " + std::to_string(i + 1) + ": " + at(i); };
  auto expect = [&](const std::regex& re) { return i < lines.size() && std::regex_match(lines[i], re); };

  const std::regex driveRe("\tDrive: (.+)");
  const std::regex typeRe("\tType: (UNKOWN DRIVE|NO ROOT DIR|REMOVABLE DISK|FIXED HARD DISK|REMOTE DISK|CD/DVD-ROM|RAMDISK)");
  const std::regex figureRe[] = {std::regex("\tAvailable space to caller = \\d+ MB"),
                                 std::regex("\tTotal space               = \\d+ MB"),
                                 std::regex("\tFree space on drive       = \\d+ MB")};
  if (at(i++) != "Drive Information: ") return fail("drive header");
  std::smatch m;
  while (i < lines.size() && std::regex_match(lines[i], m, driveRe)) {
    drives->push_back(m[1]);
    ++i;
    // A drive whose next line is not a known type is passed over without consuming that line, so
    // it must be another drive or the empty line ending the section.
    if (!expect(typeRe)) continue;
    const bool fixed = lines[i++] == "\tType: FIXED HARD DISK";
    if (!fixed) continue;
    // Only fixed disks carry figures: either the error line for that same root or the three space
    // lines, then an empty line.
    if (at(i) == "\tError: could not get free space for: " + drives->back()) {
      ++i;
    } else {
      for (const std::regex& re : figureRe)
        if (!expect(re)) return fail("space figure");
        else ++i;
    }
    if (at(i++) != "") return fail("empty line after a fixed disk");
  }
  if (at(i++) != "") return fail("empty line after the drives");

  const std::regex cpuRe[] = {std::regex("CPU Information: "), std::regex("\tProcessor Name: .*"),
                              std::regex("\tCPU Speed: -?\\d+Mhz"), std::regex("\tIdentifier: .*"),
                              std::regex("\tVendor Identifier: .*"), std::regex("\tNumber of processors: [1-9]\\d*"),
                              std::regex("")};
  for (const std::regex& re : cpuRe)
    if (!expect(re)) return fail("processor section");
    else ++i;
  const std::regex memRe[] = {std::regex("Memory Information:"), std::regex("\tTotal physical memory: \\d+\\.\\d\\dGB"),
                              std::regex("\tAvailable physical memory: \\d+\\.\\d\\dGB"),
                              std::regex("\tPagefile size: \\d+\\.\\d\\dGB"), std::regex("")};
  for (const std::regex& re : memRe)
    if (!expect(re)) return fail("memory section");
    else ++i;

  if (at(i++) != "Device List Information:") return fail("device header");
  std::string lastClass;
  bool anyClass = false;
  while (i < lines.size() && !lines[i].empty()) {
    const std::string& line = lines[i];
    // Two tabs mark a device under the last class; one tab marks a class.
    if (line.size() > 2 && line[0] == '\t' && line[1] == '\t') {
      if (!anyClass) return fail("device before any class");
    } else if (line.size() > 1 && line[0] == '\t') {
      const std::string cls = line.substr(1);
      // Classes must strictly increase by bytes, so a class given twice also fails.
      if (anyClass && !(lastClass < cls)) return fail("classes out of byte-wise order");
      lastClass = cls;
      anyClass = true;
    } else {
      return fail("device section line");
    }
    ++i;
  }
  if (at(i++) != "") return fail("empty line after the devices");
  // Nothing may follow the empty line that ends the device list.
  if (i != lines.size()) return fail("text after the report");
  return "";
}

TEST(SystemInfoRealMachine, ReportHasEverySectionInOrder) {
  TempDir dir;
  // The processor key comes from the machine itself when the registry file has none; a
  // processor that does not tell its speed gets one from the file, the rest stays real.
  setenv("KV9020_REGISTRY", (dir / "registry.reg").c_str(), 1);
  // Only a machine whose /proc/cpuinfo has no "cpu MHz" gets processor values from the file.
  if (kvtest::ReadFileBytes("/proc/cpuinfo").find("cpu MHz") == std::string::npos) {
    kvtest::WriteFileBytes(dir / "registry.reg",
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0]\r\n"
                           "\"~MHz\"=dword:000003e8\r\n\"ProcessorNameString\"=\"p\"\r\n"
                           "\"Identifier\"=\"i\"\r\n\"VendorIdentifier\"=\"v\"\r\n");
  }
  const int32_t rc = WriteSystemInfoReport(dir.path() + "/");
  unsetenv("KV9020_REGISTRY");
  ASSERT_RC_OK(rc);

  const std::string bytes = kvtest::ReadFileBytes(dir / "SystemInfo.txt");
  // Text mode: every line ends in CR LF and no other CR or LF occurs.
  EXPECT_EQ(PLAT_ToTextMode(PLAT_FromTextMode(bytes)), bytes);
  ASSERT_EQ(PLAT_FromTextMode(bytes).find('\r'), std::string::npos);

  std::vector<std::string> drives;
  EXPECT_EQ(CheckLayout(kvtest::CrLfLines(bytes), &drives), "");
  // The root drive must be among those listed.
  EXPECT_NE(std::find(drives.begin(), drives.end(), "/"), drives.end());
}

}  // namespace
