// Implements the parts of platform/TextFile.h that need no OS: the conversions, and the
// whole-file and formatted helpers over the backend's stream functions.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/TextFile.h"

// Each LF gets a CR put before it, and nothing else changes, so "a\nb" (3 bytes) becomes "a\r\nb"
// (4 bytes). A CR that already stands before an LF is not looked at, so "\r\n" becomes "\r\r\n".
// The reserve adds one byte per 16 as a guess at the number of LFs.
std::string PLAT_ToTextMode(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string PLAT_FromTextMode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A CR is dropped only when an LF follows it, so a lone CR and a CR at the very end are kept:
    // "a\r\nb\r" becomes "a\nb\r".
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.push_back(bytes[i]);
  }
  return out;
}

int32_t PLAT_TextPrintf(PLAT_TEXT_FILE* file, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  // This first pass only measures the text. It uses a copy of the arguments because a va_list,
  // once consumed, cannot be walked again for the second pass.
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(ap);
    return -1;
  }
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  vsnprintf(buf.data(), buf.size(), format, ap);
  va_end(ap);
  // The buffer holds n + 1 bytes for the terminator, but only the n text bytes are written.
  return PLAT_TextWrite(file, buf.data(), static_cast<size_t>(n));
}

int32_t PLAT_WriteTextFile(const char* path, std::string_view text) {
  PLAT_TEXT_FILE* f = nullptr;
  if (PLAT_TextOpen(path, "w", &f) != 0) return -1;
  int32_t rc = PLAT_TextWrite(f, text.data(), text.size());
  // Close is checked even after a failed write, so a flush failure also gives -1.
  if (PLAT_TextClose(f) != 0) rc = -1;
  return rc;
}

int32_t PLAT_ReadTextFile(const char* path, std::string* text) {
  PLAT_TEXT_FILE* f = nullptr;
  // `text` is cleared only after a successful open, so a failed open leaves its old contents.
  if (PLAT_TextOpen(path, "r", &f) != 0) return -1;
  text->clear();
  char buf[8192];
  size_t got = 0;
  int32_t rc = 0;
  while ((rc = PLAT_TextRead(f, buf, sizeof buf, &got)) == 0 && got > 0) text->append(buf, got);
  (void)PLAT_TextClose(f);  // read only: nothing buffered to lose
  return rc;
}
