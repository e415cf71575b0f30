// Implements platform/TextFile.h for POSIX (the C runtime's text mode by hand).
#include "platform/TextFile.h"

#include <cstdio>
#include <cstring>

// pendingCr holds one byte already taken from fp, returned before the next fgetc; -1 means none.
struct PLAT_TEXT_FILE {
  FILE* fp;
  bool failed;
  int pendingCr;  // a CR read at the end of the previous chunk, not yet known to precede LF
};

// Only "r", "w" and "a" are accepted, each opened in binary; line ends are converted by hand in
// read and write.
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
    // The failure is kept: PLAT_TextClose then returns -1 even if fclose succeeds.
    file->failed = true;
    return -1;
  }
  return 0;
}

int32_t PLAT_TextRead(PLAT_TEXT_FILE* file, char* buf, size_t size, size_t* got) {
  size_t n = 0;
  while (n < size) {
    int c = file->pendingCr >= 0 ? file->pendingCr : fgetc(file->fp);
    file->pendingCr = -1;
    if (c == EOF) break;
    // CR LF becomes LF; a lone CR is kept and the byte after it saved for the next step, so
    // "a\r\nb" reads as "a\nb".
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
