// Files meant for the owner's eyes only (reports that hold passwords): created with
// owner-only access from the first moment, so no other account can open them even
// briefly.
#pragma once
#include <cstdint>
#include <cstdio>

// Creates `path` as a new, empty file readable and writable by its owner only. Fails (-1)
// when anything, a link included, already has that name or the folder cannot take it;
// 0 on success.
[[nodiscard]] int32_t PLAT_CreatePrivateFile(const char* path);
// As PLAT_CreatePrivateFile, and hands the new file back open for reading and writing,
// positioned at its start, so that nothing can take its place between creation and the
// first write. Returns null on the same failures; fclose releases it.
FILE* PLAT_CreatePrivateStream(const char* path);

// True when only the owner may open `path` (on Windows also SYSTEM and the administrators,
// who can take any file anyway); false when others may, or when it cannot be examined.
bool PLAT_IsPrivate(const char* path);
