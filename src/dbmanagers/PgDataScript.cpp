/*
 * Checks the data-only SQL text produced by pg_restore line by line against the few line shapes
 * pg_dump writes, and records where each table's COPY rows sit in the file without ever running
 * the text. Scan drives the helpers in this file: fixed settings, encoding, restrict keys and
 * sequence positions are skipped; a COPY line is split into table and columns by ParseCopyLine;
 * and the byte offsets of its rows are stored in a block. Any other line, a table outside the
 * allowed set, or a table seen twice clears the blocks and fails the whole scan.
 */
#include "src/dbmanagers/PgDataScript.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// Settings pg_dump writes at the top of a script, word for word.
const char* const kFixedSettings[] = {
    "SET statement_timeout = 0;",
    "SET lock_timeout = 0;",
    "SET idle_in_transaction_session_timeout = 0;",
    "SET transaction_timeout = 0;",
    "SET standard_conforming_strings = on;",
    "SELECT pg_catalog.set_config('search_path', '', false);",
    "SET check_function_bodies = false;",
    "SET xmloption = content;",
    "SET client_min_messages = warning;",
    "SET row_security = off;",
    "SET default_with_oids = false;",
};

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

bool IsWordChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "<prefix><word><suffix>" where word is one or more letters, digits or '_'.
bool MatchWord(const std::string& line, const char* prefix, const char* suffix, std::string* word) {
  const size_t p = strlen(prefix), s = strlen(suffix);
  // Using <= instead of < makes an empty middle fail, so a match always yields a non-empty word.
  if (line.size() <= p + s || !StartsWith(line, prefix) || line.compare(line.size() - s, s, suffix) != 0) return false;
  const std::string middle = line.substr(p, line.size() - p - s);
  for (char c : middle)
    if (!IsWordChar(c)) return false;
  if (word) *word = middle;
  return true;
}

// SELECT pg_catalog.setval('public.<seq>', <digits>, true|false);
bool IsSequencePosition(const std::string& line) {
  const char prefix[] = "SELECT pg_catalog.setval('public.";
  if (!StartsWith(line, prefix)) return false;
  // The sizeof of the array counts the terminating NUL, so subtracting one gives the prefix
  // length.
  size_t pos = sizeof prefix - 1;
  std::string name;
  if (!KV_ParsePgIdentifier(line, &pos, &name)) return false;
  if (line.compare(pos, 3, "', ") != 0) return false;
  pos += 3;
  const size_t digits = pos;
  while (pos < line.size() && isdigit(static_cast<unsigned char>(line[pos]))) ++pos;
  // At least one digit is required, so "', , true);" is refused.
  if (pos == digits) return false;
  const std::string rest = line.substr(pos);
  return rest == ", true);" || rest == ", false);";
}

// COPY public.<table> (<col>, <col>) FROM stdin;
bool ParseCopyLine(const std::string& line, KV_PG_COPY_BLOCK* block) {
  const char prefix[] = "COPY public.";
  if (!StartsWith(line, prefix)) return false;
  size_t pos = sizeof prefix - 1;
  if (!KV_ParsePgIdentifier(line, &pos, &block->table)) return false;
  if (line.compare(pos, 2, " (") != 0) return false;
  pos += 2;
  std::set<std::string> seen;
  while (true) {
    std::string column;
    // A column named twice in the same list fails the line, since seen.insert reports the
    // duplicate.
    if (!KV_ParsePgIdentifier(line, &pos, &column) || !seen.insert(column).second) return false;
    block->columns.push_back(column);
    if (line.compare(pos, 2, ", ") == 0) {
      pos += 2;
      continue;
    }
    break;
  }
  // Everything after the last column has to be exactly this tail, so extra text such as a WHERE
  // clause is refused.
  return line.substr(pos) == ") FROM stdin;";
}

// Keeps the refusal reason on one short line: at most 80 characters, with each control character
// replaced by '?'.
std::string Shown(const std::string& line) {
  std::string out = line.substr(0, 80);
  for (char& c : out)
    if (iscntrl(static_cast<unsigned char>(c))) c = '?';
  return out;
}

}  // namespace

// Example: at pos 0 of `"a""b" (`, the quoted branch collapses the doubled quote, stores a"b and
// moves pos to 6. Bare names must start with a lower-case letter or '_'. *pos and *name are left
// unchanged on failure.
bool KV_ParsePgIdentifier(const std::string& text, size_t* pos, std::string* name) {
  size_t i = *pos;
  std::string out;
  if (i < text.size() && text[i] == '"') {
    ++i;
    while (true) {
      if (i >= text.size()) return false;
      if (text[i] == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          out += '"';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      out += text[i++];
    }
    // An empty quoted name ("") is refused.
    if (out.empty()) return false;
  } else {
    const auto bare = [](char c, bool first) {
      return (c >= 'a' && c <= 'z') || c == '_' || (!first && ((c >= '0' && c <= '9') || c == '$'));
    };
    if (i >= text.size() || !bare(text[i], true)) return false;
    while (i < text.size() && bare(text[i], out.empty())) out += text[i++];
  }
  *pos = i;
  *name = out;
  return true;
}

std::string KV_QuotePgIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    // Each quote is doubled, so a"b becomes "a""b", which KV_ParsePgIdentifier reads back as a"b.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

int32_t CPgDataScript::Scan(const std::string& path, const std::set<std::string>& tables, std::string* reason) {
  // State is reset before the file is opened, so a failed scan never leaves blocks from an earlier
  // file.
  m_strPath = path;
  m_vecBlocks.clear();
  m_strClientEncoding = "UTF8";
  std::ifstream in(path, std::ios::binary);
  // An open failure returns without setting *reason.
  if (!in) return KV_E_FAIL;

  std::set<std::string> loaded;
  std::string raw, restrictKey;
  uint64_t offset = 0;
  uint64_t lineNo = 0;
  bool inRows = false;
  const auto refuse = [&](const std::string& why) {
    *reason = "line " + std::to_string(lineNo) + ": " + why;
    m_vecBlocks.clear();
    return KV_E_DUMP_REFUSED;
  };
  while (std::getline(in, raw)) {
    ++lineNo;
    const uint64_t lineStart = offset;
    // The newline byte counts unless getline hit end of file without one. Example: a 40-byte line
    // starting at 100 moves offset to 141.
    offset += raw.size() + (in.eof() ? 0 : 1);
    std::string line = raw;
    // A trailing CR is stripped only for matching; it has already been counted in offset above.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    // Row lines are not inspected; only the exact "\." line ends the block. Its start offset
    // becomes dataEnd, so the terminator is left out.
    if (inRows) {
      if (line == "\\.") {
        m_vecBlocks.back().dataEnd = lineStart;
        inRows = false;
      }
      continue;
    }
    std::string word;
    if (line.empty() || StartsWith(line, "--")) continue;
    bool fixed = false;
    for (const char* setting : kFixedSettings) fixed = fixed || line == setting;
    if (fixed) continue;
    if (MatchWord(line, "SET client_encoding = '", "';", &word)) {
      m_strClientEncoding = word;
      continue;
    }
    // Keys of psql's restricted mode: the text is never given to psql, so they change nothing.
    if (MatchWord(line, "\\restrict ", "", &word) && restrictKey.empty()) {
      restrictKey = word;
      continue;
    }
    if (MatchWord(line, "\\unrestrict ", "", &word) && word == restrictKey) continue;
    if (IsSequencePosition(line)) continue;
    KV_PG_COPY_BLOCK block;
    if (StartsWith(line, "COPY ")) {
      if (!ParseCopyLine(line, &block)) return refuse("not a plain COPY of table data: " + Shown(line));
      if (!tables.count(block.table)) return refuse("table outside the station's list: " + Shown(block.table));
      if (!loaded.insert(block.table).second) return refuse("table named twice: " + Shown(block.table));
      // The rows begin right after the COPY line. dataEnd is set to the same value until the "\."
      // line is found.
      block.dataBegin = block.dataEnd = offset;
      m_vecBlocks.push_back(block);
      inRows = true;
      continue;
    }
    return refuse("not table data: " + Shown(line));
  }
  // A read error is reported as a failure without a reason. Plain end of file falls through.
  if (in.bad()) return KV_E_FAIL;
  if (inRows) return refuse("the rows of " + Shown(m_vecBlocks.back().table) + " have no end line");
  return KV_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
