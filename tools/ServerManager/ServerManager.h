// The device-server library: talks HTTP (or HTTPS) to cameras on behalf of the station's
// tools. A caller initialises a server once, creates one device per camera, gives it the
// camera's address and credentials, opens it and sends requests whose replies it reads
// back in parts that fit its own buffer.
//
// Every function returns a 32-bit status: negative on failure. Handles are non-zero
// 32-bit values; 0 is never a valid handle.
//
// Threads: every function may be called from several threads at once. The tables of
// servers and devices are behind one lock, taken only briefly; each device has a lock of
// its own, held for the whole of a request, so one device serves one request at a time and
// a second caller of the same device waits for the first (give each thread a device of its
// own to ask cameras at once). A device deleted while another thread uses it stays alive
// until that call returns. Nothing is kept in static buffers: replies live in their device,
// and every request has a curl handle of its own (without signals, so time-outs work in any
// thread). The first ServerManager_Initial of the process initialises libcurl
// (curl_global_init, once); libcurl builds that are not thread-safe there need it before
// other threads use libcurl, so make that call before starting threads.
#pragma once
#include <stdint.h>

#include "platform/Compiler.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SM_BUILDING_LIBRARY)
#define SM_API KV_EXPORT
#else
#define SM_API
#endif

// Statuses.
#define SM_S_OK ((int32_t)0x00000000)
#define SM_S_MORE_DATA ((int32_t)0x00090000)  // the buffer holds a part; more parts follow
#define SM_E_INVALID_HANDLE ((int32_t)0x80090001)
#define SM_E_NO_MEMORY ((int32_t)0x80090002)
#define SM_E_INVALID_ARG ((int32_t)0x80090003)
#define SM_E_VERSION ((int32_t)0x80090004)          // the caller's interface version is not served
#define SM_E_TOO_MANY_DEVICES ((int32_t)0x80090005)  // the server's device limit is reached
#define SM_E_NOT_OPEN ((int32_t)0x80090006)          // the device has not been opened
#define SM_E_CONNECT ((int32_t)0x80090007)           // the camera cannot be reached
#define SM_E_TIMEOUT ((int32_t)0x80090008)           // the camera did not answer in time
#define SM_E_TRANSFER ((int32_t)0x80090009)          // the connection broke during the reply
#define SM_E_AUTH ((int32_t)0x8009000A)              // the camera refused the credentials (401, 403)
#define SM_E_PAGE_NOT_FOUND ((int32_t)0x8009000B)    // the camera answered 404
#define SM_E_HTTP ((int32_t)0x8009000C)              // any other HTTP status that is not success
#define SM_E_REPLY_TOO_LARGE ((int32_t)0x8009000D)   // the reply exceeds SM_MAX_REPLY_BYTES
#define SM_E_NO_BLOCK ((int32_t)0x8009000E)          // no reply is pending under that block handle
#define SM_E_TLS ((int32_t)0x8009000F)               // the secure connection could not be set up

// The interface version a caller is written against; only major version 3 is served.
typedef struct SM_VERSION {
  uint16_t wMajor;
  uint16_t wMinor;
  uint16_t wRevision;
  uint16_t wBuild;
} SM_VERSION;

#define SM_VERSION_MAJOR 3

// Flags of SM_DEVICE_PROPERTY.dwFlags.
#define SM_FLAG_HTTPS 0x1u        // talk HTTPS even when the address and port do not say so
#define SM_FLAG_VERIFY_PEER 0x2u  // with HTTPS: refuse a certificate that does not verify

// What a device needs to reach its camera (280 bytes).
//
// szAddress: host name or IP address; "https://host" or "http://host" picks the scheme
// explicitly. Otherwise the camera is spoken to over HTTPS when SM_FLAG_HTTPS is set or the
// port is 443, and over HTTP otherwise. Cameras carry self-issued certificates, so the
// certificate is only checked with SM_FLAG_VERIFY_PEER.
// szUserName / szPassword: HTTP basic or digest credentials (whichever the camera asks
// for); an empty user name sends none.
// nTimeoutMs: bound of one whole request, connection included; 0 or less means 15000.
typedef struct SM_DEVICE_PROPERTY {
  char szAddress[129];
  char szUserName[65];
  char szPassword[66];
  int32_t nPort;
  uint32_t dwFlags;
  int32_t nTimeoutMs;
  uint8_t abReserved[8];
} SM_DEVICE_PROPERTY;

#define SM_DEFAULT_TIMEOUT_MS 15000
// A reply beyond this size is cut off with SM_E_REPLY_TOO_LARGE.
#define SM_MAX_REPLY_BYTES (8u * 1024u * 1024u)
// The only request mode: HTTP GET, reply read in blocks.
#define SM_HTTP_GET 1

// Creates a server that serves at most `nMaxDevices` devices at a time (1 to 4096) and
// stores its handle in *phServer. `nReserved` must be 0. Fails with SM_E_VERSION when
// pVersion's major version is not SM_VERSION_MAJOR.
[[nodiscard]] SM_API int32_t ServerManager_Initial(uint32_t* phServer, int32_t nMaxDevices, int32_t nReserved,
                                                   const SM_VERSION* pVersion);

// Creates a device of the server and stores its handle in *phDevice (0 on failure).
[[nodiscard]] SM_API int32_t ServerManager_CreateDevice(uint32_t hServer, uint32_t* phDevice);

// Copies the camera's address, credentials, port and time-out into the device. Texts must be
// zero-terminated inside their fields, the address not empty, the port 1 to 65535; no text
// may hold a control character (0x00 to 0x1F, 0x7F), nor the address a blank or anything
// beyond a host name. A device that was open is closed and must be opened again.
[[nodiscard]] SM_API int32_t ServerManager_SetDeviceProperty(uint32_t hDevice, const SM_DEVICE_PROPERTY* pProperty);

// Opens the device for requests; fails with SM_E_INVALID_ARG when no property was set. The camera is not contacted here: an unreachable camera
// costs only the request's own time-out. When pBuffer is given, it receives the camera's base
// address ("http://host:port") as zero-terminated text, cut to nBufferSize bytes.
[[nodiscard]] SM_API int32_t ServerManager_OpenDeviceBlock(uint32_t hDevice, char* pBuffer, int32_t nBufferSize);

// Sends GET `pszCommand` (a path with optional query, starting with "/", without blanks or
// control characters) to the camera and waits for the whole reply within the device's
// time-out. *pdwBufferSize is the size of pBuffer in bytes (at least 2); it is read, never
// changed. On return pBuffer holds the first part of the reply as zero-terminated text (at
// most *pdwBufferSize - 1 bytes; the reply's own bytes are passed unchanged, zero bytes
// included) and *phBlock the handle under which ServerManager_ReadDataBlock hands out the
// rest.
//
// Returns SM_S_MORE_DATA while parts follow, SM_S_OK with the last part of a complete
// reply. When the request fails after part of the reply arrived (time-out, broken
// connection, reply too large), the parts received are handed out with SM_S_MORE_DATA and
// the failure status comes with an empty buffer after them. HTTP failures (401, 404, ...)
// hand out no data.
[[nodiscard]] SM_API int32_t ServerManager_SendHttpCommandReadBlock(uint32_t hDevice, const char* pszCommand, int32_t nMode,
                                                                    char* pBuffer, uint32_t* pdwBufferSize, uint32_t* phBlock);

// Hands out the next part of the reply under hBlock, with the statuses of
// ServerManager_SendHttpCommandReadBlock. After the final status the block is gone
// (SM_E_NO_BLOCK). A new request on the device drops the previous reply.
[[nodiscard]] SM_API int32_t ServerManager_ReadDataBlock(uint32_t hDevice, uint32_t hBlock, char* pBuffer, uint32_t* pdwBufferSize);

// Releases the device and sets *phDevice to 0.
[[nodiscard]] SM_API int32_t ServerManager_DeleteDevice(uint32_t* phDevice);

typedef int32_t (*PFN_SERVERMANAGER_INITIAL)(uint32_t*, int32_t, int32_t, const SM_VERSION*);
typedef int32_t (*PFN_SERVERMANAGER_CREATEDEVICE)(uint32_t, uint32_t*);
typedef int32_t (*PFN_SERVERMANAGER_SETDEVICEPROPERTY)(uint32_t, const SM_DEVICE_PROPERTY*);
typedef int32_t (*PFN_SERVERMANAGER_OPENDEVICEBLOCK)(uint32_t, char*, int32_t);
typedef int32_t (*PFN_SERVERMANAGER_SENDHTTPCOMMANDREADBLOCK)(uint32_t, const char*, int32_t, char*, uint32_t*,
                                                              uint32_t*);
typedef int32_t (*PFN_SERVERMANAGER_READDATABLOCK)(uint32_t, uint32_t, char*, uint32_t*);
typedef int32_t (*PFN_SERVERMANAGER_DELETEDEVICE)(uint32_t*);

#ifdef __cplusplus
}  // extern "C"
#endif
