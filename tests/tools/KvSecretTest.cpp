// Drives the built kvsecret and reads its files back with the store code the program uses.
#include <cstring>
#include <string>
#include <vector>

#include "secretstore/SecretStore.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::RunProgram;
using kvtest::TempDir;

namespace {

// The program path is put in front of the given words, and input is passed to RunProgram as the
// text the tests feed to kvsecret's standard input.
kvtest::RunResult KvSecret(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), kvtest::ProgramPath("kvsecret"));
  return RunProgram(args, {}, "", input);
}

// Holds what ReadStore got: rc is the first negative store code, or else the code of the last
// read, and db and account hold whatever was read before any failure.
struct Stored {
  int32_t rc = 0;
  SECR_DB_INFO db;
  SECR_ACCOUNT_INFO account;
};

// Opens `dir` the way the program does and reads the connection and one account.
Stored ReadStore(const std::string& dir, const char* key) {
  Stored s;
  SECR_INIT_PARAM p;
  memset(&p, 0, sizeof p);
  p.wSize = SECR_INIT_PARAM_SIZE;
  p.wVersion = 1;
  // The store is the pair Hint.dat and PWD.dat inside dir. snprintf bounds each path to its field,
  // so an over-long dir is truncated rather than overflowing.
  snprintf(p.szHintPath, sizeof p.szHintPath, "%s/Hint.dat", dir.c_str());
  snprintf(p.szPwdPath, sizeof p.szPwdPath, "%s/PWD.dat", dir.c_str());
  memset(&s.db, 0, sizeof s.db);
  s.db.wSize = SECR_DB_INFO_SIZE;
  memset(&s.account, 0, sizeof s.account);
  s.account.wSize = SECR_ACCOUNT_INFO_SIZE;
  SECR_HANDLE h = nullptr;
  // A negative code means failure. If init fails, no handle exists, so the function returns
  // without a release.
  if ((s.rc = eSecrSavOper(SECR_OP_INIT, &h, &p)) < 0) return s;
  // The account is read only after the connection read succeeds, so rc names the first failing
  // step. Once init has succeeded, release always runs and its result is ignored.
  if ((s.rc = eSecrSavOper(SECR_OP_GET_DB_INFO, h, &s.db)) >= 0)
    s.rc = eSecrSavOper(SECR_OP_GET_ACCOUNT, h, key, &s.account);
  (void)eSecrSavOper(SECR_OP_RELEASE, &h);
  return s;
}

}  // namespace

TEST(KvSecret, WritesWhatTheProgramReadsAndMasksPasswords) {
  TempDir dir;
  const std::string d = dir.path();
  // init must run first, because each set command writes into the store that init creates.
  ASSERT_EQ(KvSecret({"init", d}).exitCode, 0);
  // A password full of characters special to shells and batch files, from standard input.
  const std::string dbPassword = "p&|<>^%\"' x";
  // The standard-input text carries a CRLF and a second line. The check of szPassword against
  // dbPassword requires that only the first line, without its line end, is stored.
  kvtest::RunResult r = KvSecret({"set-db", d, "--host", "10.0.0.5", "--port", "5433", "--user", "station_admin",
                                  "--database", "kv9020", "--password-stdin"},
                                 dbPassword + "\r\nignored second line\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = KvSecret({"set-account", d, "C_7", "--user", "root", "--password", "cam-pass"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Setting C_7 a second time must replace the whole account, user as well as password, as the
  // later user check shows.
  r = KvSecret({"set-account", d, "C_7", "--user", "admin", "--password-stdin"}, "second");
  ASSERT_EQ(r.exitCode, 0) << r.err;

  Stored s = ReadStore(d, "C_7");
  ASSERT_RC_OK(s.rc);
  EXPECT_STREQ(s.db.szHost, "10.0.0.5");
  EXPECT_EQ(s.db.nPort, 5433);
  EXPECT_STREQ(s.db.szUserName, "station_admin");
  EXPECT_STREQ(s.db.szPassword, dbPassword.c_str());
  EXPECT_STREQ(s.db.szDBName, "kv9020");
  EXPECT_STREQ(s.account.szUserName, "admin");  // the later set replaced the account
  EXPECT_STREQ(s.account.szPassword, "second");

  // show must print the settings and mask the account password with asterisks. Neither password
  // text may appear anywhere in its output.
  r = KvSecret({"show", d});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("host: 10.0.0.5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("port: 5433"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("C_7: user admin, password ********"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("second"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("p&|"), std::string::npos) << r.out;
}

TEST(KvSecret, RefusesBadCommandsWithoutTouchingTheStore) {
  TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(KvSecret({"init", d}).exitCode, 0);
  ASSERT_EQ(KvSecret({"set-db", d, "--host", "h", "--port", "1", "--user", "u", "--database", "db", "--password",
                      "pw"})
                .exitCode,
            0);
  // Snapshots of both store files: every refused command must leave them byte for byte the same.
  const std::string hint = kvtest::ReadFileBytes(dir / "Hint.dat");
  const std::string pwd = kvtest::ReadFileBytes(dir / "PWD.dat");
  // base has no port and no password, so each case adds only the options it is testing.
  const std::vector<std::string> base = {"set-db", d, "--host", "h", "--user", "u", "--database", "db"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // In these cases, exit code 2 marks a malformed command line and 1 marks init on a folder that
  // already holds a store. The length cases sit just past the length kvsecret accepts for that
  // text.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {"no command", {}, 2},
      {"unknown command", {"list", d}, 2},
      {"init twice", {"init", d}, 1},
      {"no password", with({"--port", "2"}), 2},
      {"both passwords", with({"--port", "2", "--password", "x", "--password-stdin"}), 2},
      {"port 0", with({"--port", "0", "--password", "x"}), 2},
      {"port 65536", with({"--port", "65536", "--password", "x"}), 2},
      {"port not a number", with({"--port", "12a", "--password", "x"}), 2},
      {"option twice", with({"--port", "2", "--port", "3", "--password", "x"}), 2},
      {"option without value", with({"--password", "x", "--port"}), 2},
      {"unknown option", with({"--port", "2", "--password", "x", "--pasword", "y"}), 2},
      {"host too long", {"set-db", d, "--host", std::string(65, 'h'), "--port", "2", "--user", "u", "--database",
                         "db", "--password", "x"}, 2},
      {"password too long", with({"--port", "2", "--password", std::string(67, 'p')}), 2},
      {"account key too long", {"set-account", d, std::string(65, 'K'), "--user", "u", "--password", "x"}, 2},
      {"account without user", {"set-account", d, "C_1", "--password", "x"}, 2},
      {"show with extra", {"show", d, "x"}, 2},
  };
  for (const Case& tc : cases) {
    kvtest::RunResult r = KvSecret(tc.args);
    EXPECT_EQ(r.exitCode, tc.exitCode) << tc.what << "\n" << r.err;
    // Every refusal must also give a message on standard error.
    EXPECT_FALSE(r.err.empty()) << tc.what;
    EXPECT_EQ(kvtest::ReadFileBytes(dir / "Hint.dat"), hint) << tc.what;
    EXPECT_EQ(kvtest::ReadFileBytes(dir / "PWD.dat"), pwd) << tc.what;
  }

  // Writing into a folder without a store, or into a damaged one, fails with the store's code.
  TempDir none;
  // In a folder without a store, set-account must exit 1 with the store's code in its message and
  // must not create PWD.dat there.
  kvtest::RunResult r = KvSecret({"set-account", none.path(), "C_1", "--user", "u", "--password", "x"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("802B0001"), std::string::npos) << r.err;
  EXPECT_FALSE(kvtest::FileExists(none / "PWD.dat"));
  // Dropping the last byte of PWD.dat damages the store, and show must then fail with a different
  // store code.
  kvtest::WriteFileBytes(dir / "PWD.dat", pwd.substr(0, pwd.size() - 1));
  r = KvSecret({"show", d});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("802B0004"), std::string::npos) << r.err;
}

// Every stored text reaches batch lines or HTTP headers: a control character in any of them
// is refused with a message naming the text, and the store is not touched.
TEST(KvSecret, RefusesControlCharactersInEveryText) {
  TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(KvSecret({"init", d}).exitCode, 0);
  const std::string hint = kvtest::ReadFileBytes(dir / "Hint.dat");
  const std::string pwd = kvtest::ReadFileBytes(dir / "PWD.dat");
  // db builds a set-db line with port 5432 and the given password arguments, so each case puts a
  // bad text in exactly one field.
  auto db = [&](const std::string& host, const std::string& user, const std::string& database,
                std::vector<std::string> password) {
    std::vector<std::string> args = {"set-db", d, "--host", host, "--port", "5432", "--user", user, "--database",
                                     database};
    args.insert(args.end(), password.begin(), password.end());
    return args;
  };
  struct Case {
    const char* names;  // what the message names
    std::vector<std::string> args;
    std::string input;
  };
  std::vector<Case> cases;
  // The bad texts cover CR LF, LF, tab, 0x01, ESC and DEL, and each is tried in all seven stored
  // fields.
  for (const std::string bad : {"x\r\nInjected: 1", "x\ny", "x\ty", "\x01", "x\x1b[2J", "x\x7f"}) {
    cases.push_back({"--host", db(bad, "u", "kv", {"--password", "p"}), ""});
    cases.push_back({"--user", db("h", bad, "kv", {"--password", "p"}), ""});
    cases.push_back({"--database", db("h", "u", bad, {"--password", "p"}), ""});
    cases.push_back({"the password", db("h", "u", "kv", {"--password", bad}), ""});
    // The account key is a positional argument, so the message names it KEY rather than an option.
    cases.push_back({"KEY", {"set-account", d, "C_" + bad, "--user", "u", "--password", "p"}, ""});
    cases.push_back({"--user", {"set-account", d, "C_1", "--user", bad, "--password", "p"}, ""});
    cases.push_back({"the password", {"set-account", d, "C_1", "--user", "u", "--password", bad}, ""});
  }
  // From standard input only the line end is taken off: a CR inside the line stays.
  cases.push_back({"the password", db("h", "u", "kv", {"--password-stdin"}), "pw\rInjected: 1\r\n"});
  // A tab inside a password from standard input is refused in the same way, since only the
  // trailing newline is removed.
  cases.push_back({"the password", {"set-account", d, "C_1", "--user", "u", "--password-stdin"}, "p\tw\n"});
  for (const Case& tc : cases) {
    std::string what;
    // Brackets around each argument make a failure show which field held the bad text and where
    // each argument begins and ends.
    for (const std::string& a : tc.args) what += "[" + a + "] ";
    const kvtest::RunResult r = KvSecret(tc.args, tc.input);
    EXPECT_EQ(r.exitCode, 2) << what << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("kvsecret: ") + tc.names + " holds a control character"), std::string::npos)
        << what << "\n" << r.err;
    EXPECT_EQ(kvtest::ReadFileBytes(dir / "Hint.dat"), hint) << what;
    EXPECT_EQ(kvtest::ReadFileBytes(dir / "PWD.dat"), pwd) << what;
  }
  // Printable texts, however special to shells and batch files, are stored.
  const kvtest::RunResult r = KvSecret(db("h o", "u\"&", "k|v", {"--password-stdin"}), " ~!\"%^<>\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
}
