#include "src/archive/ArchiveEntryName.h"

#include <vector>

#include "platform/Path.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// Drops leading drive designators and separators, in any mix, until neither leads.
std::string_view StripLeading(std::string_view name) {
  for (;;) {
    if (name.size() >= 2 && name[1] == ':') {
      name.remove_prefix(2);
    } else if (!name.empty() && PLAT_IsAnySeparator(name.front())) {
      name.remove_prefix(1);
    } else {
      return name;
    }
  }
}

// Splits on either separator; empty steps are kept so positions stay meaningful.
std::vector<std::string_view> Steps(std::string_view name) {
  std::vector<std::string_view> steps;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || PLAT_IsAnySeparator(name[i])) {
      steps.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return steps;
}

}  // namespace

ARCHIVE_ENTRY_NAME_STATUS SanitizeArchiveEntryName(std::string_view raw, std::string* relativePath,
                                                   bool* isDirectory) {
  *isDirectory = !raw.empty() && PLAT_IsAnySeparator(raw.back());
  std::string_view name = raw;
  // A parent step anywhere cuts the name after it; what follows may start with a drive
  // designator or separators again, so repeat until the name is stable.
  for (;;) {
    name = StripLeading(name);
    size_t cut = std::string_view::npos;
    size_t offset = 0;
    for (std::string_view step : Steps(name)) {
      offset += step.size() + 1;
      if (step == "..") cut = offset;
    }
    if (cut == std::string_view::npos) break;
    name = cut >= name.size() ? std::string_view() : name.substr(cut);
  }

  std::string joined;
  for (std::string_view step : Steps(name)) {
    if (step.empty() || step == ".") continue;
    if (!joined.empty()) joined += PLAT_PATH_SEP;
    joined.append(step.data(), step.size());
  }
  if (joined.empty()) return ARCHIVE_ENTRY_NAME_EMPTY;
  if (joined.size() > ARCHIVE_ENTRY_NAME_MAX) return ARCHIVE_ENTRY_NAME_TOO_LONG;
  *relativePath = std::move(joined);
  return ARCHIVE_ENTRY_NAME_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
