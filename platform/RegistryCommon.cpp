// What both registry backends share: a value as text.
#include "platform/Registry.h"

int32_t PLAT_RegQueryText(PLAT_REG_KEY* key, const char* name, std::string* text) {
  PLAT_REG_VALUE v;
  if (PLAT_RegQueryValue(key, name, &v) != 0) return -1;
  if (v.type == PLAT_REG_SZ) {
    *text = v.text;
  } else {
    // A DWORD reads as the characters of its bytes, lowest first, up to a zero byte.
    text->clear();
    for (int i = 0; i < 4; ++i) {
      char c = static_cast<char>((v.dword >> (8 * i)) & 0xFF);
      if (c == 0) break;
      text->push_back(c);
    }
  }
  return 0;
}
