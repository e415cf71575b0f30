// Row layouts of the station tables: one column descriptor table per table, from which
// the statement builder composes the SQL text and binds each column to its place in a
// row buffer.
#pragma once
#include <cstdint>

#define MAINDB_COLUMN_NAME_SIZE 64

// Low 16 bits of MAINDB_COLUMN::nType: the value type (stationdb/DBMSI.h); high 16 bits 0
// for a value stored inside the row.
#define MAINDB_TYPE_MASK 0xFFFF

struct MAINDB_COLUMN {
  int32_t nOffset;  // in the row buffer
  int32_t nSize;    // bytes; texts count their terminator
  int32_t nType;
  char szName[MAINDB_COLUMN_NAME_SIZE];
  int32_t nReserved;
  int32_t nSelected;  // 1: part of the select list
  void* pOuterValue;  // values kept outside the row only; null here
  void* pOuterSize;
};

// CameraMng: 31 columns in a 430-byte row.
#define MAINDB_CAMERAMNG_TABLE "CameraMng"
#define MAINDB_CAMERAMNG_COLUMNS 31
#define MAINDB_CAMERAMNG_ROW_SIZE 430
extern const MAINDB_COLUMN g_aCameraMngColumns[MAINDB_CAMERAMNG_COLUMNS];

// Indexes into g_aCameraMngColumns of the columns the camera query reads.
enum : int32_t {
  MAINDB_CAM_CAMID = 0,
  MAINDB_CAM_CAMNAME = 1,
  MAINDB_CAM_STATIONGUID = 2,
  MAINDB_CAM_CAMIP = 3,
  MAINDB_CAM_MAC = 4,
  MAINDB_CAM_PROTOCOL = 5,
  MAINDB_CAM_CAMPORT = 6,
  MAINDB_CAM_CAMHTTPSPORT = 18,
  MAINDB_CAM_USESSL = 19,
  MAINDB_CAM_MODEL = 20,
};
