// Implements platform/Registry.h for POSIX: a ".reg" file, and the processor key from /proc/cpuinfo.
#include "platform/Registry.h"

#include <cstdio>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/RegFile.h"

// Owns the key's data, which is freed by PLAT_RegCloseKey.
struct PLAT_REG_KEY {
  PLAT_REG_KEY_DATA data;
};

namespace {

// In the lowered form PLAT_RegOpenKey compares against, relative to HKEY_LOCAL_MACHINE.
const char kProcessorKey[] = "hardware\\description\\system\\centralprocessor\\0";

// Reads the file in pieces, keeping only the key `wanted`: a whole-registry export is never
// held in memory. A missing or unreadable file has no keys.
bool ReadKey(const char* file, const std::string& wanted, PLAT_REG_KEY_DATA* key, std::string* why = nullptr) {
  FILE* fp = fopen(file, "rb");
  if (!fp) {
    if (why) *why = std::string("the registry file ") + file + " cannot be read: " + strerror(errno);
    return false;
  }
  PLAT_REG_READER reader;
  PLAT_RegReaderBegin(&reader, wanted);
  char buf[64 << 10];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) PLAT_RegReaderFeed(&reader, std::string_view(buf, n));
  // ferror separates a read error from a normal end of file. A file not read to its end gives
  // false even if the key was already found.
  const bool readWhole = !ferror(fp);
  fclose(fp);
  (void)PLAT_RegReaderEnd(&reader);
  auto it = reader.hive.find(wanted);
  // The reason is chosen in this order: a read failure, then a missing header, then an absent key.
  // It is written even when the key is found, and PLAT_RegWhyNoKey then replaces it.
  if (why) {
    if (!readWhole) *why = std::string("the registry file ") + file + " cannot be read to its end";
    else if (reader.noHeader || !reader.sawHeader)
      *why = std::string("the registry file ") + file + " lacks its first line \"Windows Registry Editor Version 5.00\"";
    else *why = std::string("the registry file ") + file + " has no key HKEY_LOCAL_MACHINE\\" + wanted;
  }
  if (!readWhole || it == reader.hive.end()) return false;
  *key = std::move(it->second);
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  // If b is found, e is found too. A line of only blanks gives "".
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The processor key as Windows would show it, from the first processor of /proc/cpuinfo.
bool ProcessorKey(PLAT_REG_KEY_DATA* key) {
  std::ifstream in("/proc/cpuinfo");
  if (!in) return false;
  std::string line, family, model, stepping;
  bool any = false;
  while (std::getline(in, line)) {
    if (line.empty()) {
      // A blank line after fields ends the first processor's block, while blank lines before it
      // are skipped.
      if (any) break;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    any = true;
    if (name == "model name") {
      key->values["processornamestring"] = PLAT_REG_VALUE{PLAT_REG_SZ, value, 0};
    } else if (name == "vendor_id") {
      key->values["vendoridentifier"] = PLAT_REG_VALUE{PLAT_REG_SZ, value, 0};
    } else if (name == "cpu MHz") {
      // Rounded half up: "2893.432" gives 2893, and "2893.5" gives 2894.
      key->values["~mhz"] = PLAT_REG_VALUE{PLAT_REG_DWORD, "", static_cast<uint32_t>(atof(value.c_str()) + 0.5)};
    } else if (name == "cpu family") {
      family = value;
    } else if (name == "model") {
      model = value;
    } else if (name == "stepping") {
      stepping = value;
    }
  }
  if (!any) return false;
  // The identifier is written only when a family is known, and model or stepping may be empty.
  // Family 6, model 158, stepping 10 gives "x86 Family 6 Model 158 Stepping 10".
  if (!family.empty()) {
    std::string id = "x86 Family " + family + " Model " + model + " Stepping " + stepping;
    key->values["identifier"] = PLAT_REG_VALUE{PLAT_REG_SZ, id, 0};
  }
  return true;
}

}  // namespace

int32_t PLAT_RegOpenKey(const char* path, PLAT_REG_KEY** key) {
  const char* file = getenv("KV9020_REGISTRY");
  // An empty KV9020_REGISTRY counts as unset.
  if (!file || !*file) file = "/etc/kv9020/registry.reg";
  const std::string wanted = PLAT_RegLower(path);
  PLAT_REG_KEY_DATA data;
  if (ReadKey(file, wanted, &data)) {
    *key = new PLAT_REG_KEY{std::move(data)};
    return 0;
  }
  // The file is asked first, so a processor key in the file wins over /proc/cpuinfo. The key is
  // built from /proc/cpuinfo only when the file lacks it or cannot be read.
  if (wanted == kProcessorKey) {
    PLAT_REG_KEY_DATA data;
    if (!ProcessorKey(&data)) return -1;
    *key = new PLAT_REG_KEY{data};
    return 0;
  }
  return -1;
}

int32_t PLAT_RegQueryValue(PLAT_REG_KEY* key, const char* name, PLAT_REG_VALUE* value) {
  if (!key) return -1;
  // The name is lowered as the key path was. ProcessorKey stores its names already in lower case
  // for this match.
  auto it = key->data.values.find(PLAT_RegLower(name));
  if (it == key->data.values.end()) return -1;
  *value = it->second;
  return 0;
}

void PLAT_RegCloseKey(PLAT_REG_KEY* key) { delete key; }

std::string PLAT_RegWhyNoKey(const char* path) {
  const char* file = getenv("KV9020_REGISTRY");
  // This chooses the same file as PLAT_RegOpenKey. It explains only the file, not the
  // /proc/cpuinfo fallback.
  if (!file || !*file) file = "/etc/kv9020/registry.reg";
  PLAT_REG_KEY_DATA data;
  std::string why;
  return ReadKey(file, PLAT_RegLower(path), &data, &why) ? std::string("the key is there") : why;
}

// Always true on this backend.
bool PLAT_RegistryFromFile() { return true; }
