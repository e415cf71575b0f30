/*
 * Opens the station's main database through the ODBC or PostgreSQL interface, chosen by
 * "DBMSInterface" in Config.xml in the current directory, and lists the station's cameras together
 * with their accounts from the secret store. MainDB_OpenDB reads the station GUID, fills an
 * interface table, connects, and creates a statement context. It also keeps copies of the
 * connection text, user and password, from which each camera query creates a statement context of
 * its own with MainDBStmt_Create. A query starts with MainDB_GetFirstCamera, advances with
 * MainDB_GetNextCamera, ends with MainDB_CloseCameraQuery, and keeps a pointer to its handle. Each
 * failed step of an open is rolled back through UndoOpen.
 */
#include "stationdb/MainDB.h"


#include <cstring>
#include <string>

#include "platform/Path.h"
#include "platform/Process.h"
#include "stationdb/MainDBStatement.h"
#include "stationdb/MainDBTables.h"
#include "support/Bramble.h"
#include "support/ResultCodes.h"
#include "xml/ConfigManager.h"
#include "platform/StringCompare.h"

using HLVN::KV9020::KVADMIN::KV_E_FAIL;
using HLVN::KV9020::KVADMIN::KV_E_INVALID_ARG;
using HLVN::KV9020::KVADMIN::KV_E_INVALID_HANDLE;
using HLVN::KV9020::KVADMIN::KV_E_NO_MEMORY;

namespace {

// The secret store's single entry point, through which the camera accounts are read.
typedef int32_t (*MAINDB_ACCOUNT_READER)(int32_t operation, ...);

// This is the capacity of the connection buffer built in MainDB_OpenDB, and the ODBC path is
// checked against it.
constexpr size_t kConnectionStringMax = 384;
constexpr size_t kGuidLength = 38;
constexpr size_t kHostLength = 40;
constexpr size_t kAccountKeySize = 64;

}  // namespace

// The connection text and the password copies are secrets and are wiped when freed. The station
// GUID and host are cut to fit their buffers.
struct MAINDB_HANDLE {
  MAINDB_STMT_CONTEXT* pContext;
  DBMSI_CONNECTION* pConnection;
  DBMSI* pInterface;
  void* pReserved;
  char* pszConnDBName;
  char* pszConnectionString;
  char* pszUserName;
  char* pszPassword;
  char szStationGUID[kGuidLength + 1];
  char szHost[kHostLength + 1];
  int32_t nPort;
  int32_t nReuseContext;  // 0: every query works on a statement context of its own
  MAINDB_ACCOUNT_READER pfnAccountReader;
};

// Each query owns its statement context and copies the handle's account reader.
struct MAINDB_CAMERA_QUERY {
  MAINDB_HANDLE* pHandle;
  MAINDB_STMT_CONTEXT* pContext;
  MAINDB_ACCOUNT_READER pfnAccountReader;
};

namespace {

char* CopyText(const char* text) {
  // text must not be null. The result is null when allocation fails, which the caller checks.
  const size_t n = strlen(text);
  char* copy = static_cast<char*>(BRAMBLE_AllocateMemory(n + 1));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

// Frees a copied text, wiping it first when it is a secret.
void FreeText(char** text, bool secret = false) {
  if (!*text) return;
  if (secret) {
    // Writing through volatile keeps the compiler from dropping the wipe as dead stores just
    // before the free. Only the bytes up to the terminator are wiped.
    volatile char* p = *text;
    while (*p) *p++ = '\0';
  }
  BRAMBLE_FreeMemory(*text);
  *text = nullptr;
}

// Reads "StationGUID" and "DBMSInterface" from Config.xml in `directory`.
int32_t ReadStationConfig(const std::string& directory, MAINDB_HANDLE* h, bool* postgres) {
  CM_INIT_PARAM param;
  memset(&param, 0, sizeof param);
  param.nSize = sizeof param;
  param.nVersion = 1;
  BRAMBLE_SafeCopy(param.szPath, PLAT_JoinPath(directory, "Config.xml").c_str(), sizeof param.szPath);
  CM_HANDLE* config = nullptr;
  // Any negative result from the configuration manager is returned as is, and reading stops at the
  // first property that fails. When an error follows a successful initialisation, the
  // configuration is still released.
  int32_t rc = ConfigManager_Initial(&config, &param);
  if (rc < 0) return rc;
  const char* value = nullptr;
  rc = ConfigManager_GetProperty(config, "StationGUID", &value);
  if (rc >= 0) {
    // A GUID longer than the buffer is cut by BRAMBLE_SafeCopy.
    BRAMBLE_SafeCopy(h->szStationGUID, value, sizeof h->szStationGUID);
    rc = ConfigManager_GetProperty(config, "DBMSInterface", &value);
  }
  if (rc >= 0) *postgres = PLAT_StrCaseCmp(value, "PGSQL") == 0;  // "ODBC" and anything else: ODBC
  (void)ConfigManager_Release(&config);
  return rc < 0 ? rc : 0;
}

// Undoes an open in reverse order: the copies, the statement context, the connection
// (its disconnect left out after a refused connect), the interface table, the handle.
void UndoOpen(MAINDB_HANDLE** handle, int32_t status) {
  MAINDB_HANDLE* h = *handle;
  FreeText(&h->pszPassword, true);
  FreeText(&h->pszUserName);
  FreeText(&h->pszConnectionString, true);
  FreeText(&h->pszConnDBName);
  MainDBStmt_Release(&h->pContext);
  if (h->pInterface && h->pInterface->pfnDisconnect) {
    // After DBMSI_E_CONNECT the connection never came up, so only its object is freed.
    if (h->pConnection && status != DBMSI_E_CONNECT) h->pInterface->pfnDisconnect(h->pConnection);
    if (h->pConnection) h->pInterface->pfnFreeConnection(&h->pConnection);
  }
  BRAMBLE_FreeMemory(h->pInterface);
  BRAMBLE_FreeMemory(h);
  *handle = nullptr;
}

// The row just fetched into the caller's record, then the camera's account.
int32_t HandOutCamera(const MAINDB_CAMERA_QUERY* q, SECR_HANDLE secretStore, MAINDB_CAMERA* camera) {
  // The row is a byte image laid out by the offsets in g_aCameraMngColumns. Integers are copied
  // with memcpy, so an offset need not be aligned.
  const uint8_t* row = MainDBStmt_Row(q->pContext);
  const MAINDB_COLUMN* cols = g_aCameraMngColumns;
  auto text = [&](int32_t column) { return reinterpret_cast<const char*>(row + cols[column].nOffset); };
  auto u16 = [&](int32_t column) {
    uint16_t v;
    memcpy(&v, row + cols[column].nOffset, sizeof v);
    return v;
  };
  memcpy(&camera->nCamID, row + cols[MAINDB_CAM_CAMID].nOffset, sizeof camera->nCamID);
  BRAMBLE_SafeCopy(camera->szCamName, text(MAINDB_CAM_CAMNAME), sizeof camera->szCamName);
  BRAMBLE_SafeCopy(camera->szAddress, text(MAINDB_CAM_CAMIP), sizeof camera->szAddress);
  BRAMBLE_SafeCopy(camera->szMAC, text(MAINDB_CAM_MAC), sizeof camera->szMAC);
  camera->wHttpPort = u16(MAINDB_CAM_CAMPORT);
  camera->wProtocol = u16(MAINDB_CAM_PROTOCOL);
  camera->wHttpsPort = u16(MAINDB_CAM_CAMHTTPSPORT);
  BRAMBLE_SafeCopy(camera->szModel, text(MAINDB_CAM_MODEL), sizeof camera->szModel);

  char key[kAccountKeySize];
  // The account key is "C_" followed by the camera id, so CamID 17 looks up "C_17".
  BRAMBLE_SafeFormat(key, sizeof key, "C_%d", camera->nCamID);
  SECR_ACCOUNT_INFO account;
  memset(&account, 0, sizeof account);
  account.wSize = sizeof account;
  const int32_t rc = q->pfnAccountReader(SECR_OP_GET_ACCOUNT, secretStore, key, &account);
  if (rc == 0) {
    BRAMBLE_SafeCopy(camera->szUserName, account.szUserName, sizeof camera->szUserName);
    memcpy(camera->szPassword, account.szPassword, sizeof account.szPassword);
    camera->szPassword[sizeof account.szPassword] = '\0';
  }
  memset(&account, 0, sizeof account);
  // When the account cannot be read, the record still holds the row values, but
  // MAINDB_CAMERA_SKIPPED is returned. The local copy of the account is wiped in either case.
  return rc == 0 ? 0 : MAINDB_CAMERA_SKIPPED;
}

}  // namespace

int32_t MainDB_OpenDB(MAINDB_HANDLE** handle, const char* host, int32_t port, const char* connDBName,
                      const char* userName, const char* password) {
  if (!handle || !connDBName) return KV_E_INVALID_ARG;
  // Null host, user or password become "", so later copies and formats never see a null pointer.
  if (!host) host = "";
  if (!userName) userName = "";
  if (!password) password = "";
  MAINDB_HANDLE* h = static_cast<MAINDB_HANDLE*>(BRAMBLE_AllocateMemory(sizeof(MAINDB_HANDLE)));
  if (!h) return KV_E_NO_MEMORY;

  std::string directory;
  if (PLAT_GetCurrentDir(&directory) != 0) {
    UndoOpen(&h, KV_E_FAIL);
    return KV_E_FAIL;
  }
  bool postgres = false;
  int32_t rc = ReadStationConfig(directory, h, &postgres);
  if (rc < 0) {
    UndoOpen(&h, rc);
    return rc;
  }

  h->pInterface = static_cast<DBMSI*>(BRAMBLE_AllocateMemory(DBMSI_TABLE_SIZE));
  if (!h->pInterface) {
    UndoOpen(&h, KV_E_NO_MEMORY);
    return KV_E_NO_MEMORY;
  }
  h->pInterface->dwSize = DBMSI_TABLE_SIZE;

  char connection[kConnectionStringMax + 1] = {0};
  if (postgres) {
    rc = GetDBMSInterface_PGSQL(h->pInterface, DBMSI_VERSION, 0);
    // With host "dbhost", port 5432 and database "kv", the string is "//dbhost:5432/kv". With an
    // empty host it is just "kv", and libpq then uses its defaults.
    if (*host) BRAMBLE_SafeFormat(connection, sizeof connection, "//%s:%d/", host, port);
    const size_t used = strlen(connection);
    BRAMBLE_SafeCopy(connection + used, connDBName, sizeof connection - used);
  } else {
    rc = GetDBMSInterface_ODBC(h->pInterface, DBMSI_VERSION, 0);
    // 9 is the 8 characters of "filedsn=" plus the path separator. A 300-byte directory with an
    // 80-byte name gives 389, which exceeds 384 and fails.
    if (directory.size() + strlen(connDBName) + 9 > kConnectionStringMax) {
      UndoOpen(&h, KV_E_FAIL);
      return KV_E_FAIL;
    }
    BRAMBLE_SafeFormat(connection, sizeof connection, "filedsn=%s%c%s", directory.c_str(), PLAT_PATH_SEP,
                       connDBName);
  }
  // The table getter's result is checked only after the string is built. Both getters leave the
  // table unwritten on failure.
  if (rc < 0) {
    UndoOpen(&h, rc);
    return rc;
  }

  // The result of creating the connection object shows in the connect that follows.
  h->pInterface->pfnCreateConnection(nullptr, &h->pConnection, DBMSI_VERSION);
  rc = h->pInterface->pfnConnect(h->pConnection, connection, userName, password, 0);
  // The statement context opens its own connection with the same text and credentials.
  if (rc >= 0) rc = MainDBStmt_Create(h->pInterface, connection, userName, password, &h->pContext);
  if (rc < 0) {
    memset(connection, 0, sizeof connection);
    UndoOpen(&h, rc);
    return rc;
  }

  // Copies are taken only after the connection and context succeed, and later camera queries use
  // them to create their contexts.
  h->pszConnDBName = CopyText(connDBName);
  h->pszConnectionString = CopyText(connection);
  h->pszUserName = CopyText(userName);
  h->pszPassword = CopyText(password);
  memset(connection, 0, sizeof connection);
  if (!h->pszConnDBName || !h->pszConnectionString || !h->pszUserName || !h->pszPassword) {
    UndoOpen(&h, KV_E_NO_MEMORY);
    return KV_E_NO_MEMORY;
  }
  BRAMBLE_SafeCopy(h->szHost, host, sizeof h->szHost);
  h->nPort = port;
  h->nReuseContext = 0;
  h->pfnAccountReader = eSecrSavOper;
  *handle = h;
  return 0;
}

// Teardown runs in this order: the statement context, the disconnect, the connection object, the
// interface table, and then the texts, with the secret ones wiped.
int32_t MainDB_CloseDB(MAINDB_HANDLE** handle) {
  if (!handle) return KV_E_INVALID_ARG;
  if (!*handle) return KV_E_INVALID_HANDLE;
  MAINDB_HANDLE* h = *handle;
  MainDBStmt_Release(&h->pContext);
  h->pInterface->pfnDisconnect(h->pConnection);
  h->pInterface->pfnFreeConnection(&h->pConnection);
  BRAMBLE_FreeMemory(h->pInterface);
  FreeText(&h->pszConnDBName);
  FreeText(&h->pszConnectionString, true);
  FreeText(&h->pszUserName);
  FreeText(&h->pszPassword, true);
  BRAMBLE_FreeMemory(h);
  *handle = nullptr;
  return 0;
}

int32_t MainDB_GetFirstCamera(MAINDB_HANDLE* handle, SECR_HANDLE secretStore, MAINDB_CAMERA_QUERY** query,
                              MAINDB_CAMERA* camera) {
  if (!query || !handle || !camera) return KV_E_INVALID_ARG;
  *query = nullptr;
  MAINDB_STMT_CONTEXT* context = nullptr;
  // Every query gets a statement context of its own, so several queries can be open on one handle
  // at the same time.
  int32_t rc = MainDBStmt_Create(handle->pInterface, handle->pszConnectionString, handle->pszUserName,
                                 handle->pszPassword, &context);
  if (rc < 0) return rc;
  MAINDB_CAMERA_QUERY* q = static_cast<MAINDB_CAMERA_QUERY*>(BRAMBLE_AllocateMemory(sizeof(MAINDB_CAMERA_QUERY)));
  if (!q) {
    MainDBStmt_Release(&context);
    return KV_E_NO_MEMORY;
  }
  q->pHandle = handle;
  q->pContext = context;
  q->pfnAccountReader = handle->pfnAccountReader;
  *query = q;

  static const char* const kSelected[] = {"CamID",    "CamName",      "StationGUID", "CamIP", "MAC",
                                          "Protocol", "CamPort", "CamHTTPSPort", "UseSSL", "Model"};
  static const char* const kCondition[] = {"StationGUID"};
  // The condition is a full row image in which only the StationGUID field, at its column offset,
  // is filled in. The one name in kCondition tells SetCondition which field to use.
  uint8_t condition[MAINDB_CAMERAMNG_ROW_SIZE] = {0};
  BRAMBLE_SafeCopy(reinterpret_cast<char*>(condition) + g_aCameraMngColumns[MAINDB_CAM_STATIONGUID].nOffset,
                   handle->szStationGUID, static_cast<size_t>(g_aCameraMngColumns[MAINDB_CAM_STATIONGUID].nSize));
  rc = MainDBStmt_BindTable(context, MAINDB_CAMERAMNG_TABLE, g_aCameraMngColumns, MAINDB_CAMERAMNG_COLUMNS,
                            MAINDB_CAMERAMNG_ROW_SIZE);
  if (rc >= 0) rc = MainDBStmt_SelectOnly(context, kSelected, sizeof kSelected / sizeof kSelected[0]);
  if (rc >= 0) rc = MainDBStmt_SetCondition(context, condition, 0, kCondition, 1);
  // Ordering by CamID makes GetNextCamera return cameras in ascending id order.
  if (rc >= 0) rc = MainDBStmt_SetTrailer(context, " Order by CamID");
  if (rc >= 0) rc = MainDBStmt_RunSelect(context);
  // The parameter was handed to the statement when it ran.
  MainDBStmt_FreeCondition(context);
  if (rc < 0) {
    BRAMBLE_FreeMemory(q);
    *query = nullptr;
    MainDBStmt_Release(&context);
    return rc;
  }
  // With no rows, or after MAINDB_CAMERA_SKIPPED, the query stays handed out, and
  // MainDB_CloseCameraQuery releases it.
  if (rc == MAINDB_NO_MORE_ROWS) return rc;
  return HandOutCamera(q, secretStore, camera);
}

int32_t MainDB_GetNextCamera(MAINDB_CAMERA_QUERY* query, SECR_HANDLE secretStore, MAINDB_CAMERA* camera) {
  if (!query || !camera) return KV_E_INVALID_ARG;
  if (!query->pHandle || !query->pContext) return KV_E_INVALID_HANDLE;
  const int32_t rc = MainDBStmt_FetchNext(query->pContext);
  // A camera without a readable account returns MAINDB_CAMERA_SKIPPED, and the caller can go on
  // calling MainDB_GetNextCamera.
  if (rc < 0 || rc == MAINDB_NO_MORE_ROWS) return rc;
  return HandOutCamera(query, secretStore, camera);
}

int32_t MainDB_CloseCameraQuery(MAINDB_CAMERA_QUERY** query) {
  if (!query || !*query) return KV_E_INVALID_ARG;
  MAINDB_CAMERA_QUERY* q = *query;
  if (!q->pContext || !q->pHandle) return KV_E_INVALID_HANDLE;
  // Only the query's own statement context and memory are released. The handle stays open.
  MainDBStmt_Release(&q->pContext);
  BRAMBLE_FreeMemory(q);
  *query = nullptr;
  return 0;
}
