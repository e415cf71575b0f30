// The device-server library against the camera stand-in on loopback.
#include "tools/ServerManager/ServerManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/common/CameraStub.h"
#include "tests/common/TestUtil.h"

using kvtest::CameraStub;
using kvtest::CameraStubOptions;
using kvtest::CameraStubPattern;
using kvtest::kCameraParamRequest;
using kvtest::TempDir;

namespace {

const SM_VERSION kVersion = {3, 3, 0, 6};

// Creates a server through ServerManager_Initial with room for maxDevices living devices and
// checks that a nonzero handle comes back; the fixed flags argument of 0 and kVersion are the only
// values the ServersAndDevices test shows being accepted.
uint32_t NewServer(int32_t maxDevices = 64) {
  uint32_t server = 0;
  EXPECT_EQ(ServerManager_Initial(&server, maxDevices, 0, &kVersion), SM_S_OK);
  EXPECT_NE(server, 0u);
  return server;
}

// Builds a device property from scratch: the memset zeroes every field, and each strncpy copies at
// most one byte less than its field, so every text stays NUL-terminated however long the argument
// is.
SM_DEVICE_PROPERTY Property(const std::string& address, int32_t port, const std::string& user = "admin",
                            const std::string& password = "admin123", int32_t timeoutMs = 5000, uint32_t flags = 0) {
  SM_DEVICE_PROPERTY p;
  memset(&p, 0, sizeof p);
  strncpy(p.szAddress, address.c_str(), sizeof p.szAddress - 1);
  strncpy(p.szUserName, user.c_str(), sizeof p.szUserName - 1);
  strncpy(p.szPassword, password.c_str(), sizeof p.szPassword - 1);
  p.nPort = port;
  p.dwFlags = flags;
  p.nTimeoutMs = timeoutMs;
  return p;
}

// A created, configured and opened device, deleted at the end of the scope.
struct OpenDevice {
  uint32_t handle = 0;
  // Runs the three calls a request needs, in order (create, set the property, open), and checks
  // each; the opened device is what ServerManager_SendHttpCommandReadBlock requires, since
  // RequestsAndBlocks gets SM_E_NOT_OPEN without it.
  OpenDevice(uint32_t server, const SM_DEVICE_PROPERTY& property) {
    EXPECT_EQ(ServerManager_CreateDevice(server, &handle), SM_S_OK);
    EXPECT_EQ(ServerManager_SetDeviceProperty(handle, &property), SM_S_OK);
    EXPECT_EQ(ServerManager_OpenDeviceBlock(handle, nullptr, 0), SM_S_OK);
  }
  ~OpenDevice() {
    // A zero handle means creation failed or the device was already deleted, so nothing is deleted
    // then; DeleteDevice also zeroes the handle it is given.
    if (handle) {
      EXPECT_EQ(ServerManager_DeleteDevice(&handle), SM_S_OK);
    }
  }
};

// Collects one request's outcome as Fetch gathers it; for a failed request the parts hold only
// what arrived before the failing call.
struct Fetched {
  int32_t status = 0;               // the final status
  std::vector<std::string> parts;   // text of every call before the final one
  std::vector<int32_t> statuses;    // status of every call
  std::string Joined() const {
    std::string s;
    for (const std::string& p : parts) s += p;
    return s;
  }
};

// Sends the request and reads every part with a buffer of `size` bytes, checking what
// every call must keep: the byte count untouched, the text terminated inside the buffer.
Fetched Fetch(uint32_t device, const std::string& command, uint32_t size) {
  Fetched f;
  // Filling the buffer with 'X' instead of zeros means a part that lacks its terminator shows up
  // in the memchr check instead of passing by chance.
  std::vector<char> buffer(size, 'X');
  uint32_t count = size;
  uint32_t block = 0;
  int32_t rc = ServerManager_SendHttpCommandReadBlock(device, command.c_str(), SM_HTTP_GET, buffer.data(), &count,
                                                      &block);
  // The call cap only bounds the loop if the library kept returning SM_S_MORE_DATA; every reply in
  // these tests needs far fewer calls.
  for (int calls = 0; calls < 100000; ++calls) {
    f.statuses.push_back(rc);
    // The library must report through count without changing it: the same size goes in on every
    // call and must come back out.
    EXPECT_EQ(count, size) << command;
    EXPECT_NE(memchr(buffer.data(), '\0', size), nullptr) << command;
    if (rc != SM_S_MORE_DATA) break;
    f.parts.emplace_back(buffer.data());
    // Refilling between parts keeps text from the previous part from hiding a missing terminator
    // in the next one.
    std::fill(buffer.begin(), buffer.end(), 'X');
    rc = ServerManager_ReadDataBlock(device, block, buffer.data(), &count);
  }
  // A final SM_S_OK call still carries the last part, possibly empty, so it is kept; any other
  // final status must leave an empty string in the buffer.
  if (rc == SM_S_OK) f.parts.emplace_back(buffer.data());
  else EXPECT_STREQ(buffer.data(), "") << command << ": a failure carries no data";
  f.status = rc;
  return f;
}

// A loopback port nobody listens on.
int ClosedPort() {
  // Binding to port 0 makes the system pick a free loopback port, getsockname reads which one it
  // was, and closing the socket leaves that port with no listener.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(ServerManagerReply, HandedOutInPartsThatFitTheBuffer) {
  TempDir dir;
  // Several kilobytes with CR LF and LF line ends: the library passes bytes unchanged.
  std::string params;
  // Appends numbered lines until the text reaches 5000 bytes, alternating LF and CR LF ends, so
  // the checks see both kinds of line end pass through unchanged.
  for (int i = 0; params.size() < 5000; ++i)
    params += "videoin_c0_s" + std::to_string(i) + "_bitrate='4000000'" + (i % 2 ? "\r\n" : "\n");
  kvtest::WriteFileBytes(dir / "params", params);
  CameraStubOptions o;
  o.paramsFile = dir / "params";
  CameraStub camera(o);
  ASSERT_GT(camera.port(), 0);
  const uint32_t server = NewServer();
  OpenDevice device(server, Property("127.0.0.1", camera.port()));

  // Size 2 is the smallest buffer accepted (RequestsAndBlocks refuses 1 and 0), and 1 << 20 holds
  // the whole reply in one part.
  for (uint32_t size : {2u, 3u, 100u, 1025u, 1u << 20}) {
    const Fetched f = Fetch(device.handle, kCameraParamRequest, size);
    ASSERT_EQ(f.status, SM_S_OK) << "buffer " << size;
    EXPECT_EQ(f.Joined(), params) << "buffer " << size;
    // Each part uses at most size - 1 bytes plus the terminator, so the count is the rounded-up
    // quotient; for a 5000-byte text and size 100 that is (5000 + 98) / 99 = 51 parts, since 50
    // parts of 99 hold only 4950 bytes.
    EXPECT_EQ(f.parts.size(), (params.size() + size - 2) / (size - 1)) << "buffer " << size;
    for (size_t i = 0; i + 1 < f.statuses.size(); ++i) EXPECT_EQ(f.statuses[i], SM_S_MORE_DATA) << i;
    for (const std::string& part : f.parts) EXPECT_LE(part.size(), size - 1);
  }
  // Part boundaries and an empty reply.
  for (size_t n : {0u, 1024u, 1025u, 2048u}) {
    // With a 1025-byte buffer each part holds 1024 bytes, so these sizes sit at and just past part
    // boundaries.
    const Fetched f = Fetch(device.handle, "/bytes?n=" + std::to_string(n), 1025);
    EXPECT_EQ(f.status, SM_S_OK) << n;
    EXPECT_EQ(f.Joined(), CameraStubPattern(n)) << n;
    // An empty reply still yields one empty part from the final SM_S_OK call; otherwise the count
    // is the rounded-up quotient, so 1025 bytes give (1025 + 1023) / 1024 = 2 parts and 2048 bytes
    // give 2 as well.
    EXPECT_EQ(f.parts.size(), n == 0 ? 1 : (n + 1023) / 1024) << n;
  }
}

TEST(ServerManagerReply, BasicAndDigestAuthentication) {
  struct Case {
    const char* auth;
    const char* user;
    const char* password;
    int32_t status;
  } cases[] = {
      {"digest", "admin", "admin123", SM_S_OK},  {"digest", "admin", "wrong", SM_E_AUTH},
      {"digest", "other", "admin123", SM_E_AUTH}, {"digest", "", "", SM_E_AUTH},
      {"basic", "admin", "admin123", SM_S_OK},   {"basic", "admin", "wrong", SM_E_AUTH},
      {"none", "admin", "anything", SM_S_OK},
  };
  const uint32_t server = NewServer();
  for (const Case& tc : cases) {
    CameraStubOptions o;
    o.auth = tc.auth;
    o.name = "AuthCam";
    // Each case gets a new camera stub with its own authentication scheme, while all cases share
    // one server.
    CameraStub camera(o);
    ASSERT_GT(camera.port(), 0);
    OpenDevice device(server, Property("127.0.0.1", camera.port(), tc.user, tc.password));
    const Fetched f = Fetch(device.handle, kCameraParamRequest, 1025);
    EXPECT_EQ(f.status, tc.status) << tc.auth << " " << tc.user << "/" << tc.password;
    if (tc.status == SM_S_OK) {
      // rfind with a start position of 0 only matches at the beginning, so comparing the result
      // with 0 checks that the reply starts with the stub's host name line.
      EXPECT_EQ(f.Joined().rfind("system_hostname='AuthCam'\n", 0), 0u) << tc.auth;
      EXPECT_GT(f.Joined().size(), 4000u) << tc.auth;
    } else {
      EXPECT_EQ(f.Joined(), "") << tc.auth << ": the refusal page is not a reply";
    }
  }
}

TEST(ServerManagerReply, FailureStatusesKeepWhatArrived) {
  CameraStub camera;
  ASSERT_GT(camera.port(), 0);
  const uint32_t server = NewServer();
  struct Case {
    std::string command;
    int32_t status;
    std::string data;  // what is handed out before the final status
  } cases[] = {
      {"/does/not/exist", SM_E_PAGE_NOT_FOUND, ""},
      {"/status?code=500", SM_E_HTTP, ""},
      {"/status?code=302", SM_E_HTTP, ""},
      {"/status?code=403", SM_E_AUTH, ""},
      {"/close", SM_E_TRANSFER, ""},
      {"/hang", SM_E_TIMEOUT, ""},
      // The parts that arrived before the camera stalled come first, then the time-out.
      {"/stall?n=1500", SM_E_TIMEOUT, CameraStubPattern(1500)},
      {"/bytes?n=" + std::to_string(SM_MAX_REPLY_BYTES + 5000), SM_E_REPLY_TOO_LARGE,
       CameraStubPattern(SM_MAX_REPLY_BYTES)},
  };
  // A short time-out keeps the silent cases quick.
  OpenDevice device(server, Property("127.0.0.1", camera.port(), "admin", "admin123", 1000));
  for (const Case& tc : cases) {
    const Fetched f = Fetch(device.handle, tc.command, 1025);
    EXPECT_EQ(f.status, tc.status) << tc.command;
    // EXPECT_TRUE is used so that a mismatch prints only the byte count rather than the long
    // patterns themselves.
    EXPECT_TRUE(f.Joined() == tc.data) << tc.command << ": got " << f.Joined().size() << " bytes";
  }

  // A device pointed at a port with no listener must fail with SM_E_CONNECT rather than wait out
  // its time-out.
  OpenDevice refused(server, Property("127.0.0.1", ClosedPort(), "admin", "admin123", 1000));
  EXPECT_EQ(Fetch(refused.handle, kCameraParamRequest, 1025).status, SM_E_CONNECT);
}

TEST(ServerManagerReply, HttpsWhenTheCameraUsesIt) {
  TempDir dir;
  std::string cert, key;
  ASSERT_TRUE(kvtest::MakeSelfSignedCert(dir.path(), &cert, &key));
  CameraStubOptions o;
  o.tlsCert = cert;
  o.tlsKey = key;
  o.name = "TlsCam";
  CameraStub camera(o);
  ASSERT_GT(camera.port(), 0);
  const uint32_t server = NewServer();
  struct Case {
    std::string address;
    uint32_t flags;
    int32_t status;
  } cases[] = {
      {"https://127.0.0.1", 0, SM_S_OK},
      {"127.0.0.1", SM_FLAG_HTTPS, SM_S_OK},
      // The certificate is self-issued: checking it must refuse the camera.
      {"https://127.0.0.1", SM_FLAG_VERIFY_PEER, SM_E_TLS},
  };
  for (const Case& tc : cases) {
    // The first two cases reach HTTPS by two routes, the address scheme and SM_FLAG_HTTPS;
    // SM_FLAG_VERIFY_PEER makes the self-signed certificate fail with SM_E_TLS.
    OpenDevice device(server, Property(tc.address, camera.port(), "admin", "admin123", 5000, tc.flags));
    const Fetched f = Fetch(device.handle, kCameraParamRequest, 1025);
    EXPECT_EQ(f.status, tc.status) << tc.address << " flags " << tc.flags;
    if (tc.status == SM_S_OK) {
      EXPECT_EQ(f.Joined().rfind("system_hostname='TlsCam'", 0), 0u) << tc.address;
    }
  }
  // Plain HTTP to a camera that speaks only HTTPS fails.
  OpenDevice plain(server, Property("127.0.0.1", camera.port(), "admin", "admin123", 2000));
  // Only a negative status is required here, not any one failure code.
  EXPECT_LT(Fetch(plain.handle, kCameraParamRequest, 1025).status, 0);
}

TEST(ServerManagerApi, ServersAndDevices) {
  // The handle starts at 7 so the final check can show that the failed calls reset it to 0.
  uint32_t server = 7;
  const SM_VERSION v4 = {4, 0, 0, 0};
  EXPECT_EQ(ServerManager_Initial(nullptr, 64, 0, &kVersion), SM_E_INVALID_ARG);
  EXPECT_EQ(ServerManager_Initial(&server, 64, 0, nullptr), SM_E_INVALID_ARG);
  EXPECT_EQ(ServerManager_Initial(&server, 0, 0, &kVersion), SM_E_INVALID_ARG);
  EXPECT_EQ(ServerManager_Initial(&server, 64, 1, &kVersion), SM_E_INVALID_ARG);
  EXPECT_EQ(ServerManager_Initial(&server, 64, 0, &v4), SM_E_VERSION);
  EXPECT_EQ(server, 0u);

  // The device limit counts living devices only.
  server = NewServer(2);
  // c starts at 99 so the refused third creation can be seen zeroing it.
  uint32_t a = 0, b = 0, c = 99;
  ASSERT_EQ(ServerManager_CreateDevice(server, &a), SM_S_OK);
  ASSERT_EQ(ServerManager_CreateDevice(server, &b), SM_S_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(ServerManager_CreateDevice(server, &c), SM_E_TOO_MANY_DEVICES);
  EXPECT_EQ(c, 0u);
  const uint32_t stale = a;
  ASSERT_EQ(ServerManager_DeleteDevice(&a), SM_S_OK);
  EXPECT_EQ(a, 0u);
  // The check uses a copy because DeleteDevice zeroes the variable it is given; deleting the same
  // handle a second time must fail with SM_E_INVALID_HANDLE.
  uint32_t copy = stale;
  EXPECT_EQ(ServerManager_DeleteDevice(&copy), SM_E_INVALID_HANDLE);
  // After the deletion only one device is alive, so a limit of 2 leaves room again.
  EXPECT_EQ(ServerManager_CreateDevice(server, &c), SM_S_OK);
  EXPECT_EQ(ServerManager_CreateDevice(server + 100000, &a), SM_E_INVALID_HANDLE);
  EXPECT_EQ(ServerManager_DeleteDevice(nullptr), SM_E_INVALID_ARG);

  // Calls on a deleted device are refused.
  const SM_DEVICE_PROPERTY p = Property("127.0.0.1", 80);
  EXPECT_EQ(ServerManager_SetDeviceProperty(stale, &p), SM_E_INVALID_HANDLE);
  EXPECT_EQ(ServerManager_OpenDeviceBlock(stale, nullptr, 0), SM_E_INVALID_HANDLE);
  EXPECT_EQ(ServerManager_DeleteDevice(&b), SM_S_OK);
  EXPECT_EQ(ServerManager_DeleteDevice(&c), SM_S_OK);
}

TEST(ServerManagerApi, DevicePropertyGivesTheCameraAddress) {
  const uint32_t server = NewServer();
  struct Case {
    std::string address;
    int32_t port;
    uint32_t flags;
    const char* url;  // null: the property is refused
  } cases[] = {
      {"192.168.0.20", 80, 0, "http://192.168.0.20:80"},
      {"camera.local", 443, 0, "https://camera.local:443"},
      {"camera.local", 8080, SM_FLAG_HTTPS, "https://camera.local:8080"},
      {"HTTPS://camera.local", 8443, 0, "https://camera.local:8443"},
      {"http://camera.local", 443, 0, "http://camera.local:443"},
      {"::1", 80, 0, "http://[::1]:80"},
      {"[::1]", 80, 0, "http://[::1]:80"},
      {"", 80, 0, nullptr},
      {"https://", 80, 0, nullptr},
      {"camera.local/x", 80, 0, nullptr},
      {"user@camera.local", 80, 0, nullptr},
      {"camera local", 80, 0, nullptr},
      {"camera.local", 0, 0, nullptr},
      {"camera.local", 65536, 0, nullptr},
  };
  for (const Case& tc : cases) {
    uint32_t device = 0;
    ASSERT_EQ(ServerManager_CreateDevice(server, &device), SM_S_OK);
    const SM_DEVICE_PROPERTY p = Property(tc.address, tc.port, "admin", "admin123", 0, tc.flags);
    // The buffer is one byte larger than the 256 passed in and filled with 'X', so EXPECT_STREQ
    // also shows that the text ends within the stated size.
    char info[257];
    memset(info, 'X', sizeof info);
    if (tc.url) {
      EXPECT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_S_OK) << tc.address;
      EXPECT_EQ(ServerManager_OpenDeviceBlock(device, info, 256), SM_S_OK) << tc.address;
      EXPECT_STREQ(info, tc.url) << tc.address;
    } else {
      EXPECT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_E_INVALID_ARG) << tc.address << ":" << tc.port;
      // Opening after a refused property must also fail, so a refused property never leaves an
      // address behind.
      EXPECT_EQ(ServerManager_OpenDeviceBlock(device, info, 256), SM_E_INVALID_ARG) << tc.address;
    }
    EXPECT_EQ(ServerManager_DeleteDevice(&device), SM_S_OK);
  }

  // Texts must end inside their fields.
  uint32_t device = 0;
  ASSERT_EQ(ServerManager_CreateDevice(server, &device), SM_S_OK);
  SM_DEVICE_PROPERTY p = Property("camera.local", 80);
  // Filling a whole field with non-NUL bytes leaves no terminator inside it, which the property
  // call must refuse.
  memset(p.szPassword, 'p', sizeof p.szPassword);
  EXPECT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_E_INVALID_ARG);
  p = Property("camera.local", 80);
  memset(p.szAddress, 'a', sizeof p.szAddress);
  EXPECT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_E_INVALID_ARG);
  EXPECT_EQ(ServerManager_SetDeviceProperty(device, nullptr), SM_E_INVALID_ARG);
  // The base address is cut to the caller's buffer.
  p = Property("camera.local", 80);
  ASSERT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_S_OK);
  char small[8];
  ASSERT_EQ(ServerManager_OpenDeviceBlock(device, small, sizeof small), SM_S_OK);
  EXPECT_STREQ(small, "http://");
  EXPECT_EQ(ServerManager_DeleteDevice(&device), SM_S_OK);
}

// User name, password, address and path all reach the request's header lines: a control
// character in any of them is refused before the camera is contacted.
TEST(ServerManagerApi, ControlCharactersAreRefusedInEveryText) {
  const uint32_t server = NewServer();
  const std::string host = "127.0.0.1";
  enum Field { kUser, kPassword, kAddress, kPath };
  const char* const names[] = {"user name", "password", "address", "path"};
  for (const char* bad : {"x\r\nX-Injected: 1", "x\ny", "x\ry", "x\ty", "\x01", "x\x1b[0m", "x\x7f"}) {
    for (int field = kUser; field <= kPath; ++field) {
      std::string texts[4] = {"admin", "admin123", host, "/crlf"};
      // Only the field under test is replaced: the address and path get the bad text appended to
      // valid ones, while the user name and password are the bad text alone.
      texts[field] = field == kAddress ? host + bad : field == kPath ? "/crlf" + std::string(bad) : bad;
      const std::string what = std::string(names[field]) + " [" + texts[field] + "]";
      uint32_t device = 0;
      ASSERT_EQ(ServerManager_CreateDevice(server, &device), SM_S_OK);
      const SM_DEVICE_PROPERTY p = Property(texts[kAddress], 80, texts[kUser], texts[kPassword]);
      // A bad user name, password or address is refused when the property is set, and opening then
      // fails too; the path is only seen by the request itself, so it is refused at the send.
      if (field != kPath) {
        EXPECT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_E_INVALID_ARG) << what;
        EXPECT_EQ(ServerManager_OpenDeviceBlock(device, nullptr, 0), SM_E_INVALID_ARG) << what;
      } else {
        ASSERT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_S_OK) << what;
        ASSERT_EQ(ServerManager_OpenDeviceBlock(device, nullptr, 0), SM_S_OK) << what;
        char buffer[256];
        uint32_t size = sizeof buffer, block = 0;
        EXPECT_EQ(ServerManager_SendHttpCommandReadBlock(device, texts[kPath].c_str(), SM_HTTP_GET, buffer, &size,
                                                         &block),
                  SM_E_INVALID_ARG)
            << what;
      }
      EXPECT_EQ(ServerManager_DeleteDevice(&device), SM_S_OK);
    }
  }
}

TEST(ServerManagerApi, RequestsAndBlocks) {
  CameraStub camera;
  ASSERT_GT(camera.port(), 0);
  const uint32_t server = NewServer();
  uint32_t device = 0;
  ASSERT_EQ(ServerManager_CreateDevice(server, &device), SM_S_OK);
  const SM_DEVICE_PROPERTY p = Property("127.0.0.1", camera.port());
  ASSERT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_S_OK);

  char buffer[1025];
  uint32_t count = sizeof buffer;
  // block starts at 5 so the refused request can be seen resetting it to 0.
  uint32_t block = 5;
  // Not opened yet, and a new property closes the device again.
  EXPECT_EQ(ServerManager_SendHttpCommandReadBlock(device, "/crlf", 1, buffer, &count, &block), SM_E_NOT_OPEN);
  EXPECT_EQ(block, 0u);
  ASSERT_EQ(ServerManager_OpenDeviceBlock(device, nullptr, 0), SM_S_OK);
  // Setting a property on an open device closes it, so the next request is refused until the
  // device is opened again.
  ASSERT_EQ(ServerManager_SetDeviceProperty(device, &p), SM_S_OK);
  EXPECT_EQ(ServerManager_SendHttpCommandReadBlock(device, "/crlf", 1, buffer, &count, &block), SM_E_NOT_OPEN);
  ASSERT_EQ(ServerManager_OpenDeviceBlock(device, nullptr, 0), SM_S_OK);

  struct Bad {
    const char* command;
    int32_t mode;
    uint32_t size;
  } bad[] = {{"/crlf", 2, 1025}, {"crlf", 1, 1025}, {"/a b", 1, 1025}, {"/a\r\nX: y", 1, 1025},
             {"", 1, 1025},      {nullptr, 1, 1025}, {"/crlf", 1, 1},  {"/crlf", 1, 0}};
  for (const Bad& tc : bad) {
    count = tc.size;
    EXPECT_EQ(ServerManager_SendHttpCommandReadBlock(device, tc.command, tc.mode, buffer, &count, &block),
              SM_E_INVALID_ARG)
        << (tc.command ? tc.command : "(null)") << " mode " << tc.mode << " size " << tc.size;
  }
  count = sizeof buffer;
  EXPECT_EQ(ServerManager_SendHttpCommandReadBlock(device, "/crlf", 1, nullptr, &count, &block), SM_E_INVALID_ARG);
  EXPECT_EQ(ServerManager_SendHttpCommandReadBlock(device, "/crlf", 1, buffer, nullptr, &block), SM_E_INVALID_ARG);
  EXPECT_EQ(ServerManager_SendHttpCommandReadBlock(device, "/crlf", 1, buffer, &count, nullptr), SM_E_INVALID_ARG);

  // A CR LF reply in one part; afterwards its block is gone.
  ASSERT_EQ(ServerManager_SendHttpCommandReadBlock(device, "/crlf", 1, buffer, &count, &block), SM_S_OK);
  EXPECT_STREQ(buffer, "line1\r\nline2\r\n");
  EXPECT_NE(block, 0u);
  // A reply that fits in one part ends with SM_S_OK, and its block can no longer be read.
  EXPECT_EQ(ServerManager_ReadDataBlock(device, block, buffer, &count), SM_E_NO_BLOCK);

  // A new request drops the unread rest of the previous one.
  uint32_t first = 0, second = 0;
  ASSERT_EQ(ServerManager_SendHttpCommandReadBlock(device, "/bytes?n=3000", 1, buffer, &count, &first),
            SM_S_MORE_DATA);
  ASSERT_EQ(ServerManager_SendHttpCommandReadBlock(device, "/bytes?n=3000", 1, buffer, &count, &second),
            SM_S_MORE_DATA);
  // Each request gets a new block handle, and the earlier handle stops working as soon as the next
  // request is sent.
  EXPECT_NE(first, second);
  EXPECT_EQ(ServerManager_ReadDataBlock(device, first, buffer, &count), SM_E_NO_BLOCK);
  EXPECT_EQ(ServerManager_ReadDataBlock(device, 0, buffer, &count), SM_E_NO_BLOCK);
  count = 1;
  // A count of 1 leaves no room beyond the terminator, so reading is refused while the block stays
  // readable.
  EXPECT_EQ(ServerManager_ReadDataBlock(device, second, buffer, &count), SM_E_INVALID_ARG);
  count = sizeof buffer;
  EXPECT_EQ(ServerManager_ReadDataBlock(device, second, buffer, &count), SM_S_MORE_DATA);
  // With 1025-byte buffers, the first part held bytes 0 to 1023, so this read of the same block
  // returns bytes 1024 to 2047 of the pattern.
  EXPECT_EQ(std::string(buffer), CameraStubPattern(3000).substr(1024, 1024));
  EXPECT_EQ(ServerManager_ReadDataBlock(device + 100000, second, buffer, &count), SM_E_INVALID_HANDLE);
  EXPECT_EQ(ServerManager_DeleteDevice(&device), SM_S_OK);
  // DeleteDevice zeroed device, so the handle passed here is 0 and must be refused like any
  // unknown handle.
  EXPECT_EQ(ServerManager_ReadDataBlock(device, second, buffer, &count), SM_E_INVALID_HANDLE);
}

// Threads asking through devices of their own at once, on one server: each gets its own
// replies whole, a camera that never answers holds only its own device, and devices made
// and deleted meanwhile keep the tables and the device limit right.
TEST(ServerManagerThreads, DevicesOfTheirOwnServeThreadsAtOnce) {
  CameraStub camera;
  ASSERT_GT(camera.port(), 0);
  constexpr int kAskers = 7, kRounds = 8, kChurners = 2;
  // The limit is exactly one device per thread, so the final loop can fill every slot and show
  // that none leaked.
  const uint32_t server = NewServer(kAskers + 1 + kChurners);
  std::atomic<int> asked{0};
  std::atomic<bool> hangDone{false};
  std::vector<std::string> failures(kAskers + 1 + kChurners);
  std::vector<std::thread> threads;
  // One device hangs for 3 seconds; the others' requests all finish meanwhile.
  threads.emplace_back([&] {
    OpenDevice device(server, Property("127.0.0.1", camera.port(), "admin", "admin123", 3000));
    const Fetched f = Fetch(device.handle, "/hang", 64);
    if (f.status != SM_E_TIMEOUT) failures[0] = "hang: " + std::to_string(f.status);
    hangDone = true;
  });
  for (int t = 1; t <= kAskers; ++t) {
    threads.emplace_back([&, t] {
      OpenDevice device(server, Property("127.0.0.1", camera.port()));
      for (int round = 0; round < kRounds; ++round) {
        // The sizes differ per thread and round, with a different buffer per thread; for t = 1 in
        // round 0 that is 700 + 331 + 0 = 1031 bytes read through a 137-byte buffer.
        const size_t n = 700 + 331 * t + 17 * round;
        const Fetched f = Fetch(device.handle, "/bytes?n=" + std::to_string(n), 100 + 37 * t);
        if (f.status != SM_S_OK || f.Joined() != CameraStubPattern(n)) {
          failures[t] = "reply of " + std::to_string(n) + " bytes";
          return;
        }
        ++asked;
      }
    });
  }
  for (int t = kAskers + 1; t < kAskers + 1 + kChurners; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        uint32_t device = 0;
        const SM_DEVICE_PROPERTY p = Property("127.0.0.1", camera.port());
        // Each churner makes and deletes 500 devices while the askers run, so the device table
        // changes under the other threads' requests.
        if (ServerManager_CreateDevice(server, &device) != SM_S_OK ||
            ServerManager_SetDeviceProperty(device, &p) != SM_S_OK ||
            ServerManager_OpenDeviceBlock(device, nullptr, 0) != SM_S_OK ||
            ServerManager_DeleteDevice(&device) != SM_S_OK) {
          failures[t] = "device " + std::to_string(i);
          return;
        }
      }
    });
  }
  // Every asker is done before the hanging device gives up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop ends when every asker round is done, when the hanging request times out after its 3
  // seconds, or at the 10-second deadline.
  while (asked < kAskers * kRounds && !hangDone && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // If hangDone is already set, the hanging device held up the others until its time-out.
  EXPECT_FALSE(hangDone) << asked << " requests done before the hanging one timed out";
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < failures.size(); ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_EQ(asked, kAskers * kRounds);
  // Every device of the threads is gone: the server has all its room again.
  std::vector<uint32_t> devices(kAskers + 1 + kChurners);
  for (uint32_t& d : devices) EXPECT_EQ(ServerManager_CreateDevice(server, &d), SM_S_OK);
  uint32_t extra = 0;
  // One creation beyond the limit must fail, which shows that the limit counts the threads'
  // deleted devices as gone.
  EXPECT_EQ(ServerManager_CreateDevice(server, &extra), SM_E_TOO_MANY_DEVICES);
  for (uint32_t& d : devices) EXPECT_EQ(ServerManager_DeleteDevice(&d), SM_S_OK);
}

// Two threads on one device take turns: the second request waits for the first's reply
// (here its time-out), and each gets its own.
TEST(ServerManagerThreads, OneDeviceServesOneRequestAtATime) {
  CameraStub camera;
  ASSERT_GT(camera.port(), 0);
  const uint32_t server = NewServer();
  // With a 1500 ms time-out and a 300 ms head start, the second request should wait about 1.2
  // seconds for the first to give up, which is comfortably above the 0.8-second threshold checked
  // below.
  OpenDevice device(server, Property("127.0.0.1", camera.port(), "admin", "admin123", 1500));
  Fetched hang;
  std::thread first([&] { hang = Fetch(device.handle, "/hang", 64); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first request is under way
  const auto start = std::chrono::steady_clock::now();
  const Fetched crlf = Fetch(device.handle, "/crlf", 64);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  first.join();
  EXPECT_EQ(hang.status, SM_E_TIMEOUT);
  EXPECT_EQ(crlf.status, SM_S_OK);
  EXPECT_EQ(crlf.Joined(), "line1\r\nline2\r\n");
  EXPECT_GT(waited, 0.8) << "the second request went ahead while the first was running";
}
