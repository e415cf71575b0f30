// Implements platform/TextFile.h for POSIX (the C runtime's text mode by hand).
#include "platform/TextFile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

struct PLAT_TEXT_FILE {
  FILE* fp;
  bool failed;
  int pendingCr;  // a CR read at the end of the previous chunk, not yet known to precede LF
};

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
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out.push_back(bytes[i]);
  }
  return out;
}

int32_t PLAT_TextOpen(const char* path, const char* mode, PLAT_TEXT_FILE** file) {
  const char* m = nullptr;
  if (strcmp(mode, "r") == 0) m = "rb";
  else if (strcmp(mode, "w") == 0) m = "wb";
  else if (strcmp(mode, "a") == 0) m = "ab";
  if (!m) return -1;
  FILE* fp = fopen(path, m);
  if (!fp) return -1;
  *file = new PLAT_TEXT_FILE{fp, false, -1};
  return 0;
}

int32_t PLAT_TextWrite(PLAT_TEXT_FILE* file, const char* data, size_t len) {
  const std::string converted = PLAT_ToTextMode(std::string_view(data, len));
  if (fwrite(converted.data(), 1, converted.size(), file->fp) != converted.size()) {
    file->failed = true;
    return -1;
  }
  return 0;
}

int32_t PLAT_TextPrintf(PLAT_TEXT_FILE* file, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(ap);
    return -1;
  }
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  vsnprintf(buf.data(), buf.size(), format, ap);
  va_end(ap);
  return PLAT_TextWrite(file, buf.data(), static_cast<size_t>(n));
}

int32_t PLAT_TextRead(PLAT_TEXT_FILE* file, char* buf, size_t size, size_t* got) {
  size_t n = 0;
  while (n < size) {
    int c = file->pendingCr >= 0 ? file->pendingCr : fgetc(file->fp);
    file->pendingCr = -1;
    if (c == EOF) break;
    if (c == '\r') {
      int next = fgetc(file->fp);
      if (next == '\n') c = '\n';
      else if (next != EOF) file->pendingCr = next;
    }
    buf[n++] = static_cast<char>(c);
  }
  *got = n;
  return ferror(file->fp) ? -1 : 0;
}

int32_t PLAT_TextClose(PLAT_TEXT_FILE* file) {
  if (!file) return -1;
  int rc = file->failed ? -1 : 0;
  if (fclose(file->fp) != 0) rc = -1;
  delete file;
  return rc;
}

int32_t PLAT_WriteTextFile(const char* path, std::string_view text) {
  PLAT_TEXT_FILE* f = nullptr;
  if (PLAT_TextOpen(path, "w", &f) != 0) return -1;
  int32_t rc = PLAT_TextWrite(f, text.data(), text.size());
  if (PLAT_TextClose(f) != 0) rc = -1;
  return rc;
}

int32_t PLAT_ReadTextFile(const char* path, std::string* text) {
  PLAT_TEXT_FILE* f = nullptr;
  if (PLAT_TextOpen(path, "r", &f) != 0) return -1;
  text->clear();
  char buf[8192];
  size_t got = 0;
  int32_t rc = 0;
  while ((rc = PLAT_TextRead(f, buf, sizeof buf, &got)) == 0 && got > 0) text->append(buf, got);
  PLAT_TextClose(f);
  return rc;
}
