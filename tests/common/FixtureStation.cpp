/*
 * Assembles a full station under one temporary root and drives the real program against it. The
 * constructor copies the program directory and writes the registry file, Config.xml and the other
 * configuration files. It then fills the secret store with the kvsecret tool and adds a
 * shell-script watchdog. Run starts AdminUtility with environment variables pointing at that
 * registry and root. The free helpers pack and unpack export files with openssl and zip, and
 * normalise console and result text for comparison.
 */
#include "tests/common/FixtureStation.h"

#include <sys/stat.h>

#include <cstdio>
#include <regex>

namespace kvtest {

const char* const kStationConfigFiles[11] = {
    "shttpd.conf",       "BakLogSetting.xml",   "CfgLogSetting.xml",   "DefaultLDS.xml",
    "DSSLogSetting.xml", "EventLogSetting.xml", "RecLogSetting.xml",   "AdminLogSetting.xml",
    "streamingserver.xml", "UWDLogSetting.xml", "WebLogSetting.xml"};

namespace {

// Quotes text in .reg string notation, putting a backslash before each backslash or double quote:
// a\b becomes "a\\b".
std::string RegString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

FixtureStation::FixtureStation(const StationDb& db, const FixtureStationOptions& options) {
  m_strProg = m_objRoot / "prog";
  m_strInstall = m_objRoot / "install dir";  // a blank in the path, as installations have
  CopyProgramDir(m_strProg);
  MakeDirs(Server());
  const std::string database = options.database.empty() ? db.database() : options.database;
  const std::string guid = options.guid.empty() ? db.guid() : options.guid;

  // Values are written in this order. SetRegistryValue edits this list and rewrites the whole
  // file.
  m_vecRegistry = {{"BUNDLED", RegString(options.bundled ? "1" : "0")},
                   {"INSTALL_PATH", RegString(m_strInstall)},
                   {"SERVER_VER", RegString(options.version)},
                   {"DB_NAME", RegString(database)},
                   {"DB_TYPE", RegString("PostgreSQL")},
                   {"DB_PATH", RegString(PgCluster::BinDir())}};
  WriteRegistry();

  WriteFileBytes(Server("Config.xml"),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Configuration>\r\n"
                 "  <Property Key=\"StationGUID\">" + guid + "</Property>\r\n"
                 "  <Property Key=\"DBMSInterface\">PGSQL</Property>\r\n</Configuration>\r\n");
  for (const char* name : kStationConfigFiles)
    WriteFileBytes(Server(name), std::string("<!-- ") + name + " of " + guid + " -->\r\n");
  RunResult init = RunProgram({Prog("kvsecret"), "init", Server()});
  if (init.exitCode != 0) ADD_FAILURE() << "kvsecret init: " << init.err;
  WriteSecretStore(db.host(), db.port(), db.user(), db.password(), database);

  WriteFileBytes(Server("VMSCorvusWatchDog"), StandInWatchdog());
  chmod(Server("VMSCorvusWatchDog").c_str(), 0755);
  WriteFileBytes(Server("service.state"), "running\n");
}

// The script appends its first argument to watchdog.calls and exits 1 if watchdog.fail<arg>
// exists. It sets service.state for -stop or -start and exits 2 for any other switch. `afterCall`
// is spliced in just before the final "exit 0", so it runs only for a recognised switch that did
// not fail, and it must end in its own newline.
std::string StandInWatchdog(const std::string& afterCall) {
  return "#!/bin/sh\n"
         "dir=$(dirname \"$0\")\n"
         "echo \"$1\" >> \"$dir/watchdog.calls\"\n"
         "[ -f \"$dir/watchdog.fail$1\" ] && exit 1\n"
         "case \"$1\" in -stop) echo stopped > \"$dir/service.state\";; -start) echo running > \"$dir/service.state\";; "
         "*) exit 2;; esac\n" +
         afterCall + "exit 0\n";
}

void FixtureStation::WriteRegistry() const {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN, Inc.\\MIRA]\r\n";
  for (const auto& [name, literal] : m_vecRegistry) text += "\"" + name + "\"=" + literal + "\r\n";
  WriteFileBytes(Root("registry.reg"), text);
}

// A match is updated in place or erased. An absent name is appended only for a non-null literal.
// The file is rewritten in every case.
void FixtureStation::SetRegistryValue(const std::string& name, const char* literal) {
  for (auto it = m_vecRegistry.begin(); it != m_vecRegistry.end(); ++it) {
    if (it->first != name) continue;
    if (literal) it->second = literal;
    else m_vecRegistry.erase(it);
    WriteRegistry();
    return;
  }
  if (literal) m_vecRegistry.emplace_back(name, literal);
  WriteRegistry();
}

void FixtureStation::WriteSecretStore(const std::string& host, int port, const std::string& user,
                                      const std::string& password, const std::string& database) const {
  RunResult r = RunProgram({Prog("kvsecret"), "set-db", Server(), "--host", host, "--port", std::to_string(port),
                            "--user", user, "--database", database, "--password-stdin"},
                           {}, "", password + "\n");
  if (r.exitCode != 0) ADD_FAILURE() << "kvsecret set-db: " << r.err;
}

void FixtureStation::FailWatchdog(const std::string& switchName) const {
  WriteFileBytes(Server("watchdog.fail" + switchName), "");
}

std::string FixtureStation::WatchdogCalls() const { return ReadFileBytes(Server("watchdog.calls")); }

// Trailing newlines are stripped, so the "running\n" the constructor writes reads back as
// "running".
std::string FixtureStation::ServiceState() const {
  std::string s = ReadFileBytes(Server("service.state"));
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

RunResult FixtureStation::Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) const {
  std::vector<std::string> argv = {Prog("AdminUtility")};
  argv.insert(argv.end(), args.begin(), args.end());
  // Two variables come first: KV9020_REGISTRY points at the fixture's file and KV9020_LOCK_DIR at
  // the root. extraEnv entries follow them. The working folder is the root, not the program
  // directory.
  std::vector<std::string> env = {"KV9020_REGISTRY=" + Root("registry.reg"), "KV9020_LOCK_DIR=" + m_objRoot.path()};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return RunProgram(argv, env, m_objRoot.path());
}

namespace {
// Two lowercase hex digits per byte, the form openssl's -K option takes: bytes 0x01 0xff give
// "01ff".
std::string HexOf(const std::string& bytes) {
  std::string hex;
  char b[3];
  for (unsigned char c : bytes) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}
}  // namespace

void UnpackExport(const std::string& exportFile, const std::string& dir) {
  const std::string zip = dir + ".zip";
  // Decrypts into dir + ".zip" beside the target folder and leaves that file there. With -nopad,
  // any zero padding stays in the decrypted archive.
  RunResult r = RunProgram({"/usr/bin/openssl", "enc", "-d", "-aes-256-ecb", "-nopad", "-K",
                            HexOf("q7hd2kzm4wp9xv1rn8tb3cj6ls5ey0ga"), "-in", exportFile, "-out", zip});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunProgram({"/usr/bin/unzip", "-q", "-o", zip, "-d", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
}

void EncryptAsExport(const std::string& archive, const std::string& exportFile, const std::string& key) {
  const std::string padded = exportFile + ".padded";
  std::string bytes = ReadFileBytes(archive);
  // Rounds the size up to a whole 16-byte AES block with zero bytes, because -nopad makes openssl
  // refuse a partial block: 20 bytes become 32, and 32 stay 32.
  bytes.resize((bytes.size() + 15) / 16 * 16, '\0');
  WriteFileBytes(padded, bytes);
  RunResult r = RunProgram({"/usr/bin/openssl", "enc", "-e", "-aes-256-ecb", "-nopad", "-K", HexOf(key), "-in", padded,
                            "-out", exportFile});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

void PackExport(const std::string& dir, const std::string& exportFile, const std::string& key) {
  const std::string zip = exportFile + ".zip";
  // zip runs inside `dir` over ".", so entry names are relative to it; -X leaves out extra file
  // attributes.
  RunResult r = RunProgram({"/usr/bin/zip", "-q", "-r", "-X", zip, "."}, {}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
  EncryptAsExport(zip, exportFile, key);
}

bool IsExplanationLine(const std::string& line) {
  // Two spaces, uppercase hex digits, a colon and a space, then any text and at most one final
  // newline.
  static const std::regex kExplanation("  [0-9A-F]+: [^\n]*\n?");
  return std::regex_match(line, kExplanation);
}

std::string OwnLines(const std::string& text) {
  std::string out, line;
  for (size_t i = 0; i < text.size(); ++i) {
    line += text[i];
    // A line ends at each newline or at the last character, so text without a trailing newline
    // still yields its final line.
    if (text[i] != '\n' && i + 1 < text.size()) continue;
    // rfind(prefix, 0) == 0 tests whether the line starts with that prefix.
    if (line.rfind("pg_", 0) != 0 && line.rfind("\t", 0) != 0 && !IsExplanationLine(line)) out += line;
    line.clear();
  }
  return out;
}

std::string SuccessResult() { return std::string("0") + std::string(7, '\0'); }

std::string ResultOf(int32_t code) {
  char buf[16];
  // The code's bits in uppercase hex without leading zeros, padded with NUL bytes to eight: 0x1F
  // gives "1F" plus six NULs, and -1 gives "FFFFFFFF".
  snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(code));
  std::string s = buf;
  s.resize(8, '\0');
  return s;
}

std::string MaskTimes(const std::string& text) {
  static const std::regex kTime("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(text, kTime, "<time>");
}

}  // namespace kvtest
