/*
 * Routes log records to a logging library loaded at run time and, when one is set, to a test sink.
 * InitLogTrace loads the library, gets its global object, registers the module, names the settings
 * file, and only then publishes the object under g_mutex. LogTrace_Record reads the object and the
 * sink under that same mutex. It formats the text itself for the sink, and hands the raw format
 * and arguments to the library. UninitLogTrace and LogTrace_SetSink change these globals under the
 * lock, so a record already in progress finishes with the values it started with.
 */
#include "support/LogTrace.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/DynamicLibrary.h"
#include "platform/Path.h"

namespace {
LOG_TRACE_OBJECT* g_pLogObject = nullptr;
// Filled by the library's register-module control call. It is shifted left 8 bits and or-ed with
// the level, so module 5 at level 3 becomes 0x503.
uint32_t g_dwModuleId = 0;
// Loaded at most once and never unloaded; a later InitLogTrace reuses it.
PLAT_LIBRARY* g_pLibrary = nullptr;
LOG_TRACE_SINK g_pfnSink = nullptr;
void* g_pSinkContext = nullptr;
// Held from a record's start to its end, and while the object or the sink is set or forgotten.
std::mutex g_mutex;

// Records carry the source unit's name, not the build's path to it.
const char* BaseName(const char* file) {
  // Keeps the text after the last separator of either kind, so "src/x\Unit.cpp" gives "Unit.cpp";
  // a name with no separator is returned whole.
  const char* base = file;
  for (const char* p = file; *p; ++p)
    if (PLAT_IsAnySeparator(*p)) base = p + 1;
  return base;
}

// Measures with a copy first because vsnprintf consumes a va_list, leaving args for the real pass.
// A format that yields nothing or fails gives "".
std::string FormatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  // One byte beyond the count leaves room for vsnprintf's terminator, which the resize then drops.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}
}  // namespace

void InitLogTrace() {
  // A failed load leaves g_pLibrary null, so a later call tries again.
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
  // Only the publication is locked; the library calls above run unlocked.
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pLogObject = object;
}

void UninitLogTrace() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pLogObject = nullptr;
}

void LogTrace_SetSink(LOG_TRACE_SINK sink, void* context) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pfnSink = sink;
  g_pSinkContext = sink ? context : nullptr;
}

void LogTrace_Record(int32_t level, const char* file, int32_t line, const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The library path needs a context, pfnBegin and pfnWrite; if any is missing, only the sink is
  // fed.
  const bool toLibrary = g_pLogObject && g_pLogObject->pContext && g_pLogObject->pfnBegin && g_pLogObject->pfnWrite;
  if (!toLibrary && !g_pfnSink) return;
  const char* unit = BaseName(file);
  va_list ap;
  va_start(ap, format);
  if (g_pfnSink) {
    va_list copy;
    // The sink formats from a copy so that ap is still unconsumed for pfnWrite below.
    va_copy(copy, ap);
    const std::string text = FormatText(format, copy);
    va_end(copy);
    g_pfnSink(g_pSinkContext, level, unit, line, text.c_str());
  }
  // A nonzero pfnBegin result means the library filters this record, and pfnWrite is skipped.
  if (toLibrary &&
      g_pLogObject->pfnBegin(g_pLogObject->pContext, (g_dwModuleId << 8) | static_cast<uint32_t>(level), 0, unit,
                             line) == 0)
    g_pLogObject->pfnWrite(g_pLogObject->pContext, format, ap);
  va_end(ap);
}
