// The collect operation in this process: the camera list from a real station database and
// secret store, and the camera report from cameras served on loopback by the stand-in.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/Process.h"
#include "secretstore/SecretStore.h"
#include "src/collectors/CameraInfoCollector.h"
#include "src/collectors/InfoCollector.h"
#include "stationdb/DBMSI.h"
#include "tests/common/CameraStub.h"
#include "tests/common/StationDbEnvironment.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::CameraStub;
using kvtest::CameraStubOptions;
using kvtest::StationDb;
using kvtest::TempDir;

namespace {

// Registers the shared database environment once for the whole test binary; gtest takes ownership
// of it, and Db() reaches its database.
const auto* const g_pEnvironment = ::testing::AddGlobalTestEnvironment(new kvtest::StationDbEnvironment);

StationDb& Db() { return kvtest::StationDbEnvironment::Db(); }

// The progress lines a completed Collect writes to standard error, whether or not any camera is
// listed.
const char kFiveLines[] =
    "Start collecting camera information...\n"
    "Complete collecting camera information\n"
    "Start collecting system information...\n"
    "Complete collecting system information\n"
    "  done\n";

// Returns the permission bits, including setuid, setgid and sticky (07777), or -1 when stat fails,
// so a missing file never matches 0600.
int FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// An installation whose Server folder holds Config.xml and a secret store, and which is the
// current folder while the test runs, as the program's folder is for the program.
class Collect : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Resets the database and empties cameramng, so each test sees only the cameras it adds
    // itself.
    ASSERT_TRUE(Db().Reset(&error)) << error;
    ASSERT_EQ(Db().Psql("DELETE FROM cameramng;").exitCode, 0);
    // Connection settings come from the environment's database, so the collectors log in to it.
    Db().FillDBInfo(&m_objDBInfo);

    m_strInstall = m_objRoot / "KV9020";
    m_strServer = m_strInstall + "/Server";
    kvtest::MakeDirs(m_strServer);
    kvtest::MakeDirs(m_objRoot / "Logs");
    // PGSQL names the database interface. WriteConfigXml("") leaves the property out to test its
    // absence.
    WriteConfigXml("PGSQL");
    m_objKVInfo.SetInstallPath(m_strInstall);
    m_objKVInfo.SetStationGUID(Db().guid());

    // Zeroes the whole parameter block before filling size and version, so unused fields and the
    // tails of the paths are zero.
    memset(&m_objInit, 0, sizeof m_objInit);
    m_objInit.wSize = SECR_INIT_PARAM_SIZE;
    m_objInit.wVersion = SECR_RECORD_VERSION;
    snprintf(m_objInit.szHintPath, sizeof m_objInit.szHintPath, "%s/Hint.dat", m_strServer.c_str());
    snprintf(m_objInit.szPwdPath, sizeof m_objInit.szPwdPath, "%s/PWD.dat", m_strServer.c_str());
    // Creates a new store at the two paths; SetAccount and the collectors open it later with the
    // same parameters.
    ASSERT_RC_OK(eSecrSavOper_Create(&m_objInit));

    // Saves the old folder so TearDown can return to it, and later tests in the process do not run
    // inside a removed temporary folder.
    ASSERT_EQ(PLAT_GetCurrentDir(&m_strOldDir), 0);
    ASSERT_EQ(PLAT_SetCurrentDir(m_strServer.c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(PLAT_SetCurrentDir(m_strOldDir.c_str()), 0); }

  void WriteConfigXml(const std::string& interface) {
    kvtest::WriteFileBytes(m_strServer + "/Config.xml",
                           "<?xml version=\"1.0\"?>\r\n<Configuration>\r\n"
                           "  <Property Key=\"StationGUID\">" + Db().guid() + "</Property>\r\n" +
                               (interface.empty() ? "" : "  <Property Key=\"DBMSInterface\">" + interface + "</Property>\r\n") +
                               "</Configuration>\r\n");
  }

  // A CameraMng row with a chosen id.
  void AddCamera(int id, const std::string& guid, int port, const std::string& model) {
    // camid is set explicitly, so each test controls the id order and the "C_" account name tied
    // to the camera.
    ASSERT_EQ(Db().Psql("INSERT INTO cameramng (camid, camname, stationguid, camip, camport, model) VALUES (" +
                          std::to_string(id) + ", 'Cam " + std::to_string(id) + "', " + StationDb::SqlLiteral(guid) +
                          ", '127.0.0.1', " + std::to_string(port) + ", " + StationDb::SqlLiteral(model) + ");")
                  .exitCode,
              0);
  }

  void SetAccount(int id, const std::string& user, const std::string& password) {
    SECR_HANDLE h = nullptr;
    ASSERT_RC_OK(eSecrSavOper_Init(&h, &m_objInit));
    SECR_ACCOUNT_INFO account;
    memset(&account, 0, sizeof account);
    account.wSize = SECR_ACCOUNT_INFO_SIZE;
    snprintf(account.szUserName, sizeof account.szUserName, "%s", user.c_str());
    // memcpy copies at most the field's size and adds no terminator; the zeroed struct supplies
    // the terminator when the password is shorter.
    memcpy(account.szPassword, password.data(), std::min(password.size(), sizeof account.szPassword));
    // Accounts are named "C_" plus the camera id; for example, camera 9 uses "C_9". A camera
    // without an account is left out of the list.
    EXPECT_RC_OK(eSecrSavOper_SetAccount(h, ("C_" + std::to_string(id)).c_str(), &account));
    (void)eSecrSavOper_Release(&h);
  }

  std::string LogsDir() const { return m_objRoot / "Logs"; }

  // Collect with both output streams captured.
  int32_t RunCollect(std::string* out, std::string* err) {
    // The root is passed with a trailing slash; the collector writes its reports into the Logs
    // folder that SetUp created under it.
    CInfoCollector collector(m_objKVInfo, m_objDBInfo, m_objRoot.path() + "/");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both captures start before Collect, so the counter on stdout and the progress lines on
    // stderr are both taken.
    const int32_t rc = collector.Collect();
    *out = ::testing::internal::GetCapturedStdout();
    *err = ::testing::internal::GetCapturedStderr();
    return rc;
  }

  TempDir m_objRoot;
  std::string m_strInstall;
  std::string m_strServer;
  std::string m_strOldDir;
  CKVInfo m_objKVInfo;
  CDBInfo m_objDBInfo;
  SECR_INIT_PARAM m_objInit;
};

TEST_F(Collect, CameraListInIdOrderWithoutSkippedOrForeignCameras) {
  const std::string user64(64, 'u');
  const std::string password64(64, 'p');
  // Inserted out of id order; the list must come in id order all the same.
  AddCamera(9, Db().guid(), 45000, "FD8169A");
  AddCamera(5, Db().guid(), 8081, "IP8166-Model-16c");
  AddCamera(7, Db().guid(), 80, "NoAccount");
  AddCamera(6, StationDb::kOtherGuid, 8089, "Other");
  AddCamera(3, Db().guid(), 443, "");
  SetAccount(9, "admin", "pa ss/&'x");
  SetAccount(5, user64, password64);
  SetAccount(6, "other", "other");
  SetAccount(3, "root", "");

  CCameraInfoCollector collector(m_objDBInfo, m_objKVInfo);
  ASSERT_RC_OK(collector.Initial());
  CameraList list;
  ASSERT_RC_OK(collector.GetCameraInfo(&list));

  struct Expected {
    std::string model;
    int port;
    std::string user;
    std::string password;
  } expected[] = {
      {"", 443, "root", ""},
      {"IP8166-Model-16c", 8081, user64, password64},
      {"FD8169A", 45000, "admin", "pa ss/&'x"},
  };
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->m_strModel, expected[i].model) << i;
    EXPECT_EQ(list[i]->m_strAddress, "127.0.0.1") << i;
    EXPECT_EQ(list[i]->m_nPort, expected[i].port) << i;
    EXPECT_EQ(list[i]->m_strUserName, expected[i].user) << i;
    EXPECT_EQ(list[i]->m_strPassword, expected[i].password) << i;
  }

  // A second query on the same open database appends again.
  ASSERT_RC_OK(collector.GetCameraInfo(&list));
  EXPECT_EQ(list.size(), 2 * std::size(expected));
}

TEST_F(Collect, StationWithoutCamerasGivesAnEmptyList) {
  // Only another station's camera exists, and it has an account, so this station's list is empty.
  AddCamera(1, StationDb::kOtherGuid, 80, "Other");
  SetAccount(1, "other", "other");
  CCameraInfoCollector collector(m_objDBInfo, m_objKVInfo);
  ASSERT_RC_OK(collector.Initial());
  CameraList list;
  EXPECT_RC_OK(collector.GetCameraInfo(&list));
  EXPECT_TRUE(list.empty());
}

TEST_F(Collect, InitialReturnsTheFailingCallsCode) {
  struct Case {
    const char* what;
    bool removeStore;
    std::string password;
    std::string interface;
    int32_t code;
  } cases[] = {
      {"database refuses the login", false, "wrong", "PGSQL", DBMSI_E_CONNECT},
      {"no database interface named", false, Db().password(), "", CM_E_NO_PROPERTY},
      // Last: the store stays gone. The database is not tried (its login is wrong too).
      {"secret store missing", true, "wrong", "PGSQL", SECR_E_HINT_READ},
  };
  // Initial passes the failing call's own code through unchanged, for example DBMSI_E_CONNECT for
  // the refused login, not a collector code.
  for (const Case& tc : cases) {
    if (tc.removeStore) unlink(m_objInit.szHintPath);
    WriteConfigXml(tc.interface);
    // A copy, so m_objDBInfo keeps the right password for the later cases.
    CDBInfo db = m_objDBInfo;
    db.m_strPassword = tc.password;
    CCameraInfoCollector collector(db, m_objKVInfo);
    EXPECT_RC(collector.Initial(), tc.code) << tc.what;
  }
}

TEST_F(Collect, CameraReportHoldsEveryListedCamera) {
  TempDir files;
  // LF lines and one CR LF line: the report stores CR LF for LF, so the CR LF gains a CR.
  const std::string params = "system_hostname='Gate'\nsystem_info='a\r\nb'\nlast='z'\n";
  kvtest::WriteFileBytes(files / "params", params);
  CameraStubOptions digest;
  digest.paramsFile = files / "params";
  digest.logFile = files / "digest.log";
  CameraStubOptions basicMissing;
  basicMissing.auth = "basic";
  basicMissing.user = "root";
  basicMissing.password = "r00t";
  basicMissing.mode = "missing";
  // One camera answers with the params file using digest authentication; the other uses basic
  // authentication and answers page not found.
  CameraStub digestCamera(digest), missingCamera(basicMissing);
  ASSERT_GT(digestCamera.port(), 0);
  ASSERT_GT(missingCamera.port(), 0);

  AddCamera(2, Db().guid(), digestCamera.port(), "FD8169A");
  AddCamera(4, Db().guid(), missingCamera.port(), "IP8166");
  // Camera 3 has no account, so the counter shows three cameras instead of four, and the report
  // has no entry for it.
  AddCamera(3, Db().guid(), digestCamera.port(), "Skipped");  // no account
  // Camera 8 points at the digest camera with a wrong password, so its report entry has a header
  // line and nothing after it.
  AddCamera(8, Db().guid(), digestCamera.port(), "WrongPw");
  SetAccount(2, "admin", "admin123");
  SetAccount(4, "root", "r00t");
  SetAccount(8, "admin", "nope");
  // An old report, open to everyone, is replaced by an owner-only one.
  kvtest::WriteFileBytes(LogsDir() + "/CameraInfo.txt", "old report\n");
  chmod((LogsDir() + "/CameraInfo.txt").c_str(), 0644);

  std::string out, err;
  ASSERT_RC_OK(RunCollect(&out, &err));
  // Each counter line shows a camera's position out of the listed total; the cameras come in id
  // order 2, 4, 8.
  EXPECT_EQ(out, "  1 / 3\n  2 / 3\n  3 / 3\n");
  EXPECT_EQ(err, kFiveLines);

  const std::string d = std::to_string(digestCamera.port());
  const std::string m = std::to_string(missingCamera.port());
  // Each entry is an empty line, address:port, user/password and model, followed by the reply as
  // CR LF lines or by an error line.
  const std::string expected = "\r\n127.0.0.1:" + d + " admin/admin123 FD8169A\r\n" +
                               "system_hostname='Gate'\r\nsystem_info='a\r\r\nb'\r\nlast='z'\r\n" +
                               "\r\n127.0.0.1:" + m + " root/r00t IP8166\r\n" + "Error : PAGE NOT FOUND\r\n" +
                               "\r\n127.0.0.1:" + d + " admin/nope WrongPw\r\n";
  EXPECT_EQ(kvtest::ReadFileBytes(LogsDir() + "/CameraInfo.txt"), expected);
  EXPECT_EQ(FileMode(LogsDir() + "/CameraInfo.txt"), 0600);
  // System collection still writes its own file after the camera report.
  EXPECT_TRUE(kvtest::FileExists(LogsDir() + "/SystemInfo.txt"));
}

// Twelve cameras asked eight at a time: four slow ones whose replies come in the reverse of
// their order (the first is the slowest), three that take the request and never answer
// (each holds its worker for the whole 15-second time-out), and fast ones, a missing page
// and a refused password among them. The report and the counter are those of the cameras
// asked one after another; the dead cameras' time-outs overlap, so the run takes one
// time-out, not three.
TEST_F(Collect, CamerasAskedAtOnceKeepTheirOrderInReportAndCounter) {
  TempDir files;
  auto paramsFile = [&files](const std::string& name) {
    kvtest::WriteFileBytes(files / name, "system_hostname='" + name + "'\nsystem_info='a b'\nlast='" + name + "'\n");
    return files / name;
  };
  std::vector<std::unique_ptr<CameraStub>> stubs;
  auto start = [&stubs](const CameraStubOptions& o) {
    stubs.push_back(std::make_unique<CameraStub>(o));
    EXPECT_GT(stubs.back()->port(), 0);
    return stubs.back()->port();
  };
  auto slow = [&](const std::string& name, double seconds) {
    CameraStubOptions o;
    o.paramsFile = paramsFile(name);
    o.delaySeconds = seconds;
    return start(o);
  };
  CameraStubOptions fastOptions;
  fastOptions.paramsFile = paramsFile("Fast");
  CameraStubOptions deadOptions;
  deadOptions.mode = "hang";
  CameraStubOptions missingOptions;
  missingOptions.auth = "basic";
  missingOptions.mode = "missing";
  const int slow1 = slow("Slow1", 1.6), slow3 = slow("Slow3", 1.2), slow5 = slow("Slow5", 0.8),
            slow7 = slow("Slow7", 0.4);
  // The fast, hanging and missing-page servers are each shared by several camera rows.
  const int fast = start(fastOptions), dead = start(deadOptions), missing = start(missingOptions);
  // Stops before adding rows if any server failed to start, since port 0 would give rows with no
  // listener.
  ASSERT_FALSE(HasFailure());

  struct Camera {
    int port;
    std::string model;
    std::string password;
    std::string reply;  // as the report holds it
  };
  auto params = [](const std::string& name) {
    return "system_hostname='" + name + "'\r\nsystem_info='a b'\r\nlast='" + name + "'\r\n";
  };
  const std::string timeout = "Error : TIMEOUT\r\n";
  const Camera cameras[] = {
      {slow1, "Slow1", "admin123", params("Slow1")},   {dead, "Dead2", "admin123", timeout},
      {slow3, "Slow3", "admin123", params("Slow3")},   {fast, "Fast4", "admin123", params("Fast")},
      {slow5, "Slow5", "admin123", params("Slow5")},   {dead, "Dead6", "admin123", timeout},
      {slow7, "Slow7", "admin123", params("Slow7")},   {missing, "Missing8", "admin123", "Error : PAGE NOT FOUND\r\n"},
      {fast, "WrongPw9", "nope", ""},                  {dead, "Dead10", "admin123", timeout},
      {fast, "Fast11", "admin123", params("Fast")},    {slow7, "Slow12", "admin123", params("Slow7")},
  };
  std::string expected;
  // Ids follow the array, so id i+1 must appear at position i of the report whatever order the
  // replies arrive in.
  for (size_t i = 0; i < std::size(cameras); ++i) {
    const int id = static_cast<int>(i) + 1;
    AddCamera(id, Db().guid(), cameras[i].port, cameras[i].model);
    SetAccount(id, "admin", cameras[i].password);
    expected += "\r\n127.0.0.1:" + std::to_string(cameras[i].port) + " admin/" + cameras[i].password + " " +
                cameras[i].model + "\r\n" + cameras[i].reply;
  }

  std::string out, err;
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_RC_OK(RunCollect(&out, &err));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::string counter;
  // The counter runs from 1 to 12 in order, even though the replies finish out of order.
  for (int i = 1; i <= 12; ++i) counter += "  " + std::to_string(i) + " / 12\n";
  EXPECT_EQ(out, counter);
  EXPECT_EQ(err, kFiveLines);
  EXPECT_EQ(kvtest::ReadFileBytes(LogsDir() + "/CameraInfo.txt"), expected);
  EXPECT_EQ(FileMode(LogsDir() + "/CameraInfo.txt"), 0600);
  // One after another: three time-outs and the slow replies, 49 seconds.
  EXPECT_GE(seconds, 14.5) << "the dead cameras are waited for with the real time-out";
  EXPECT_LT(seconds, 25.0) << "the dead cameras' time-outs overlap";
}

TEST_F(Collect, NoCamerasGiveAnEmptyReportAndNoCounter) {
  std::string out, err;
  ASSERT_RC_OK(RunCollect(&out, &err));
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, kFiveLines);
  // Even with no cameras the report is created, empty and owner-only, and the counter prints
  // nothing.
  EXPECT_EQ(kvtest::ReadFileBytes(LogsDir() + "/CameraInfo.txt"), "");
  EXPECT_EQ(FileMode(LogsDir() + "/CameraInfo.txt"), 0600);
}

TEST_F(Collect, WithoutLogsFolderNoCameraIsContactedAndTheResultIsZero) {
  TempDir files;
  CameraStubOptions options;
  options.logFile = files / "requests.log";
  CameraStub camera(options);
  ASSERT_GT(camera.port(), 0);
  AddCamera(1, Db().guid(), camera.port(), "FD8169A");
  SetAccount(1, "admin", "admin123");
  // Without a Logs folder, Collect contacts no camera, still prints the progress lines, returns 0
  // and does not create the folder again.
  ASSERT_EQ(rmdir(LogsDir().c_str()), 0);

  std::string out, err;
  EXPECT_RC_OK(RunCollect(&out, &err));
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, kFiveLines);
  EXPECT_FALSE(kvtest::FileExists(LogsDir()));
  // The camera's request log was never created, so no request reached the camera.
  EXPECT_FALSE(kvtest::FileExists(files / "requests.log"));
}

TEST_F(Collect, UnreadableSecretStoreStopsBeforeAnythingIsPrintedOrTouched) {
  AddCamera(1, Db().guid(), 8081, "FD8169A");
  SetAccount(1, "admin", "admin123");
  // A damaged PWD.dat makes opening the store fail with SECR_E_PWD_DAMAGED, which Collect returns
  // unchanged.
  kvtest::WriteFileBytes(m_objInit.szPwdPath, "not a password file");
  kvtest::WriteFileBytes(LogsDir() + "/CameraInfo.txt", "previous\n");

  std::string out, err;
  EXPECT_RC(RunCollect(&out, &err), SECR_E_PWD_DAMAGED);
  EXPECT_EQ(out, "");
  // Neither stream has any output, so the store is read before the first progress line.
  EXPECT_EQ(err, "");
  // The earlier report keeps its content, so it is not opened for writing before the store has
  // been read.
  EXPECT_EQ(kvtest::ReadFileBytes(LogsDir() + "/CameraInfo.txt"), "previous\n");
  EXPECT_FALSE(kvtest::FileExists(LogsDir() + "/SystemInfo.txt"));
}

}  // namespace
