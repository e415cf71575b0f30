// The logging library loaded by the program: records go to <dir>/AdminUtility.log,
// rotated by size; settings come from an optional XML file in the program directory.
//
//   <LogSetting><Level>3</Level><FileSize>1048576</FileSize><FileCount>5</FileCount></LogSetting>
//
// Level: records above it are dropped (default 5: everything). FileSize: bytes before the
// file is rotated (default 1 MiB). FileCount: rotated files kept (default 5).
#include <expat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Compiler.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "support/LogTrace.h"

namespace {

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

void XMLCALL OnEnd(void* data, const char* name) {
  auto* p = static_cast<SettingsParse*>(data);
  char* end = nullptr;
  long v = strtol(p->text.c_str(), &end, 10);
  if (end == p->text.c_str() || v < 0) return;
  if (strcmp(name, "Level") == 0) p->settings->level = v;
  else if (strcmp(name, "FileSize") == 0 && v > 0) p->settings->fileSize = v;
  else if (strcmp(name, "FileCount") == 0) p->settings->fileCount = v;
}

void LoadSettings(const char* file) {
  std::string dir;
  std::string path = file;
  if (PLAT_GetProgramDir(&dir) == 0) path = PLAT_JoinPath(dir, file);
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

void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == PLAT_PATH_SEP) PLAT_MakeDir(path.substr(0, i).c_str());
  }
}

std::string LogPath(int index) {
  std::string name = index == 0 ? "AdminUtility.log" : "AdminUtility." + std::to_string(index) + ".log";
  return PLAT_JoinPath(g_logger.dir, name);
}

void RotateIfFull() {
  PLAT_FILE_INFO info;
  if (PLAT_Stat(LogPath(0).c_str(), &info) != 0 || static_cast<long>(info.size) < g_logger.settings.fileSize) return;
  if (g_logger.settings.fileCount <= 0) {
    PLAT_UnlinkFile(LogPath(0).c_str());
    return;
  }
  PLAT_UnlinkFile(LogPath(static_cast<int>(g_logger.settings.fileCount)).c_str());
  for (int i = static_cast<int>(g_logger.settings.fileCount) - 1; i >= 0; --i)
    PLAT_RenameFile(LogPath(i).c_str(), LogPath(i + 1).c_str());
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
  MakeDirs(g_logger.dir);
  RotateIfFull();
  FILE* fp = fopen(LogPath(0).c_str(), "ab");
  if (!fp) return -1;
  const int64_t utc = PLAT_UtcSeconds();
  struct tm t {};
  (void)PLAT_UtcFields(utc + PLAT_LocalOffsetSeconds(utc), &t);
  fprintf(fp, "%04d-%02d-%02d %02d:%02d:%02d [%d] %s %s:%d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
          t.tm_min, t.tm_sec, g_logger.pendingLevel, g_logger.moduleName.c_str(), g_logger.pendingFile.c_str(),
          g_logger.pendingLine);
  vfprintf(fp, format, args);
  fputc('\n', fp);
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
