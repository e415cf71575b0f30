// The reader of pg_restore's data script: what it accepts, where each table's rows lie, and
// every kind of line that must refuse the whole file before anything reaches the database.
#include <set>
#include <string>
#include <vector>

#include "src/dbmanagers/PgDataScript.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// The allowed tables. "CamList" has capitals, so only the quoted identifier form can name it, and
// matching is case-sensitive (see the "Userinfo" case).
const std::set<std::string> kTables = {"userinfo", "CamList", "channelinfo"};

// Puts eol between lines and, when lastEol is set, after the last one too. For example, {"a","b"}
// with "\n" and false gives "a\nb".
std::string Join(const std::vector<std::string>& lines, const std::string& eol, bool lastEol = true) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() || lastEol ? eol : "");
  return text;
}

// A data-only script as pg_restore writes it: preamble, restrict key, two tables' rows (one
// with a quoted column holding a quote, one a quoted table without rows) and sequence positions.
std::vector<std::string> DumpLines() {
  return {"--",
          "-- PostgreSQL database dump",
          "--",
          "",
          "\\restrict Xy7Q2abc",
          "",
          "-- Dumped from database version 15.4",
          "",
          "SET statement_timeout = 0;",
          "SET lock_timeout = 0;",
          "SET idle_in_transaction_session_timeout = 0;",
          "SET transaction_timeout = 0;",
          "SET client_encoding = 'SQL_ASCII';",
          "SET standard_conforming_strings = on;",
          "SELECT pg_catalog.set_config('search_path', '', false);",
          "SET check_function_bodies = false;",
          "SET xmloption = content;",
          "SET client_min_messages = warning;",
          "SET row_security = off;",
          "",
          "--",
          "-- Data for Name: userinfo; Type: TABLE DATA; Schema: public; Owner: kvadmin",
          "--",
          "",
          "COPY public.userinfo (userid, name, \"Odd\"\"Col\") FROM stdin;",
          "1\talice\tCOPY public.x (a) FROM stdin;",
          "2\tbob\t\\N",
          "\\.",
          "",
          "COPY public.\"CamList\" (id) FROM stdin;",
          "\\.",
          "",
          "SELECT pg_catalog.setval('public.userinfo_userid_seq', 2, true);",
          "SELECT pg_catalog.setval('public.\"CamList_id_seq\"', 1, false);",
          "",
          "--",
          "-- PostgreSQL database dump complete",
          "--",
          "",
          "\\unrestrict Xy7Q2abc"};
}

// The same dump is checked with each line-ending form. dataBegin and dataEnd are byte offsets into
// the file text. The ClientEncoding comes from the SET client_encoding line, here 'SQL_ASCII'.
TEST(PgDataScript, AcceptedScriptGivesEachTablesRowsByPosition) {
  struct Case {
    const char* name;
    const char* eol;
    bool lastEol;
  } cases[] = {{"LF", "\n", true}, {"CR LF", "\r\n", true}, {"no line break at the end", "\n", false}};
  kvtest::TempDir dir;
  for (const Case& tc : cases) {
    // The same path is rewritten for each case and a fresh scanner reads it, so no case sees
    // another's state.
    const std::string path = dir / "KV9020.sql";
    const std::string text = Join(DumpLines(), tc.eol, tc.lastEol);
    kvtest::WriteFileBytes(path, text);
    CPgDataScript script;
    std::string reason;
    ASSERT_RC_OK(script.Scan(path, kTables, &reason)) << tc.name << ": " << reason;
    EXPECT_EQ(script.ClientEncoding(), "SQL_ASCII") << tc.name;
    ASSERT_EQ(script.Blocks().size(), 2u) << tc.name;
    const KV_PG_COPY_BLOCK& users = script.Blocks()[0];
    EXPECT_EQ(users.table, "userinfo") << tc.name;
    EXPECT_EQ(users.columns, (std::vector<std::string>{"userid", "name", "Odd\"Col"})) << tc.name;
    // Exactly the rows, line breaks included: a row that looks like a statement is still a row.
    ASSERT_LE(users.dataBegin, users.dataEnd) << tc.name;
    ASSERT_LE(users.dataEnd, text.size()) << tc.name;
    EXPECT_EQ(text.substr(users.dataBegin, users.dataEnd - users.dataBegin),
              std::string("1\talice\tCOPY public.x (a) FROM stdin;") + tc.eol + "2\tbob\t\\N" + tc.eol)
        << tc.name;
    const KV_PG_COPY_BLOCK& cams = script.Blocks()[1];
    EXPECT_EQ(cams.table, "CamList") << tc.name;
    EXPECT_EQ(cams.columns, std::vector<std::string>{"id"}) << tc.name;
    // For a table without rows the range is empty and begins at its "\." line, which the next
    // check confirms.
    EXPECT_EQ(cams.dataBegin, cams.dataEnd) << tc.name;
    EXPECT_EQ(text.compare(cams.dataBegin, 2, "\\."), 0) << tc.name;
  }
}

// The last row keeps its "\n" even though the "\." after it ends the file with no line break. With
// no SET client_encoding line, the encoding reads as "UTF8".
TEST(PgDataScript, RowsEndingTheFileWithoutALineBreakAndAScanResetsWhatTheLastOneFound) {
  kvtest::TempDir dir;
  const std::string text = "COPY public.channelinfo (channelid) FROM stdin;\n7\n\\.";
  kvtest::WriteFileBytes(dir / "a.sql", text);
  CPgDataScript script;
  std::string reason;
  ASSERT_RC_OK(script.Scan(dir / "a.sql", kTables, &reason)) << reason;
  ASSERT_EQ(script.Blocks().size(), 1u);
  EXPECT_EQ(text.substr(script.Blocks()[0].dataBegin, script.Blocks()[0].dataEnd - script.Blocks()[0].dataBegin),
            "7\n");
  EXPECT_EQ(script.ClientEncoding(), "UTF8");

  // The same object, another file: nothing of the first one stays.
  kvtest::WriteFileBytes(dir / "b.sql", Join(DumpLines(), "\n") + "DROP TABLE public.userinfo;\n");
  EXPECT_RC(script.Scan(dir / "b.sql", kTables, &reason), KV_E_DUMP_REFUSED);
  EXPECT_TRUE(script.Blocks().empty());
  EXPECT_RC(script.Scan(dir / "missing.sql", kTables, &reason), KV_E_FAIL);
  EXPECT_TRUE(script.Blocks().empty());
  EXPECT_EQ(script.ClientEncoding(), "UTF8");
}

// Each case gives the 1-based line the reason must start with. Rows that reach the end of the file
// without "\." are reported at the last line (4), and a table's second COPY is reported where it
// appears (5).
TEST(PgDataScript, AnyLineOutsideTableDataRefusesTheWholeFile) {
  const std::string copy = "COPY public.userinfo (userid) FROM stdin;";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int line;  // the line the reason must name
  } cases[] = {
      {"a statement outside the allow-list", {"SET statement_timeout = 0;", "DROP TABLE public.userinfo;"}, 2},
      {"a statement after a table's rows", {copy, "1", "\\.", "DELETE FROM public.userinfo;"}, 4},
      {"COPY from a program", {"COPY public.userinfo (userid) FROM PROGRAM 'sh -c id';", "\\."}, 1},
      {"COPY to a program", {"COPY public.userinfo (userid) TO PROGRAM 'sh';"}, 1},
      {"COPY from a file", {"COPY public.userinfo (userid) FROM '/etc/passwd';"}, 1},
      {"COPY without a column list", {"COPY public.userinfo FROM stdin;", "\\."}, 1},
      {"COPY of another schema", {"COPY pg_catalog.pg_authid (rolname) FROM stdin;", "\\."}, 1},
      {"COPY of an unqualified table", {"COPY userinfo (userid) FROM stdin;", "\\."}, 1},
      {"a table not listed", {"SET row_security = off;", "COPY public.secrets (a) FROM stdin;", "\\."}, 2},
      {"a listed name in another case", {"COPY public.\"Userinfo\" (userid) FROM stdin;", "\\."}, 1},
      {"a table twice", {copy, "1", "\\.", "", copy, "2", "\\."}, 5},
      {"a duplicated column", {"COPY public.userinfo (userid, userid) FROM stdin;", "\\."}, 1},
      {"a column duplicated through quoting", {"COPY public.userinfo (userid, \"userid\") FROM stdin;", "\\."}, 1},
      {"a statement after the COPY", {"COPY public.userinfo (userid) FROM stdin; DROP TABLE public.x;", "\\."}, 1},
      {"rows without their end line", {"SET lock_timeout = 0;", copy, "1", "2"}, 4},
      {"an end line with a trailing blank", {copy, "1", "\\. ", ""}, 4},
      {"an end line outside rows", {"\\."}, 1},
      {"\\unrestrict with another key", {"\\restrict Xy7Q2abc", "\\unrestrict Xy7Q2abd"}, 2},
      {"\\unrestrict without \\restrict", {"\\unrestrict Xy7Q2abc"}, 1},
      {"a second \\restrict", {"\\restrict Xy7Q2abc", "\\restrict Other1"}, 2},
      {"a shell escape", {"\\restrict Xy7Q2abc", "\\! rm -rf /"}, 2},
      {"another psql command", {"\\connect postgres"}, 1},
      {"a search path", {"SET search_path = public, pg_catalog;"}, 1},
      {"a search path through set_config", {"SELECT pg_catalog.set_config('search_path', 'evil', false);"}, 1},
      {"an encoding followed by a statement", {"SET client_encoding = 'UTF8'; DROP TABLE public.x; --';"}, 1},
      {"a sequence of another schema", {"SELECT pg_catalog.setval('evil.s', 1, true);"}, 1},
      {"a sequence position followed by a statement",
       {"SELECT pg_catalog.setval('public.s', 1, true); SELECT pg_sleep(9);"}, 1},
      {"a sequence position without a number", {"SELECT pg_catalog.setval('public.s', x, true);"}, 1},
  };
  kvtest::TempDir dir;
  for (const Case& tc : cases) {
    const std::string path = dir / "KV9020.sql";
    kvtest::WriteFileBytes(path, Join(tc.lines, "\n"));
    CPgDataScript script;
    std::string reason;
    // Each refusal gives KV_E_DUMP_REFUSED and leaves Blocks empty, so a caller never gets part of
    // a refused file.
    EXPECT_RC(script.Scan(path, kTables, &reason), KV_E_DUMP_REFUSED) << tc.name;
    const std::string prefix = "line " + std::to_string(tc.line) + ": ";
    EXPECT_EQ(reason.compare(0, prefix.size(), prefix), 0) << tc.name << ": " << reason;
    EXPECT_TRUE(script.Blocks().empty()) << tc.name;
  }
}

// Each control character in the quoted line becomes '?', here the 0x1b byte and the tab, while the
// "\r\n" break is not part of the line at all. So "DROP\x1b[2JTABLE\tx;" is shown as
// "DROP?[2JTABLE?x;".
TEST(PgDataScript, TheReasonShowsTheLineWithoutItsControlCharacters) {
  kvtest::TempDir dir;
  kvtest::WriteFileBytes(dir / "a.sql", "SET row_security = off;\r\nDROP\x1b[2JTABLE\tx;\r\n");
  CPgDataScript script;
  std::string reason;
  EXPECT_RC(script.Scan(dir / "a.sql", kTables, &reason), KV_E_DUMP_REFUSED);
  EXPECT_EQ(reason, "line 2: not table data: DROP?[2JTABLE?x;");
}

// On success KV_ParsePgIdentifier sets name and moves pos just past the identifier. On failure
// both keep their old values, which the "unchanged" sentinel checks. A bare name needs lower case,
// digits, '_' or '$', with no digit or '$' first. In a quoted name, a doubled quote stands for one
// quote: "\"a\"\"b\" x" gives a"b with pos 6.
TEST(PgIdentifier, BareAndQuotedNamesAsPgDumpWritesThem) {
  struct Case {
    const char* text;
    size_t start;
    bool ok;
    const char* name;
    size_t end;
  } cases[] = {
      {"userinfo", 0, true, "userinfo", 8},
      {"public.userinfo (a)", 7, true, "userinfo", 15},
      {"_a1$ rest", 0, true, "_a1$", 4},
      {"\"CamList\"", 0, true, "CamList", 9},
      {"\"a\"\"b\" x", 0, true, "a\"b", 6},
      {"\"\"\"\"", 0, true, "\"", 4},
      {"\"a b.c\"", 0, true, "a b.c", 7},
      {"", 0, false, "", 0},
      {"Userinfo", 0, false, "", 0},   // upper case needs quotes
      {"1abc", 0, false, "", 0},       // so does a leading digit
      {"$abc", 0, false, "", 0},
      {"\"\"", 0, false, "", 0},       // an empty name
      {"\"abc", 0, false, "", 0},      // no closing quote
      {"\"a\"\"", 0, false, "", 0},    // the last quote is a doubled one
      {"abc", 3, false, "", 0},        // at the end of the text
  };
  for (const auto& tc : cases) {
    size_t pos = tc.start;
    std::string name = "unchanged";
    EXPECT_EQ(KV_ParsePgIdentifier(tc.text, &pos, &name), tc.ok) << tc.text;
    EXPECT_EQ(pos, tc.ok ? tc.end : tc.start) << tc.text;
    EXPECT_EQ(name, tc.ok ? tc.name : "unchanged") << tc.text;
  }
  // What our own statements write reads back as the same name.
  for (const char* name : {"userinfo", "CamList", "a\"b", "\"", "x y"}) {
    const std::string quoted = KV_QuotePgIdentifier(name);
    size_t pos = 0;
    std::string back;
    EXPECT_TRUE(KV_ParsePgIdentifier(quoted, &pos, &back)) << quoted;
    EXPECT_EQ(back, name) << quoted;
    EXPECT_EQ(pos, quoted.size()) << quoted;
  }
}

}  // namespace
