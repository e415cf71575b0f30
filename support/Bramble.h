// File, directory, memory, string and time helpers used everywhere. Plain functions,
// no state, nothing printed or logged: failures come back as result codes
// (0, -1 for a failed OS call, 0x80000002, 0x80000003, 0x8000110B, 0x80001111).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Compiler.h"

#define BRAMBLE_FILE_NAME_SIZE 513

// A growable list of entry names, one fixed 513-byte slot each.
struct BRAMBLE_FILE_LIST {
  int32_t nCount;     // entries in use
  int32_t nCapacity;  // slots allocated
  char (*pSlots)[BRAMBLE_FILE_NAME_SIZE];
};

// Prepares an empty list of capacity 10. Returns 0 or 0x80000002.
[[nodiscard]] int32_t BRAMBLE_InitFileList(BRAMBLE_FILE_LIST* list);
// Frees the slots; the list is empty afterwards.
void BRAMBLE_FreeFileList(BRAMBLE_FILE_LIST* list);
// Appends one name, doubling the capacity when full. Returns 0, 0x80000002 or 0x80000003.
[[nodiscard]] int32_t BRAMBLE_AppendFileList(BRAMBLE_FILE_LIST* list, const char* name);
// Takes the last name off into `name` (513 bytes), halving the storage when it is at
// most half used. Returns 0, or 0x80000003 when the list is empty.
[[nodiscard]] int32_t BRAMBLE_PopFileList(BRAMBLE_FILE_LIST* list, char* name);

// Copies a file byte for byte into a new file that then replaces the destination whole
// (written beside it, flushed to disk, renamed over it): the destination is the old file or
// the complete copy, never part of it, and a link standing at the destination is replaced,
// never written through. The copy has the permission bits of the file it replaces, or
// 0666 less the umask when there is none. Returns 0, 0x80000002, or -1 (the source cannot
// be read, the copy cannot be written): the destination is then untouched and no temporary
// file is left; only when the folder cannot be flushed is the copy already in place.
[[nodiscard]] int32_t BRAMBLE_CopyFile(const char* source, const char* destination);
// The same, the copy getting exactly the permission bits `mode` from its creation (0600 keeps
// a secret the owner's alone throughout). 0x80000003 for a negative mode.
[[nodiscard]] int32_t BRAMBLE_CopyFileWithMode(const char* source, const char* destination, int32_t mode);
// Deletes one file; 0x80000003 for an empty path.
[[nodiscard]] int32_t BRAMBLE_RemoveFile(const char* path);
// Creates one directory, owner-only (the parent must exist); any failure is 0x8000110B.
// A link standing at `path` is replaced by the directory, never followed.
[[nodiscard]] int32_t BRAMBLE_CreateDir(const char* path);
// Deletes a directory with everything below it; 0x80001111 when it does not exist.
// Symbolic links are removed, never followed.
[[nodiscard]] int32_t BRAMBLE_RemoveDir(const char* path);
// The same, stopping with 0 (directory kept) when *cancel reads 1 before an entry is fetched.
[[nodiscard]] int32_t BRAMBLE_RemoveDirCancelable(const char* path, const volatile int32_t* cancel);
// Appends the names of the directory's entries (one level, no "." or "..") to `list`.
// A missing directory leaves the list unchanged and returns 0.
[[nodiscard]] int32_t BRAMBLE_GetFileList(const char* directory, BRAMBLE_FILE_LIST* list);

// `size` zero bytes, or null. Free with BRAMBLE_FreeMemory.
void* BRAMBLE_AllocateMemory(size_t size);
void BRAMBLE_FreeMemory(void* memory);

// Copies at most `size` bytes of `source`; the byte at index size - 1 is always zero.
void BRAMBLE_SafeCopy(char* destination, const char* source, size_t size);
// snprintf that always terminates at index size - 1; returns the formatter's count.
int32_t BRAMBLE_SafeFormat(char* destination, size_t size, const char* format, ...)
    KV_PRINTF_FORMAT(3, 4);

// Seconds since 1970-01-01 00:00:00 counted in local wall-clock time. Returns 0.
[[nodiscard]] int32_t BRAMBLE_GetLocalTime(int64_t* seconds);
// "%04d-%02d-%02d %02d:%02d:%02d" of `seconds` without further zone adjustment into
// `text` (at least 30 bytes). Returns 0.
[[nodiscard]] int32_t BRAMBLE_FormatTime(int64_t seconds, char* text);
