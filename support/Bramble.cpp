/*
 * Helpers for zeroed memory, bounded string copies, a growable list of fixed-size file-name slots,
 * file copies, folder creation and removal, and time formatting. Memory comes from calloc and goes
 * back through free, so every buffer starts zeroed and freeing null does nothing. The file list
 * starts at 10 slots, doubles when full and halves when popped well below capacity. Folder removal
 * goes depth first and stops when a cancel flag reads 1. File copies stream the source in 32 KiB
 * blocks through PLAT_ReplaceFileFrom.
 */
#include "support/Bramble.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/ReplaceFile.h"
#include "platform/Time.h"
#include "support/ResultCodes.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// On an allocation failure the list keeps its old slots and capacity. The caller must pass a
// capacity of at least nCount, because nCount slots are copied across.
int32_t Reallocate(BRAMBLE_FILE_LIST* list, int32_t capacity) {
  auto* slots = static_cast<char(*)[BRAMBLE_FILE_NAME_SIZE]>(
      BRAMBLE_AllocateMemory(static_cast<size_t>(capacity) * BRAMBLE_FILE_NAME_SIZE));
  if (!slots) return KV_E_NO_MEMORY;
  if (list->pSlots && list->nCount > 0)
    memcpy(slots, list->pSlots, static_cast<size_t>(list->nCount) * BRAMBLE_FILE_NAME_SIZE);
  BRAMBLE_FreeMemory(list->pSlots);
  list->pSlots = slots;
  list->nCapacity = capacity;
  return KV_OK;
}

int32_t RemoveTree(const std::string& path, const volatile int32_t* cancel) {
  PLAT_FILE_INFO top;
  // PLAT_Stat reports a link as a link here, which the isSymlink test below relies on.
  if (PLAT_Stat(path.c_str(), &top) != 0) return BRAMBLE_E_DIR_MISSING;
  // A link in the directory's place goes itself; what it points at is never touched.
  if (top.isSymlink) return PLAT_UnlinkFile(path.c_str()) == 0 ? KV_OK : BRAMBLE_E_DIR;
  PLAT_DIR* dir = nullptr;
  if (PLAT_OpenDir(path.c_str(), &dir) != 0) return KV_E_FAIL;
  std::string name;
  int32_t more;
  while (true) {
    // A cancel returns KV_OK and leaves whatever has not yet been removed.
    if (cancel && *cancel == 1) {
      PLAT_CloseDir(dir);
      return KV_OK;
    }
    more = PLAT_NextDirEntry(dir, &name);
    if (more <= 0) break;
    if (name == "." || name == "..") continue;
    const std::string entry = PLAT_JoinPath(path, name);
    PLAT_FILE_INFO info;
    // An entry that cannot be examined is skipped; the folder then stays non-empty and the final
    // removal fails.
    if (PLAT_Stat(entry.c_str(), &info) != 0) continue;
    if (info.isDir && !info.isSymlink) {
      // The existence check turns a subfolder that was left standing, as after a cancel inside it,
      // into KV_E_FAIL at this level.
      if (RemoveTree(entry, cancel) != KV_OK || PLAT_Exists(entry.c_str())) {
        PLAT_CloseDir(dir);
        return KV_E_FAIL;
      }
    } else {
      if (info.readOnly) (void)PLAT_MakeWritable(entry.c_str());  // the unlink below tells
      if (PLAT_UnlinkFile(entry.c_str()) != 0) {
        PLAT_CloseDir(dir);
        return KV_E_FAIL;
      }
    }
  }
  PLAT_CloseDir(dir);
  // A negative status from PLAT_NextDirEntry is a read error, not the end of the listing.
  if (more < 0) return KV_E_FAIL;
  if (cancel && *cancel == 1) return KV_OK;
  return PLAT_RemoveEmptyDir(path.c_str()) == 0 ? KV_OK : BRAMBLE_E_DIR;
}

}  // namespace

int32_t BRAMBLE_InitFileList(BRAMBLE_FILE_LIST* list) {
  list->nCount = 0;
  list->nCapacity = 0;
  list->pSlots = nullptr;
  return Reallocate(list, 10);
}

void BRAMBLE_FreeFileList(BRAMBLE_FILE_LIST* list) {
  BRAMBLE_FreeMemory(list->pSlots);
  list->pSlots = nullptr;
  list->nCount = 0;
  list->nCapacity = 0;
}

int32_t BRAMBLE_AppendFileList(BRAMBLE_FILE_LIST* list, const char* name) {
  if (!list || !name) return KV_E_INVALID_ARG;
  if (list->nCount >= list->nCapacity) {
    // Capacity grows 10, 20, 40 and so on.
    int32_t rc = Reallocate(list, list->nCapacity > 0 ? list->nCapacity * 2 : 10);
    if (rc != KV_OK) return rc;
  }
  // Names longer than BRAMBLE_FILE_NAME_SIZE - 1 bytes are cut short.
  BRAMBLE_SafeCopy(list->pSlots[list->nCount], name, BRAMBLE_FILE_NAME_SIZE);
  ++list->nCount;
  return KV_OK;
}

// Pops the last appended name; name must hold BRAMBLE_FILE_NAME_SIZE bytes.
int32_t BRAMBLE_PopFileList(BRAMBLE_FILE_LIST* list, char* name) {
  if (!list || list->nCount <= 0) return KV_E_INVALID_ARG;
  --list->nCount;
  memcpy(name, list->pSlots[list->nCount], BRAMBLE_FILE_NAME_SIZE);
  // Example: with capacity 40 and count down to 5, capacity first halves to 20, then 5 <= 20/4
  // halves it to 10, then 5 > 10/4 stops the loop, giving 10.
  if (list->nCount <= list->nCapacity / 2 && list->nCapacity > 3) {
    int32_t capacity = list->nCapacity / 2;
    while (list->nCount <= capacity / 4 && capacity > 3) capacity /= 2;
    // Shrinking only bounds memory: when it cannot be done the list stays as it is.
    (void)Reallocate(list, capacity);
  }
  return KV_OK;
}

namespace {

int32_t CopyInto(const char* source, const char* destination, int32_t mode) {
  FILE* in = fopen(source, "rb");
  if (!in) return KV_E_FAIL;
  char* buf = static_cast<char*>(BRAMBLE_AllocateMemory(0x8000));
  if (!buf) {
    fclose(in);
    return KV_E_NO_MEMORY;
  }
  const int32_t rc = PLAT_ReplaceFileFrom(destination, mode, [&](PLAT_REPLACEMENT* out) -> int32_t {
    while (true) {
      const size_t got = fread(buf, 1, 0x8000, in);
      // A zero read ends the copy; ferror tells a read error apart from end of file.
      if (got == 0) return ferror(in) ? -1 : 0;
      if (PLAT_ReplacementWrite(out, buf, got) != 0) return -1;
    }
  });
  BRAMBLE_FreeMemory(buf);
  fclose(in);
  return rc == 0 ? KV_OK : KV_E_FAIL;
}

}  // namespace

int32_t BRAMBLE_CopyFile(const char* source, const char* destination) {
  return CopyInto(source, destination, PLAT_MODE_OF_REPLACED);
}

int32_t BRAMBLE_CopyFileWithMode(const char* source, const char* destination, int32_t mode) {
  if (mode < 0) return KV_E_INVALID_ARG;
  return CopyInto(source, destination, mode);
}

int32_t BRAMBLE_RemoveFile(const char* path) {
  if (!path || !*path) return KV_E_INVALID_ARG;
  return PLAT_UnlinkFile(path) == 0 ? KV_OK : KV_E_FAIL;
}

int32_t BRAMBLE_CreateDir(const char* path) {
  if (!path || !*path) return BRAMBLE_E_DIR;
  // Without trailing separators, so a link in the folder's place is looked at, not followed.
  std::string p(path);
  while (p.size() > 1 && p.back() == PLAT_PATH_SEP) p.pop_back();
  // A link planted where the folder is to be made goes (itself, never what it points at);
  // if another takes its place meanwhile, making the folder fails rather than follows it.
  PLAT_FILE_INFO info;
  // The result is ignored because PLAT_MakeDir below fails anyway when something still occupies
  // the path.
  if (PLAT_Stat(p.c_str(), &info) == 0 && info.isSymlink) (void)PLAT_UnlinkFile(p.c_str());
  return PLAT_MakeDir(p.c_str()) == 0 ? KV_OK : BRAMBLE_E_DIR;
}

int32_t BRAMBLE_RemoveDir(const char* path) { return BRAMBLE_RemoveDirCancelable(path, nullptr); }

int32_t BRAMBLE_RemoveDirCancelable(const char* path, const volatile int32_t* cancel) {
  if (!path || !*path) return KV_E_INVALID_ARG;
  std::string p(path);
  while (p.size() > 1 && p.back() == PLAT_PATH_SEP) p.pop_back();
  return RemoveTree(p, cancel);
}

int32_t BRAMBLE_GetFileList(const char* directory, BRAMBLE_FILE_LIST* list) {
  if (!directory || !list) return KV_E_INVALID_ARG;
  PLAT_DIR* dir = nullptr;
  // A folder that cannot be opened counts as empty: KV_OK, list unchanged. Names are appended to
  // whatever the list already holds.
  if (PLAT_OpenDir(directory, &dir) != 0) return KV_OK;
  std::string name;
  int32_t more;
  int32_t rc = KV_OK;
  while ((more = PLAT_NextDirEntry(dir, &name)) > 0) {
    if (name == "." || name == "..") continue;
    if ((rc = BRAMBLE_AppendFileList(list, name.c_str())) != KV_OK) break;
  }
  PLAT_CloseDir(dir);
  if (rc != KV_OK) return rc;
  return more < 0 ? KV_E_FAIL : KV_OK;
}

// Size 0 is raised to 1, so a successful call never returns null.
void* BRAMBLE_AllocateMemory(size_t size) { return calloc(1, size ? size : 1); }
void BRAMBLE_FreeMemory(void* memory) { free(memory); }

void BRAMBLE_SafeCopy(char* destination, const char* source, size_t size) {
  if (!destination || size == 0) return;
  // strncpy pads the rest of the buffer, and the last byte is forced to zero even when source
  // fills it. A null source gives an empty string.
  strncpy(destination, source ? source : "", size);
  destination[size - 1] = '\0';
}

int32_t BRAMBLE_SafeFormat(char* destination, size_t size, const char* format, ...) {
  if (!destination || size == 0) return -1;
  va_list ap;
  va_start(ap, format);
  // Returns vsnprintf's count, which is larger than size - 1 when the text was cut.
  int n = vsnprintf(destination, size, format, ap);
  va_end(ap);
  destination[size - 1] = '\0';
  return n;
}

int32_t BRAMBLE_GetLocalTime(int64_t* seconds) {
  const int64_t utc = PLAT_UtcSeconds();
  *seconds = utc + PLAT_LocalOffsetSeconds(utc);
  return KV_OK;
}

int32_t BRAMBLE_FormatTime(int64_t seconds, char* text) {
  struct tm fields;
  memset(&fields, 0, sizeof fields);
  (void)PLAT_UtcFields(seconds, &fields);
  // text needs 30 bytes, but "YYYY-MM-DD HH:MM:SS" takes 19 characters plus the terminator.
  BRAMBLE_SafeFormat(text, 30, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                     fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return KV_OK;
}
