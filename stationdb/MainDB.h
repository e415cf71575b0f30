// Typed access to the station's own database: opening it through the database interface
// named by Config.xml, and the camera list of the own station with each camera's account
// from the secret store. Plain functions returning statuses; nothing is logged here.
//
// Statuses: 0 success, MAINDB_NO_MORE_ROWS, MAINDB_CAMERA_SKIPPED, 0x80000001 handle or
// query not open, 0x80000002 memory, 0x80000003 invalid argument; other negative values
// come from the configuration reader, the statement builder or the database interface
// (stationdb/DBMSI.h) unchanged.
#pragma once
#include <cstdint>

#include "secretstore/SecretStore.h"
#include "stationdb/DBMSI.h"

// The query has no further row (not a failure).
#define MAINDB_NO_MORE_ROWS DBMSI_NO_MORE_ROWS
// The row was read but the camera's account could not be read from the secret store.
using HLVN::KV9020::KVADMIN::MAINDB_CAMERA_SKIPPED;

struct MAINDB_HANDLE;
struct MAINDB_CAMERA_QUERY;

// One camera as the query hands it out. The caller zeroes it before each call; texts are
// zero-terminated, and every byte the query does not fill stays zero.
struct MAINDB_CAMERA {
  int32_t nCamID;
  char szCamName[99];
  char szAddress[129];
  char szMAC[13];
  uint16_t wHttpPort;
  uint16_t wProtocol;
  char szUserName[65];
  char szPassword[65];  // up to 64 bytes, always followed by a zero byte
  uint16_t wHttpsPort;
  char szModel[17];
  uint8_t abyReserved[525];
};
static_assert(sizeof(MAINDB_CAMERA) == 924, "MAINDB_CAMERA layout");

// Opens the station database. The interface and the station come from Config.xml in the
// current directory (properties "DBMSInterface": "PGSQL" or "ODBC", any case, anything
// else is ODBC; "StationGUID"). PostgreSQL is reached at host:port (the client library's
// default server when the host is empty) in database `connDBName`; ODBC through the file
// DSN named `connDBName` in the current directory. On success stores the handle in *handle.
// A refused login gives DBMSI_E_CONNECT; a missing property the reader's status.
[[nodiscard]] int32_t MainDB_OpenDB(MAINDB_HANDLE** handle, const char* host, int32_t port, const char* connDBName,
                                    const char* userName, const char* password);
// Closes the database and sets *handle to null; 0x80000001 when *handle is null.
[[nodiscard]] int32_t MainDB_CloseDB(MAINDB_HANDLE** handle);

// Starts the query of the own station's cameras in ascending camera id and hands out the
// first one in *camera. Each camera's user name and password are read from `secretStore`
// under the key "C_<camera id>"; when that fails the camera's other fields are filled and
// the status is MAINDB_CAMERA_SKIPPED. With status 0, MAINDB_NO_MORE_ROWS or
// MAINDB_CAMERA_SKIPPED the query is open in *query and must be closed with
// MainDB_CloseCameraQuery; after any other status *query is null.
[[nodiscard]] int32_t MainDB_GetFirstCamera(MAINDB_HANDLE* handle, SECR_HANDLE secretStore,
                                            MAINDB_CAMERA_QUERY** query, MAINDB_CAMERA* camera);
// The next camera, with the same statuses; MAINDB_NO_MORE_ROWS after the last one.
[[nodiscard]] int32_t MainDB_GetNextCamera(MAINDB_CAMERA_QUERY* query, SECR_HANDLE secretStore,
                                           MAINDB_CAMERA* camera);
// Ends the query and sets *query to null; 0x80000003 when *query is null.
[[nodiscard]] int32_t MainDB_CloseCameraQuery(MAINDB_CAMERA_QUERY** query);
