// Text-mode files: each LF written is stored as CR LF, and CR LF read arrives as LF,
// exactly as the Windows C runtime's text mode. The one place that converts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Compiler.h"

struct PLAT_TEXT_FILE;

// mode: "r" read, "w" create or truncate, "a" append. Returns 0 or -1.
[[nodiscard]] int32_t PLAT_TextOpen(const char* path, const char* mode, PLAT_TEXT_FILE** file);
// Writes `len` bytes, storing each LF as CR LF. Returns 0, or -1 when not all was written.
[[nodiscard]] int32_t PLAT_TextWrite(PLAT_TEXT_FILE* file, const char* data, size_t len);
[[nodiscard]] int32_t PLAT_TextPrintf(PLAT_TEXT_FILE* file, const char* format, ...)
    KV_PRINTF_FORMAT(2, 3);
// Reads up to `size` bytes with CR LF turned into LF; *got is 0 at the end. Returns 0 or -1.
[[nodiscard]] int32_t PLAT_TextRead(PLAT_TEXT_FILE* file, char* buf, size_t size, size_t* got);
// Flushes and closes; -1 when anything buffered could not be stored.
[[nodiscard]] int32_t PLAT_TextClose(PLAT_TEXT_FILE* file);

// Whole-file helpers over the stream functions above.
[[nodiscard]] int32_t PLAT_WriteTextFile(const char* path, std::string_view text);
[[nodiscard]] int32_t PLAT_ReadTextFile(const char* path, std::string* text);

// The conversions themselves, for data that never touches a file.
std::string PLAT_ToTextMode(std::string_view text);    // LF -> CR LF
std::string PLAT_FromTextMode(std::string_view bytes); // CR LF -> LF
