/*
 * Builds lookup arrays from the shared code and alias tables and answers name and meaning queries
 * by linear scan. Values are taken as unsigned literals and cast, so codes above INT32_MAX become
 * negative int32 values. Uniqueness is proven at compile time, so Find's first match is the only
 * one.
 */
#include "support/ResultCodes.h"

#include <cstddef>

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
// Holds just the values as a constant expression, for the compile-time check below.
constexpr int32_t kValues[] = {
#define KV_RESULT_VALUE(name, value, meaning) static_cast<int32_t>(value##u),
    KV_RESULT_CODE_TABLE(KV_RESULT_VALUE)
#undef KV_RESULT_VALUE
};
// Compares every pair once; this is quadratic, but it runs only while compiling.
constexpr bool AllValuesUnique() {
  for (size_t i = 0; i < sizeof kValues / sizeof kValues[0]; ++i)
    for (size_t j = i + 1; j < sizeof kValues / sizeof kValues[0]; ++j)
      if (kValues[i] == kValues[j]) return false;
  return true;
}
static_assert(AllValuesUnique(), "two result codes share a value: give one an alias instead");

struct Alias {
  int32_t code;
  const char* fullName;
};
// Each entry pairs the aliased value with text such as "KV_E_TIMEOUT or CM_E_DUPLICATE_KEY".
const Alias kAliases[] = {
#define KV_RESULT_ALIAS_ENTRY(alias, name) {name, #name " or " #alias},
    KV_RESULT_ALIAS_TABLE(KV_RESULT_ALIAS_ENTRY)
#undef KV_RESULT_ALIAS_ENTRY
};

const Entry* Find(int32_t rc) {
  for (const Entry& e : kEntries)
    if (e.code == rc) return &e;
  return nullptr;
}
}  // namespace

const char* KV_ResultName(int32_t rc) {
  // Aliases are checked first, so an aliased value gets the combined text instead of the table's
  // single name.
  for (const Alias& a : kAliases)
    if (a.code == rc) return a.fullName;
  const Entry* e = Find(rc);
  return e ? e->name : "?";
}

const char* KV_ResultMeaning(int32_t rc) {
  // Ignores aliases: an aliased value gets the meaning of its table entry.
  const Entry* e = Find(rc);
  return e ? e->meaning : "";
}

}  // namespace HLVN::KV9020::KVADMIN
