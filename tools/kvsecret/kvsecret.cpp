// kvsecret: creates, fills and shows the secret store of an installation's Server folder
// (Hint.dat and PWD.dat), through the same store code the program reads it with.
// Exit status: 0 done, 1 the store refused, 2 usage (a text too long or not printable included).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/Path.h"
#include "secretstore/SecretFormat.h"
#include "secretstore/SecretStore.h"
#include "support/ResultCodes.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// The text that Usage prints to standard error and --help prints to standard output. DIR is always
// the second argument, and options follow the positional ones in any order.
const char kUsage[] =
    "usage: kvsecret init DIR\n"
    "       kvsecret set-db DIR --host H --port N --user U --database D (--password P | --password-stdin)\n"
    "       kvsecret set-account DIR KEY --user U (--password P | --password-stdin)\n"
    "       kvsecret show DIR\n";

// Printed in place of any non-empty password, always the same length, so show never reveals how
// long a stored password is.
const char kMask[] = "********";

// Every argument problem ends here with status 2; a null problem prints only the usage text.
int Usage(const char* problem) {
  if (problem) fprintf(stderr, "kvsecret: %s\n", problem);
  fputs(kUsage, stderr);
  return 2;
}

// A store failure prints the code's meaning and its hex value and returns 1. The two read failures
// also add a hint to run init first.
int Refused(const char* what, int32_t rc) {
  fprintf(stderr, "kvsecret: %s: %s (%X)\n", what, KV_ResultMeaning(rc), static_cast<uint32_t>(rc));
  if (rc == SECR_E_HINT_READ || rc == SECR_E_PWD_READ)
    fputs("kvsecret: create the store first with 'kvsecret init DIR'\n", stderr);
  return 1;
}

// The request naming DIR's two files; false when a path does not fit its field.
bool MakeInitParam(const std::string& dir, SECR_INIT_PARAM* param) {
  // Zeroing the record first leaves every unused byte of both path fields zero.
  memset(param, 0, sizeof *param);
  param->wSize = SECR_INIT_PARAM_SIZE;
  param->wVersion = SECR_RECORD_VERSION;
  const std::string hint = PLAT_JoinPath(dir, "Hint.dat");
  const std::string pwd = PLAT_JoinPath(dir, "PWD.dat");
  // A path must leave room for its terminating zero: a field of N bytes takes at most N-1
  // characters, so a path of exactly N characters is refused.
  if (hint.size() >= sizeof param->szHintPath || pwd.size() >= sizeof param->szPwdPath) return false;
  memcpy(param->szHintPath, hint.c_str(), hint.size() + 1);
  memcpy(param->szPwdPath, pwd.c_str(), pwd.size() + 1);
  return true;
}

// "--name value" options after the positional arguments. --password-stdin takes no value.
struct Options {
  // Each option name maps to its single value; a second occurrence is refused rather than
  // overwriting the first.
  std::map<std::string, std::string> values;
  bool passwordStdin = false;
};

// Reads name/value pairs from argv[first] onwards. Every name in `allowed` except --password is
// required, and exactly one of --password and --password-stdin must be given. For example, "--host
// h --password-stdin" given to set-db fails with "--port is required".
bool ParseOptions(int argc, char** argv, int first, const std::vector<std::string>& allowed, Options* out,
                  std::string* problem) {
  for (int i = first; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--password-stdin") {
      out->passwordStdin = true;
      continue;
    }
    bool known = false;
    for (const std::string& a : allowed) known = known || a == name;
    if (!known) {
      *problem = "unknown argument '" + name + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *problem = name + " needs a value";
      return false;
    }
    // emplace keeps the first value and reports false for a repeated name; ++i skips over the
    // value just consumed.
    if (!out->values.emplace(name, argv[++i]).second) {
      *problem = name + " given twice";
      return false;
    }
  }
  for (const std::string& a : allowed) {
    if (a != "--password" && !out->values.count(a)) {
      *problem = a + " is required";
      return false;
    }
  }
  // The two sides are equal when both or neither are given, so "--password x --password-stdin" and
  // giving no password at all both fail here.
  if (out->passwordStdin == (out->values.count("--password") != 0)) {
    *problem = "give exactly one of --password and --password-stdin";
    return false;
  }
  return true;
}

// The first line of standard input, without its line end, so a password never has to
// appear on a command line.
bool ReadPasswordLine(std::string* password) {
  std::string line;
  int c;
  while ((c = fgetc(stdin)) != EOF && c != '\n') {
    // The length is checked before each character is added, so a line of up to 4097 characters is
    // accepted and a longer one fails. Input that ends before any newline gives whatever was read,
    // possibly an empty password.
    if (line.size() > 4096) return false;
    line.push_back(static_cast<char>(c));
  }
  // Only a CR directly before the LF is dropped, so a line written with CR LF yields the same
  // password as one written with LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *password = line;
  return true;
}

bool TakePassword(const Options& opts, std::string* password) {
  if (!opts.passwordStdin) {
    *password = opts.values.at("--password");
    return true;
  }
  return ReadPasswordLine(password);
}

// Copies `value` into a fixed field; false when it does not fit with its terminating zero
// (or, unless `terminated`, when it is longer than the field).
bool Fill(char* field, size_t size, const std::string& value, bool terminated = true) {
  // With `terminated` (the default), a field of N bytes holds N-1 characters and always ends in a
  // zero; without it, all N bytes may be used. Text holding a zero byte is refused, because the
  // field would cut it off there.
  if (value.size() > (terminated ? size - 1 : size) || value.find('\0') != std::string::npos) return false;
  memset(field, 0, size);
  memcpy(field, value.data(), value.size());
  return true;
}

int TooLong(const char* what) {
  fprintf(stderr, "kvsecret: %s is too long\n", what);
  return 2;
}

// Stored texts end up in batch lines and HTTP headers, where a control character (a line
// break above all) would start a line of its own.
bool HasControlCharacter(const std::string& text) {
  // Bytes from 0x80 upwards count as printable, so UTF-8 text passes; DEL (0x7F) and every byte
  // below a blank do not.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

int NotPrintable(const char* what) {
  fprintf(stderr, "kvsecret: %s holds a control character (a line break, tab or the like); only printable "
                  "characters can be stored\n", what);
  return 2;
}

bool ParsePort(const std::string& text, int32_t* port) {
  // At most five characters, all digits, so strtol cannot overflow and no sign or blank gets
  // through. For example, "08080" reads as 8080, while "0" and "65536" are refused.
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  const long v = strtol(text.c_str(), nullptr, 10);
  if (v < 1 || v > 65535) return false;
  *port = static_cast<int32_t>(v);
  return true;
}

// Opens DIR's store, runs `body` on it and releases it.
template <typename Body>
int WithStore(const std::string& dir, Body body) {
  SECR_INIT_PARAM param;
  // The store is opened only once the path fits. If INIT fails, the function returns before a
  // handle exists, so there is nothing to release.
  if (!MakeInitParam(dir, &param)) return Usage("DIR is too long");
  SECR_HANDLE handle = nullptr;
  int32_t rc = eSecrSavOper(SECR_OP_INIT, &handle, &param);
  if (rc < 0) return Refused("cannot open the store", rc);
  // The body's status becomes the command's exit status, and the handle is released whatever that
  // status is.
  const int status = body(handle);
  (void)eSecrSavOper(SECR_OP_RELEASE, &handle);
  return status;
}

int CmdInit(int argc, char** argv) {
  // Accepts exactly "kvsecret init DIR"; creating the store needs no open handle, only the two
  // paths.
  if (argc != 3) return Usage(nullptr);
  SECR_INIT_PARAM param;
  if (!MakeInitParam(argv[2], &param)) return Usage("DIR is too long");
  const int32_t rc = eSecrSavOper(SECR_OP_CREATE, &param);
  if (rc < 0) return Refused("cannot create the store", rc);
  printf("Created %s and %s\n", param.szHintPath, param.szPwdPath);
  return 0;
}

int CmdSetDB(int argc, char** argv) {
  if (argc < 3) return Usage(nullptr);
  Options opts;
  std::string problem;
  // Options start at argv[3], after the command and DIR. --password is listed but not required
  // here, because ParseOptions checks it against --password-stdin.
  if (!ParseOptions(argc, argv, 3, {"--host", "--port", "--user", "--database", "--password"}, &opts, &problem))
    return Usage(problem.c_str());
  SECR_DB_INFO info;
  memset(&info, 0, sizeof info);
  info.wSize = SECR_DB_INFO_SIZE;
  // ParseOptions has already required --port, so operator[] finds the value that was given rather
  // than inserting an empty one.
  if (!ParsePort(opts.values["--port"], &info.nPort)) return Usage("--port must be a number from 1 to 65535");
  for (const char* name : {"--host", "--user", "--database"})
    if (HasControlCharacter(opts.values[name])) return NotPrintable(name);
  std::string password;
  if (!TakePassword(opts, &password)) return Usage("the password on standard input is too long");
  // The password is checked and copied into the record before anything else, so the local copy is
  // wiped before either the printable or the length result can return. Fill is skipped when the
  // text is not printable.
  const bool printable = !HasControlCharacter(password);
  const bool filled = printable && Fill(info.szPassword, sizeof info.szPassword, password);
  SECR_Wipe(&password);
  if (!printable) return NotPrintable("the password");
  if (!filled) return TooLong("the password");
  // Each remaining field must fit with its terminating zero; the first one that does not ends the
  // command with status 2.
  if (!Fill(info.szHost, sizeof info.szHost, opts.values["--host"])) return TooLong("--host");
  if (!Fill(info.szUserName, sizeof info.szUserName, opts.values["--user"])) return TooLong("--user");
  if (!Fill(info.szDBName, sizeof info.szDBName, opts.values["--database"])) return TooLong("--database");
  const int status = WithStore(argv[2], [&](SECR_HANDLE handle) {
    const int32_t rc = eSecrSavOper(SECR_OP_SET_DB_INFO, handle, &info);
    return rc < 0 ? Refused("cannot store the connection", rc) : 0;
  });
  // Once the store has taken the record, it is zeroed, password included, whatever the store
  // answered.
  memset(&info, 0, sizeof info);
  return status;
}

int CmdSetAccount(int argc, char** argv) {
  if (argc < 4) return Usage(nullptr);
  // KEY is the third positional argument and is checked before any option: it must be non-empty,
  // at most SECR_KEY_MAX characters and printable.
  const std::string key = argv[3];
  if (key.empty()) return Usage("KEY must not be empty");
  if (key.size() > SECR_KEY_MAX) return TooLong("KEY");
  if (HasControlCharacter(key)) return NotPrintable("KEY");
  Options opts;
  std::string problem;
  // Only --user is required here; the password comes from --password or from standard input, as in
  // set-db.
  if (!ParseOptions(argc, argv, 4, {"--user", "--password"}, &opts, &problem)) return Usage(problem.c_str());
  if (HasControlCharacter(opts.values["--user"])) return NotPrintable("--user");
  SECR_ACCOUNT_INFO account;
  memset(&account, 0, sizeof account);
  account.wSize = SECR_ACCOUNT_INFO_SIZE;
  std::string password;
  if (!TakePassword(opts, &password)) return Usage("the password on standard input is too long");
  const bool printable = !HasControlCharacter(password);
  // Unlike every other field, the account password may fill the whole field without a terminating
  // zero.
  const bool filled = printable && Fill(account.szPassword, sizeof account.szPassword, password, false);
  SECR_Wipe(&password);
  if (!printable) return NotPrintable("the password");
  if (!filled) return TooLong("the password");
  if (!Fill(account.szUserName, sizeof account.szUserName, opts.values["--user"])) return TooLong("--user");
  const int status = WithStore(argv[2], [&](SECR_HANDLE handle) {
    const int32_t rc = eSecrSavOper(SECR_OP_SET_ACCOUNT, handle, key.c_str(), &account);
    return rc < 0 ? Refused("cannot store the account", rc) : 0;
  });
  memset(&account, 0, sizeof account);
  return status;
}

// An empty stored password shows as "(empty)"; any other shows as the fixed mask.
const char* Masked(const char* password) { return *password ? kMask : "(empty)"; }

int CmdShow(int argc, char** argv) {
  if (argc != 3) return Usage(nullptr);
  return WithStore(argv[2], [](SECR_HANDLE handle) {
    SECR_DB_INFO info;
    memset(&info, 0, sizeof info);
    info.wSize = SECR_DB_INFO_SIZE;
    int32_t rc = eSecrSavOper(SECR_OP_GET_DB_INFO, handle, &info);
    // A store without a connection record is not an error for show; only other failures stop it.
    if (rc == SECR_E_NOT_FOUND) {
      printf("Database connection: none\n");
    } else if (rc < 0) {
      return Refused("cannot read the connection", rc);
    } else {
      printf("Database connection:\n  host: %s\n  port: %d\n  user: %s\n  password: %s\n  database: %s\n",
             info.szHost, info.nPort, info.szUserName, Masked(info.szPassword), info.szDBName);
    }
    memset(&info, 0, sizeof info);

    char key[SECR_KEY_MAX + 1];
    int32_t index = 0;
    // Keys are fetched by index from 0 until the call fails. SECR_E_NOT_FOUND marks the end of the
    // list; any other failure is reported after the loop.
    while ((rc = eSecrSavOper_GetAccountKey(handle, index, key)) >= 0) {
      // The heading is printed only before the first account. index also counts the accounts, so a
      // value of zero afterwards means there were none.
      if (index++ == 0) printf("Accounts:\n");
      SECR_ACCOUNT_INFO account;
      memset(&account, 0, sizeof account);
      account.wSize = SECR_ACCOUNT_INFO_SIZE;
      // A key that is listed but cannot be read ends show at once with status 1, after whatever
      // has already been printed.
      if ((rc = eSecrSavOper(SECR_OP_GET_ACCOUNT, handle, key, &account)) < 0)
        return Refused("cannot read an account", rc);
      printf("  %s: user %s, password %s\n", key, account.szUserName, Masked(account.szPassword));
      memset(&account, 0, sizeof account);
    }
    // The loop always ends on a failing call; only SECR_E_NOT_FOUND, the end of the keys, counts
    // as success.
    if (rc != SECR_E_NOT_FOUND) return Refused("cannot list the accounts", rc);
    if (index == 0) printf("Accounts: none\n");
    return 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr);
  const std::string command = argv[1];
  if (command == "init") return CmdInit(argc, argv);
  if (command == "set-db") return CmdSetDB(argc, argv);
  if (command == "set-account") return CmdSetAccount(argc, argv);
  if (command == "show") return CmdShow(argc, argv);
  // Only help goes to standard output with status 0; a missing or unknown command is a usage error
  // with status 2.
  if (command == "--help" || command == "-h") {
    fputs(kUsage, stdout);
    return 0;
  }
  return Usage(("unknown command '" + command + "'").c_str());
}
