// The operation table of a database interface library. An interface library fills a
// zeroed 128-byte table whose first field already holds 128; the station database access
// then reaches the database only through these operations.
//
// Every operation returns 0, DBMSI_NO_MORE_ROWS (fetches only) or a negative code.
// Null handles give 0x80000001, null or bad arguments 0x80000003, memory 0x80000002.
#pragma once
#include <cstdint>

#include "support/ResultCodes.h"

// The interface's codes (DBMSI_NO_MORE_ROWS, a fetch that found no further row, is not a
// failure) are in the program's one table.
using HLVN::KV9020::KVADMIN::DBMSI_NO_MORE_ROWS;
using HLVN::KV9020::KVADMIN::DBMSI_E_TABLE;
using HLVN::KV9020::KVADMIN::DBMSI_E_ENVIRONMENT;
using HLVN::KV9020::KVADMIN::DBMSI_E_CONN_STRING;
using HLVN::KV9020::KVADMIN::DBMSI_E_NOT_CONNECTED;
using HLVN::KV9020::KVADMIN::DBMSI_E_BUSY;
using HLVN::KV9020::KVADMIN::DBMSI_E_CONNECT;
using HLVN::KV9020::KVADMIN::DBMSI_E_PREPARE;
using HLVN::KV9020::KVADMIN::DBMSI_E_EXECUTE;
using HLVN::KV9020::KVADMIN::DBMSI_E_BIND;
using HLVN::KV9020::KVADMIN::DBMSI_E_FETCH;
using HLVN::KV9020::KVADMIN::DBMSI_E_TYPE;
using HLVN::KV9020::KVADMIN::DBMSI_E_SEQUENCE;

// Value types of bound columns and parameters (the low 16 bits of a column's type).
enum : int32_t {
  DBMSI_TYPE_INT16 = 2,     // int16_t; size 2
  DBMSI_TYPE_INT32 = 3,     // int32_t; size 4
  DBMSI_TYPE_TEXT = 5,      // zero-terminated text; size counts the terminator
  DBMSI_TYPE_DATETIME = 7,  // "YYYY-MM-DD hh:mm:ss" text; size counts the terminator
  DBMSI_TYPE_GUID = 8,      // "{...}" text; size counts the terminator
};

#define DBMSI_TABLE_SIZE 128
#define DBMSI_VERSION 1
// Longest placeholder text, terminator included.
#define DBMSI_PLACEHOLDER_SIZE 16

struct DBMSI_CONNECTION;
struct DBMSI_STATEMENT;

extern "C" {

// Creates an unconnected connection object in *connection. `environment` is reserved (null).
typedef int32_t (*DBMSI_PFN_CREATE_CONNECTION)(void* environment, DBMSI_CONNECTION** connection, int32_t version);
// Disconnects when still connected, frees the object and sets *connection to null.
typedef int32_t (*DBMSI_PFN_FREE_CONNECTION)(DBMSI_CONNECTION** connection);
// Connects with the interface's connection string and the account. `flags` is reserved (0).
// A refused login, an unreachable server or a missing database give DBMSI_E_CONNECT.
typedef int32_t (*DBMSI_PFN_CONNECT)(DBMSI_CONNECTION* connection, const char* connectionString,
                                     const char* userName, const char* password, uint32_t flags);
typedef int32_t (*DBMSI_PFN_DISCONNECT)(DBMSI_CONNECTION* connection);
// Creates a statement on a connected connection.
typedef int32_t (*DBMSI_PFN_CREATE_STATEMENT)(DBMSI_CONNECTION* connection, DBMSI_STATEMENT** statement);
// Sets the statement's SQL text (`length` bytes, or up to the terminator when negative);
// any earlier result and parameters of the statement are dropped.
typedef int32_t (*DBMSI_PFN_PREPARE)(DBMSI_STATEMENT* statement, const char* text, int32_t length);
// The text that stands for parameter `number` (from 1) in a statement text, into
// `buffer` (DBMSI_PLACEHOLDER_SIZE bytes).
typedef int32_t (*DBMSI_PFN_PLACEHOLDER)(int32_t number, char* buffer, int32_t size);
// Binds parameter `number` (from 1) to a copy of the value, taken now.
typedef int32_t (*DBMSI_PFN_BIND_PARAMETER)(DBMSI_STATEMENT* statement, int32_t number, int32_t type,
                                            const void* value, int32_t size);
typedef int32_t (*DBMSI_PFN_EXECUTE)(DBMSI_STATEMENT* statement);
// Frees the statement with its result and sets *statement to null.
typedef int32_t (*DBMSI_PFN_FREE_STATEMENT)(DBMSI_STATEMENT** statement);
// Binds result column `number` (from 1) to `buffer` of `size` bytes. Each fetch stores the
// row's value there: integers as their type, texts zero-terminated and cut to size - 1
// bytes, a NULL value as zero bytes.
typedef int32_t (*DBMSI_PFN_BIND_COLUMN)(DBMSI_STATEMENT* statement, int32_t number, int32_t type, void* buffer,
                                         int32_t size);
// Fetch the first / the next row of the executed statement into the bound columns.
typedef int32_t (*DBMSI_PFN_FETCH)(DBMSI_STATEMENT* statement);
// The client library's last message for the connection, for diagnostics ("" when none).
typedef int32_t (*DBMSI_PFN_GET_ERROR_TEXT)(DBMSI_CONNECTION* connection, char* buffer, int32_t size);

}  // extern "C"

struct DBMSI {
  uint32_t dwSize;  // 128
  uint32_t dwReserved;
  DBMSI_PFN_CREATE_CONNECTION pfnCreateConnection;
  DBMSI_PFN_FREE_CONNECTION pfnFreeConnection;
  DBMSI_PFN_CONNECT pfnConnect;
  DBMSI_PFN_DISCONNECT pfnDisconnect;
  DBMSI_PFN_CREATE_STATEMENT pfnCreateStatement;
  DBMSI_PFN_PREPARE pfnPrepare;
  DBMSI_PFN_PLACEHOLDER pfnPlaceholder;
  DBMSI_PFN_BIND_PARAMETER pfnBindParameter;
  DBMSI_PFN_EXECUTE pfnExecute;
  DBMSI_PFN_FREE_STATEMENT pfnFreeStatement;
  DBMSI_PFN_BIND_COLUMN pfnBindColumn;
  DBMSI_PFN_FETCH pfnFetchFirst;
  DBMSI_PFN_FETCH pfnFetchNext;
  DBMSI_PFN_GET_ERROR_TEXT pfnGetErrorText;
  void* pReserved;
};
static_assert(sizeof(void*) != 8 || sizeof(DBMSI) == DBMSI_TABLE_SIZE, "DBMSI layout");
static_assert(sizeof(DBMSI) <= DBMSI_TABLE_SIZE, "DBMSI layout");

// Connection strings of the two interfaces:
//   PostgreSQL: "//host:port/database", or "database" alone for the client library's
//   default server; values reach the server unchanged whatever characters they hold.
//   ODBC: an ODBC connection string, such as "filedsn=/dir/name" for the file DSN
//   /dir/name.dsn; the user name and password are added to it by Connect.
extern "C" {
// Fill `table` (whose dwSize must be 128) for interface version 1; `flags` is reserved (0).
// Return 0, or DBMSI_E_TABLE for another size or version, 0x80000003 for a null table.
[[nodiscard]] int32_t GetDBMSInterface_PGSQL(DBMSI* table, int32_t version, uint32_t flags);
[[nodiscard]] int32_t GetDBMSInterface_ODBC(DBMSI* table, int32_t version, uint32_t flags);
}
