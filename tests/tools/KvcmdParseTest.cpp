/*
 * Tests the kvcmd interpreter's front end, which turns batch text into statements. It covers line
 * splitting, outer-quote stripping, percent expansion, and how KVCMD_ParseLine splits a line into
 * program words, redirections, built-ins, exit and if-errorlevel conditions, reporting anything
 * unsupported as KVCMD_ERROR. The BatchEscape tests check the reverse path: a value escaped by
 * KV_BatchEscapeBare or KV_BatchEscapeQuoted, then expanded and parsed, must come back unchanged.
 * The escaping and the parser must therefore change together.
 */
#include "tools/kvcmd/KvcmdParse.h"

#include <map>

#include "support/BatchEscape.h"
#include "tests/common/TestUtil.h"

namespace {

using Words = std::vector<std::string>;

// Quotes are stripped only from a line that starts with a quote and holds more than two quotes;
// then the first and the last quote are taken out. For example, "a" "b" becomes a" "b, while a
// single quoted path, or a line not starting with a quote, stays as it is.
TEST(KvcmdOuterQuotes, StripsOnlyWhenMoreThanTwoQuotes) {
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"\"/tmp/w/dump.bat\"", "\"/tmp/w/dump.bat\""},
      {"\"\"/bin/psql.exe\" --version > \"/tmp/v.txt\"\"", "\"/bin/psql.exe\" --version > \"/tmp/v.txt\""},
      {"\"a b\" c", "\"a b\" c"},
      {"\"a\" \"b\"", "a\" \"b"},
      {"\"\"x\"\" tail", "\"x\" tail"},
      {"echo \"a\" \"b\"", "echo \"a\" \"b\""},
      {"\"", "\""},
      {"", ""},
  };
  for (const Case& tc : cases) EXPECT_EQ(KVCMD_StripOuterQuotes(tc.line), tc.expected) << tc.line;
}

TEST(KvcmdExpand, VariablesPercentsAndBatchArguments) {
  // X's value holds percent signs, which shows that a substituted value is not expanded a second
  // time.
  const std::map<std::string, std::string> vars = {{"X", "a%b%X%"}, {"EMPTY", ""}, {"P", "/bin"}};
  const KVCMD_LOOKUP lookup = [&](const std::string& name, std::string* value) {
    auto it = vars.find(name);
    if (it == vars.end()) return false;
    *value = it->second;
    return true;
  };
  const Words args = {"f.bat", "one", "two"};
  // In batch mode, unknown and empty variables become empty, a lone % is dropped (50% off gives 50
  // off), %% gives %, and %0 to %3 and %* take the batch arguments, with %3 beyond the given ones
  // coming out empty. Command-line mode leaves unknown names, lone percents and %1 as written, but
  // still turns %% into %.
  struct Case {
    KVCMD_EXPAND_MODE mode;
    const char* line;
    const char* expected;
  } cases[] = {
      {KVCMD_EXPAND_BATCH, "[%X%]", "[a%b%X%]"},  // a value is not expanded again
      {KVCMD_EXPAND_BATCH, "%%X%% 100%%", "%X% 100%"},
      {KVCMD_EXPAND_BATCH, "[%NOPE%][%EMPTY%]", "[][]"},
      {KVCMD_EXPAND_BATCH, "50% off", "50 off"},
      {KVCMD_EXPAND_BATCH, "%0|%1|%2|%3|%*", "f.bat|one|two||one two"},
      {KVCMD_EXPAND_BATCH, "%P%/%%1", "/bin/%1"},
      {KVCMD_EXPAND_COMMAND_LINE, "%NOPE% and %P%", "%NOPE% and /bin"},
      {KVCMD_EXPAND_COMMAND_LINE, "50% off", "50% off"},
      {KVCMD_EXPAND_COMMAND_LINE, "%%P%% %1", "%P% %1"},
      {KVCMD_EXPAND_COMMAND_LINE, "no percent", "no percent"},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(KVCMD_Expand(tc.line, tc.mode, lookup, args), tc.expected) << tc.line << " mode " << tc.mode;
}

TEST(KvcmdParse, ProgramWordsAndRedirections) {
  // Outside quotes, ^ escapes the next character, so d^ e is one word. Inside quotes, a doubled
  // quote stands for one quote and ^, & and the other specials are literal. Backslash never
  // escapes, so "C:\dir\" ends at its last quote. An unterminated quote runs to the end of the
  // line, and a leading @ and surrounding blanks are dropped.
  struct Case {
    const char* line;
    Words words;
    const char* out;
    bool append;
    const char* err;
    bool errToOut;
  } cases[] = {
      {"\"/usr/bin/pg_dump.exe\" -h db1 -p 5432 -U kv -Fc kvdb > \"/tmp/a b/KV9020.db\"",
       {"/usr/bin/pg_dump.exe", "-h", "db1", "-p", "5432", "-U", "kv", "-Fc", "kvdb"}, "/tmp/a b/KV9020.db", false, "",
       false},
      {"tool >> out.txt 2> err.txt", {"tool"}, "out.txt", true, "err.txt", false},
      {"tool>out", {"tool"}, "out", false, "", false},
      {"tool 2>>e 1>o", {"tool"}, "o", false, "e", false},
      {"tool > o 2>&1", {"tool"}, "o", false, "", true},
      {"tool x2>y", {"tool", "x2"}, "y", false, "", false},  // a digit inside a word is no handle
      {"tool b^&c ^\"q^\" d^ e ^^ ^", {"tool", "b&c", "\"q\"", "d e", "^"}, "", false, "", false},
      {"tool \"x\"\"y\" \"\" \"p  q\" \"^&%|<>\"", {"tool", "x\"y", "", "p  q", "^&%|<>"}, "", false, "", false},
      {"tool \">\" \"&\" a\"b c\"d", {"tool", ">", "&", "ab cd"}, "", false, "", false},
      {"tool \"C:\\dir\\\" back\\slash", {"tool", "C:\\dir\\", "back\\slash"}, "", false, "", false},
      {"tool \"unterminated  b", {"tool", "unterminated  b"}, "", false, "", false},
      {"  @@ tool\targ  ", {"tool", "arg"}, "", false, "", false},
      {"tool > \"o \"\"q\"\"\" > ^&x", {"tool"}, "&x", false, "", false},
  };
  for (const Case& tc : cases) {
    const KVCMD_STATEMENT st = KVCMD_ParseLine(tc.line);
    ASSERT_EQ(st.kind, KVCMD_RUN) << tc.line << ": " << st.text;
    EXPECT_EQ(st.words, tc.words) << tc.line;
    EXPECT_EQ(st.redirects.stdoutPath, tc.out) << tc.line;
    EXPECT_EQ(st.redirects.stdoutAppend, tc.append) << tc.line;
    EXPECT_EQ(st.redirects.stderrPath, tc.err) << tc.line;
    EXPECT_EQ(st.redirects.stderrToStdout, tc.errToOut) << tc.line;
  }
  EXPECT_TRUE(KVCMD_ParseLine("tool 2>>e").redirects.stderrAppend);
  EXPECT_FALSE(KVCMD_ParseLine("tool 2>e").redirects.stderrAppend);
  // The quoted target of the last case keeps its doubled quotes as one, and a later target wins.
  EXPECT_EQ(KVCMD_ParseLine("t > \"o \"\"q\"\"\"").redirects.stdoutPath, "o \"q\"");
}

TEST(KvcmdParse, BuiltIns) {
  struct Case {
    const char* line;
    KVCMD_KIND kind;
    const char* name;
    const char* text;
  } cases[] = {
      {"@echo off", KVCMD_ECHO_MODE, "", ""},
      {"ECHO On ", KVCMD_ECHO_MODE, "", ""},
      {"echo hello  world ", KVCMD_ECHO, "", "hello  world "},
      {"echo a^&b \"c&d\" > f", KVCMD_ECHO, "", "a&b \"c&d\" "},
      {"echo", KVCMD_ECHO, "", ""},
      {"echo off now", KVCMD_ECHO, "", "off now"},
      {"set PGPASSWORD=p^&w^\"d^ x^^", KVCMD_SET, "PGPASSWORD", "p&w\"d x^"},
      {"set  A=b c  ", KVCMD_SET, "A", "b c  "},
      {"set \"A=b c\" ignored", KVCMD_SET, "A", "b c"},
      {"set X=\"q r\"", KVCMD_SET, "X", "\"q r\""},
      {"set X==v=", KVCMD_SET, "X", "=v="},
      {"SET X=", KVCMD_SET, "X", ""},
      {"rem a & b > c", KVCMD_NOTHING, "", ""},
      {"REM", KVCMD_NOTHING, "", ""},
      {":label", KVCMD_NOTHING, "", ""},
      {"   ", KVCMD_NOTHING, "", ""},
      {"", KVCMD_NOTHING, "", ""},
  };
  for (const Case& tc : cases) {
    const KVCMD_STATEMENT st = KVCMD_ParseLine(tc.line);
    EXPECT_EQ(st.kind, tc.kind) << tc.line << ": " << st.text;
    // name is checked only for set, and text only for set and echo; other kinds are checked for
    // their kind alone.
    if (st.kind == KVCMD_SET) {
      EXPECT_EQ(st.name, tc.name) << tc.line;
    }
    if (st.kind == KVCMD_SET || st.kind == KVCMD_ECHO) {
      EXPECT_EQ(st.text, tc.text) << tc.line;
    }
  }
  EXPECT_FALSE(KVCMD_ParseLine("echo off").echoOn);
  EXPECT_TRUE(KVCMD_ParseLine("echo on").echoOn);
  EXPECT_EQ(KVCMD_ParseLine("echo a^&b > f").redirects.stdoutPath, "f");
  // rem ignores the rest of its line, so > f there is not taken as a redirection.
  EXPECT_TRUE(KVCMD_ParseLine("rem > f").redirects.stdoutPath.empty());
}

// exit /b sets exitBatchOnly, and a missing code leaves exitHasCode false. A code that is not a
// number, like x, still counts as given and reads as 0, and a negative code is kept. Leading if
// errorlevel N prefixes become conditions in order, NOT sets negate, and the rest of the line is
// parsed as the statement.
TEST(KvcmdParse, ExitAndIfErrorlevel) {
  struct Case {
    const char* line;
    bool batchOnly, hasCode;
    int64_t code;
  } exits[] = {
      {"exit /b 3", true, true, 3}, {"EXIT /B", true, false, 0}, {"exit 7", false, true, 7},
      {"exit /b x", true, true, 0}, {"exit /b -1", true, true, -1},
  };
  for (const Case& tc : exits) {
    const KVCMD_STATEMENT st = KVCMD_ParseLine(tc.line);
    ASSERT_EQ(st.kind, KVCMD_EXIT) << tc.line;
    EXPECT_EQ(st.exitBatchOnly, tc.batchOnly) << tc.line;
    EXPECT_EQ(st.exitHasCode, tc.hasCode) << tc.line;
    EXPECT_EQ(st.exitCode, tc.code) << tc.line;
  }

  KVCMD_STATEMENT st = KVCMD_ParseLine("if errorlevel 1 exit /b 1");
  ASSERT_EQ(st.kind, KVCMD_EXIT);
  ASSERT_EQ(st.conditions.size(), 1u);
  EXPECT_FALSE(st.conditions[0].negate);
  EXPECT_EQ(st.conditions[0].level, 1);

  st = KVCMD_ParseLine("IF NOT ERRORLEVEL 9009 if errorlevel 2 tool a > o");
  ASSERT_EQ(st.kind, KVCMD_RUN);
  ASSERT_EQ(st.conditions.size(), 2u);
  EXPECT_TRUE(st.conditions[0].negate);
  EXPECT_EQ(st.conditions[0].level, 9009);
  EXPECT_FALSE(st.conditions[1].negate);
  EXPECT_EQ(st.conditions[1].level, 2);
  EXPECT_EQ(st.words, (Words{"tool", "a"}));
  EXPECT_EQ(st.redirects.stdoutPath, "o");
}

// Unsupported forms must come out as KVCMD_ERROR with a message, never as a partial run. These
// include chaining, pipes, input redirection, stdout sent to stderr, appending to a handle, a
// missing or empty target, if exist, a missing or non-numeric level, if with no command, and set
// without a name or an =.
TEST(KvcmdParse, WhatIsNotUnderstoodIsAnError) {
  const char* lines[] = {
      "tool & other",  "tool | more",      "tool < in",          "tool && x",       "tool >",
      "tool > \"\"",   "tool 1>&2",        "tool 2>>&1",         "if exist f tool", "if errorlevel x tool",
      "if errorlevel 1", "if not", "set NOEQUALS", "set =v",       "if errorlevel 1 tool & x",
  };
  for (const char* line : lines) {
    const KVCMD_STATEMENT st = KVCMD_ParseLine(line);
    EXPECT_EQ(st.kind, KVCMD_ERROR) << line;
    EXPECT_FALSE(st.text.empty()) << line;
  }
}

TEST(KvcmdSplitLines, CrLfAndLf) {
  // Both CRLF and LF end a line, an empty line between two breaks is kept, and empty input gives
  // no lines at all. IsBatchName wants the name to end in .bat or .cmd, in either letter case.
  EXPECT_EQ(KVCMD_SplitLines("a\r\nb\nc\r\n\r\nd"), (Words{"a", "b", "c", "", "d"}));
  EXPECT_EQ(KVCMD_SplitLines("only"), (Words{"only"}));
  EXPECT_EQ(KVCMD_SplitLines(""), Words{});
  EXPECT_TRUE(KVCMD_IsBatchName("/x/dump.bat"));
  EXPECT_TRUE(KVCMD_IsBatchName("RUN.CMD"));
  EXPECT_FALSE(KVCMD_IsBatchName("dump.bat.exe"));
  EXPECT_FALSE(KVCMD_IsBatchName("bat"));
}

// Values the program escapes come out of the parser unchanged, on batch lines and "/c" lines.
const char* const kHostileValues[] = {
    "plain",      "a&b|c<d>e",  "^caret^^",    "100%",        "%PATH%",     "%%",       "%1 %*",
    "say \"hi\"", "\"",         "\"\"",        " lead trail ", "tab\there",  "(paren)", "!bang!",
    "back\\slash\\", "\xC3\xBC\xC3\xB1\xC3\xAF", "2>x",   "> out",       ";,=@",       "a\"b c\"d", "^",
};

// Values with no batch specials pass through both escapes unchanged. The bare escape puts ^ before
// each special, space and tab included, and doubles %. The quoted escape only doubles quotes and
// percent signs.
TEST(BatchEscape, OrdinaryValuesUnchangedSpecialOnesEscaped) {
  const char* ordinary[] = {"postgres", "127.0.0.1", "db_name-2", "C:\\KV9020\\Server\\", "/usr/lib/postgresql/15/bin/",
                            "host.example:5432", "P@ssw0rd!"};
  for (const char* v : ordinary) {
    EXPECT_EQ(KV_BatchEscapeBare(v), v);
    EXPECT_EQ(KV_BatchEscapeQuoted(v), v);
  }
  EXPECT_EQ(KV_BatchEscapeBare("a&b|c<d>e^f\"g(h)i j%k\tl"), "a^&b^|c^<d^>e^^f^\"g^(h^)i^ j%%k^\tl");
  EXPECT_EQ(KV_BatchEscapeQuoted("a\"b%c&d^ e"), "a\"\"b%%c&d^ e");
  // A line break would end the batch line and run the rest as a command: it never gets through.
  EXPECT_EQ(KV_BatchEscapeBare("x\r\n&del y"), "x^&del^ y");
  EXPECT_EQ(KV_BatchEscapeQuoted("x\n\"&del y"), "x\"\"&del y");
}

TEST(BatchEscape, ParserGetsTheValueBack) {
  const KVCMD_LOOKUP lookup = [](const std::string& name, std::string* value) {
    *value = "EXPANDED(" + name + ")";
    return true;
  };
  for (const char* v : kHostileValues) {
    const std::string tool = "/opt/a b&c%d/tool.exe";
    // Each hostile value goes into one line three ways: bare, inside quotes, and as part of a
    // quoted redirection target, after a tool path that itself needs quoting.
    const std::string line =
        "\"" + KV_BatchEscapeQuoted(tool) + "\" " + KV_BatchEscapeBare(v) + " \"" + KV_BatchEscapeQuoted(v) + "\" > \"" +
        KV_BatchEscapeQuoted(std::string(v) + ".out") + "\"";
    // The lookup would replace any variable it is asked for, so getting the exact value back in
    // either mode shows that every % in the escaped text was doubled and nothing was expanded.
    for (KVCMD_EXPAND_MODE mode : {KVCMD_EXPAND_BATCH, KVCMD_EXPAND_COMMAND_LINE}) {
      const KVCMD_STATEMENT st = KVCMD_ParseLine(KVCMD_Expand(line, mode, lookup, {"x.bat", "ARG"}));
      ASSERT_EQ(st.kind, KVCMD_RUN) << v << ": " << st.text;
      EXPECT_EQ(st.words, (Words{tool, v, v})) << v;
      EXPECT_EQ(st.redirects.stdoutPath, std::string(v) + ".out") << v;
    }
    const KVCMD_STATEMENT set =
        KVCMD_ParseLine(KVCMD_Expand("set PGPASSWORD=" + KV_BatchEscapeBare(v), KVCMD_EXPAND_BATCH, lookup));
    ASSERT_EQ(set.kind, KVCMD_SET) << v;
    EXPECT_EQ(set.name, "PGPASSWORD");
    EXPECT_EQ(set.text, v);
  }
}

}  // namespace
