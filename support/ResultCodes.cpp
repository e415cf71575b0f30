#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {
struct Entry {
  int32_t code;
  const char* name;
  const char* meaning;
};
const Entry kEntries[] = {
#define KV_RESULT_ENTRY(name, value, meaning) {static_cast<int32_t>(value##u), #name, meaning},
    KV_RESULT_CODE_TABLE(KV_RESULT_ENTRY)
#undef KV_RESULT_ENTRY
};
const Entry* Find(int32_t rc) {
  for (const Entry& e : kEntries)
    if (e.code == rc) return &e;
  return nullptr;
}
}  // namespace

const char* KV_ResultName(int32_t rc) {
  const Entry* e = Find(rc);
  return e ? e->name : "?";
}

const char* KV_ResultMeaning(int32_t rc) {
  const Entry* e = Find(rc);
  return e ? e->meaning : "";
}

}  // namespace HLVN::KV9020::KVADMIN
