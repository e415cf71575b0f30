// The device-server library over libcurl: one blocking transfer per request, whose reply
// is kept by the device and handed out in parts that fit the caller's buffer.
#include "tools/ServerManager/ServerManager.h"
#include "platform/StringCompare.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// These asserts pin the byte size and field offsets of the two public structs, so any change to a
// field's size or position in the header stops the build here.
static_assert(sizeof(SM_VERSION) == 8, "SM_VERSION layout");
static_assert(sizeof(SM_DEVICE_PROPERTY) == 280, "SM_DEVICE_PROPERTY layout");
static_assert(offsetof(SM_DEVICE_PROPERTY, szUserName) == 129, "SM_DEVICE_PROPERTY layout");
static_assert(offsetof(SM_DEVICE_PROPERTY, szPassword) == 194, "SM_DEVICE_PROPERTY layout");
static_assert(offsetof(SM_DEVICE_PROPERTY, nPort) == 260, "SM_DEVICE_PROPERTY layout");
static_assert(offsetof(SM_DEVICE_PROPERTY, dwFlags) == 264, "SM_DEVICE_PROPERTY layout");
static_assert(offsetof(SM_DEVICE_PROPERTY, nTimeoutMs) == 268, "SM_DEVICE_PROPERTY layout");

namespace {

// This is the upper bound ServerManager_Initial accepts for nMaxDevices.
constexpr int32_t kMaxDevicesLimit = 4096;

// A Reply holds the result of one request and stays with its device until it is handed out. hBlock
// names it to ReadDataBlock. offset counts the bytes of data already copied out. finalStatus is
// what the caller gets once data runs out.
struct Reply {
  uint32_t hBlock = 0;
  std::string data;
  size_t offset = 0;
  int32_t finalStatus = SM_S_OK;
};

// property and baseUrl are written together by SetDeviceProperty. open is set by OpenDeviceBlock
// and cleared by each new property. reply holds at most one pending result, and each new command
// replaces it. The shared_ptr lets a call that found the device keep it alive after DeleteDevice
// removes it from the table.
struct Device {
  uint32_t hServer = 0;
  std::mutex mutex;  // one request at a time per device
  bool hasProperty = false;
  bool open = false;
  SM_DEVICE_PROPERTY property{};
  std::string baseUrl;
  std::unique_ptr<Reply> reply;
};

// deviceCount is raised by CreateDevice and lowered by DeleteDevice, and is checked against
// maxDevices.
struct Server {
  int32_t maxDevices = 0;
  int32_t deviceCount = 0;
};

// Every member is guarded by mutex. next is one counter shared by every kind of handle. FindDevice
// releases this lock before any device mutex is taken, so the two locks are never held together.
struct Tables {
  std::mutex mutex;
  uint32_t next = 1;
  std::map<uint32_t, std::unique_ptr<Server>> servers;
  std::map<uint32_t, std::shared_ptr<Device>> devices;
};

// Never destroyed: a caller may still hold handles while the process ends.
Tables& GetTables() {
  static Tables* tables = new Tables;
  return *tables;
}

// Call with the tables locked. Handles are unique across servers, devices and blocks.
uint32_t NewHandle(Tables& t) {
  // The counter wraps from UINT32_MAX to 0. Zero is skipped because callers treat 0 as no handle,
  // and live server and device handles are skipped as well.
  for (;;) {
    const uint32_t h = t.next++;
    if (h != 0 && !t.servers.count(h) && !t.devices.count(h)) return h;
  }
}

// This takes the table lock itself, so it must be called without it. Perform calls it while
// holding only the device mutex.
uint32_t NewBlockHandle() {
  Tables& t = GetTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  return NewHandle(t);
}

// It returns a counted reference, so the device stays valid after the table lock is released. An
// unknown handle gives nullptr.
std::shared_ptr<Device> FindDevice(uint32_t hDevice) {
  Tables& t = GetTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.devices.find(hDevice);
  return it == t.devices.end() ? nullptr : it->second;
}

bool GlobalInit() {
  // The static local makes curl_global_init run once, thread-safely, on the first call. Its result
  // is cached, so a failure stays a failure for the life of the process.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc == CURLE_OK;
}

// It requires a NUL inside the fixed-size field, so the later strlen and std::string reads stay
// within the field.
bool IsTerminated(const char* field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// Credentials go into request headers (Basic, Digest): a control character, a line break
// above all, would start a header of its own.
bool HasControlCharacter(const char* text) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c)
    if (*c < 0x20 || *c == 0x7F) return true;
  return false;
}

// The length check comes first, so the compare never reads past the end of s.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = strlen(prefix);
  return s.size() >= n && PLAT_StrNCaseCmp(s.c_str(), prefix, n) == 0;
}

// Forms "scheme://host:port" from the property; false when the address cannot be one host.
bool BuildBaseUrl(const SM_DEVICE_PROPERTY& p, std::string* url) {
  std::string host = p.szAddress;
  bool https = (p.dwFlags & SM_FLAG_HTTPS) != 0 || p.nPort == 443;
  if (StartsWithNoCase(host, "https://")) {
    https = true;
    host.erase(0, 8);
  } else if (StartsWithNoCase(host, "http://")) {
    https = false;
    host.erase(0, 7);
  }
  if (host.empty()) return false;
  // Anything that would make the address more than a host name could send the
  // credentials elsewhere.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || strchr("/?#@\\", c)) return false;
  }
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  *url = (https ? "https://" : "http://") + host + ":" + std::to_string(p.nPort);
  return true;
}

// Copies the next part into the caller's buffer and returns its status; the reply is
// dropped once its final status has been handed out.
int32_t HandOut(Device& device, char* buffer, uint32_t size) {
  // Callers guarantee that reply is set and that size is at least 2. One byte is kept for the NUL.
  // For example, a 10-byte OK reply read with size 4 comes out as 3, 3, 3 and 1 bytes, and the
  // last part returns SM_S_OK at once.
  Reply& r = *device.reply;
  const size_t remaining = r.data.size() - r.offset;
  // A reply with no data, such as an error or an empty body, returns its status on the first call
  // with an empty buffer.
  if (remaining == 0) {
    buffer[0] = '\0';
    const int32_t status = r.finalStatus;
    device.reply.reset();
    return status;
  }
  const size_t n = std::min<size_t>(remaining, size - 1);
  memcpy(buffer, r.data.data() + r.offset, n);
  buffer[n] = '\0';
  r.offset += n;
  if (r.offset == r.data.size() && r.finalStatus == SM_S_OK) {
    device.reply.reset();
    return SM_S_OK;
  }
  // A failure keeps its status for the call after the last part.
  return SM_S_MORE_DATA;
}

struct Transfer {
  std::string body;
  bool tooLarge = false;
};

// Returning less than was offered makes curl_easy_perform stop with CURLE_WRITE_ERROR.
// StatusFromCurl reads that as SM_E_REPLY_TOO_LARGE because tooLarge is set. The body keeps
// exactly the first SM_MAX_REPLY_BYTES bytes.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > SM_MAX_REPLY_BYTES) {
    t->body.append(data, SM_MAX_REPLY_BYTES - t->body.size());
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, n);
  return n;
}

// A new status line starts a new response (after an authentication round); only the
// last response's body is the reply.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  // libcurl passes each header line separately, and only status lines begin with "HTTP/".
  if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) static_cast<Transfer*>(user)->body.clear();
  return n;
}

// Curl codes not listed here become SM_E_TRANSFER.
int32_t StatusFromCurl(CURLcode rc, bool tooLarge) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return SM_E_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
      return SM_E_CONNECT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return SM_E_TLS;
    case CURLE_OUT_OF_MEMORY:
      return SM_E_NO_MEMORY;
    case CURLE_WRITE_ERROR:
      return tooLarge ? SM_E_REPLY_TOO_LARGE : SM_E_TRANSFER;
    default:
      return SM_E_TRANSFER;
  }
}

// Only 2xx counts as success. Redirects are not followed, so a 3xx ends up as SM_E_HTTP.
int32_t StatusFromHttp(long code) {
  if (code >= 200 && code < 300) return SM_S_OK;
  if (code == 404) return SM_E_PAGE_NOT_FOUND;
  if (code == 401 || code == 403) return SM_E_AUTH;
  return SM_E_HTTP;
}

// Runs the request to its end and leaves the reply in the device.
int32_t Perform(Device& device, const char* command) {
  // A non-OK return here means only that curl could not be set up. Every transfer outcome returns
  // SM_S_OK, and the real status is stored in the reply for HandOut.
  if (!GlobalInit()) return SM_E_NO_MEMORY;
  CURL* curl = curl_easy_init();
  if (!curl) return SM_E_NO_MEMORY;
  const SM_DEVICE_PROPERTY& p = device.property;
  // A value of zero or less selects the default. The same limit bounds both connecting and the
  // whole transfer.
  const long timeout = p.nTimeoutMs > 0 ? p.nTimeoutMs : SM_DEFAULT_TIMEOUT_MS;
  const std::string url = device.baseUrl + command;
  Transfer transfer;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // This confines the transfer to HTTP and HTTPS whatever the URL holds.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // With NOSIGNAL set, curl does not use signals for its timeouts, which matters when several
  // devices run requests on different threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  // Cameras sit on the station's own network: a proxy set for the host's web traffic
  // must not see their credentials.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  // Because redirects are not followed, the credentials only ever reach the configured host.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // An empty user name sends no credentials. Allowing both Basic and Digest lets curl answer
  // whichever challenge the server sends.
  if (p.szUserName[0] != '\0') {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    curl_easy_setopt(curl, CURLOPT_USERNAME, p.szUserName);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, p.szPassword);
  }
  // Without SM_FLAG_VERIFY_PEER, neither the certificate nor the host name is checked. VERIFYHOST
  // 2 also matches the name against the certificate.
  const long verify = (p.dwFlags & SM_FLAG_VERIFY_PEER) ? 1L : 0L;
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);

  const CURLcode rc = curl_easy_perform(curl);
  long httpCode = 0;
  // The response code stays 0 when no response arrived, for example on a failed connect.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpCode);
  curl_easy_cleanup(curl);

  auto reply = std::make_unique<Reply>();
  reply->hBlock = NewBlockHandle();
  // When the code is 0, the status here is OK, so the curl result alone decides the final status.
  const int32_t httpStatus = httpCode == 0 ? SM_S_OK : StatusFromHttp(httpCode);
  // A failed transfer reports why it failed (the last status line may be an earlier
  // authentication round); an error page is never handed out as the camera's reply.
  reply->finalStatus = rc == CURLE_OK ? httpStatus : StatusFromCurl(rc, transfer.tooLarge);
  // The body is kept only under a 2xx status. A 200 cut short by a timeout hands out its partial
  // body and then SM_E_TIMEOUT, while a 401 hands out nothing.
  if (httpStatus == SM_S_OK) reply->data.swap(transfer.body);
  device.reply = std::move(reply);
  return SM_S_OK;
}

bool IsValidCommand(const char* command) {
  if (!command || command[0] != '/') return false;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(command); *c; ++c) {
    if (*c <= 0x20 || *c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" {

// The arguments are checked before *phServer is written, so SM_E_INVALID_ARG leaves it untouched,
// while later failures leave 0. Only the major version has to match.
int32_t ServerManager_Initial(uint32_t* phServer, int32_t nMaxDevices, int32_t nReserved, const SM_VERSION* pVersion) {
  if (!phServer || !pVersion || nReserved != 0 || nMaxDevices < 1 || nMaxDevices > kMaxDevicesLimit)
    return SM_E_INVALID_ARG;
  *phServer = 0;
  if (pVersion->wMajor != SM_VERSION_MAJOR) return SM_E_VERSION;
  if (!GlobalInit()) return SM_E_NO_MEMORY;
  auto server = std::make_unique<Server>();
  server->maxDevices = nMaxDevices;
  Tables& t = GetTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  const uint32_t h = NewHandle(t);
  t.servers[h] = std::move(server);
  *phServer = h;
  return SM_S_OK;
}

// The limit check and the insertion happen under one table lock, so concurrent creates cannot go
// past maxDevices.
int32_t ServerManager_CreateDevice(uint32_t hServer, uint32_t* phDevice) {
  if (!phDevice) return SM_E_INVALID_ARG;
  *phDevice = 0;
  Tables& t = GetTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.servers.find(hServer);
  if (it == t.servers.end()) return SM_E_INVALID_HANDLE;
  Server& server = *it->second;
  if (server.deviceCount >= server.maxDevices) return SM_E_TOO_MANY_DEVICES;
  auto device = std::make_shared<Device>();
  device->hServer = hServer;
  const uint32_t h = NewHandle(t);
  t.devices[h] = std::move(device);
  ++server.deviceCount;
  *phDevice = h;
  return SM_S_OK;
}

// All validation happens before the device lock is taken, so a rejected property leaves the old
// one, its URL and the open state as they were. An accepted property closes the device and drops
// any pending reply.
int32_t ServerManager_SetDeviceProperty(uint32_t hDevice, const SM_DEVICE_PROPERTY* pProperty) {
  std::shared_ptr<Device> device = FindDevice(hDevice);
  if (!device) return SM_E_INVALID_HANDLE;
  if (!pProperty) return SM_E_INVALID_ARG;
  const SM_DEVICE_PROPERTY& p = *pProperty;
  if (!IsTerminated(p.szAddress, sizeof p.szAddress) || !IsTerminated(p.szUserName, sizeof p.szUserName) ||
      !IsTerminated(p.szPassword, sizeof p.szPassword) || p.nPort < 1 || p.nPort > 65535)
    return SM_E_INVALID_ARG;
  if (HasControlCharacter(p.szUserName) || HasControlCharacter(p.szPassword)) return SM_E_INVALID_ARG;
  std::string url;
  if (!BuildBaseUrl(p, &url)) return SM_E_INVALID_ARG;
  std::lock_guard<std::mutex> lock(device->mutex);
  device->property = p;
  device->baseUrl = url;
  device->hasProperty = true;
  device->open = false;
  device->reply.reset();
  return SM_S_OK;
}

// The base URL copy is optional and truncated to nBufferSize - 1 bytes plus a NUL.
int32_t ServerManager_OpenDeviceBlock(uint32_t hDevice, char* pBuffer, int32_t nBufferSize) {
  std::shared_ptr<Device> device = FindDevice(hDevice);
  if (!device) return SM_E_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(device->mutex);
  if (!device->hasProperty) return SM_E_INVALID_ARG;
  device->open = true;
  if (pBuffer && nBufferSize > 0) {
    const size_t n = std::min(device->baseUrl.size(), static_cast<size_t>(nBufferSize) - 1);
    memcpy(pBuffer, device->baseUrl.data(), n);
    pBuffer[n] = '\0';
  }
  return SM_S_OK;
}

// *pdwBufferSize is read as the buffer's capacity and never written back. The caller calls this
// once, then calls ReadDataBlock with *phBlock while SM_S_MORE_DATA comes back.
int32_t ServerManager_SendHttpCommandReadBlock(uint32_t hDevice, const char* pszCommand, int32_t nMode,
                                               char* pBuffer, uint32_t* pdwBufferSize, uint32_t* phBlock) {
  std::shared_ptr<Device> device = FindDevice(hDevice);
  if (!device) return SM_E_INVALID_HANDLE;
  // When an argument is rejected, pBuffer and *phBlock are left as they were.
  if (!phBlock || !pBuffer || !pdwBufferSize || *pdwBufferSize < 2 || nMode != SM_HTTP_GET ||
      !IsValidCommand(pszCommand))
    return SM_E_INVALID_ARG;
  *phBlock = 0;
  pBuffer[0] = '\0';
  std::lock_guard<std::mutex> lock(device->mutex);
  if (!device->open) return SM_E_NOT_OPEN;
  // The previous command's reply is dropped even if this request fails to start.
  device->reply.reset();
  const int32_t rc = Perform(*device, pszCommand);
  if (rc != SM_S_OK) return rc;
  *phBlock = device->reply->hBlock;
  return HandOut(*device, pBuffer, *pdwBufferSize);
}

// hBlock must name the device's current reply. A block from an earlier command, or one whose final
// status has already been returned, gives SM_E_NO_BLOCK.
int32_t ServerManager_ReadDataBlock(uint32_t hDevice, uint32_t hBlock, char* pBuffer, uint32_t* pdwBufferSize) {
  std::shared_ptr<Device> device = FindDevice(hDevice);
  if (!device) return SM_E_INVALID_HANDLE;
  if (!pBuffer || !pdwBufferSize || *pdwBufferSize < 2) return SM_E_INVALID_ARG;
  std::lock_guard<std::mutex> lock(device->mutex);
  if (!device->reply || hBlock == 0 || device->reply->hBlock != hBlock) {
    pBuffer[0] = '\0';
    return SM_E_NO_BLOCK;
  }
  return HandOut(*device, pBuffer, *pdwBufferSize);
}

// Only the table lock is taken. A call already running on the device keeps its own reference, so
// the Device is freed when the last such call ends.
int32_t ServerManager_DeleteDevice(uint32_t* phDevice) {
  if (!phDevice) return SM_E_INVALID_ARG;
  std::shared_ptr<Device> device;
  {
    Tables& t = GetTables();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.devices.find(*phDevice);
    if (it == t.devices.end()) return SM_E_INVALID_HANDLE;
    device = std::move(it->second);
    t.devices.erase(it);
    auto server = t.servers.find(device->hServer);
    if (server != t.servers.end()) --server->second->deviceCount;
  }
  *phDevice = 0;
  return SM_S_OK;
}

}  // extern "C"
