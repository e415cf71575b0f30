#include "support/LogTrace.h"

#include <mutex>
#include <string>

#include "platform/DynamicLibrary.h"
#include "platform/Path.h"

namespace {
LOG_TRACE_OBJECT* g_pLogObject = nullptr;
uint32_t g_dwModuleId = 0;
PLAT_LIBRARY* g_pLibrary = nullptr;
// Held from a record's start to its end, and while the object is set or forgotten.
std::mutex g_mutex;

// Records carry the source unit's name, not the build's path to it.
const char* BaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p; ++p)
    if (PLAT_IsAnySeparator(*p)) base = p + 1;
  return base;
}
}  // namespace

void InitLogTrace() {
  if (!g_pLibrary) g_pLibrary = PLAT_LoadLibrary("TarnLogUtl");
  if (!g_pLibrary) return;
  auto getObject =
      reinterpret_cast<PFN_LOGTRACE_GETGLOBALOBJECT>(PLAT_GetSymbol(g_pLibrary, "LogTrace_GetGlobalObject"));
  if (!getObject) return;
  const std::string path = std::string(".") + PLAT_PATH_SEP + "Logs" + PLAT_PATH_SEP + "AdminUtility";
  LOG_TRACE_OBJECT* object = nullptr;
  getObject(path.c_str(), &object);
  if (!object) return;
  if (object->pfnControl) {
    object->pfnControl(object->pContext, LOG_CONTROL_REGISTER_MODULE, "KVAdmin", &g_dwModuleId);
    object->pfnControl(object->pContext, LOG_CONTROL_NAME_SETTINGS, "AdminLogSetting.xml", nullptr);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pLogObject = object;
}

void UninitLogTrace() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pLogObject = nullptr;
}

void LogTrace_Record(int32_t level, const char* file, int32_t line, const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_pLogObject || !g_pLogObject->pContext || !g_pLogObject->pfnBegin || !g_pLogObject->pfnWrite) return;
  if (g_pLogObject->pfnBegin(g_pLogObject->pContext, (g_dwModuleId << 8) | static_cast<uint32_t>(level), 0,
                             BaseName(file), line) != 0)
    return;
  va_list ap;
  va_start(ap, format);
  g_pLogObject->pfnWrite(g_pLogObject->pContext, format, ap);
  va_end(ap);
}
