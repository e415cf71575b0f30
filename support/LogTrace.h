// The log trace facade: feeds the station's logging library, loaded at run time.
// A missing library only silences the log; logging never changes behaviour.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "platform/Compiler.h"

// The object the logging library hands out.
struct LOG_TRACE_OBJECT {
  void* pContext;
  int32_t (*pfnControl)(void* context, int32_t command, const char* text, void* pointer);
  // Returns 0 when the record is to be written.
  int32_t (*pfnBegin)(void* context, uint32_t moduleAndLevel, int32_t reserved, const char* file, int32_t line);
  int32_t (*pfnWrite)(void* context, const char* format, va_list args);
};

typedef int32_t (*PFN_LOGTRACE_GETGLOBALOBJECT)(const char* path, LOG_TRACE_OBJECT** object);

enum : int32_t {
  LOG_CONTROL_NAME_SETTINGS = 16,    // text: the settings file name
  LOG_CONTROL_REGISTER_MODULE = 19,  // text: module name; pointer: receives the module identifier
};

enum : int32_t {
  LOG_LEVEL_FAIL = 2,
  LOG_LEVEL_STEP = 3,
};

// Loads the library and registers the program's module; call once, after the working
// directory is set, before any other thread logs.
void InitLogTrace();
// Forgets the object (the library stays loaded for the life of the process).
void UninitLogTrace();

// Writes one record (when the library's level lets it through). Records may be written from
// several threads at once: the logging library keeps the record being written in globals of
// its own, so each record is written whole under one lock, from its start to its text.
void LogTrace_Record(int32_t level, const char* file, int32_t line, const char* format, ...) KV_PRINTF_FORMAT(4, 5);

// For tests, which read back what the code logged without the library or a log folder:
// the sink gets every record, whatever the library's level and whether it is loaded, as
// the text formatted but not escaped and without the library's prefix; `file` is the unit's
// name. It runs under the records' lock, on the logging thread, so it must not log. Records
// still reach the library too. A null sink removes the one set; once this returns, the old
// sink is not called again. The program never sets one.
typedef void (*LOG_TRACE_SINK)(void* context, int32_t level, const char* file, int32_t line, const char* text);
void LogTrace_SetSink(LOG_TRACE_SINK sink, void* context);

#define KV_LOG(level, ...) LogTrace_Record((level), __FILE__, __LINE__, __VA_ARGS__)
#define KV_LOG_FAIL(...) KV_LOG(LOG_LEVEL_FAIL, __VA_ARGS__)
#define KV_LOG_STEP(...) KV_LOG(LOG_LEVEL_STEP, __VA_ARGS__)
