// The device-server wrapper over the real library (copied beside this test program, as it
// sits beside the program) against the camera stand-in on loopback.
#include "src/collectors/ServerManagerWrapper.h"

#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/LogTrace.h"
#include "tests/common/CameraStub.h"
#include "tests/common/CapturedLog.h"
#include "tests/common/TestUtil.h"
#include "tools/ServerManager/ServerManager.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::CameraStub;
using kvtest::CameraStubOptions;
using kvtest::CameraStubPattern;
using kvtest::kCameraParamRequest;
using kvtest::TempDir;

TEST(ServerManagerWrapper, AppendsTheWholeReply) {
  TempDir dir;
  // About 5 KB, so five parts of the wrapper's buffer, with CR LF pairs kept as sent.
  std::string params;
  for (int i = 0; params.size() < 5000; ++i)
    params += "capability_item" + std::to_string(i) + "='0,1,2'" + (i % 3 ? "\n" : "\r\n");
  kvtest::WriteFileBytes(dir / "params", params);
  std::string cert, key;
  ASSERT_TRUE(kvtest::MakeSelfSignedCert(dir.path(), &cert, &key));

  CameraStubOptions digest;
  digest.paramsFile = dir / "params";
  CameraStubOptions basicTls = digest;
  basicTls.auth = "basic";
  basicTls.tlsCert = cert;
  basicTls.tlsKey = key;
  CameraStub digestCamera(digest), tlsCamera(basicTls);
  ASSERT_GT(digestCamera.port(), 0);
  ASSERT_GT(tlsCamera.port(), 0);

  CServerManagerWrapper wrapper;
  ASSERT_RC_OK(wrapper.Initial());
  struct Case {
    std::string address;
    int port;
    std::string request;
    std::string reply;
  } cases[] = {
      {"127.0.0.1", digestCamera.port(), kCameraParamRequest, params},
      {"https://127.0.0.1", tlsCamera.port(), kCameraParamRequest, params},
      {"127.0.0.1", digestCamera.port(), "/bytes?n=0", ""},
      {"127.0.0.1", digestCamera.port(), "/bytes?n=1024", CameraStubPattern(1024)},
      {"127.0.0.1", digestCamera.port(), "/bytes?n=2049", CameraStubPattern(2049)},
  };
  for (const Case& tc : cases) {
    ASSERT_RC_OK(wrapper.OpenDevice(tc.address, "admin", "admin123", tc.port)) << tc.address;
    std::string reply = "kept\n";
    EXPECT_RC_OK(wrapper.SendHttpCommand(tc.request, &reply)) << tc.address << tc.request;
    EXPECT_TRUE(reply == "kept\n" + tc.reply) << tc.address << tc.request << ": got " << reply.size() << " bytes";
  }
}

TEST(ServerManagerWrapper, FailuresGiveTheReportLines) {
  CameraStub camera;
  ASSERT_GT(camera.port(), 0);
  CServerManagerWrapper wrapper;
  ASSERT_RC_OK(wrapper.Initial());
  struct Case {
    std::string password;
    std::string request;
    int32_t status;
    std::string reply;
  } cases[] = {
      {"admin123", "/no/such/page", SM_E_PAGE_NOT_FOUND, "Error : PAGE NOT FOUND\n"},
      {"wrong", kCameraParamRequest, SM_E_AUTH, ""},
      {"admin123", "/status?code=500", SM_E_HTTP, ""},
      {"admin123", "/close", SM_E_TRANSFER, ""},
      // A part with a zero byte is cut there; the next part follows whole.
      {"admin123", "/bytes?n=1500&zero=10", SM_S_OK, CameraStubPattern(10) + CameraStubPattern(1500).substr(1024)},
  };
  for (const Case& tc : cases) {
    ASSERT_RC_OK(wrapper.OpenDevice("127.0.0.1", "admin", tc.password, camera.port()));
    std::string reply;
    EXPECT_RC(wrapper.SendHttpCommand(tc.request, &reply), tc.status) << tc.request;
    EXPECT_EQ(reply, tc.reply) << tc.request;
  }
}

TEST(ServerManagerWrapper, FailedOpenNeverReachesThePreviousCamera) {
  CameraStub camera;
  ASSERT_GT(camera.port(), 0);
  CServerManagerWrapper wrapper;
  ASSERT_RC_OK(wrapper.Initial());
  const std::string tooLong(129, 'a');
  struct Case {
    std::string address;
    std::string user;
    int port;
    int32_t status;
  } cases[] = {
      {"127.0.0.1", "admin", 0, SM_E_INVALID_ARG},
      {"", "admin", camera.port(), SM_E_INVALID_ARG},
      {tooLong, "admin", camera.port(), KV_E_INVALID_ARG},
      {"127.0.0.1", std::string(65, 'u'), camera.port(), KV_E_INVALID_ARG},
  };
  for (const Case& tc : cases) {
    ASSERT_RC_OK(wrapper.OpenDevice("127.0.0.1", "admin", "admin123", camera.port()));
    EXPECT_RC(wrapper.OpenDevice(tc.address, tc.user, "admin123", tc.port), tc.status) << tc.address.size();
    std::string reply;
    EXPECT_RC(wrapper.SendHttpCommand("/crlf", &reply), SM_E_NOT_OPEN) << tc.address.size();
    EXPECT_EQ(reply, "") << tc.address.size();
  }
  // Each camera's device is released before the next is made, so a station with more
  // cameras than the library's device limit is served to the end.
  for (int i = 0; i < 70; ++i) ASSERT_RC_OK(wrapper.OpenDevice("127.0.0.1", "admin", "admin123", camera.port())) << i;
  std::string reply;
  EXPECT_RC_OK(wrapper.SendHttpCommand("/crlf", &reply));
  EXPECT_EQ(reply, "line1\r\nline2\r\n");
}

TEST(ServerManagerWrapper, MissingLibraryIsAHandledFailure) {
  CServerManagerWrapper wrapper("NoSuchServerManager");
  EXPECT_RC(wrapper.Initial(), KV_E_FAIL);
  EXPECT_RC(wrapper.OpenDevice("127.0.0.1", "admin", "admin123", 80), KV_E_FAIL);
  std::string reply = "kept";
  EXPECT_RC(wrapper.SendHttpCommand(kCameraParamRequest, &reply), KV_E_FAIL);
  EXPECT_EQ(reply, "kept");
}

// The wrapper's fixed time-out is 15 seconds, so this one case takes that long.
TEST(ServerManagerWrapper, TimeOutAfterOnePartKeepsThePart) {
  CameraStubOptions o;
  o.mode = "stall";
  CameraStub camera(o);
  ASSERT_GT(camera.port(), 0);
  CServerManagerWrapper wrapper;
  ASSERT_RC_OK(wrapper.Initial());
  ASSERT_RC_OK(wrapper.OpenDevice("127.0.0.1", "admin", "admin123", camera.port()));
  std::string reply;
  EXPECT_RC(wrapper.SendHttpCommand(kCameraParamRequest, &reply), SM_E_TIMEOUT);
  EXPECT_EQ(reply, CameraStubPattern(1500) + "Error : TIMEOUT\n");
}

TEST(ServerManagerWrapper, LogsFailuresButNotTheReportLines) {
  kvtest::CapturedLog captured;
  {
    CameraStub camera;
    ASSERT_GT(camera.port(), 0);
    CServerManagerWrapper wrapper;
    ASSERT_RC_OK(wrapper.Initial());
    std::string reply;
    ASSERT_RC_OK(wrapper.OpenDevice("127.0.0.1", "admin", "admin123", camera.port()));
    EXPECT_RC(wrapper.SendHttpCommand("/no/such/page", &reply), SM_E_PAGE_NOT_FOUND);
    ASSERT_RC_OK(wrapper.OpenDevice("127.0.0.1", "admin", "Wrong-Secret", camera.port()));
    EXPECT_RC(wrapper.SendHttpCommand(kCameraParamRequest, &reply), SM_E_AUTH);
    EXPECT_RC(wrapper.OpenDevice("127.0.0.1", "admin", "Wrong-Secret", 0), SM_E_INVALID_ARG);
  }
  const std::string log = captured.Text();
  EXPECT_NE(log.find("ServerManager_SendHttpCommandReadBlock fail: 8009000A"), std::string::npos) << log;
  EXPECT_NE(log.find("ServerManager_SetDeviceProperty fail: 80090003"), std::string::npos) << log;
  EXPECT_EQ(log.find("8009000B"), std::string::npos) << log;
  EXPECT_EQ(log.find("Wrong-Secret"), std::string::npos) << log;
}

// Eight wrappers on eight threads, as the collect operation uses them: each asks its own
// cameras at the same time as the others, and the failures they log while doing so come out
// as whole records, each with its own unit, line and text. (That records stay whole on their
// way through the logging library is the log facade's own test.)
TEST(ServerManagerWrapper, WrappersOnSeveralThreadsAskAtOnceAndLogWholeRecords) {
  kvtest::CapturedLog captured;
  constexpr int kThreads = 8, kRounds = 6;
  {
    CameraStub camera;
    ASSERT_GT(camera.port(), 0);
    // The first Initial on this thread, before the others start, as the collect operation does.
    std::vector<std::unique_ptr<CServerManagerWrapper>> wrappers;
    for (int t = 0; t < kThreads; ++t) {
      wrappers.push_back(std::make_unique<CServerManagerWrapper>());
      ASSERT_RC_OK(wrappers.back()->Initial());
    }
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        CServerManagerWrapper& wrapper = *wrappers[t];
        std::string& failure = failures[t];
        for (int round = 0; round < kRounds && failure.empty(); ++round) {
          const std::string request = "/bytes?n=" + std::to_string(1000 + 997 * t + round);
          std::string reply;
          if (wrapper.OpenDevice("127.0.0.1", "admin", "admin123", camera.port()) != 0 ||
              wrapper.SendHttpCommand(request, &reply) != 0 || reply != CameraStubPattern(1000 + 997 * t + round))
            failure = "reply of " + request;
          // Logged: the refused password, and the port the library refuses.
          if (wrapper.OpenDevice("127.0.0.1", "admin", "Wrong-Secret", camera.port()) != 0 ||
              wrapper.SendHttpCommand(kCameraParamRequest, &reply) != SM_E_AUTH)
            failure = "refused password";
          if (wrapper.OpenDevice("127.0.0.1", "admin", "admin123", 0) != SM_E_INVALID_ARG) failure = "port 0";
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  }

  std::map<std::string, std::set<int32_t>> linesOfText;
  std::map<std::string, int> count;
  for (const kvtest::CapturedLog::Record& r : captured.Records()) {
    EXPECT_EQ(r.level, LOG_LEVEL_FAIL) << r.text;
    EXPECT_EQ(r.file, "ServerManagerWrapper.cpp") << r.text;
    linesOfText[r.text].insert(r.line);
    ++count[r.text];
  }
  const std::string refused = "ServerManager_SendHttpCommandReadBlock fail: 8009000A";
  const std::string port = "ServerManager_SetDeviceProperty fail: 80090003";
  EXPECT_EQ(count[refused], kThreads * kRounds);
  EXPECT_EQ(count[port], kThreads * kRounds);
  EXPECT_EQ(count.size(), 2u);
  // A text logged from another record's line would give it a second line number.
  EXPECT_EQ(linesOfText[refused].size(), 1u);
  EXPECT_EQ(linesOfText[port].size(), 1u);
}
