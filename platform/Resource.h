// Documents compiled into the program, found by type and identifier, mirroring
// the find / load / lock / size steps so that each failure path stays reachable.
#pragma once
#include <cstddef>
#include <cstdint>

struct PLAT_RESOURCE;

// Null when the program holds no such document.
const PLAT_RESOURCE* PLAT_FindResource(const char* type, int32_t id);
// Null when `resource` is null.
const PLAT_RESOURCE* PLAT_LoadResource(const PLAT_RESOURCE* resource);
const void* PLAT_LockResource(const PLAT_RESOURCE* resource);
size_t PLAT_SizeofResource(const PLAT_RESOURCE* resource);

// For tests: replaces the document (data non-null) or hides it (data null) until reset.
void PLAT_TestOverrideResource(const char* type, int32_t id, const void* data, size_t size);
void PLAT_TestResetResources();
