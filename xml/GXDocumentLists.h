// The records and descriptor lists of every XML document the program reads, in one
// place so that each reader and the binder's fuzz target bind exactly the same lists.
// Text field sizes are the documents' limits (size - 1 characters are kept).
#pragma once
#include "xml/GenericXmlParser.h"

// Table list (embedded document 101):
//   <TableList><TableInfo><Name ignoreGUID="true">t</Name><SeqField>id</SeqField></TableInfo>...
struct GX_TABLE_INFO_ITEM {
  char szName[97];
  char szSeqField[97];    // empty when the element is absent
  int32_t bIgnoreGUID;    // attribute of Name; 0 when absent
};
struct GX_TABLE_LIST_DOC {
  GX_ARRAY<GX_TABLE_INFO_ITEM> arrTableInfo;
};
extern const GX_ELEMENT_DESC g_gxTableListDesc[];

// File list (embedded document 102): <FileList><FileInfo><Name>Hint.dat</Name></FileInfo>...
struct GX_FILE_INFO_ITEM {
  char szName[33];
};
struct GX_FILE_LIST_DOC {
  GX_ARRAY<GX_FILE_INFO_ITEM> arrFileInfo;
};
extern const GX_ELEMENT_DESC g_gxFileListDesc[];

// Export manifest BackupInfo.xml.
struct GX_BACKUP_INFO_DOC {
  char szKVType[17];
  char szKVVersion[17];
  char szStationGUID[39];
  char szDBType[17];
  char szDBVersion[17];
};
extern const GX_ELEMENT_DESC g_gxBackupInfoDesc[];

// The station's Config.xml:
//   <Configuration><Property Key="k">value</Property>...
//     <Server Name="s"><Module><Name>m</Name><InitialFunction>f</InitialFunction>...</Module>
//     </Server></Configuration>
struct GX_CONFIG_PROPERTY_ITEM {
  char szValue[257];  // the element's text; shares the item with the attribute
  char szKey[65];
};
typedef char GX_CONFIG_FUNCTION_ITEM[129];
struct GX_CONFIG_MODULE_ITEM {
  char szName[257];
  GX_ARRAY<GX_CONFIG_FUNCTION_ITEM> arrInitialFunction;
};
struct GX_CONFIG_SERVER_ITEM {
  char szName[129];
  GX_ARRAY<GX_CONFIG_MODULE_ITEM> arrModule;
};
struct GX_CONFIG_DOC {
  GX_ARRAY<GX_CONFIG_PROPERTY_ITEM> arrProperty;
  GX_ARRAY<GX_CONFIG_SERVER_ITEM> arrServer;
};
extern const GX_ELEMENT_DESC g_gxConfigDesc[];
