#include "support/BatchEscape.h"

#include <cstring>

namespace {
// A line break cannot be written into a batch line: it would end the line and let the rest
// of the value run as a command of its own. It is left out; the value then fails where
// it is used instead of running as a command.
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
}  // namespace

std::string KV_BatchEscapeBare(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    if (IsLineBreak(c)) continue;
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (c != '\0' && strchr("&|<>^\"() \t", c)) out.push_back('^');
    out.push_back(c);
  }
  return out;
}

std::string KV_BatchEscapeQuoted(const std::string& value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    if (IsLineBreak(c)) continue;
    if (c == '"' || c == '%') out.push_back(c);
    out.push_back(c);
  }
  return out;
}
