// Loading the station's libraries at run time from the program directory.
#pragma once

struct PLAT_LIBRARY;

// Loads the library `baseName` ("TarnLogUtl" is libTarnLogUtl.so here) from the
// program directory. Returns null when it is missing or cannot be loaded.
PLAT_LIBRARY* PLAT_LoadLibrary(const char* baseName);
// Returns null when the symbol is missing.
void* PLAT_GetSymbol(PLAT_LIBRARY* library, const char* name);
void PLAT_FreeLibrary(PLAT_LIBRARY* library);
