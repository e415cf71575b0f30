// The real program against a broken fixture installation: each driver stops at its first
// step with the collector's code on the console and in its result file. (A missing registry
// is the drivers' own test; a missing secret store under collect is the collect run's.)
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"
#include "tests/common/ConfigTestInstall.h"

using kvtest::CTestInstall;
using kvtest::TempDir;

namespace {

struct Command {
  std::vector<std::string> args;
  const char* firstStep;
  const char* resultFile;
};

const Command kExport = {{"-export", "out.bin"}, "1.Prerequisites checking...\n", "export_result.txt"};
const Command kImport = {{"-import", "in.bin"}, "1.Verify import file(in.bin)...\n", "import_result.txt"};
const Command kCollect = {{"-collect"}, "1.Prerequisites checking...\n", "collect_result.txt"};

void RemoveConfigXml(const CTestInstall& inst) { remove(inst.Server("Config.xml").c_str()); }

void RemoveSecretStore(const CTestInstall& inst) {
  remove(inst.Server("Hint.dat").c_str());
  remove(inst.Server("PWD.dat").c_str());
}

void QuoteInInstallPath(const CTestInstall& inst) {
  const std::string literal = "\"" + inst.Root("KV\\\"dq") + "\"";
  inst.WriteRegistry(kvtest::WithValue(inst.DefaultValues(), "INSTALL_PATH", literal.c_str()));
}

void LineBreakInPassword(const CTestInstall& inst) {
  inst.SealConnection("127.0.0.1", "kvconn", "kvadmin", "pw\r\necho x");
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ConfigDriver, BrokenInstallationStopsEachDriverWithTheCollectorsCode) {
  TempDir prog, lock;
  kvtest::CopyProgramDir(prog.path());
  struct Case {
    const char* what;
    void (*spoil)(const CTestInstall&);
    const Command* command;
    const char* code;  // the collector's code
    bool stops;        // false: the driver goes on without what the collector lacked
    const char* log;
  } cases[] = {
      {"Config.xml missing", RemoveConfigXml, &kExport, "805B0102", true, "ConfigManager_Initial fail: 803A0001"},
      {"Config.xml missing", RemoveConfigXml, &kImport, "805B0102", true, "GetConfigFileInfo fail: 803A0001"},
      {"Config.xml missing", RemoveConfigXml, &kCollect, "805B0102", true, "GetConfigFileInfo fail: 803A0001"},
      {"secret store missing", RemoveSecretStore, &kExport, "805B0103", true, "GetSecretInfo fail: 802B0001"},
      // Import restores the connection from the export, so it goes on without one.
      {"secret store missing", RemoveSecretStore, &kImport, "805B0103", false, "eSecrSavOper_Init fail: 802B0001"},
      // Values the interpreter cannot carry stop every driver before anything runs.
      {"install path with a quote", QuoteInInstallPath, &kExport, "805B0101", true,
       "Registry value INSTALL_PATH holds"},
      {"install path with a quote", QuoteInInstallPath, &kImport, "805B0101", true,
       "Registry value INSTALL_PATH holds"},
      {"install path with a quote", QuoteInInstallPath, &kCollect, "805B0101", true,
       "Registry value INSTALL_PATH holds"},
      {"line break in the password", LineBreakInPassword, &kExport, "805B0103", true,
       "Secret store value Password holds"},
      {"line break in the password", LineBreakInPassword, &kImport, "805B0103", true,
       "Secret store value Password holds"},
      {"line break in the password", LineBreakInPassword, &kCollect, "805B0103", true,
       "Secret store value Password holds"},
  };
  for (const Case& tc : cases) {
    const std::string what = std::string(tc.what) + " " + tc.command->args[0];
    CTestInstall inst;
    tc.spoil(inst);
    remove((prog / tc.command->resultFile).c_str());
    remove((prog / "Logs/AdminUtility/AdminUtility.log").c_str());

    std::vector<std::string> argv = {prog / "AdminUtility"};
    argv.insert(argv.end(), tc.command->args.begin(), tc.command->args.end());
    kvtest::RunResult r = kvtest::RunProgram(
        argv, {"KV9020_REGISTRY=" + inst.RegistryPath(), "KV9020_LOCK_DIR=" + lock.path()}, lock.path());
    ASSERT_EQ(r.exitCode, 0) << what;
    const std::string result = kvtest::ReadFileBytes(prog / tc.command->resultFile);
    const std::string log = kvtest::ReadFileBytes(prog / "Logs/AdminUtility/AdminUtility.log");
    const std::string code = tc.code;
    const std::string fail = tc.command->firstStep + ("  fail(" + code + ")");
    EXPECT_TRUE(Contains(log, tc.log)) << what << "\n" << log;
    EXPECT_EQ(Contains(r.err, fail), tc.stops) << what << "\n" << r.err;
    EXPECT_EQ(Contains(r.err, fail + "\n  " + code + ": "), tc.stops) << what << "\n" << r.err;
    EXPECT_EQ(result.size(), 8u) << what;
    EXPECT_EQ(result == code, tc.stops) << what << ": " << result;
    EXPECT_EQ(Contains(log, "CConfigInfoCollector Initial fail"), tc.stops) << what << "\n" << log;
    EXPECT_EQ(Contains(log, "CConfigInfoCollector Initial fail: " + code), tc.stops) << what << "\n" << log;
    // Whether it stopped at once or went on, no driver leaves a work folder.
    EXPECT_FALSE(kvtest::FileExists(prog / "Export_Temp")) << what;
    EXPECT_FALSE(kvtest::FileExists(prog / "Import_Temp")) << what;
  }
}
