// Reader of the station's configuration document (Config.xml): a table of named
// properties and a table of servers with their modules, both copied out of the document
// so that the handle alone owns them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/ResultCodes.h"

#define CM_PATH_SIZE 385

struct CM_INIT_PARAM {
  uint16_t nSize;         // sizeof(CM_INIT_PARAM), 396
  uint16_t nVersion;      // 1
  uint16_t nReserved[3];  // 0
  char szPath[CM_PATH_SIZE];  // the document; at most 384 characters are used
};
static_assert(sizeof(CM_INIT_PARAM) == 396, "request record size");

struct CM_MODULE_INFO {
  std::string strName;
  std::vector<std::string> vecInitialFunctions;
};
struct CM_SERVER_INFO {
  std::string strName;
  std::vector<CM_MODULE_INFO> vecModules;
};

struct CM_HANDLE;

// Two properties or two servers under one key give CM_E_DUPLICATE_KEY: the value the
// document readers' callers know, shared with the time-out code (support/ResultCodes.h).
using HLVN::KV9020::KVADMIN::CM_E_DUPLICATE_KEY;

// Reads the whole document (text mode, fed to the binder in pieces of up to 1024 bytes).
// On success stores the handle and returns 0. Otherwise leaves *handle untouched and
// returns 0x80000003 (null argument, wrong size, a key or server name that is empty or
// longer than 256 characters), 0x80000005 (version, reserved field, empty path),
// 0x803A0001 (cannot be opened), 0x80000102 (duplicate key or server name), 0x80000002,
// or the binder's code (0x80350002 also when the document element is not Configuration).
[[nodiscard]] int32_t ConfigManager_Initial(CM_HANDLE** handle, const CM_INIT_PARAM* param);
// Points *value at the stored text of the property `key` (case-sensitive); it stays valid
// until the handle is released. Returns 0, 0x803A0002 when there is no such property,
// 0x80000003 for a null argument, 0x80000001 for an invalid handle.
[[nodiscard]] int32_t ConfigManager_GetProperty(CM_HANDLE* handle, const char* key, const char** value);
// Points *server at the stored entry of the server `name`, with the same codes and lifetime.
[[nodiscard]] int32_t ConfigManager_GetServer(CM_HANDLE* handle, const char* name,
                                              const CM_SERVER_INFO** server);
// Frees everything and sets *handle to null. Returns 0, 0x80000003 for a null pointer,
// 0x80000001 for an invalid handle.
[[nodiscard]] int32_t ConfigManager_Release(CM_HANDLE** handle);
