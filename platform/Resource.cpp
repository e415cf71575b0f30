// Implements platform/Resource.h over the table the build generates; no OS part, so both backends share it.
#include "platform/Resource.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/ResourceTable.h"

// Points either into the generated table or into an override's own copy.
struct PLAT_RESOURCE {
  const unsigned char* data;
  size_t size;
};

namespace {
// When present is false the document is hidden. resource points into bytes.
struct Override {
  bool present;
  std::vector<unsigned char> bytes;
  PLAT_RESOURCE resource;
};
std::map<std::pair<std::string, int32_t>, Override>& Overrides() {
  static std::map<std::pair<std::string, int32_t>, Override> m;
  return m;
}
// Built once, in the order of the generated table, so index i matches g_platEmbeddedResources[i];
// it is never resized, so pointers into it stay valid.
std::vector<PLAT_RESOURCE>& Table() {
  static std::vector<PLAT_RESOURCE> t = [] {
    std::vector<PLAT_RESOURCE> v;
    for (size_t i = 0; i < g_platEmbeddedResourceCount; ++i)
      v.push_back(PLAT_RESOURCE{g_platEmbeddedResources[i].data, g_platEmbeddedResources[i].size});
    return v;
  }();
  return t;
}
}  // namespace

// An override wins, both to replace a document and to hide it; otherwise a linear search by id and
// type name.
const PLAT_RESOURCE* PLAT_FindResource(const char* type, int32_t id) {
  auto it = Overrides().find({type, id});
  if (it != Overrides().end()) return it->second.present ? &it->second.resource : nullptr;
  for (size_t i = 0; i < g_platEmbeddedResourceCount; ++i) {
    if (g_platEmbeddedResources[i].id == id && strcmp(g_platEmbeddedResources[i].type, type) == 0)
      return &Table()[i];
  }
  return nullptr;
}

// Loading is the identity, so a null from the find step passes through to lock and size, which
// give null and 0.
const PLAT_RESOURCE* PLAT_LoadResource(const PLAT_RESOURCE* resource) { return resource; }
const void* PLAT_LockResource(const PLAT_RESOURCE* resource) { return resource ? resource->data : nullptr; }
size_t PLAT_SizeofResource(const PLAT_RESOURCE* resource) { return resource ? resource->size : 0; }

void PLAT_TestOverrideResource(const char* type, int32_t id, const void* data, size_t size) {
  // Copies the data, so the caller's buffer need not outlive the call; repeated calls reuse the
  // same entry.
  Override& o = Overrides()[{type, id}];
  o.present = data != nullptr;
  o.bytes.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + (data ? size : 0));
  o.resource = PLAT_RESOURCE{o.bytes.data(), o.bytes.size()};
}

// Frees every override copy: pointers obtained from overridden documents must not be used
// afterwards.
void PLAT_TestResetResources() { Overrides().clear(); }
