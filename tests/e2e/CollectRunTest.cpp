// AdminUtility -collect from a temporary program folder on a fixture station: a real
// PostgreSQL station database, a secret store written with kvsecret, cameras served on
// loopback, and the host report of this very machine.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <vector>

#include "tests/common/CameraStub.h"
#include "tests/common/StationDbEnvironment.h"
#include "tests/common/TestUtil.h"

using kvtest::CameraStub;
using kvtest::CameraStubOptions;
using kvtest::RunResult;
using kvtest::StationDb;
using kvtest::TempDir;

namespace {

const auto* const g_pEnvironment = ::testing::AddGlobalTestEnvironment(new kvtest::StationDbEnvironment);

StationDb& Db() { return kvtest::StationDbEnvironment::Db(); }

const char kTime[] = "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}";
const char kRule[] = "-------------------------------------------\n";

// The whole console text of a run whose pipeline lines are `steps`.
bool IsFramedRun(const std::string& err, const std::string& steps) {
  const std::string escaped = std::regex_replace(steps, std::regex(R"([.()/\\^$|?*+\[\]{}])"), "\\$&");
  return std::regex_match(err, std::regex(std::string("^Collect is started at ") + kTime + "\n" + kRule +
                                          "1\\.Prerequisites checking\\.\\.\\.\n" + escaped + kRule +
                                          "Collect is finished at " + kTime + "\n$"));
}

const char kPipelineLines[] =
    "Start collecting camera information...\n"
    "Complete collecting camera information\n"
    "Start collecting system information...\n"
    "Complete collecting system information\n"
    "  done\n";

const std::string kSuccess("0\0\0\0\0\0\0\0", 8);

int FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The lines of `text` in byte order.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The host report's sections in their order, each line in its form; the figures are this
// machine's and are not checked.
void ExpectSystemReportStructure(const std::string& text) {
  const std::vector<std::string> lines = kvtest::CrLfLines(text);
  size_t i = 0;
  auto next = [&]() -> std::string { return i < lines.size() ? lines[i++] : std::string("<end of report>"); };
  auto expectMatch = [&](const std::string& pattern) {
    const std::string line = next();
    EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << "line " << i << ": [" << line << "] !~ " << pattern;
  };

  EXPECT_EQ(next(), "Drive Information: ");
  int fixed = 0;
  while (i < lines.size() && lines[i].rfind("\tDrive: ", 0) == 0) {
    ++i;
    const std::string type = next();
    EXPECT_TRUE(std::regex_match(type, std::regex("\tType: (UNKOWN DRIVE|NO ROOT DIR|REMOVABLE DISK|FIXED HARD "
                                                  "DISK|REMOTE DISK|CD/DVD-ROM|RAMDISK)")))
        << type;
    if (type != "\tType: FIXED HARD DISK") continue;
    ++fixed;
    if (i < lines.size() && lines[i].rfind("\tError: could not get free space for: ", 0) == 0) {
      ++i;
    } else {
      expectMatch("\tAvailable space to caller = \\d+ MB");
      expectMatch("\tTotal space               = \\d+ MB");
      expectMatch("\tFree space on drive       = \\d+ MB");
    }
    EXPECT_EQ(next(), "");
  }
  EXPECT_GT(fixed, 0) << "the root file system is a fixed disk";
  EXPECT_EQ(next(), "");

  EXPECT_EQ(next(), "CPU Information: ");
  expectMatch("\tProcessor Name: .*");
  expectMatch("\tCPU Speed: \\d+Mhz");
  expectMatch("\tIdentifier: .*");
  expectMatch("\tVendor Identifier: .*");
  expectMatch("\tNumber of processors: [1-9]\\d*");
  EXPECT_EQ(next(), "");

  EXPECT_EQ(next(), "Memory Information:");
  expectMatch("\tTotal physical memory: \\d+\\.\\d\\dGB");
  expectMatch("\tAvailable physical memory: \\d+\\.\\d\\dGB");
  expectMatch("\tPagefile size: \\d+\\.\\d\\dGB");
  EXPECT_EQ(next(), "");

  EXPECT_EQ(next(), "Device List Information:");
  std::string previousClass;
  while (i < lines.size() && !lines[i].empty()) {
    const std::string line = next();
    if (line.rfind("\t\t", 0) == 0) {
      EXPECT_FALSE(previousClass.empty()) << "device line before any class: " << line;
    } else {
      ASSERT_TRUE(line.size() > 1 && line[0] == '\t') << line;
      EXPECT_LT(previousClass, line) << "classes in byte-wise order";
      previousClass = line;
    }
  }
  EXPECT_EQ(next(), "");
  EXPECT_EQ(i, lines.size()) << "text after the device section";
}

// A station installed in a temporary folder; the program sits in its Server folder beside
// Config.xml and the secret store, as on a station.
class CollectRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(Db().Reset(&error)) << error;
    ASSERT_EQ(Db().Psql("DELETE FROM cameramng;").exitCode, 0);

    m_strInstall = m_objRoot / "KV9020";
    m_strProg = m_strInstall + "/Server";
    kvtest::CopyProgramDir(m_strProg);
    unlink((m_strProg + "/collect_result.txt").c_str());
    kvtest::MakeDirs(Logs());
    kvtest::WriteFileBytes(m_strProg + "/Config.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Configuration>\r\n"
                           "  <Property Key=\"StationGUID\">" + Db().guid() + "</Property>\r\n"
                           "  <Property Key=\"DBMSInterface\">PGSQL</Property>\r\n"
                           "</Configuration>\r\n");
    Secret({"init", m_strProg});
    Secret({"set-db", m_strProg, "--host", Db().host(), "--port", std::to_string(Db().port()), "--user",
            Db().user(), "--database", Db().database(), "--password-stdin"},
           Db().password());
    WriteRegistry("");
  }

  std::string Logs() const { return m_strProg + "/Logs"; }

  void Secret(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {m_strProg + "/kvsecret"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = kvtest::RunProgram(argv, {}, "", input);
    ASSERT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
  }

  // The installation's key, and `extraKeys` (.reg sections) after it.
  void WriteRegistry(const std::string& extraKeys) {
    kvtest::WriteFileBytes(m_objRoot / "registry.reg",
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN, Inc.\\MIRA]\r\n"
                           "\"BUNDLED\"=\"0\"\r\n"
                           "\"INSTALL_PATH\"=\"" + m_strInstall + "\"\r\n"
                           "\"SERVER_VER\"=\"2.1.0.7\"\r\n"
                           "\"DB_NAME\"=\"" + Db().database() + "\"\r\n"
                           "\"DB_TYPE\"=\"PostgreSQL\"\r\n"
                           "\"DB_PATH\"=\"" + kvtest::PgCluster::BinDir() + "\"\r\n" + extraKeys);
  }

  // A CameraMng row served by `port`.
  void AddCamera(int id, const std::string& guid, int port, const std::string& model) {
    ASSERT_EQ(Db().Psql("INSERT INTO cameramng (camid, camname, stationguid, camip, camport, model) VALUES (" +
                          std::to_string(id) + ", 'Cam', " + StationDb::SqlLiteral(guid) + ", '127.0.0.1', " +
                          std::to_string(port) + ", " + StationDb::SqlLiteral(model) + ");")
                  .exitCode,
              0);
  }

  RunResult Run() {
    return kvtest::RunProgram({m_strProg + "/AdminUtility", "-collect"},
                              {"KV9020_LOCK_DIR=" + m_objLock.path(), "KV9020_REGISTRY=" + (m_objRoot / "registry.reg")},
                              m_objRoot.path());
  }

  std::string Result() const { return kvtest::ReadFileBytes(m_strProg + "/collect_result.txt"); }
  std::string LogText() const { return kvtest::ReadFileBytes(Logs() + "/AdminUtility/AdminUtility.log"); }

  TempDir m_objRoot;
  TempDir m_objLock;
  TempDir m_objFiles;
  std::string m_strInstall;
  std::string m_strProg;
};

TEST_F(CollectRun, WritesBothReports) {
  const std::string params = "system_hostname='Gate'\nnetwork_info='line1\r\nline2'\nlast='z'\n";
  kvtest::WriteFileBytes(m_objFiles / "params", params);
  CameraStubOptions digest;
  digest.paramsFile = m_objFiles / "params";
  digest.logFile = m_objFiles / "requests.log";
  CameraStubOptions basic;
  basic.auth = "basic";
  basic.user = "root";
  basic.password = "p&ss w%rd";
  basic.paramsFile = m_objFiles / "params";
  basic.logFile = digest.logFile;
  CameraStubOptions missing = digest;
  missing.mode = "missing";
  CameraStub digestCamera(digest), basicCamera(basic), missingCamera(missing);
  ASSERT_GT(digestCamera.port(), 0);
  ASSERT_GT(basicCamera.port(), 0);
  ASSERT_GT(missingCamera.port(), 0);

  AddCamera(7, Db().guid(), missingCamera.port(), "IB8369A");
  AddCamera(2, Db().guid(), basicCamera.port(), "IP8166");
  AddCamera(1, Db().guid(), digestCamera.port(), "FD8169A");
  AddCamera(3, StationDb::kOtherGuid, digestCamera.port(), "Other");
  AddCamera(5, Db().guid(), digestCamera.port(), "NoAccount");
  Secret({"set-account", m_strProg, "C_1", "--user", "admin", "--password", "admin123"});
  Secret({"set-account", m_strProg, "C_2", "--user", "root", "--password-stdin"}, "p&ss w%rd");
  Secret({"set-account", m_strProg, "C_3", "--user", "admin", "--password", "admin123"});
  Secret({"set-account", m_strProg, "C_7", "--user", "admin", "--password", "admin123"});

  // A processor that does not tell its speed (some virtual machines) would fail the host
  // report; give it one then, as an administrator would in the registry file.
  std::ostringstream cpuinfo;
  cpuinfo << std::ifstream("/proc/cpuinfo").rdbuf();
  if (cpuinfo.str().find("MHz") == std::string::npos)
    WriteRegistry("\r\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0]\r\n"
                  "\"~MHz\"=dword:00000a28\r\n\"ProcessorNameString\"=\"Test CPU\"\r\n"
                  "\"Identifier\"=\"Family 6\"\r\n\"VendorIdentifier\"=\"GenuineIntel\"\r\n");

  const RunResult r = Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(IsFramedRun(r.err, kPipelineLines)) << r.err;
  EXPECT_EQ(r.out, "  1 / 3\n  2 / 3\n  3 / 3\n");
  EXPECT_EQ(Result(), kSuccess);

  const std::string reply = "system_hostname='Gate'\r\nnetwork_info='line1\r\r\nline2'\r\nlast='z'\r\n";
  EXPECT_EQ(kvtest::ReadFileBytes(Logs() + "/CameraInfo.txt"),
            "\r\n127.0.0.1:" + std::to_string(digestCamera.port()) + " admin/admin123 FD8169A\r\n" + reply +
                "\r\n127.0.0.1:" + std::to_string(basicCamera.port()) + " root/p&ss w%rd IP8166\r\n" + reply +
                "\r\n127.0.0.1:" + std::to_string(missingCamera.port()) + " admin/admin123 IB8369A\r\n" +
                "Error : PAGE NOT FOUND\r\n");
  EXPECT_EQ(FileMode(Logs() + "/CameraInfo.txt"), 0600);
  // Only the three listed cameras were asked, once each (each after its challenge); they
  // are asked at once, so their requests come in any order.
  const std::string param = std::string(kvtest::kCameraParamRequest);
  EXPECT_EQ(SortedLines(kvtest::ReadFileBytes(m_objFiles / "requests.log")),
            SortedLines(param + " 401\n" + param + " 200\n" + param + " 401\n" + param + " 200\n" + param +
                        " 401\n" + param + " 404\n"));

  ExpectSystemReportStructure(kvtest::ReadFileBytes(Logs() + "/SystemInfo.txt"));
}

// Ten cameras asked eight at a time by the program: three slow ones whose replies come in
// the reverse of their order, two that take the request and never answer (each holds its
// worker for the whole 15-second time-out), two whose password is refused (failures logged
// from two workers), a missing page and fast ones. The report and the counter are those of
// the cameras asked one after another, every log record is whole, and the dead cameras'
// time-outs overlap.
TEST_F(CollectRun, CamerasAskedAtOnceKeepTheirOrder) {
  std::vector<std::unique_ptr<CameraStub>> stubs;
  auto start = [&](const std::string& name, double delaySeconds, const std::string& mode) {
    kvtest::WriteFileBytes(m_objFiles / name, "system_hostname='" + name + "'\nlast='" + name + "'\n");
    CameraStubOptions o;
    o.paramsFile = m_objFiles / name;
    o.delaySeconds = delaySeconds;
    o.mode = mode;
    stubs.push_back(std::make_unique<CameraStub>(o));
    EXPECT_GT(stubs.back()->port(), 0) << name;
    return stubs.back()->port();
  };
  const int slow1 = start("Slow1", 1.2, "ok"), slow3 = start("Slow3", 0.8, "ok"), slow5 = start("Slow5", 0.4, "ok");
  const int fast = start("Fast", 0, "ok"), dead = start("Dead", 0, "hang"), missing = start("Missing", 0, "missing");
  ASSERT_FALSE(HasFailure());

  auto params = [](const std::string& name) { return "system_hostname='" + name + "'\r\nlast='" + name + "'\r\n"; };
  const std::string timeout = "Error : TIMEOUT\r\n";
  const struct {
    int port;
    std::string model, password, reply;
  } cameras[] = {
      {slow1, "Slow1", "admin123", params("Slow1")},
      {dead, "Dead2", "admin123", timeout},
      {slow3, "Slow3", "admin123", params("Slow3")},
      {fast, "WrongPw4", "nope", ""},
      {slow5, "Slow5", "admin123", params("Slow5")},
      {missing, "Missing6", "admin123", "Error : PAGE NOT FOUND\r\n"},
      {fast, "WrongPw7", "nope", ""},
      {fast, "Fast8", "admin123", params("Fast")},
      {dead, "Dead9", "admin123", timeout},
      {fast, "Fast10", "admin123", params("Fast")},
  };
  std::string expected, counter;
  for (size_t i = 0; i < std::size(cameras); ++i) {
    const int id = static_cast<int>(i) + 1;
    AddCamera(id, Db().guid(), cameras[i].port, cameras[i].model);
    Secret({"set-account", m_strProg, "C_" + std::to_string(id), "--user", "admin", "--password", cameras[i].password});
    expected += "\r\n127.0.0.1:" + std::to_string(cameras[i].port) + " admin/" + cameras[i].password + " " +
                cameras[i].model + "\r\n" + cameras[i].reply;
    counter += "  " + std::to_string(id) + " / 10\n";
  }

  const auto begin = std::chrono::steady_clock::now();
  const RunResult r = Run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(IsFramedRun(r.err, kPipelineLines)) << r.err;
  EXPECT_EQ(r.out, counter);
  EXPECT_EQ(Result(), kSuccess);
  EXPECT_EQ(kvtest::ReadFileBytes(Logs() + "/CameraInfo.txt"), expected);
  EXPECT_EQ(FileMode(Logs() + "/CameraInfo.txt"), 0600);
  // One after another: two time-outs and the slow replies, 32 seconds.
  EXPECT_GE(seconds, 14.5) << "the dead cameras are waited for with the real time-out";
  EXPECT_LT(seconds, 25.0) << "the dead cameras' time-outs overlap";

  // Every record is one whole line, its text where its unit and line say; the refused
  // passwords are logged once each.
  const std::string log = LogText();
  const std::regex record(std::string("^") + kTime + " \\[[0-9]\\] KVAdmin [A-Za-z]+\\.cpp:[0-9]+ [^\\n]*$");
  int refused = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, record)) << line;
    if (line.find(" ServerManager_SendHttpCommandReadBlock fail: 8009000A") == std::string::npos) continue;
    ++refused;
    EXPECT_NE(line.find(" KVAdmin ServerManagerWrapper.cpp:"), std::string::npos) << line;
  }
  EXPECT_EQ(refused, 2) << log;
}

// The secret store read at the first step, before the pipeline: the cameras are not asked
// and the earlier reports stay.
TEST_F(CollectRun, SecretStoreMissingStopsBeforeThePipeline) {
  CameraStubOptions options;
  options.logFile = m_objFiles / "requests.log";
  CameraStub camera(options);
  ASSERT_GT(camera.port(), 0);
  AddCamera(1, Db().guid(), camera.port(), "FD8169A");
  Secret({"set-account", m_strProg, "C_1", "--user", "admin", "--password", "admin123"});
  kvtest::WriteFileBytes(Logs() + "/CameraInfo.txt", "earlier camera report\r\n");
  kvtest::WriteFileBytes(Logs() + "/SystemInfo.txt", "earlier host report\r\n");
  // In this order: each case removes one file more.
  struct Case {
    const char* removed;
    const char* log;
  } cases[] = {
      {"PWD.dat", "GetSecretInfo fail: 802B0002"},
      {"Hint.dat", "GetSecretInfo fail: 802B0001"},
  };
  for (const Case& tc : cases) {
    ASSERT_EQ(unlink((m_strProg + "/" + tc.removed).c_str()), 0) << tc.removed;
    unlink((m_strProg + "/collect_result.txt").c_str());
    unlink((Logs() + "/AdminUtility/AdminUtility.log").c_str());

    const RunResult r = Run();
    EXPECT_TRUE(IsFramedRun(r.err, "  fail(805B0103)\n  805B0103: the secret store cannot be read. Log: " +
                                       m_strProg + "/Logs/AdminUtility/AdminUtility.log\n"))
        << tc.removed << "\n" << r.err;
    EXPECT_EQ(r.out, "") << tc.removed;
    EXPECT_EQ(Result(), "805B0103") << tc.removed;
    const std::string log = LogText();
    EXPECT_NE(log.find(tc.log), std::string::npos) << tc.removed << "\n" << log;
    EXPECT_NE(log.find("CConfigInfoCollector Initial fail: 805B0103"), std::string::npos) << tc.removed << "\n" << log;
    EXPECT_EQ(kvtest::ReadFileBytes(Logs() + "/CameraInfo.txt"), "earlier camera report\r\n") << tc.removed;
    EXPECT_EQ(kvtest::ReadFileBytes(Logs() + "/SystemInfo.txt"), "earlier host report\r\n") << tc.removed;
    EXPECT_FALSE(kvtest::FileExists(m_objFiles / "requests.log")) << tc.removed;
  }
}

// A plain file where the Logs folder belongs: neither report can be opened, nor can the
// logging library make its folder there. (Were Logs simply absent, the first failure record
// would make the logging library create Logs/AdminUtility, and the host report would then
// find its folder.)
TEST_F(CollectRun, UnusableLogsFolderOnlyLosesTheReports) {
  CameraStubOptions options;
  options.logFile = m_objFiles / "requests.log";
  CameraStub camera(options);
  ASSERT_GT(camera.port(), 0);
  AddCamera(1, Db().guid(), camera.port(), "FD8169A");
  Secret({"set-account", m_strProg, "C_1", "--user", "admin", "--password", "admin123"});
  ASSERT_EQ(rmdir(Logs().c_str()), 0);
  kvtest::WriteFileBytes(Logs(), "not a folder");

  const RunResult r = Run();
  EXPECT_TRUE(IsFramedRun(r.err, kPipelineLines)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Result(), kSuccess);
  EXPECT_EQ(kvtest::ReadFileBytes(Logs()), "not a folder");
  EXPECT_FALSE(kvtest::FileExists(m_objFiles / "requests.log")) << "no camera is asked without a report to fill";
}

TEST_F(CollectRun, ProcessorKeyWithoutSpeedLeavesNoHostReport) {
  CameraStub camera;
  ASSERT_GT(camera.port(), 0);
  AddCamera(1, Db().guid(), camera.port(), "FD8169A");
  Secret({"set-account", m_strProg, "C_1", "--user", "admin", "--password", "admin123"});
  WriteRegistry(
      "\r\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0]\r\n"
      "\"ProcessorNameString\"=\"Test CPU\"\r\n"
      "\"Identifier\"=\"Family 6 Model 85 Stepping 7\"\r\n"
      "\"VendorIdentifier\"=\"GenuineIntel\"\r\n");
  kvtest::WriteFileBytes(Logs() + "/SystemInfo.txt", "earlier host report\r\n");

  const RunResult r = Run();
  EXPECT_TRUE(IsFramedRun(r.err, kPipelineLines)) << r.err;
  EXPECT_EQ(r.out, "  1 / 1\n");
  EXPECT_EQ(Result(), kSuccess);
  EXPECT_FALSE(kvtest::FileExists(Logs() + "/SystemInfo.txt"));
  const std::string report = kvtest::ReadFileBytes(Logs() + "/CameraInfo.txt");
  EXPECT_EQ(report.rfind("\r\n127.0.0.1:" + std::to_string(camera.port()) + " admin/admin123 FD8169A\r\n"
                         "system_hostname='Cam'\r\n",
                         0),
            0u)
      << report;
  const std::string log = LogText();
  for (const char* record : {"RegQueryValueEx fail: ~MHz", "GetCPUInfo fail: FFFFFFFF", "GetSysInfo fail: FFFFFFFF"})
    EXPECT_NE(log.find(record), std::string::npos) << record << "\n" << log;
}

}  // namespace
