// Implements platform/Registry.h for Win32: the real registry, HKEY_LOCAL_MACHINE's 64-bit view.
#include "platform/Registry.h"

#include <vector>

#include "platform/win32/Win32Util.h"

struct PLAT_REG_KEY {
  HKEY key;
};

int32_t PLAT_RegOpenKey(const char* path, PLAT_REG_KEY** key) {
  HKEY h = nullptr;
  // The station's keys are written by 64-bit installers; never the WOW6432Node copy.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PLATW_Wide(path).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
    return -1;
  *key = new PLAT_REG_KEY{h};
  return 0;
}

int32_t PLAT_RegQueryValue(PLAT_REG_KEY* key, const char* name, PLAT_REG_VALUE* value) {
  if (!key) return -1;
  const std::wstring w = PLATW_Wide(name);
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key->key, w.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return -1;
  std::vector<unsigned char> data(size + sizeof(wchar_t));
  if (RegQueryValueExW(key->key, w.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return -1;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // Stored text need not end in a zero, or may hold one before its end.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    value->type = PLAT_REG_SZ;
    value->text = PLATW_Utf8(text);
    value->dword = 0;
    return 0;
  }
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    value->type = PLAT_REG_DWORD;
    value->text.clear();
    value->dword = static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24));
    return 0;
  }
  // Other types are not read, as the .reg reader passes them over.
  return -1;
}

void PLAT_RegCloseKey(PLAT_REG_KEY* key) {
  if (!key) return;
  RegCloseKey(key->key);
  delete key;
}

bool PLAT_RegistryFromFile() { return false; }

std::string PLAT_RegWhyNoKey(const char* path) {
  return std::string("the registry (HKEY_LOCAL_MACHINE, 64-bit view) has no key ") + path;
}
