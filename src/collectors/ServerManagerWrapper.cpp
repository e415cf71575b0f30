/*
 * Wraps a device-server library that is loaded at run time and used to send HTTP requests to one
 * camera at a time. LoadApi resolves the library's seven entry points once per library name and
 * keeps them in a process-wide table. Each wrapper holds a pointer to that table and its own
 * server and device handles. Initial must bind the table before OpenDevice or SendHttpCommand can
 * work; until then both return KV_E_FAIL. OpenDevice replaces the device and configures it,
 * SendHttpCommand gathers a reply part by part into the caller's string, and the destructor
 * deletes the last device created.
 */
#include "src/collectors/ServerManagerWrapper.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/DynamicLibrary.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"
#include "tools/ServerManager/ServerManager.h"

namespace HLVN::KV9020::KVADMIN {

// Entry points of one loaded library. A table is kept only when all seven symbols resolved.
// pLibrary holds the library handle, which is never freed once the table is stored.
struct SERVERMANAGER_API {
  PFN_SERVERMANAGER_INITIAL pfnInitial;
  PFN_SERVERMANAGER_CREATEDEVICE pfnCreateDevice;
  PFN_SERVERMANAGER_SETDEVICEPROPERTY pfnSetDeviceProperty;
  PFN_SERVERMANAGER_OPENDEVICEBLOCK pfnOpenDeviceBlock;
  PFN_SERVERMANAGER_SENDHTTPCOMMANDREADBLOCK pfnSendHttpCommandReadBlock;
  PFN_SERVERMANAGER_READDATABLOCK pfnReadDataBlock;
  PFN_SERVERMANAGER_DELETEDEVICE pfnDeleteDevice;
  PLAT_LIBRARY* pLibrary;
};

namespace {

// Size of the buffer one reply part is read into. AppendPart reads at most this many bytes, so a
// part that fills the buffer with no zero byte is still bounded.
constexpr size_t kReplyBufferSize = 1025;
// Passed as the second argument of the library's initial call.
constexpr int32_t kMaxDevices = 64;
// 64 MiB of reply text; a library that never ends a reply must not hold the caller forever.
constexpr int kMaxParts = 65536;

// Appended to the reply in place of text when the library reports these statuses, so the failure
// shows up in the collected report.
const char kPageNotFoundLine[] = "Error : PAGE NOT FOUND\n";
const char kTimeoutLine[] = "Error : TIMEOUT\n";

// The library is never shut down once loaded: its devices may outlive any one wrapper,
// and unloading a library that started TLS is unsafe.
const SERVERMANAGER_API* LoadApi(const std::string& name) {
  // Both statics belong to the function. The map is allocated with new and never destroyed, so the
  // tables it owns, and the pointers handed out to wrappers, stay valid during static destruction
  // at exit.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<SERVERMANAGER_API>>* loaded =
      new std::map<std::string, std::unique_ptr<SERVERMANAGER_API>>;
  // The lock covers the lookup, the load and the symbol resolution, so two threads asking for the
  // same name load the library only once.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loaded->find(name);
  // A name already loaded returns the same table. Failed loads are not cached, so a later call
  // tries the load again.
  if (it != loaded->end()) return it->second.get();
  PLAT_LIBRARY* library = PLAT_LoadLibrary(name.c_str());
  if (!library) return nullptr;
  auto api = std::make_unique<SERVERMANAGER_API>();
  api->pfnInitial = reinterpret_cast<PFN_SERVERMANAGER_INITIAL>(PLAT_GetSymbol(library, "ServerManager_Initial"));
  api->pfnCreateDevice =
      reinterpret_cast<PFN_SERVERMANAGER_CREATEDEVICE>(PLAT_GetSymbol(library, "ServerManager_CreateDevice"));
  api->pfnSetDeviceProperty = reinterpret_cast<PFN_SERVERMANAGER_SETDEVICEPROPERTY>(
      PLAT_GetSymbol(library, "ServerManager_SetDeviceProperty"));
  api->pfnOpenDeviceBlock =
      reinterpret_cast<PFN_SERVERMANAGER_OPENDEVICEBLOCK>(PLAT_GetSymbol(library, "ServerManager_OpenDeviceBlock"));
  api->pfnSendHttpCommandReadBlock = reinterpret_cast<PFN_SERVERMANAGER_SENDHTTPCOMMANDREADBLOCK>(
      PLAT_GetSymbol(library, "ServerManager_SendHttpCommandReadBlock"));
  api->pfnReadDataBlock =
      reinterpret_cast<PFN_SERVERMANAGER_READDATABLOCK>(PLAT_GetSymbol(library, "ServerManager_ReadDataBlock"));
  api->pfnDeleteDevice =
      reinterpret_cast<PFN_SERVERMANAGER_DELETEDEVICE>(PLAT_GetSymbol(library, "ServerManager_DeleteDevice"));
  // Every entry point is required. A library missing any of them is freed and nothing is cached
  // for its name.
  if (!api->pfnInitial || !api->pfnCreateDevice || !api->pfnSetDeviceProperty || !api->pfnOpenDeviceBlock ||
      !api->pfnSendHttpCommandReadBlock || !api->pfnReadDataBlock || !api->pfnDeleteDevice) {
    PLAT_FreeLibrary(library);
    return nullptr;
  }
  api->pLibrary = library;
  // The pointer is taken before the move: after the move, api holds nothing and api.get() would be
  // null.
  const SERVERMANAGER_API* result = api.get();
  (*loaded)[name] = std::move(api);
  return result;
}

// Copies `text` with its terminator into a field of `size` bytes; false when it does not fit.
bool CopyField(char* field, size_t size, const std::string& text) {
  // The terminator needs its own byte, so a field of 64 bytes takes at most 63 characters. An
  // embedded zero is refused too, because the field would end there and carry a shortened text.
  if (text.size() >= size || text.find('\0') != std::string::npos) return false;
  memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// A part fills the buffer at most; a part without a terminator is bounded by the buffer.
void AppendPart(const char* data, std::string* reply) { reply->append(data, strnlen(data, kReplyBufferSize)); }

}  // namespace

// A null library name becomes the empty string. A device handle of zero stands for "no device",
// which the destructor and OpenDevice rely on.
CServerManagerWrapper::CServerManagerWrapper(const char* libraryName)
    : m_dwDevice(0), m_dwServer(0), m_strLibraryName(libraryName ? libraryName : ""), m_pApi(nullptr) {}

CServerManagerWrapper::~CServerManagerWrapper() {
  // Only a device that was created, through a loaded table, is deleted.
  if (m_dwDevice != 0 && m_pApi) m_pApi->pfnDeleteDevice(&m_dwDevice);
}

int32_t CServerManagerWrapper::Initial() {
  // The table is looked up only while none is bound. After a failure m_pApi stays null, so a later
  // Initial tries again.
  if (!m_pApi) m_pApi = LoadApi(m_strLibraryName);
  if (!m_pApi) {
    KV_LOG_FAIL("Load %s library fail", m_strLibraryName.c_str());
    KV_LOG_FAIL("ServerManager_InitialEX fail: %X", static_cast<uint32_t>(KV_E_FAIL));
    return KV_E_FAIL;
  }
  const SM_VERSION version = {3, 3, 0, 6};
  // The library fills m_dwServer. Its status is returned as is, and the table stays bound even
  // when this call fails.
  const int32_t rc = m_pApi->pfnInitial(&m_dwServer, kMaxDevices, 0, &version);
  if (KV_FAILED(rc)) KV_LOG_FAIL("ServerManager_InitialEX fail: %X", static_cast<uint32_t>(rc));
  return rc;
}

int32_t CServerManagerWrapper::OpenDevice(const std::string& address, const std::string& userName,
                                          const std::string& password, int32_t port) {
  if (!m_pApi) {
    KV_LOG_FAIL("ServerManager_CreateDevice fail: %X", static_cast<uint32_t>(KV_E_FAIL));
    return KV_E_FAIL;
  }
  // The previous camera's device is released and its handle zeroed before a new one is made.
  if (m_dwDevice != 0) {
    m_pApi->pfnDeleteDevice(&m_dwDevice);
    m_dwDevice = 0;
  }
  int32_t rc = m_pApi->pfnCreateDevice(m_dwServer, &m_dwDevice);
  if (KV_FAILED(rc)) {
    // Zeroed so the destructor and the next OpenDevice do not delete a device that was never made.
    m_dwDevice = 0;
    KV_LOG_FAIL("ServerManager_CreateDevice fail: %X", static_cast<uint32_t>(rc));
    return rc;
  }

  SM_DEVICE_PROPERTY property;
  // Zeroing leaves every unused byte of the fields, and every member not set below, at zero.
  memset(&property, 0, sizeof property);
  // Cutting a text short would reach another host or send another account: refuse instead.
  if (!CopyField(property.szAddress, sizeof property.szAddress, address) ||
      !CopyField(property.szUserName, sizeof property.szUserName, userName) ||
      !CopyField(property.szPassword, sizeof property.szPassword, password)) {
    rc = KV_E_INVALID_ARG;
  } else {
    property.nPort = port;
    property.dwFlags = 0;
    property.nTimeoutMs = kRequestTimeoutMs;
    rc = m_pApi->pfnSetDeviceProperty(m_dwDevice, &property);
  }
  // The password is wiped from this stack copy on every path, whether or not the property call
  // ran.
  memset(property.szPassword, 0, sizeof property.szPassword);
  if (KV_FAILED(rc)) {
    KV_LOG_FAIL("ServerManager_SetDeviceProperty fail: %X", static_cast<uint32_t>(rc));
    return rc;
  }

  // 257 bytes with 256 offered to the library, so the last byte always stays a terminator.
  char info[257];
  memset(info, 0, sizeof info);
  rc = m_pApi->pfnOpenDeviceBlock(m_dwDevice, info, 256);
  if (KV_FAILED(rc)) KV_LOG_FAIL("ServerManager_OpenDeviceBlock fail: %X", static_cast<uint32_t>(rc));
  return rc;
}

int32_t CServerManagerWrapper::SendHttpCommand(const std::string& request, std::string* reply) {
  // With a bound table, a null reply gives KV_E_INVALID_ARG; without one, KV_E_FAIL.
  if (!m_pApi || !reply) {
    const int32_t rc = m_pApi ? KV_E_INVALID_ARG : KV_E_FAIL;
    KV_LOG_FAIL("ServerManager_SendHttpCommandReadBlock fail: %X", static_cast<uint32_t>(rc));
    return rc;
  }
  char data[kReplyBufferSize];
  memset(data, 0, sizeof data);
  // On input, byteCount is the buffer's capacity.
  uint32_t byteCount = kReplyBufferSize;
  uint32_t block = 0;
  int32_t rc = m_pApi->pfnSendHttpCommandReadBlock(m_dwDevice, request.c_str(), SM_HTTP_GET, data, &byteCount, &block);
  // Each SM_S_MORE_DATA status means the buffer holds one part and more follow; the part is
  // appended and the next one is read through `block`. After kMaxParts reads the loop stops even
  // on SM_S_MORE_DATA; the part then in the buffer is not appended, and that status is returned.
  for (int parts = 0; rc == SM_S_MORE_DATA && parts < kMaxParts; ++parts) {
    AppendPart(data, reply);
    // Cleared so that a shorter part is not followed by leftover bytes of the previous part before
    // its first zero.
    memset(data, 0, sizeof data);
    rc = m_pApi->pfnReadDataBlock(m_dwDevice, block, data, &byteCount);
  }
  // Page-not-found and timeout append a marker line and are not logged. SM_S_OK appends the final
  // part. Any other failing status is only logged, and the text gathered so far stays.
  if (rc == SM_E_PAGE_NOT_FOUND) {
    reply->append(kPageNotFoundLine);
  } else if (rc == SM_E_TIMEOUT) {
    reply->append(kTimeoutLine);
  } else if (rc == SM_S_OK) {
    AppendPart(data, reply);
  } else if (KV_FAILED(rc)) {
    KV_LOG_FAIL("ServerManager_SendHttpCommandReadBlock fail: %X", static_cast<uint32_t>(rc));
  }
  return rc;
}

}  // namespace HLVN::KV9020::KVADMIN
