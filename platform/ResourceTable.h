// The table of documents the build compiles into the program (generated into resources/).
#pragma once
#include <cstddef>
#include <cstdint>

struct PLAT_EMBEDDED_RESOURCE {
  const char* type;
  int32_t id;
  const unsigned char* data;
  size_t size;
};

extern const PLAT_EMBEDDED_RESOURCE g_platEmbeddedResources[];
extern const size_t g_platEmbeddedResourceCount;
