// Implements platform/TextFile.h for Win32: the C runtime's own text mode does the conversion.
#include "platform/TextFile.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/Win32Util.h"

struct PLAT_TEXT_FILE {
  FILE* fp;
  // Remembers a failed write so that PLAT_TextClose reports it.
  bool failed;
};

int32_t PLAT_TextOpen(const char* path, const char* mode, PLAT_TEXT_FILE** file) {
  const wchar_t* m = nullptr;
  // The "t" flag makes the C runtime convert line ends.
  if (strcmp(mode, "r") == 0) m = L"rt";
  else if (strcmp(mode, "w") == 0) m = L"wt";
  else if (strcmp(mode, "a") == 0) m = L"at";
  if (!m) return -1;
  FILE* fp = _wfopen(PLATW_Wide(path).c_str(), m);
  if (!fp) return -1;
  *file = new PLAT_TEXT_FILE{fp, false};
  return 0;
}

int32_t PLAT_TextWrite(PLAT_TEXT_FILE* file, const char* data, size_t len) {
  // A zero-length write succeeds without touching the stream.
  if (len > 0 && fwrite(data, 1, len, file->fp) != len) {
    file->failed = true;
    return -1;
  }
  return 0;
}

int32_t PLAT_TextRead(PLAT_TEXT_FILE* file, char* buf, size_t size, size_t* got) {
  *got = fread(buf, 1, size, file->fp);
  return ferror(file->fp) ? -1 : 0;
}

int32_t PLAT_TextClose(PLAT_TEXT_FILE* file) {
  if (!file) return -1;
  // The result is -1 after any failed write or a failed fclose, and the record is freed either
  // way.
  int rc = file->failed ? -1 : 0;
  if (fclose(file->fp) != 0) rc = -1;
  delete file;
  return rc;
}
