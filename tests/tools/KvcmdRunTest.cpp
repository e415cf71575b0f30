// The interpreter binary end to end: real batch files, real programs, real exit statuses.
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Process.h"
#include "platform/TextFile.h"
#include "support/BatchEscape.h"
#include "tests/common/TestUtil.h"

namespace {

using kvtest::RunResult;
using kvtest::TempDir;

std::string Kvcmd() { return kvtest::BinDir() + "/kvcmd"; }

RunResult RunLine(const std::string& line, const std::string& cwd = "") {
  return kvtest::RunProgram({Kvcmd(), "/c", line}, {}, cwd);
}

// Writes a batch file as the program does: text mode, so each line ends in CR LF.
std::string WriteBatch(const TempDir& dir, const std::string& name, const std::string& lines) {
  const std::string path = dir / name;
  EXPECT_EQ(PLAT_WriteTextFile(path.c_str(), lines), 0);
  return path;
}

void WriteScript(const std::string& path, const std::string& body) {
  kvtest::WriteFileBytes(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// Splits NUL-terminated records.
std::vector<std::string> Records(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      out.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

const char* const kHostileValues[] = {
    "plain",   "a&b|c<d>e",  "^caret^^",    "100%",          "%PATH%",  "%%",         "%1 %*",
    "say \"hi\"", "\"",      "\"\"",         " lead trail ",  "tab\there", "(paren)",  "!bang!",
    "back\\slash\\", "\xC3\xBC\xC3\xB1\xC3\xAF", "2>x",   "> out",  ";,=@", "a\"b c\"d", "^", "-P x",
};

// A stand-in tool in a folder whose name is hostile too; it records the variable and its arguments.
struct Recorder {
  TempDir dir;
  std::string tool;
  Recorder() {
    kvtest::MakeDirs(dir / "a b&c%d^e(f)");
    tool = dir / "a b&c%d^e(f)/tool";
    WriteScript(tool, "printf '%s\\0' \"$KVTEST_VALUE\" \"$@\"\n");
  }
};

TEST(KvcmdRoundTrip, HostileValuesReachTheToolThroughABatchFile) {
  Recorder rec;
  std::string batch = "@echo off\nrem values the program escapes\n";
  int i = 0;
  for (const char* v : kHostileValues) {
    // The tool is named with ".exe", as the program does; the X.exe rule finds it.
    batch += "set KVTEST_VALUE=" + KV_BatchEscapeBare(v) + "\n";
    batch += "\"" + KV_BatchEscapeQuoted(rec.tool + ".exe") + "\" " + KV_BatchEscapeBare(v) + " \"" +
             KV_BatchEscapeQuoted(v) + "\" > \"" + KV_BatchEscapeQuoted(rec.dir / ("out" + std::to_string(i++))) +
             "\"\n";
  }
  const std::string path = WriteBatch(rec.dir, "run.bat", batch);
  const RunResult r = RunLine("\"" + path + "\"");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  i = 0;
  for (const char* v : kHostileValues) {
    EXPECT_EQ(Records(kvtest::ReadFileBytes(rec.dir / ("out" + std::to_string(i++)))),
              (std::vector<std::string>{v, v, v}))
        << "value [" << v << "]";
  }
}

TEST(KvcmdRoundTrip, HostileValuesReachTheToolOnADirectCommandLine) {
  Recorder rec;
  const std::string out = rec.dir / "out";
  ASSERT_EQ(PLAT_SetEnv("COMSPEC", Kvcmd().c_str()), 0);
  for (const char* v : kHostileValues) {
    // As the program runs a tool without a batch file: the whole line in one more pair of quotes.
    const std::string line = "\"\"" + KV_BatchEscapeQuoted(rec.tool) + "\" " + KV_BatchEscapeBare(v) + " \"" +
                             KV_BatchEscapeQuoted(v) + "\" > \"" + out + "\"\"";
    ASSERT_EQ(PLAT_RunCommandLine(line), 0) << v;
    EXPECT_EQ(Records(kvtest::ReadFileBytes(out)), (std::vector<std::string>{"", v, v})) << "value [" << v << "]";
  }
}

TEST(KvcmdRoundTrip, ALineBreakInAValueRunsNoCommand) {
  Recorder rec;
  const std::string marker = rec.dir / "injected";
  const std::string v = "x\r\ntouch " + marker;
  const std::string path = WriteBatch(rec.dir, "run.bat",
                                      "@echo off\nset KVTEST_VALUE=" + KV_BatchEscapeBare(v) + "\n\"" +
                                          KV_BatchEscapeQuoted(rec.tool) + "\" " +
                                          KV_BatchEscapeBare(v) + " > \"" + (rec.dir / "out") + "\"\n");
  const RunResult r = RunLine("\"" + path + "\"");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(kvtest::FileExists(marker));
  EXPECT_EQ(Records(kvtest::ReadFileBytes(rec.dir / "out")),
            (std::vector<std::string>{"xtouch " + marker, "xtouch " + marker}));
}

// Every printable ASCII character inside a value, and a few mixtures of the characters
// special to the interpreter.
std::vector<std::string> EveryPrintableCharacter() {
  std::vector<std::string> values;
  for (char c = 0x20; c < 0x7F; ++c) values.push_back(std::string("a") + c + "b");
  for (const char* mixed : {"\"\"", "a\"\"b", "\"%\"", "^\"^", "%%\"\"%", " \" ", "\"&\"", "%~dp0", "\\\"",
                            "\"\\", "!%!", "&&||", "^^^\"", "\"a b\" \"c\"", "%KVTEST_VALUE%", "x=y\"=", "2>&1"})
    values.push_back(mixed);
  return values;
}

// A recording program in a folder named after each value: it writes the path it was
// started by, the variable set before it and its arguments, each ended by a zero byte.
struct ValueTools {
  TempDir dir;
  std::vector<std::string> values = EveryPrintableCharacter();
  std::vector<std::string> tools;
  ValueTools() {
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string folder = dir / ("p" + std::to_string(i) + "/" + values[i]);
      kvtest::MakeDirs(folder);
      tools.push_back(folder + "/tool");
      WriteScript(tools.back(), "printf '%s\\0' \"$0\" \"$KVTEST_VALUE\" \"$@\" > \"$KVTEST_OUT\"\n");
    }
  }
  std::string Out(size_t i) const { return dir / ("out" + std::to_string(i)); }
};

// The lines the program writes: the program path quoted, the value bare and quoted as
// arguments, and the value of a "set" line.
TEST(KvcmdRoundTrip, EveryPrintableCharacterInEveryPositionOfABatchFile) {
  ValueTools t;
  std::string batch = "@echo off\n";
  for (size_t i = 0; i < t.values.size(); ++i) {
    const std::string& v = t.values[i];
    batch += "set KVTEST_VALUE=" + KV_BatchEscapeBare(v) + "\n";
    batch += "set KVTEST_OUT=" + KV_BatchEscapeBare(t.Out(i)) + "\n";
    batch += "\"" + KV_BatchEscapeQuoted(t.tools[i] + ".exe") + "\" " + KV_BatchEscapeBare(v) + " \"" +
             KV_BatchEscapeQuoted(v) + "\"\n";
  }
  const std::string path = WriteBatch(t.dir, "run.bat", batch);
  const RunResult r = RunLine("\"" + path + "\"");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  for (size_t i = 0; i < t.values.size(); ++i) {
    const std::string& v = t.values[i];
    EXPECT_EQ(Records(kvtest::ReadFileBytes(t.Out(i))), (std::vector<std::string>{t.tools[i], v, v, v}))
        << "value [" << v << "]";
  }
}

TEST(KvcmdRoundTrip, EveryPrintableCharacterInEveryPositionOfACommandLine) {
  ValueTools t;
  ASSERT_EQ(PLAT_SetEnv("COMSPEC", Kvcmd().c_str()), 0);
  ASSERT_EQ(PLAT_SetEnv("KVTEST_VALUE", "from the caller"), 0);
  for (size_t i = 0; i < t.values.size(); ++i) {
    const std::string& v = t.values[i];
    ASSERT_EQ(PLAT_SetEnv("KVTEST_OUT", t.Out(i).c_str()), 0);
    // As the program runs a tool without a batch file: the whole line in one more pair of quotes.
    const std::string line =
        "\"\"" + KV_BatchEscapeQuoted(t.tools[i]) + "\" " + KV_BatchEscapeBare(v) + " \"" + KV_BatchEscapeQuoted(v) + "\"\"";
    EXPECT_EQ(PLAT_RunCommandLine(line), 0) << "value [" << v << "]";
    EXPECT_EQ(Records(kvtest::ReadFileBytes(t.Out(i))), (std::vector<std::string>{t.tools[i], "from the caller", v, v}))
        << "value [" << v << "]";
  }
  unsetenv("KVTEST_VALUE");
  unsetenv("KVTEST_OUT");
}

struct BatchCase {
  const char* name;
  std::string lines;  // "$D" stands for the test folder
  int exitCode;
  std::string out;
  const char* errHas;  // a text standard error must hold; "" means it stays empty
  bool lfOnly = false;  // written with bare LF line ends instead of CR LF
};

std::string Subst(std::string s, const std::string& dir) {
  for (size_t p; (p = s.find("$D")) != std::string::npos;) s.replace(p, 2, dir);
  return s;
}

TEST(KvcmdBatch, StatusVariablesAndControl) {
  const BatchCase cases[] = {
      {"status of the last command", "@echo off\n/bin/false\n/bin/true\n", 0, "", ""},
      {"failure last", "@echo off\n/bin/true\n/bin/false\n", 1, "", ""},
      {"exit code of a tool", "@echo off\n$D/exit3\n", 3, "", ""},
      {"if errorlevel stops at the first failure",
       "@echo off\n/bin/false\nif errorlevel 1 exit /b 7\necho not reached\n", 7, "", ""},
      {"a tool ended by a signal is a failure",
       "@echo off\n/bin/sh -c \"kill -KILL $$\"\necho %ERRORLEVEL%\nif errorlevel 1 exit /b 7\necho not reached\n", 7,
       "137\n", ""},
      {"if errorlevel below the status", "@echo off\n$D/exit3\nif errorlevel 4 exit /b 9\necho %ERRORLEVEL%\n", 3,
       "3\n", ""},
      {"if not errorlevel", "@echo off\n/bin/true\nif not errorlevel 1 echo fine\n", 0, "fine\n", ""},
      {"program not found", "@echo off\n$D/missing.exe -x\nif errorlevel 9009 echo nf\n", 9009 & 0xFF, "nf\n",
       "missing.exe"},
      {"exit status never wraps to success", "@echo off\nexit /b 256\n", 255, "", ""},
      {"exit without a code keeps the status", "@echo off\n/bin/false\nexit /b\n", 1, "", ""},
      {"set for later lines and tools",
       "@echo off\nset GREETING=hi  there\necho [%GREETING%] [%greeting%]\n/usr/bin/printenv GREETING\n", 0,
       "[hi  there] [hi  there]\nhi  there\n", ""},
      {"set with nothing removes", "@echo off\nset GREETING=x\nset GREETING=\n/usr/bin/printenv GREETING\n", 1, "", ""},
      {"unknown variable is empty", "@echo off\necho [%NO_SUCH_VARIABLE_KV%]\n", 0, "[]\n", ""},
      {"rem, labels and echo", "@echo off\n:top\nrem /bin/false\necho\necho on\n@echo\n", 0, "ECHO is off.\nECHO is on.\n",
       ""},
      {"LF line ends", "@echo off\n/bin/false\necho done\n", 1, "done\n", "", true},
      {"a line kvcmd does not understand stops the file", "@echo off\necho a & echo b\necho after\n", 255, "",
       "unsupported"},
      {"control passes to a named batch file", "@echo off\n\"$D/second.bat\" one\necho not reached\n", 4, "second one\n",
       ""},
  };
  TempDir dir;
  WriteScript(dir / "exit3", "exit 3\n");
  WriteBatch(dir, "second.bat", "@echo off\necho second %1\nexit /b 4\n");
  for (const BatchCase& tc : cases) {
    const std::string lines = Subst(tc.lines, dir.path());
    std::string path = dir / "t.bat";
    if (tc.lfOnly) kvtest::WriteFileBytes(path, lines);
    else WriteBatch(dir, "t.bat", lines);
    const RunResult r = RunLine("\"" + path + "\"");
    EXPECT_EQ(r.exitCode, tc.exitCode) << tc.name << "\n" << r.err;
    EXPECT_EQ(r.out, tc.out) << tc.name;
    if (*tc.errHas) {
      EXPECT_NE(r.err.find(tc.errHas), std::string::npos) << tc.name << ": " << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << tc.name << ": one line expected: " << r.err;
    } else {
      EXPECT_EQ(r.err, "") << tc.name;
    }
  }
}

TEST(KvcmdCommandLine, RedirectionsAndArguments) {
  TempDir dir;
  WriteScript(dir / "both", "echo out; echo err >&2\n");
  // Arguments after /c are joined with blanks, as the C runtime passes them.
  RunResult r = kvtest::RunProgram({Kvcmd(), "/C", "echo", "a", "b"});
  EXPECT_EQ(r.out, "a b\n");
  EXPECT_EQ(r.exitCode, 0);

  // The program comes first and unquoted here: a line that starts with a quote and holds
  // more than two would lose its outer pair.
  r = RunLine(dir / "both" + " > \"" + (dir / "o") + "\" 2> \"" + (dir / "e") + "\"");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "o"), "out\n");
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "e"), "err\n");

  r = RunLine(dir / "both" + " >> \"" + (dir / "o") + "\" 2>&1");
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "o"), "out\nout\nerr\n");

  r = RunLine("echo hi>" + (dir / "o"));
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "o"), "hi\n");

  // The current directory is the caller's.
  r = RunLine("/bin/pwd > rel.txt", dir.path());
  EXPECT_EQ(kvtest::ReadFileBytes(dir / "rel.txt"), dir.path() + "\n");

  r = RunLine("/bin/true > \"" + (dir / "no/such/dir/o") + "\"");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_FALSE(r.err.empty());

  // A program that is not there: one line on standard error and 9009 (its low 8 bits as exit code).
  r = RunLine("no-such-program-kv9020 arg");
  EXPECT_EQ(r.exitCode, 9009 & 0xFF);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find("no-such-program-kv9020"), std::string::npos);
  r = RunLine("\"" + (dir / "none.bat") + "\"");
  EXPECT_EQ(r.exitCode, 9009 & 0xFF);

  r = kvtest::RunProgram({Kvcmd(), "echo", "x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
}

// A link planted at a redirection target, by an account that may write the folder, is
// refused: root's file it points at stays as it was, and the command fails with one line.
TEST(KvcmdCommandLine, RedirectionTargetsAreNeverWrittenThroughALink) {
  if (geteuid() != 0) GTEST_SKIP() << "planting links as another account needs root";
  TempDir dir, outside;
  chmod(dir.path().c_str(), 0777);
  WriteScript(dir / "both", "echo out; echo err >&2\n");
  kvtest::WriteFileBytes(outside / "victim", "root's file\n");
  // The program's own redirections (a database dump goes "pg_dump ... > KV9020.db") and
  // those of the built-in commands, each kind of redirection.
  struct Case {
    const char* what;
    std::string line;  // "T" stands for the target
  } cases[] = {
      {"program >", dir / "both" + " > T"},
      {"program >>", dir / "both" + " >> T"},
      {"program 2>", dir / "both" + " 2> T"},
      {"program 2>>", dir / "both" + " 2>> T"},
      {"echo >", "echo leaked > T"},
      {"echo >>", "echo leaked >> T"},
      {"echo 2>", "echo leaked 2> T"},
      {"set >", "set X=1 > T"},
  };
  for (const char* target : {"victim", "none"}) {
    for (const Case& tc : cases) {
      const std::string link = dir / "KV9020.db";
      unlink(link.c_str());
      const RunResult made =
          kvtest::RunProgram({"/usr/sbin/runuser", "-u", "nobody", "--", "/bin/ln", "-s", outside / target, link});
      ASSERT_EQ(made.exitCode, 0) << made.err;
      std::string line = tc.line;
      line.replace(line.rfind('T'), 1, "\"" + link + "\"");
      const RunResult r = RunLine(line);
      EXPECT_EQ(r.exitCode, 1) << tc.what << " -> " << target;
      EXPECT_EQ(r.out, "") << tc.what;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << tc.what << ": one line expected: " << r.err;
      EXPECT_EQ(kvtest::ReadFileBytes(outside / "victim"), "root's file\n") << tc.what;
      EXPECT_FALSE(kvtest::FileExists(outside / "none")) << tc.what;
    }
  }
}

}  // namespace
