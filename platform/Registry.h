// HKEY_LOCAL_MACHINE, read-only. Key paths keep their backslashes; lookup ignores case.
#pragma once
#include <cstdint>
#include <string>

enum PLAT_REG_TYPE : int32_t { PLAT_REG_SZ = 1, PLAT_REG_DWORD = 4 };

struct PLAT_REG_VALUE {
  PLAT_REG_TYPE type = PLAT_REG_SZ;
  std::string text;     // for PLAT_REG_SZ
  uint32_t dword = 0;   // for PLAT_REG_DWORD
};

struct PLAT_REG_KEY;

// Opens `path` below HKEY_LOCAL_MACHINE. Returns 0, or -1 when the key is missing.
[[nodiscard]] int32_t PLAT_RegOpenKey(const char* path, PLAT_REG_KEY** key);
// Returns 0 with the value, or -1 when the value is missing.
[[nodiscard]] int32_t PLAT_RegQueryValue(PLAT_REG_KEY* key, const char* name, PLAT_REG_VALUE* value);
// The value as a Windows text read would see it: text as is; a number as its four
// little-endian bytes up to the first zero byte.
[[nodiscard]] int32_t PLAT_RegQueryText(PLAT_REG_KEY* key, const char* name, std::string* text);
void PLAT_RegCloseKey(PLAT_REG_KEY* key);
// Why PLAT_RegOpenKey found no key `path`, in words for the log: which source was read and
// what was wrong with it.
std::string PLAT_RegWhyNoKey(const char* path);

// True where HKEY_LOCAL_MACHINE is read from a ".reg" export file ($KV9020_REGISTRY, on
// Linux), false where it is the system's own registry.
bool PLAT_RegistryFromFile();
