// The real program against a broken fixture installation: each driver stops at its first
// step with the collector's code on the console and in its result file.
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"
#include "tests/src/ConfigTestInstall.h"

using kvtest::CTestInstall;
using kvtest::TempDir;

namespace {

const char kRule[] = "-------------------------------------------\n";

// One driver run as the test invokes it: the arguments after the program path, the console heading
// of its first step, the result file it leaves in the program folder, and the work folder that a
// stopped run must not leave behind.
struct Command {
  std::vector<std::string> args;
  const char* firstStep;
  const char* resultFile;
  const char* workDir;  // null: the driver has none
};

// Export and collect share one first-step heading, while import's heading repeats its input file
// name, so that heading has to match the argument given in args.
const Command kExport = {{"-export", "out.bin"}, "1.Prerequisites checking...\n", "export_result.txt", "Export_Temp"};
const Command kImport = {{"-import", "in.bin"}, "1.Verify import file(in.bin)...\n", "import_result.txt", "Import_Temp"};
const Command kCollect = {{"-collect"}, "1.Prerequisites checking...\n", "collect_result.txt", nullptr};

}  // namespace

// All cases share one copy of the program and one lock folder, but each case builds a fresh
// CTestInstall and spoils exactly one thing in it, so no damage carries over from an earlier case.
TEST(ConfigDriver, BrokenInstallationStopsEachDriverWithTheCollectorsCode) {
  TempDir prog, lock;
  kvtest::CopyProgramDir(prog.path());
  struct Case {
    const char* what;
    const char* spoil;  // "registry", "quote", "Config.xml", "secrets" or "line break"
    const Command* command;
    const char* code;  // null: the collector lets the run go on
    // A fragment that must appear somewhere in AdminUtility.log; it is searched for, not matched
    // whole.
    const char* log;
  } cases[] = {
      {"registry missing", "registry", &kExport, "805B0101", "RegOpenKeyEx fail: SOFTWARE\\HALVERN, Inc.\\MIRA"},
      {"registry missing", "registry", &kImport, "805B0101", "GetRegistryInfo fail: FFFFFFFF"},
      {"registry missing", "registry", &kCollect, "805B0101", "GetRegistryInfo fail: FFFFFFFF"},
      {"Config.xml missing", "Config.xml", &kExport, "805B0102", "ConfigManager_Initial fail: 803A0001"},
      {"Config.xml missing", "Config.xml", &kImport, "805B0102", "GetConfigFileInfo fail: 803A0001"},
      {"Config.xml missing", "Config.xml", &kCollect, "805B0102", "GetConfigFileInfo fail: 803A0001"},
      {"secret store missing", "secrets", &kExport, "805B0103", "GetSecretInfo fail: 802B0001"},
      {"secret store missing", "secrets", &kCollect, "805B0103", "GetSecretInfo fail: 802B0001"},
      // Import restores the connection from the export, so it goes on without one.
      {"secret store missing", "secrets", &kImport, nullptr, "eSecrSavOper_Init fail: 802B0001"},
      // Values the interpreter cannot carry stop every driver before anything runs.
      {"install path with a quote", "quote", &kExport, "805B0101", "Registry value INSTALL_PATH holds"},
      {"install path with a quote", "quote", &kImport, "805B0101", "Registry value INSTALL_PATH holds"},
      {"install path with a quote", "quote", &kCollect, "805B0101", "Registry value INSTALL_PATH holds"},
      {"line break in the password", "line break", &kExport, "805B0103", "Secret store value Password holds"},
      {"line break in the password", "line break", &kImport, "805B0103", "Secret store value Password holds"},
      {"line break in the password", "line break", &kCollect, "805B0103", "Secret store value Password holds"},
  };
  for (const Case& tc : cases) {
    // Label for failure messages, built from the case and the driver switch, for example "registry
    // missing -export".
    const std::string what = std::string(tc.what) + " " + tc.command->args[0];
    CTestInstall inst;
    std::string registry = inst.RegistryPath();
    // A registry file that does not exist is how a missing registry is represented; every other
    // case passes the installation's own registry path.
    if (std::string(tc.spoil) == "registry") registry = inst.Root("missing.reg");
    if (std::string(tc.spoil) == "quote") {
      // The value is the install root plus KV\"dq, all wrapped in double quotes, so the stored
      // INSTALL_PATH holds a quote character inside the path itself.
      const std::string literal = "\"" + inst.Root("KV\\\"dq") + "\"";
      inst.WriteRegistry(kvtest::WithValue(inst.DefaultValues(), "INSTALL_PATH", literal.c_str()));
    }
    // The sealed password carries CR LF followed by more text, the value the "line break" cases
    // expect to stop each driver with 805B0103.
    if (std::string(tc.spoil) == "line break") inst.SealConnection("127.0.0.1", "kvconn", "kvadmin", "pw\r\necho x");
    if (std::string(tc.spoil) == "Config.xml") remove(inst.Server("Config.xml").c_str());
    if (std::string(tc.spoil) == "secrets") {
      // Both secret-store files are removed, so neither one can make up for the other.
      remove(inst.Server("Hint.dat").c_str());
      remove(inst.Server("PWD.dat").c_str());
    }
    // Stale output is removed first, so the result file and log read after the run can only come
    // from this run.
    remove((prog / tc.command->resultFile).c_str());
    remove((prog / "Logs/AdminUtility/AdminUtility.log").c_str());

    std::vector<std::string> argv = {prog / "AdminUtility"};
    argv.insert(argv.end(), tc.command->args.begin(), tc.command->args.end());
    // The registry path and lock folder reach the program through its environment, and the lock
    // folder is also the working directory for the run.
    kvtest::RunResult r =
        kvtest::RunProgram(argv, {"KV9020_REGISTRY=" + registry, "KV9020_LOCK_DIR=" + lock.path()}, lock.path());
    // A stopped driver still exits with 0; failures are reported only on the console, in the
    // result file and in the log.
    ASSERT_EQ(r.exitCode, 0) << what;
    const std::string result = kvtest::ReadFileBytes(prog / tc.command->resultFile);
    const std::string log = kvtest::ReadFileBytes(prog / "Logs/AdminUtility/AdminUtility.log");
    EXPECT_NE(log.find(tc.log), std::string::npos) << what << "\n" << log;

    if (tc.code) {
      // For export with 805B0101, for example, stderr must hold "1.Prerequisites checking...\n
      // fail(805B0101)\n  805B0101: ".
      const std::string fail = std::string(tc.command->firstStep) + "  fail(" + tc.code + ")\n  " + tc.code + ": ";
      EXPECT_NE(r.err.find(fail), std::string::npos) << what << "\n" << r.err;
      // The result file must hold exactly the eight-character code, with nothing before or after
      // it.
      EXPECT_EQ(result, tc.code) << what;
      EXPECT_NE(log.find(std::string("CConfigInfoCollector Initial fail: ") + tc.code), std::string::npos)
          << what << "\n" << log;
      // Collect has no work folder (workDir is null), so only export and import are checked for
      // one.
      if (tc.command->workDir) {
        EXPECT_FALSE(kvtest::FileExists(prog / tc.command->workDir)) << what;
      }
    } else {
      // The only case that lets the run go on is import without a secret store. It must not fail
      // its first step with 805B0103 or log a collector failure, and its result file still holds
      // an eight-character code, just not 805B0103.
      EXPECT_EQ(r.err.find(std::string(tc.command->firstStep) + "  fail(805B0103)"), std::string::npos)
          << what << "\n" << r.err;
      EXPECT_EQ(log.find("CConfigInfoCollector Initial fail"), std::string::npos) << what << "\n" << log;
      EXPECT_EQ(result.size(), 8u) << what;
      EXPECT_NE(result.substr(0, 8), "805B0103") << what;
    }
  }
}
