// Parsing of a Windows ".reg" export (pure logic, no OS calls).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/Registry.h"

struct PLAT_REG_KEY_DATA {
  std::map<std::string, PLAT_REG_VALUE> values;  // by lower-case value name
};

// Keys of HKEY_LOCAL_MACHINE by lower-case path without the hive ("software\\x\\y").
using PLAT_REG_HIVE = std::map<std::string, PLAT_REG_KEY_DATA>;

enum : size_t {
  // A longer line (far beyond any value the program reads) is passed over, and so is the
  // rest of its key's section: it cannot be told what the line was.
  PLAT_REG_LINE_MAX = 16u << 10,
  // Values kept of one key; later new names are passed over.
  PLAT_REG_VALUES_MAX = 1024,
};

// A reading of a ".reg" file fed in pieces of any size. Only the key asked for is kept, so
// what a reading holds is bounded by that key (at most PLAT_REG_VALUES_MAX values of lines
// of at most PLAT_REG_LINE_MAX bytes), not by the file: a whole-registry export of tens of
// megabytes costs no more than a file holding the key alone.
struct PLAT_REG_READER {
  std::string wanted;  // lower-case key path without the hive; empty: every key
  PLAT_REG_HIVE hive;  // the keys kept
  // Decoding: 0 not known yet, 1 UTF-8, 2 UTF-16LE.
  int encoding = 0;
  std::string head;  // the first bytes, until the byte-order mark is told
  bool haveOddByte = false;
  unsigned char oddByte = 0;
  unsigned highSurrogate = 0;
  // Lines.
  std::string line;
  bool lineTooLong = false;
  bool sawHeader = false;
  bool noHeader = false;
  PLAT_REG_KEY_DATA* current = nullptr;
};

// Starts a reading that keeps the key `wanted` (a path below HKEY_LOCAL_MACHINE, any case;
// empty keeps every key).
void PLAT_RegReaderBegin(PLAT_REG_READER* reader, std::string_view wanted);
// Takes the next bytes of the file: UTF-8 (with or without a byte-order mark), or UTF-16LE
// with its byte-order mark.
void PLAT_RegReaderFeed(PLAT_REG_READER* reader, std::string_view bytes);
// Ends the reading. Returns 0, or -1 when the header line is missing.
[[nodiscard]] int32_t PLAT_RegReaderEnd(PLAT_REG_READER* reader);

// Parses `text` whole into `hive`, keeping every key: sections of HKEY_LOCAL_MACHINE,
// "Name"="text" with \\ and \" escapes, "Name"=dword:hex and @ for the default value.
// Other hives, other value types and malformed lines are passed over. Returns 0, or -1
// when the header line is missing.
[[nodiscard]] int32_t PLAT_ParseRegFile(std::string_view text, PLAT_REG_HIVE* hive);

std::string PLAT_RegLower(std::string_view s);
