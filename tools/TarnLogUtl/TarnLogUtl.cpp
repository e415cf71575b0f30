// The logging library loaded by the program: records go to <dir>/AdminUtility.log,
// rotated by size; settings come from an optional XML file in the program directory.
//
//   <LogSetting><Level>3</Level><FileSize>1048576</FileSize><FileCount>5</FileCount></LogSetting>
//
// Level: records above it are dropped (default 5: everything). FileSize: bytes before the
// file is rotated (default 1 MiB). FileCount: rotated files kept (default 5). Numbers out
// of range are clamped (Level 0..5, FileSize 4 KiB..1 GiB, FileCount 1..100): settings
// copied from elsewhere must not make every write rotate, or rotate through millions of names.
//
// A record is always one line: control characters in it are written escaped.
#include <expat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/Compiler.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "support/LogTrace.h"

namespace {

const long kMinLevel = 0, kMaxLevel = 5;
const long kMinFileSize = 4L << 10, kMaxFileSize = 1L << 30;
const long kMinFileCount = 1, kMaxFileCount = 100;

struct Settings {
  long level = 5;
  long fileSize = 1 << 20;
  long fileCount = 5;
};

struct Logger {
  std::string dir;
  Settings settings;
  uint32_t nextModule = 1;
  std::string moduleName;
  int pendingLevel = 0;
  std::string pendingFile;
  int pendingLine = 0;
};

Logger g_logger;
LOG_TRACE_OBJECT g_object;

struct SettingsParse {
  Settings* settings;
  std::string element;
  std::string text;
};

void XMLCALL OnStart(void* data, const char* name, const char**) {
  auto* p = static_cast<SettingsParse*>(data);
  p->element = name;
  p->text.clear();
}

void XMLCALL OnText(void* data, const char* s, int len) { static_cast<SettingsParse*>(data)->text.append(s, len); }

long Clamp(long v, long low, long high) { return v < low ? low : (v > high ? high : v); }

void XMLCALL OnEnd(void* data, const char* name) {
  auto* p = static_cast<SettingsParse*>(data);
  char* end = nullptr;
  // Out of range saturates, and is clamped like any other large number.
  long v = strtol(p->text.c_str(), &end, 10);
  if (end == p->text.c_str()) return;
  if (strcmp(name, "Level") == 0) p->settings->level = Clamp(v, kMinLevel, kMaxLevel);
  else if (strcmp(name, "FileSize") == 0) p->settings->fileSize = Clamp(v, kMinFileSize, kMaxFileSize);
  else if (strcmp(name, "FileCount") == 0) p->settings->fileCount = Clamp(v, kMinFileCount, kMaxFileCount);
}

void LoadSettings(const char* file) {
  std::string dir;
  std::string path = file;
  // A relative name is the program directory's file; an absolute one is taken as it is.
  if (!std::filesystem::u8path(path).is_absolute() && PLAT_GetProgramDir(&dir) == 0) path = PLAT_JoinPath(dir, file);
  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) return;
  Settings parsed;
  SettingsParse state{&parsed, "", ""};
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  char buf[4096];
  bool ok = true;
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, fp)) > 0) ok = XML_Parse(parser, buf, static_cast<int>(n), 0) != 0;
  if (ok) ok = XML_Parse(parser, buf, 0, 1) != 0;
  XML_ParserFree(parser);
  fclose(fp);
  if (ok) g_logger.settings = parsed;  // a broken settings file keeps the defaults
}

const char kLogName[] = "AdminUtility.log";

std::string LogName(int index) {
  return index == 0 ? kLogName : "AdminUtility." + std::to_string(index) + ".log";
}

// The log folder, made where missing and entered through no link: Logs/ may be writable by
// the station's services, and what they plant there must not steer the records elsewhere.
int32_t OpenLogFolder(PLAT_FOLDER** folder) {
  const std::string& dir = g_logger.dir;
  if (dir.empty() || !std::filesystem::u8path(dir).is_absolute()) return PLAT_OpenFolderBelow(".", dir.c_str(), folder);
  // An absolute folder: its parent must exist; the folder itself is made when missing.
  static constexpr const char* kSeparators = PLAT_PATH_SEP == '/' ? "/" : "\\/";
  const size_t end = dir.find_last_not_of(kSeparators);
  if (end == std::string::npos) return PLAT_OpenFolderBelow(dir.c_str(), "", folder);
  const size_t cut = dir.find_last_of(kSeparators, end);
  if (cut == std::string::npos) return PLAT_OpenFolderBelow(dir.c_str(), "", folder);
  // A root ("/", "C:\\") keeps its separator: "C:" alone is the drive's current folder.
  const bool root = cut == 0 || dir[cut - 1] == ':';
  return PLAT_OpenFolderBelow(dir.substr(0, root ? cut + 1 : cut).c_str(), dir.substr(cut + 1, end - cut).c_str(),
                              folder);
}

// Shifts the rotated files that exist up by one, dropping the oldest beyond FileCount, and
// makes the full file the first of them. Only existing names are visited, so a rotation
// costs the files kept, whatever FileCount says; renames within the folder move links as
// they are, nothing is written through one.
void RotateIfFull(PLAT_FOLDER* folder) {
  PLAT_FILE_INFO info;
  if (PLAT_StatIn(folder, kLogName, &info) != 0 || static_cast<long>(info.size) < g_logger.settings.fileSize) return;
  const int count = static_cast<int>(g_logger.settings.fileCount);
  int last = 0;  // AdminUtility.1.log up to .last.log exist
  while (last < count && PLAT_StatIn(folder, LogName(last + 1).c_str(), &info) == 0) ++last;
  // A step that fails leaves the log growing: the logger has nowhere to report it.
  if (last == count) (void)PLAT_UnlinkIn(folder, LogName(last--).c_str());
  for (int i = last; i >= 0; --i) (void)PLAT_RenameIn(folder, LogName(i).c_str(), LogName(i + 1).c_str());
}

// The log file for appending; a link in its place is removed and a new file made.
FILE* OpenLogFile(PLAT_FOLDER* folder) {
  FILE* fp = nullptr;
  int32_t rc = PLAT_OpenForWritingIn(folder, kLogName, true, &fp);
  if (rc == PLAT_E_LINK && PLAT_UnlinkIn(folder, kLogName) == 0)
    rc = PLAT_OpenForWritingIn(folder, kLogName, true, &fp);
  return rc == 0 ? fp : nullptr;
}

// The text with every control character escaped (\n, \r, \t, others \xHH), so that
// nothing a caller passes can end the record's line and start a forged one.
std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

int32_t Control(void*, int32_t command, const char* text, void* pointer) {
  if (command == LOG_CONTROL_REGISTER_MODULE) {
    g_logger.moduleName = text ? text : "";
    if (pointer) *static_cast<uint32_t*>(pointer) = g_logger.nextModule++;
    return 0;
  }
  if (command == LOG_CONTROL_NAME_SETTINGS) {
    if (text) LoadSettings(text);
    return 0;
  }
  return -1;
}

int32_t Begin(void*, uint32_t moduleAndLevel, int32_t, const char* file, int32_t line) {
  const int level = static_cast<int>(moduleAndLevel & 0xFF);
  if (level > g_logger.settings.level) return 1;
  g_logger.pendingLevel = level;
  g_logger.pendingFile = file ? file : "";
  g_logger.pendingLine = line;
  return 0;
}

int32_t Write(void*, const char* format, va_list args) {
  PLAT_FOLDER* folder = nullptr;
  if (OpenLogFolder(&folder) != 0) return -1;
  RotateIfFull(folder);
  FILE* fp = OpenLogFile(folder);
  PLAT_CloseFolder(folder);
  if (!fp) return -1;
  const int64_t utc = PLAT_UtcSeconds();
  struct tm t {};
  (void)PLAT_UtcFields(utc + PLAT_LocalOffsetSeconds(utc), &t);
  fprintf(fp, "%04d-%02d-%02d %02d:%02d:%02d [%d] %s %s:%d %s\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
          t.tm_hour, t.tm_min, t.tm_sec, g_logger.pendingLevel, EscapeControls(g_logger.moduleName).c_str(),
          EscapeControls(g_logger.pendingFile).c_str(), g_logger.pendingLine,
          EscapeControls(Format(format, args)).c_str());
  fclose(fp);
  return 0;
}

}  // namespace

extern "C" KV_EXPORT int32_t LogTrace_GetGlobalObject(const char* path, LOG_TRACE_OBJECT** object) {
  if (!object) return -1;
  g_logger.dir = path ? path : ".";
  g_object.pContext = &g_logger;
  g_object.pfnControl = Control;
  g_object.pfnBegin = Begin;
  g_object.pfnWrite = Write;
  *object = &g_object;
  return 0;
}
