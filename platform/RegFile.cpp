#include "platform/RegFile.h"

#include <cctype>
#include <cstdlib>

std::string PLAT_RegLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

void AppendUtf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `reg export` writes UTF-16LE with a byte-order mark.
std::string ToUtf8(std::string_view text) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return std::string(text.substr(3));
  if (text.size() < 2 || static_cast<unsigned char>(text[0]) != 0xFF || static_cast<unsigned char>(text[1]) != 0xFE)
    return std::string(text);
  std::string out;
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    unsigned u = static_cast<unsigned char>(text[i]) | (static_cast<unsigned char>(text[i + 1]) << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < text.size()) {
      unsigned lo = static_cast<unsigned char>(text[i + 2]) | (static_cast<unsigned char>(text[i + 3]) << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(&out, u);
  }
  return out;
}

// Reads a quoted string starting at line[*pos] == '"'; leaves *pos after the closing quote.
bool ReadQuoted(std::string_view line, size_t* pos, std::string* out) {
  size_t i = *pos + 1;
  out->clear();
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      out->push_back(line[++i]);
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    } else {
      out->push_back(c);
    }
  }
  return false;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

int32_t PLAT_ParseRegFile(std::string_view raw, PLAT_REG_HIVE* hive) {
  const std::string text = ToUtf8(raw);
  size_t start = 0;
  bool sawHeader = false;
  PLAT_REG_KEY_DATA* current = nullptr;
  static const std::string kHive = "hkey_local_machine\\";
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (!sawHeader) {
      if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") return -1;
      sawHeader = true;
      continue;
    }
    if (line.front() == '[') {
      current = nullptr;
      if (line.back() != ']') continue;
      std::string key = PLAT_RegLower(line.substr(1, line.size() - 2));
      if (key.compare(0, kHive.size(), kHive) != 0) continue;
      current = &(*hive)[key.substr(kHive.size())];
      continue;
    }
    if (!current) continue;
    std::string name;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] != '"' || !ReadQuoted(line, &pos, &name)) {
      continue;
    }
    std::string_view rest = Trim(line.substr(pos));
    if (rest.empty() || rest[0] != '=') continue;
    rest = Trim(rest.substr(1));
    PLAT_REG_VALUE value;
    if (!rest.empty() && rest[0] == '"') {
      size_t p = 0;
      if (!ReadQuoted(rest, &p, &value.text)) continue;
      value.type = PLAT_REG_SZ;
    } else if (rest.size() > 6 && PLAT_RegLower(rest.substr(0, 6)) == "dword:") {
      std::string hex(rest.substr(6));
      char* endp = nullptr;
      unsigned long v = strtoul(hex.c_str(), &endp, 16);
      if (hex.empty() || *endp != '\0' || hex.size() > 8) continue;
      value.type = PLAT_REG_DWORD;
      value.dword = static_cast<uint32_t>(v);
    } else {
      continue;
    }
    current->values[PLAT_RegLower(name)] = value;
  }
  return sawHeader ? 0 : -1;
}
