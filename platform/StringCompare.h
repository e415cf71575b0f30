// Comparing ASCII text without regard to case, as the C locale's strcasecmp does; one
// spelling for every system.
#pragma once
#include <cstddef>

// Less than, equal to or greater than 0 as `a` sorts before, with or after `b`.
int PLAT_StrCaseCmp(const char* a, const char* b);
// The same over at most `n` characters.
int PLAT_StrNCaseCmp(const char* a, const char* b, size_t n);
