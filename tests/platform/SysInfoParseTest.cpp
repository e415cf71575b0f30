/*
 * Checks the pure parsers behind the system information calls on fixed texts (mount table, drive
 * classes, memory figures, sysfs attribute text), then runs the native drive and device listings
 * on this machine.
 */
#include "platform/posix/SysInfoParse.h"

#include <algorithm>

#include "platform/SystemInfo.h"
#include "tests/common/TestUtil.h"

namespace {

TEST(SysInfoMountTable, KeepsDrivesOncePerMountPoint) {
  const char* table =
      "rootfs / rootfs rw 0 0\n"
      "proc /proc proc rw,relatime 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "tmpfs /sys/fs/cgroup tmpfs rw 0 0\n"
      "devtmpfs /dev devtmpfs rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "overlay / overlay rw,lowerdir=/a 0 0\n"
      "devpts /dev/pts devpts rw 0 0\n"
      "/dev/sr0 /media/My\\040Disc iso9660 ro 0 0\n"
      "server:/export /mnt/back\\134slash nfs4 rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw,size=1k 0 0\n"
      "cgroup2 /run/cgroup cgroup2 rw 0 0\n"
      "/dev/sdb1 /procedures ext4 rw 0 0\n"
      "broken-line\n"
      "/dev/sdc1\t/tabbed\text4 rw 0 0";
  // In this table, proc, sysfs, devtmpfs, devpts, cgroup2, rootfs and the tmpfs on /sys/fs/cgroup
  // are dropped, while /procedures is kept, so /proc is not matched as a bare prefix. "/" keeps
  // its first place but takes the later overlay entry. \040 and \134 become a space and a
  // backslash, a line with one field is skipped, and tabs separate fields too.
  const std::vector<PLAT_MOUNT_ENTRY> got = PLAT_ParseMountTable(table);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/", "overlay"},         {"/dev/shm", "tmpfs"}, {"/media/My Disc", "iso9660"}, {"/mnt/back\\slash", "nfs4"},
      {"/procedures", "ext4"}, {"/tabbed", "ext4"},
  };
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].mountPoint, expected[i].first) << i;
    EXPECT_EQ(got[i].fsType, expected[i].second) << i;
  }
  // The source comes from the overlay entry that replaced rootfs.
  EXPECT_EQ(got[0].source, "overlay");
}

TEST(SysInfoMountTable, DriveTypes) {
  struct Case {
    const char* fsType;
    bool removable;
    bool reachable;
    PLAT_DRIVE_TYPE expected;
  } cases[] = {
      {"iso9660", true, true, PLAT_DRIVE_CDROM},     {"udf", false, false, PLAT_DRIVE_CDROM},
      {"tmpfs", false, true, PLAT_DRIVE_RAMDISK},    {"ramfs", false, true, PLAT_DRIVE_RAMDISK},
      {"nfs4", false, false, PLAT_DRIVE_REMOTE},     {"cifs", false, true, PLAT_DRIVE_REMOTE},
      {"fuse.sshfs", false, true, PLAT_DRIVE_REMOTE}, {"fuse.gvfsd-fuse", false, true, PLAT_DRIVE_FIXED},
      {"vfat", true, true, PLAT_DRIVE_REMOVABLE},    {"ext4", false, false, PLAT_DRIVE_NO_ROOT_DIR},
      {"ext4", false, true, PLAT_DRIVE_FIXED},       {"overlay", false, true, PLAT_DRIVE_FIXED},
  };
  // The type alone gives CD-ROM, RAM disk or remote, whether or not the drive is reachable or
  // removable. fuse.sshfs is remote but fuse.gvfsd-fuse is fixed. Otherwise an unreachable ext4 is
  // NO_ROOT_DIR and a removable vfat is REMOVABLE.
  for (const Case& tc : cases)
    EXPECT_EQ(PLAT_ClassifyDrive(tc.fsType, tc.removable, tc.reachable), tc.expected)
        << tc.fsType << " removable " << tc.removable << " reachable " << tc.reachable;
}

TEST(SysInfoMemInfo, Figures) {
  struct Case {
    const char* what;
    const char* text;
    int32_t rc;
    PLAT_MEMORY_STATUS expected;
  } cases[] = {
      {"current kernel",
       "MemTotal:        4194304 kB\nMemFree:          100 kB\nMemAvailable:    1572864 kB\n"
       "Buffers:  1 kB\nCached: 2 kB\nCommitLimit:     6291456 kB\nHugePages_Total:       0\n",
       0,
       {4294967296ull, 1610612736ull, 6442450944ull}},
      {"without MemAvailable", "MemTotal: 2048 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 4 kB\n", 0,
       {2097152ull, 126976ull, 0}},
      {"no total", "MemFree: 100 kB\nCommitLimit: 5 kB\n", -1, {0, 0, 0}},
  };
  // kB figures are multiplied by 1024, so 4194304 kB gives 4294967296. Without MemAvailable, the
  // free figure is MemFree + Buffers + Cached = 124 kB = 126976, and a missing CommitLimit gives
  // 0. Without MemTotal the parse fails.
  for (const Case& tc : cases) {
    PLAT_MEMORY_STATUS status;
    // Preset so that a parse which left the total alone would fail the check.
    status.totalPhys = 99;
    EXPECT_EQ(PLAT_ParseMemInfo(tc.text, &status), tc.rc) << tc.what;
    if (tc.rc != 0) continue;
    EXPECT_EQ(status.totalPhys, tc.expected.totalPhys) << tc.what;
    EXPECT_EQ(status.availPhys, tc.expected.availPhys) << tc.what;
    EXPECT_EQ(status.totalPageFile, tc.expected.totalPageFile) << tc.what;
  }
}

TEST(SysInfoSysfs, AttributeText) {
  // Trailing blanks and the newline are trimmed, and a text that is empty after trimming gives no
  // value.
  EXPECT_EQ(PLAT_SysfsText("Disk Model X     \n"), std::optional<std::string>("Disk Model X"));
  EXPECT_EQ(PLAT_SysfsText("  \n"), std::nullopt);
  EXPECT_EQ(PLAT_SysfsText(""), std::nullopt);
}

TEST(SysInfoNative, ThisMachine) {
  std::vector<std::string> roots;
  ASSERT_EQ(PLAT_ListDrives(&roots), 0);
  EXPECT_NE(std::find(roots.begin(), roots.end(), "/"), roots.end());
  // rfind with position 0 finds only a prefix, so no listed root may start with /proc.
  for (const std::string& root : roots) EXPECT_NE(root.rfind("/proc", 0), 0u) << root;
  kvtest::TempDir dir;
  // A fresh temporary folder is not a mount point of its own.
  EXPECT_EQ(PLAT_GetDriveType(dir.path().c_str()), PLAT_DRIVE_NO_ROOT_DIR) << "not a mount point";

  std::vector<PLAT_DEVICE> devices;
  ASSERT_EQ(PLAT_ListDevices(&devices), 0);
  for (const PLAT_DEVICE& d : devices) EXPECT_TRUE(d.classDescription.has_value());
}

}  // namespace
