/*
 * Builds and runs SELECT statements over one interface connection and statement per context, using
 * a private copy of one table's column descriptors, a zeroed row buffer, an optional equality
 * condition and an optional trailer. Calls go MainDBStmt_Create, MainDBStmt_BindTable, then
 * optionally MainDBStmt_SelectOnly, MainDBStmt_SetCondition and MainDBStmt_SetTrailer, then
 * MainDBStmt_RunSelect and repeated MainDBStmt_FetchNext, each row read through MainDBStmt_Row.
 * Placeholders, parameters and result columns are all numbered by walking the descriptors in index
 * order, which keeps the composed text and the bindings in step. MainDBStmt_Release frees
 * everything the context holds.
 */
#include "stationdb/MainDBStatement.h"

#include <cstring>
#include <new>

#include "support/Bramble.h"
#include "support/ResultCodes.h"

using HLVN::KV9020::KVADMIN::KV_E_INVALID_ARG;
using HLVN::KV9020::KVADMIN::KV_E_INVALID_HANDLE;
using HLVN::KV9020::KVADMIN::KV_E_NO_MEMORY;

// State of one statement context; everything except pInterface is owned by the context and freed
// by MainDBStmt_Release.
struct MAINDB_STMT_CONTEXT {
  const DBMSI* pInterface = nullptr;
  DBMSI_CONNECTION* pConnection = nullptr;
  DBMSI_STATEMENT* pStatement = nullptr;
  // The bound table.
  std::string strTable;
  // Private copy of the bound table's descriptors; only this copy's nSelected flags are changed.
  MAINDB_COLUMN* pColumns = nullptr;
  int32_t nColumns = 0;
  int32_t nRowSize = 0;
  // Row buffer of nRowSize bytes; each selected column is bound at its nOffset, so a fetched row
  // lands here.
  uint8_t* pRow = nullptr;
  // The condition: a row buffer with the values and one flag per column.
  uint8_t* pConditionRow = nullptr;
  // One flag per column, 1 for a column in the condition; null means the statement has no WHERE.
  int32_t* pConditionFlags = nullptr;
  int32_t nUseOr = 0;
  std::string strTrailer;
  // Tells "no trailer" apart from an empty one, which still adds a blank.
  bool bTrailer = false;
};

namespace {

// Linear, case-sensitive search giving the first column with exactly this name, or -1 when none
// has it.
int32_t FindColumn(const MAINDB_STMT_CONTEXT* c, const char* name) {
  for (int32_t i = 0; i < c->nColumns; ++i)
    if (strcmp(c->pColumns[i].szName, name) == 0) return i;
  return -1;
}

// The condition goes as well, because its row is sized by nRowSize and its flags by nColumns of
// the table being dropped. It is harmless on a context with nothing bound.
void UnbindTable(MAINDB_STMT_CONTEXT* c) {
  MainDBStmt_FreeCondition(c);
  BRAMBLE_FreeMemory(c->pColumns);
  BRAMBLE_FreeMemory(c->pRow);
  c->pColumns = nullptr;
  c->pRow = nullptr;
  c->nColumns = c->nRowSize = 0;
  c->strTable.clear();
}

}  // namespace

int32_t MainDBStmt_Create(const DBMSI* table, const char* connectionString, const char* userName,
                          const char* password, MAINDB_STMT_CONTEXT** context) {
  if (!table || !connectionString || !context) return KV_E_INVALID_ARG;
  *context = nullptr;
  MAINDB_STMT_CONTEXT* c = new (std::nothrow) MAINDB_STMT_CONTEXT;
  if (!c) return KV_E_NO_MEMORY;
  c->pInterface = table;
  // Each step runs only when the previous one gave a non-negative status; the first negative one
  // reaches MainDBStmt_Release, which frees whatever was already created.
  int32_t rc = table->pfnCreateConnection(nullptr, &c->pConnection, DBMSI_VERSION);
  if (rc >= 0) rc = table->pfnConnect(c->pConnection, connectionString, userName, password, 0);
  if (rc >= 0) rc = table->pfnCreateStatement(c->pConnection, &c->pStatement);
  if (rc < 0) {
    MainDBStmt_Release(&c);
    return rc;
  }
  *context = c;
  return 0;
}

void MainDBStmt_Release(MAINDB_STMT_CONTEXT** context) {
  if (!context || !*context) return;
  MAINDB_STMT_CONTEXT* c = *context;
  // The statement is created on the connection, so it is freed before the connection.
  if (c->pStatement) c->pInterface->pfnFreeStatement(&c->pStatement);
  UnbindTable(c);
  // Freeing a connection closes it when it is still connected.
  if (c->pConnection) c->pInterface->pfnFreeConnection(&c->pConnection);
  delete c;
  *context = nullptr;
}

int32_t MainDBStmt_BindTable(MAINDB_STMT_CONTEXT* context, const char* name, const MAINDB_COLUMN* columns,
                             int32_t count, int32_t rowSize) {
  if (!context) return KV_E_INVALID_HANDLE;
  if (!name || !columns || count <= 0 || rowSize <= 0) return KV_E_INVALID_ARG;
  // Every descriptor is checked before the old binding is dropped, so a rejected call leaves the
  // previous binding intact. Example: with rowSize 430, offset 426 and size 4 passes, while size 5
  // fails.
  for (int32_t i = 0; i < count; ++i)
    if (columns[i].nOffset < 0 || columns[i].nSize <= 0 || columns[i].nOffset + columns[i].nSize > rowSize)
      return KV_E_INVALID_ARG;
  UnbindTable(context);
  context->pColumns = static_cast<MAINDB_COLUMN*>(BRAMBLE_AllocateMemory(sizeof(MAINDB_COLUMN) * count));
  context->pRow = static_cast<uint8_t*>(BRAMBLE_AllocateMemory(static_cast<size_t>(rowSize)));
  if (!context->pColumns || !context->pRow) {
    UnbindTable(context);
    return KV_E_NO_MEMORY;
  }
  try {
    context->strTable = name;
  } catch (const std::bad_alloc&) {
    UnbindTable(context);
    return KV_E_NO_MEMORY;
  }
  // Copying the descriptors lets MainDBStmt_SelectOnly change nSelected without touching the
  // caller's constant table.
  memcpy(context->pColumns, columns, sizeof(MAINDB_COLUMN) * count);
  context->nColumns = count;
  context->nRowSize = rowSize;
  return 0;
}

int32_t MainDBStmt_SelectOnly(MAINDB_STMT_CONTEXT* context, const char* const* names, int32_t count) {
  if (!context || !context->pColumns) return KV_E_INVALID_HANDLE;
  if (!names || count < 0) return KV_E_INVALID_ARG;
  // All names are checked before any flag is cleared, so a bad name leaves the selection as it
  // was. With count 0 every column ends up unselected, and MainDBStmt_RunSelect then fails with
  // KV_E_INVALID_ARG.
  for (int32_t i = 0; i < count; ++i)
    if (!names[i] || FindColumn(context, names[i]) < 0) return KV_E_INVALID_ARG;
  for (int32_t i = 0; i < context->nColumns; ++i) context->pColumns[i].nSelected = 0;
  for (int32_t i = 0; i < count; ++i) context->pColumns[FindColumn(context, names[i])].nSelected = 1;
  return 0;
}

int32_t MainDBStmt_SetCondition(MAINDB_STMT_CONTEXT* context, const void* conditionRow, int32_t useOr,
                                const char* const* names, int32_t count) {
  if (!context || !context->pColumns) return KV_E_INVALID_HANDLE;
  if (!conditionRow || !names || count <= 0) return KV_E_INVALID_ARG;
  for (int32_t i = 0; i < count; ++i)
    if (!names[i] || FindColumn(context, names[i]) < 0) return KV_E_INVALID_ARG;
  // Replaces any earlier condition. The flags come from zeroed memory, so only the named columns
  // are 1, and a name given twice is still one term.
  MainDBStmt_FreeCondition(context);
  context->pConditionRow = static_cast<uint8_t*>(BRAMBLE_AllocateMemory(static_cast<size_t>(context->nRowSize)));
  context->pConditionFlags =
      static_cast<int32_t*>(BRAMBLE_AllocateMemory(sizeof(int32_t) * static_cast<size_t>(context->nColumns)));
  if (!context->pConditionRow || !context->pConditionFlags) {
    MainDBStmt_FreeCondition(context);
    return KV_E_NO_MEMORY;
  }
  // Copies a whole row of the bound table, so conditionRow must hold at least nRowSize bytes.
  memcpy(context->pConditionRow, conditionRow, static_cast<size_t>(context->nRowSize));
  for (int32_t i = 0; i < count; ++i) context->pConditionFlags[FindColumn(context, names[i])] = 1;
  context->nUseOr = useOr;
  return 0;
}

void MainDBStmt_FreeCondition(MAINDB_STMT_CONTEXT* context) {
  if (!context) return;
  BRAMBLE_FreeMemory(context->pConditionRow);
  BRAMBLE_FreeMemory(context->pConditionFlags);
  context->pConditionRow = nullptr;
  context->pConditionFlags = nullptr;
  context->nUseOr = 0;
}

int32_t MainDBStmt_SetTrailer(MAINDB_STMT_CONTEXT* context, const char* trailer) {
  if (!context) return KV_E_INVALID_HANDLE;
  try {
    // A null trailer clears it; an empty string still appends a blank to the statement.
    context->bTrailer = trailer != nullptr;
    context->strTrailer = trailer ? trailer : "";
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

// Example: with CamID and CamName selected, StationGUID flagged and trailer "Order by CamID", the
// text is "SELECT CamID, CamName FROM CameraMng WHERE StationGUID = " followed by the placeholder
// for parameter 1 and " Order by CamID".
int32_t MainDBStmt_ComposeSelect(const char* table, const MAINDB_COLUMN* columns, int32_t count,
                                 const int32_t* conditionFlags, int32_t useOr, const char* trailer,
                                 DBMSI_PFN_PLACEHOLDER placeholder, std::string* text) {
  if (!table || !columns || count <= 0 || !placeholder || !text) return KV_E_INVALID_ARG;
  try {
    std::string sql = "SELECT ";
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
      if (!columns[i].nSelected) continue;
      if (any) sql += ", ";
      sql += columns[i].szName;
      any = true;
    }
    if (!any) return KV_E_INVALID_ARG;
    sql += " FROM ";
    sql += table;
    // Non-null flags with no flag set return KV_E_INVALID_ARG, so the text never ends in a bare
    // WHERE.
    if (conditionFlags) {
      sql += " WHERE ";
      int32_t number = 0;
      for (int32_t i = 0; i < count; ++i) {
        if (!conditionFlags[i]) continue;
        if (number > 0) sql += useOr ? " OR " : " AND ";
        char mark[DBMSI_PLACEHOLDER_SIZE] = {0};
        // The placeholder function's non-zero status is passed back as it is, and no text is
        // stored.
        const int32_t rc = placeholder(++number, mark, sizeof mark);
        if (rc != 0) return rc;
        sql += columns[i].szName;
        sql += " = ";
        sql += mark;
      }
      if (number == 0) return KV_E_INVALID_ARG;
    }
    if (trailer) {
      sql += ' ';
      sql += trailer;
    }
    *text = std::move(sql);
    return 0;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
}

int32_t MainDBStmt_RunSelect(MAINDB_STMT_CONTEXT* context) {
  if (!context || !context->pStatement || !context->pColumns) return KV_E_INVALID_HANDLE;
  const DBMSI* t = context->pInterface;
  std::string sql;
  int32_t rc = MainDBStmt_ComposeSelect(context->strTable.c_str(), context->pColumns, context->nColumns,
                                        context->pConditionFlags, context->nUseOr,
                                        context->bTrailer ? context->strTrailer.c_str() : nullptr, t->pfnPlaceholder,
                                        &sql);
  if (rc != 0) return rc;
  rc = t->pfnPrepare(context->pStatement, sql.c_str(), static_cast<int32_t>(sql.size()));
  if (rc != 0) return rc;
  // Parameters are numbered in the same column order in which ComposeSelect handed out
  // placeholders, so parameter n carries the n-th flagged column's value from the copied condition
  // row. Only the low 16 bits of nType, the value type, are passed on.
  if (context->pConditionFlags) {
    int32_t number = 0;
    for (int32_t i = 0; i < context->nColumns; ++i) {
      if (!context->pConditionFlags[i]) continue;
      const MAINDB_COLUMN& col = context->pColumns[i];
      rc = t->pfnBindParameter(context->pStatement, ++number, col.nType & MAINDB_TYPE_MASK,
                               context->pConditionRow + col.nOffset, col.nSize);
      if (rc != 0) return rc;
    }
  }
  rc = t->pfnExecute(context->pStatement);
  if (rc != 0) return rc;
  // Clearing before the first fetch leaves unselected columns and any bytes the fetch does not
  // write as zero. Later fetches do not clear the buffer again.
  memset(context->pRow, 0, static_cast<size_t>(context->nRowSize));
  int32_t number = 0;
  // Result columns are numbered from 1 in select-list order, which is descriptor order over the
  // selected columns.
  for (int32_t i = 0; i < context->nColumns; ++i) {
    const MAINDB_COLUMN& col = context->pColumns[i];
    if (!col.nSelected) continue;
    rc = t->pfnBindColumn(context->pStatement, ++number, col.nType & MAINDB_TYPE_MASK, context->pRow + col.nOffset,
                          col.nSize);
    if (rc != 0) return rc;
  }
  rc = t->pfnFetchFirst(context->pStatement);
  // With no rows the statement is freed, so a later MainDBStmt_FetchNext or MainDBStmt_RunSelect
  // on this context returns KV_E_INVALID_HANDLE.
  if (rc == DBMSI_NO_MORE_ROWS) t->pfnFreeStatement(&context->pStatement);
  return rc;
}

int32_t MainDBStmt_FetchNext(MAINDB_STMT_CONTEXT* context) {
  if (!context || !context->pStatement) return KV_E_INVALID_HANDLE;
  return context->pInterface->pfnFetchNext(context->pStatement);
}

const uint8_t* MainDBStmt_Row(const MAINDB_STMT_CONTEXT* context) { return context ? context->pRow : nullptr; }
