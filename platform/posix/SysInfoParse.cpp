// Implements platform/posix/SysInfoParse.h: mount table, memory table and sysfs values.
#include "platform/posix/SysInfoParse.h"

#include <cstdlib>

namespace {

// Kernel interfaces that show up in the mount table but hold no one's files.
const char* const kPseudoFileSystems[] = {
    "autofs",   "binfmt_misc", "bpf",     "cgroup",   "cgroup2",    "configfs", "cpuset",
    "debugfs",  "devpts",      "devtmpfs", "efivarfs", "fusectl",   "hugetlbfs", "mqueue",
    "nsfs",     "proc",        "pstore",  "rpc_pipefs", "securityfs", "selinuxfs", "sysfs",
    "tracefs",
};

// Compared exactly and case-sensitively, after PLAT_IsNetworkFileSystem strips a leading "fuse.",
// so each variant such as nfs4 or smb3 needs its own entry.
const char* const kNetworkFileSystems[] = {
    "9p",  "afs",  "ceph",  "cifs", "coda",   "davfs",   "glusterfs", "lustre", "ncpfs",
    "nfs", "nfs4", "smb3",  "smbfs", "sshfs", "s3fs",
};

// Linear scan; the string_view is compared with each C string by content, so an entry must match
// the whole name.
template <size_t N>
bool InList(std::string_view name, const char* const (&list)[N]) {
  for (const char* item : list)
    if (name == item) return true;
  return false;
}

// True for dir itself or a path below it at a slash: with dir "/sys", "/sys/fs" matches but
// "/system" does not.
bool Below(std::string_view path, std::string_view dir) {
  return path == dir || (path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/');
}

// Fields of the mount table escape blanks, tabs, line feeds and backslashes as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded, as in "a\040b" to "a b"; any
    // other backslash is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      bool octal = true;
      for (char d : digits) octal = octal && d >= '0' && d <= '7';
      if (octal) {
        out.push_back(static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Splits on runs of blanks and tabs, so no returned field is ever empty.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Calls f once per line without its newline; a final newline adds no empty line, but "a\n\nb"
// gives "a", "" and "b".
template <typename F>
void ForEachLine(std::string_view text, F f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace

std::vector<PLAT_MOUNT_ENTRY> PLAT_ParseMountTable(std::string_view text) {
  std::vector<PLAT_MOUNT_ENTRY> mounts;
  ForEachLine(text, [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    // Source, mount point and type are the first three fields; shorter lines, including empty
    // ones, are skipped and the options ignored.
    if (f.size() < 3) return;
    PLAT_MOUNT_ENTRY entry{Unescape(f[0]), Unescape(f[1]), Unescape(f[2])};
    if (entry.mountPoint.empty() || InList(entry.fsType, kPseudoFileSystems)) return;
    if (Below(entry.mountPoint, "/proc") || Below(entry.mountPoint, "/sys")) return;
    // Linear search per line: an over-mount overwrites the earlier entry in place, so the entry
    // keeps its position.
    for (PLAT_MOUNT_ENTRY& known : mounts) {
      if (known.mountPoint == entry.mountPoint) {
        known = entry;
        return;
      }
    }
    mounts.push_back(entry);
  });
  return mounts;
}

bool PLAT_IsNetworkFileSystem(std::string_view fsType) {
  // User-space file systems name their kind after "fuse." (fuse.sshfs).
  if (fsType.substr(0, 5) == "fuse.") fsType.remove_prefix(5);
  return InList(fsType, kNetworkFileSystems);
}

// Type checks come first, so a tmpfs or nfs mount is never reported removable or rootless whatever
// the flags say.
PLAT_DRIVE_TYPE PLAT_ClassifyDrive(std::string_view fsType, bool removable, bool rootReachable) {
  if (fsType == "iso9660" || fsType == "udf") return PLAT_DRIVE_CDROM;
  if (fsType == "tmpfs" || fsType == "ramfs") return PLAT_DRIVE_RAMDISK;
  if (PLAT_IsNetworkFileSystem(fsType)) return PLAT_DRIVE_REMOTE;
  if (removable) return PLAT_DRIVE_REMOVABLE;
  if (!rootReachable) return PLAT_DRIVE_NO_ROOT_DIR;
  return PLAT_DRIVE_FIXED;
}

// The status is cleared first, so on failure the caller sees zeros.
int32_t PLAT_ParseMemInfo(std::string_view text, PLAT_MEMORY_STATUS* status) {
  *status = PLAT_MEMORY_STATUS{};
  std::optional<uint64_t> total, available, commitLimit;
  uint64_t freeMem = 0, buffers = 0, cached = 0;
  ForEachLine(text, [&](std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::vector<std::string_view> f = Fields(line.substr(colon + 1));
    if (f.empty()) return;
    const std::string number(f[0]);
    char* end = nullptr;
    uint64_t value = strtoull(number.c_str(), &end, 10);
    // The whole first field must be a number; a line like "X: 12abc kB" is ignored.
    if (end == number.c_str() || *end != '\0') return;
    // "MemTotal: 16 kB" gives 16384 bytes; a value without a unit stays as read.
    if (f.size() > 1 && f[1] == "kB") value *= 1024;
    if (name == "MemTotal") total = value;
    else if (name == "MemAvailable") available = value;
    else if (name == "CommitLimit") commitLimit = value;
    else if (name == "MemFree") freeMem = value;
    else if (name == "Buffers") buffers = value;
    else if (name == "Cached") cached = value;
  });
  if (!total) return -1;
  status->totalPhys = *total;
  // For example, MemFree 100 kB, Buffers 20 kB and Cached 30 kB give 153600 bytes.
  status->availPhys = available ? *available : freeMem + buffers + cached;
  status->totalPageFile = commitLimit.value_or(0);
  return 0;
}

std::optional<std::string> PLAT_SysfsText(std::string_view raw) {
  // " sda\n" yields "sda"; a value of only blanks and line ends yields nullopt.
  const size_t b = raw.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return std::nullopt;
  const size_t e = raw.find_last_not_of(" \t\r\n");
  return std::string(raw.substr(b, e - b + 1));
}
