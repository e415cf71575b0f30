// Parsing of a Windows ".reg" export (pure logic, no OS calls).
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "platform/Registry.h"

struct PLAT_REG_KEY_DATA {
  std::map<std::string, PLAT_REG_VALUE> values;  // by lower-case value name
};

// Keys of HKEY_LOCAL_MACHINE by lower-case path without the hive ("software\\x\\y").
using PLAT_REG_HIVE = std::map<std::string, PLAT_REG_KEY_DATA>;

// Parses `text` (UTF-8, or UTF-16LE with its byte-order mark) into `hive`: sections of
// HKEY_LOCAL_MACHINE, "Name"="text" with \\ and \" escapes, "Name"=dword:hex and @ for
// the default value. Other hives, other value types and malformed lines are passed over.
// Returns 0, or -1 when the header line is missing.
int32_t PLAT_ParseRegFile(std::string_view text, PLAT_REG_HIVE* hive);

std::string PLAT_RegLower(std::string_view s);
