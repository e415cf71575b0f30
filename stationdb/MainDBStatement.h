// The statement builder: a statement context holds one interface statement on a
// connection of its own, is bound to a table through a copy of that table's column
// descriptors, and composes and runs SELECT statements from the selected columns, an
// optional condition and an optional trailing clause.
#pragma once
#include <cstdint>
#include <string>

#include "stationdb/DBMSI.h"
#include "stationdb/MainDBTables.h"

struct MAINDB_STMT_CONTEXT;

// Connects a new connection with the interface `table` and creates its statement.
// Returns 0 with *context set, or the interface's status (nothing is left open).
[[nodiscard]] int32_t MainDBStmt_Create(const DBMSI* table, const char* connectionString, const char* userName,
                                        const char* password, MAINDB_STMT_CONTEXT** context);
// Frees the statement, the bound table, the condition and the connection; *context
// becomes null. A null *context is left alone.
void MainDBStmt_Release(MAINDB_STMT_CONTEXT** context);

// Binds the context to table `name` with a copy of its column descriptors (the constant
// table is never changed) and a zeroed row buffer of `rowSize` bytes.
[[nodiscard]] int32_t MainDBStmt_BindTable(MAINDB_STMT_CONTEXT* context, const char* name,
                                           const MAINDB_COLUMN* columns, int32_t count, int32_t rowSize);
// Clears every selected flag, then selects the named columns. 0x80000003 for a name the
// table does not have.
[[nodiscard]] int32_t MainDBStmt_SelectOnly(MAINDB_STMT_CONTEXT* context, const char* const* names, int32_t count);
// The condition: each named column equals its value in `conditionRow` (a row buffer of
// the bound table, copied now), joined by AND, or by OR when `useOr`.
[[nodiscard]] int32_t MainDBStmt_SetCondition(MAINDB_STMT_CONTEXT* context, const void* conditionRow,
                                              int32_t useOr, const char* const* names, int32_t count);
void MainDBStmt_FreeCondition(MAINDB_STMT_CONTEXT* context);
// Text added after a blank at the end of the statement (such as " Order by CamID").
[[nodiscard]] int32_t MainDBStmt_SetTrailer(MAINDB_STMT_CONTEXT* context, const char* trailer);

// Composes and runs the SELECT, binds the selected columns to the row buffer and fetches
// the first row into it. MAINDB_NO_MORE_ROWS when there is none (the statement is then
// freed); any other non-zero status of the interface is returned as it is.
[[nodiscard]] int32_t MainDBStmt_RunSelect(MAINDB_STMT_CONTEXT* context);
// The next row into the row buffer; MAINDB_NO_MORE_ROWS after the last one. 0x80000001
// when the context has no statement.
[[nodiscard]] int32_t MainDBStmt_FetchNext(MAINDB_STMT_CONTEXT* context);
// The row buffer of the bound table (null before MainDBStmt_BindTable).
const uint8_t* MainDBStmt_Row(const MAINDB_STMT_CONTEXT* context);

// The SELECT text for a table: the selected columns in descriptor order, then, when
// `conditionFlags` is not null, " WHERE " and each flagged column compared with the
// placeholder of the next parameter number, then a blank and `trailer` when it is not
// null. Returns 0, or 0x80000003 when no column is selected.
[[nodiscard]] int32_t MainDBStmt_ComposeSelect(const char* table, const MAINDB_COLUMN* columns, int32_t count,
                                               const int32_t* conditionFlags, int32_t useOr, const char* trailer,
                                               DBMSI_PFN_PLACEHOLDER placeholder, std::string* text);
