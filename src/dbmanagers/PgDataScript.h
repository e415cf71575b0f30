// The SQL text that pg_restore writes, with no database connection, for the data of a
// custom-format dump ("pg_restore -a -f"), read as data and never run: every line must be
// one that pg_dump writes for station table data, and only the rows between a COPY line
// and its "\." line are kept, by position, for the restore to stream into the database
// through statements of its own.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace HLVN::KV9020::KVADMIN {

// One table's rows: bytes [dataBegin, dataEnd) of the file, whole lines in COPY text format.
struct KV_PG_COPY_BLOCK {
  std::string table;                 // as the database names it (unquoted)
  std::vector<std::string> columns;  // in the order of the rows' fields
  uint64_t dataBegin = 0;
  uint64_t dataEnd = 0;
};

class CPgDataScript {
 public:
  // Reads the file at `path`. Accepted lines: blank lines and "--" comments; the fixed
  // session settings pg_dump writes ("SET statement_timeout = 0;", the empty search path
  // through set_config, "SET client_encoding = '<name>';", ...); "\restrict <key>" and
  // "\unrestrict <key>"; sequence positions ("SELECT pg_catalog.setval('public.<seq>',
  // <n>, true|false);"), which are ignored; and "COPY public.<table> (<columns>) FROM
  // stdin;" for a table of `tables` named at most once, followed by its rows and a line
  // "\.". Anything else, a table outside `tables`, or rows without their end line refuse
  // the whole file. Returns 0, -1 when the file cannot be read, or 0x805B0120 with
  // *reason naming the line ("line 12: ..."), control characters shown as '?'.
  [[nodiscard]] int32_t Scan(const std::string& path, const std::set<std::string>& tables, std::string* reason);

  const std::vector<KV_PG_COPY_BLOCK>& Blocks() const { return m_vecBlocks; }
  // The encoding the rows are written in ("UTF8" when the file does not say).
  const std::string& ClientEncoding() const { return m_strClientEncoding; }
  const std::string& Path() const { return m_strPath; }

 private:
  std::string m_strPath;
  std::string m_strClientEncoding = "UTF8";
  std::vector<KV_PG_COPY_BLOCK> m_vecBlocks;
};

// Parses "<identifier>" as pg_dump writes it: a bare lower-case name or a double-quoted
// one with "" for a quote. On success stores the name and the position after it.
bool KV_ParsePgIdentifier(const std::string& text, size_t* pos, std::string* name);
// The identifier as a statement of ours writes it: always double-quoted.
std::string KV_QuotePgIdentifier(const std::string& name);

}  // namespace HLVN::KV9020::KVADMIN
