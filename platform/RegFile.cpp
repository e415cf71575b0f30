/*
 * Parses a Windows registry export, fed in pieces of any size, into a map of HKEY_LOCAL_MACHINE
 * keys. Bytes pass from PLAT_RegReaderFeed to TakeHead, which holds the first three bytes until
 * the byte-order mark is told. They go on to TakeBytes, which turns UTF-16LE into UTF-8 and keeps
 * an odd byte and a high surrogate between pieces, then to TakeText, which cuts lines, and
 * TakeLine, which follows the header, the current section and its values. All of this state lives
 * in PLAT_REG_READER, so the calls must run Begin, any number of Feeds, then End.
 */
#include "platform/RegFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

// Casts each byte through unsigned char because tolower of a negative char value is undefined.
std::string PLAT_RegLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

// Writes one code point as one to four bytes; for example U+00E9 gives 0xC0|3 and 0x80|0x29, that
// is 0xC3 0xA9.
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

// Strips '\r' too, so files with CRLF line ends read like LF ones.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One line of the file, already UTF-8.
void TakeLine(PLAT_REG_READER* r, std::string_view raw, bool tooLong) {
  static const std::string kHive = "hkey_local_machine\\";
  // Once the header is found missing, every later line is ignored.
  if (r->noHeader) return;
  if (tooLong) {
    // After the header, dropping `current` passes over the rest of this section until the next '['
    // line, since the long line's meaning is unknown.
    if (!r->sawHeader) r->noHeader = true;
    r->current = nullptr;
    return;
  }
  std::string_view line = Trim(raw);
  if (line.empty() || line[0] == ';') return;
  if (!r->sawHeader) {
    // The first line that is neither blank nor a comment must be a header exactly; afterwards
    // sawHeader and noHeader are opposites.
    if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") r->noHeader = true;
    r->sawHeader = !r->noHeader;
    return;
  }
  if (line.front() == '[') {
    // Any '[' line ends the previous section, even a malformed one or one of another hive, so that
    // its values never land in the key before it.
    r->current = nullptr;
    if (line.back() != ']') return;
    std::string key = PLAT_RegLower(line.substr(1, line.size() - 2));
    if (key.compare(0, kHive.size(), kHive) != 0) return;
    // For example "[HKEY_LOCAL_MACHINE\Software\X]" is kept as "software\x".
    key.erase(0, kHive.size());
    if (!r->wanted.empty() && key != r->wanted) return;
    // operator[] creates the key even when it has no values, so an empty section still exists; a
    // repeated section reuses the same entry.
    r->current = &r->hive[key];
    return;
  }
  if (!r->current) return;
  std::string name;
  size_t pos = 0;
  if (line[0] == '@') {
    // The default value '@' keeps an empty name.
    pos = 1;
  } else if (line[0] != '"' || !ReadQuoted(line, &pos, &name)) {
    return;
  }
  std::string_view rest = Trim(line.substr(pos));
  if (rest.empty() || rest[0] != '=') return;
  rest = Trim(rest.substr(1));
  PLAT_REG_VALUE value;
  if (!rest.empty() && rest[0] == '"') {
    size_t p = 0;
    if (!ReadQuoted(rest, &p, &value.text)) return;
    value.type = PLAT_REG_SZ;
  } else if (rest.size() > 6 && PLAT_RegLower(rest.substr(0, 6)) == "dword:") {
    std::string hex(rest.substr(6));
    char* endp = nullptr;
    unsigned long v = strtoul(hex.c_str(), &endp, 16);
    // Rejects an empty number, trailing characters that are not hex and more than eight digits;
    // "dword:0000001f" gives 31.
    if (hex.empty() || *endp != '\0' || hex.size() > 8) return;
    value.type = PLAT_REG_DWORD;
    value.dword = static_cast<uint32_t>(v);
  } else {
    return;
  }
  auto& values = r->current->values;
  // Lower-casing the name means names that differ only in case share one entry, and the later line
  // wins.
  name = PLAT_RegLower(name);
  auto it = values.find(name);
  // An existing name is overwritten even at the limit; only new names beyond PLAT_REG_VALUES_MAX
  // are dropped.
  if (it != values.end()) {
    it->second = value;
  } else if (values.size() < PLAT_REG_VALUES_MAX) {
    values.emplace(std::move(name), value);
  }
}

// UTF-8 text in; whole lines out.
void TakeText(PLAT_REG_READER* r, std::string_view text) {
  // r->line lasts across calls, so a line split between two feeds is joined again.
  for (char c : text) {
    if (c == '\n') {
      TakeLine(r, r->line, r->lineTooLong);
      r->line.clear();
      r->lineTooLong = false;
    } else if (r->lineTooLong) {
      continue;
    } else if (r->line.size() < PLAT_REG_LINE_MAX) {
      r->line.push_back(c);
    } else {
      r->lineTooLong = true;
      // Swapping with an empty string frees the buffer; the characters up to the next '\n' are
      // skipped.
      std::string().swap(r->line);
    }
  }
}

// Joins a surrogate pair; for example 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. A lone low surrogate is written as itself.
void TakeUtf16Unit(PLAT_REG_READER* r, unsigned u, std::string* out) {
  if (r->highSurrogate) {
    const unsigned high = r->highSurrogate;
    r->highSurrogate = 0;
    if (u >= 0xDC00 && u < 0xE000) {
      AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      return;
    }
    AppendUtf8(out, high);  // a lone high surrogate stands for itself
  }
  if (u >= 0xD800 && u < 0xDC00) {
    r->highSurrogate = u;
    return;
  }
  AppendUtf8(out, u);
}

// Bytes in, after the byte-order mark; `last` ends the file.
void TakeBytes(PLAT_REG_READER* r, std::string_view bytes, bool last) {
  if (r->encoding == 1) {
    TakeText(r, bytes);
    return;
  }
  std::string text;
  text.reserve(bytes.size() / 2 + 4);
  size_t i = 0;
  // A byte left from the previous piece is the low byte of a unit whose high byte opens this
  // piece.
  if (r->haveOddByte && !bytes.empty()) {
    TakeUtf16Unit(r, r->oddByte | (static_cast<unsigned char>(bytes[0]) << 8), &text);
    r->haveOddByte = false;
    i = 1;
  }
  for (; i + 1 < bytes.size(); i += 2)
    TakeUtf16Unit(r, static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8), &text);
  if (i < bytes.size()) {
    r->haveOddByte = true;
    r->oddByte = static_cast<unsigned char>(bytes[i]);
  }
  // At the end of the file a pending high surrogate is written as itself.
  if (last && r->highSurrogate) {
    AppendUtf8(&text, r->highSurrogate);
    r->highSurrogate = 0;
  }
  TakeText(r, text);
}

// Tells the encoding once three bytes (or the whole file) are in, and passes the head on.
void TakeHead(PLAT_REG_READER* r, bool last) {
  // Runs once: it waits for three bytes, or for the end of a shorter file, and afterwards encoding
  // is no longer 0.
  if (r->encoding != 0 || (r->head.size() < 3 && !last)) return;
  const std::string head = std::move(r->head);
  // The clear is needed because a moved-from string is left in an unspecified state.
  r->head.clear();
  auto byte = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    r->encoding = 1;
    TakeBytes(r, std::string_view(head).substr(3), last);
  } else if (head.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    // `reg export` writes UTF-16LE with a byte-order mark.
    r->encoding = 2;
    TakeBytes(r, std::string_view(head).substr(2), last);
  } else {
    // Without a mark the held bytes are treated as UTF-8 text.
    r->encoding = 1;
    TakeBytes(r, head, last);
  }
}

}  // namespace

void PLAT_RegReaderBegin(PLAT_REG_READER* reader, std::string_view wanted) {
  *reader = PLAT_REG_READER{};
  reader->wanted = PLAT_RegLower(wanted);
}

void PLAT_RegReaderFeed(PLAT_REG_READER* reader, std::string_view bytes) {
  if (reader->encoding == 0) {
    // Takes only what the head still lacks: with one byte held and ten fed, n is 2 and the other
    // eight follow once the encoding is known.
    const size_t n = std::min(bytes.size(), static_cast<size_t>(3) - std::min<size_t>(reader->head.size(), 3));
    reader->head.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    TakeHead(reader, false);
    if (reader->encoding == 0) return;
  }
  TakeBytes(reader, bytes, false);
}

// Handles a file shorter than three bytes, a pending surrogate and a last line without '\n'. An
// empty file has no header and yields -1.
int32_t PLAT_RegReaderEnd(PLAT_REG_READER* reader) {
  TakeHead(reader, true);
  TakeBytes(reader, std::string_view(), true);
  // The last line needs no line end.
  TakeLine(reader, reader->line, reader->lineTooLong);
  reader->line.clear();
  reader->lineTooLong = false;
  return reader->sawHeader && !reader->noHeader ? 0 : -1;
}

int32_t PLAT_ParseRegFile(std::string_view text, PLAT_REG_HIVE* hive) {
  PLAT_REG_READER reader;
  // With an empty key every section is kept; the result is merged into *hive, which keeps its
  // other keys and has same-named values overwritten.
  PLAT_RegReaderBegin(&reader, "");
  PLAT_RegReaderFeed(&reader, text);
  const int32_t rc = PLAT_RegReaderEnd(&reader);
  for (auto& [key, data] : reader.hive) {
    PLAT_REG_KEY_DATA& into = (*hive)[key];
    for (auto& [name, value] : data.values) into.values[name] = value;
  }
  return rc;
}
