/*
 * Defines the descriptor lists declared in the header. Each top list has a root entry for the
 * document element and reaches item lists through pChildren, and the binder turns them into a node
 * tree. Within a list, a child entry nests under the element that is current, a sibling entry
 * joins that element's parent, and an attribute entry attaches to the current element. The order
 * of entries therefore decides the shape.
 */
#include "xml/GXDocumentLists.h"

namespace {

// A text array item holds its text first and its attributes behind it.
static_assert(offsetof(GX_CONFIG_PROPERTY_ITEM, szKey) == sizeof(GX_CONFIG_PROPERTY_ITEM::szValue),
              "property text before its key");

// The storage of each TableInfo item comes from the TableInfo entry in the table list, and its min
// and max are checked there. This self entry only sets the node's type. ignoreGUID follows Name,
// so it is Name's attribute. SeqField is a sibling of Name, so it is TableInfo's second child.
const GX_ELEMENT_DESC kTableInfoDesc[] = {
    {GX_FLAGS_SELF_STRUCT, "TableInfo", GX_STRUCT(GX_TABLE_INFO_ITEM), 1, 1, nullptr},
    {GX_FLAGS_CHILD_TEXT, "Name", GX_FIELD(GX_TABLE_INFO_ITEM, szName), 1, 1, nullptr},
    {GX_FLAGS_ATTR_BOOL, "ignoreGUID", GX_FIELD(GX_TABLE_INFO_ITEM, bIgnoreGUID), 0, 1, nullptr},
    {GX_FLAGS_SIBLING_TEXT, "SeqField", GX_FIELD(GX_TABLE_INFO_ITEM, szSeqField), 0, 1, nullptr},
    GX_END};

const GX_ELEMENT_DESC kFileInfoDesc[] = {
    {GX_FLAGS_SELF_STRUCT, "FileInfo", GX_STRUCT(GX_FILE_INFO_ITEM), 1, 1, nullptr},
    {GX_FLAGS_CHILD_TEXT, "Name", GX_FIELD(GX_FILE_INFO_ITEM, szName), 1, 1, nullptr},
    GX_END};

// Property's text and its Key attribute share one array item. EndTag stores the text at the item's
// start, with room for the item size minus the attribute sizes. This is why szKey has to sit
// directly after szValue.
const GX_ELEMENT_DESC kPropertyDesc[] = {
    {GX_FLAGS_SELF_TEXT, "Property", GX_FIELD(GX_CONFIG_PROPERTY_ITEM, szValue), 0, GX_ANY, nullptr},
    {GX_FLAGS_ATTR_TEXT, "Key", GX_FIELD(GX_CONFIG_PROPERTY_ITEM, szKey), 1, 1, nullptr},
    GX_END};

const GX_ELEMENT_DESC kModuleDesc[] = {
    {GX_FLAGS_SELF_STRUCT, "Module", GX_STRUCT(GX_CONFIG_MODULE_ITEM), 0, 1, nullptr},
    {GX_FLAGS_CHILD_TEXT, "Name", GX_FIELD(GX_CONFIG_MODULE_ITEM, szName), 1, 1, nullptr},
    {GX_FLAGS_SIBLING_TEXT_ARRAY, "InitialFunction",
     GX_ARRAY_FIELD(GX_CONFIG_MODULE_ITEM, arrInitialFunction), 1, GX_ANY, nullptr},
    GX_END};

// Here Name is an attribute of Server itself. Module items nest kModuleDesc, where Name is a child
// element instead.
const GX_ELEMENT_DESC kServerDesc[] = {
    {GX_FLAGS_SELF_STRUCT, "Server", GX_STRUCT(GX_CONFIG_SERVER_ITEM), 0, 1, nullptr},
    {GX_FLAGS_ATTR_TEXT, "Name", GX_FIELD(GX_CONFIG_SERVER_ITEM, szName), 1, 1, nullptr},
    {GX_FLAGS_CHILD_ARRAY, "Module", GX_ARRAY_FIELD(GX_CONFIG_SERVER_ITEM, arrModule), 0, GX_ANY,
     kModuleDesc},
    GX_END};

}  // namespace

const GX_ELEMENT_DESC g_gxTableListDesc[] = {
    {GX_FLAGS_ROOT_STRUCT, "TableList", GX_STRUCT(GX_TABLE_LIST_DOC), 1, 1, nullptr},
    {GX_FLAGS_CHILD_ARRAY, "TableInfo", GX_ARRAY_FIELD(GX_TABLE_LIST_DOC, arrTableInfo), 1, GX_ANY,
     kTableInfoDesc},
    GX_END};

const GX_ELEMENT_DESC g_gxFileListDesc[] = {
    {GX_FLAGS_ROOT_STRUCT, "FileList", GX_STRUCT(GX_FILE_LIST_DOC), 1, 1, nullptr},
    {GX_FLAGS_CHILD_ARRAY, "FileInfo", GX_ARRAY_FIELD(GX_FILE_LIST_DOC, arrFileInfo), 1, GX_ANY,
     kFileInfoDesc},
    GX_END};

const GX_ELEMENT_DESC g_gxBackupInfoDesc[] = {
    {GX_FLAGS_ROOT_STRUCT, "BackupInfo", GX_STRUCT(GX_BACKUP_INFO_DOC), 1, 1, nullptr},
    {GX_FLAGS_CHILD_TEXT, "KVType", GX_FIELD(GX_BACKUP_INFO_DOC, szKVType), 1, 1, nullptr},
    {GX_FLAGS_SIBLING_TEXT, "KVVersion", GX_FIELD(GX_BACKUP_INFO_DOC, szKVVersion), 1, 1, nullptr},
    {GX_FLAGS_SIBLING_TEXT, "StationGUID", GX_FIELD(GX_BACKUP_INFO_DOC, szStationGUID), 1, 1, nullptr},
    {GX_FLAGS_SIBLING_TEXT, "DBType", GX_FIELD(GX_BACKUP_INFO_DOC, szDBType), 1, 1, nullptr},
    {GX_FLAGS_SIBLING_TEXT, "DBVersion", GX_FIELD(GX_BACKUP_INFO_DOC, szDBVersion), 1, 1, nullptr},
    GX_END};

const GX_ELEMENT_DESC g_gxConfigDesc[] = {
    {GX_FLAGS_ROOT_STRUCT, "Configuration", GX_STRUCT(GX_CONFIG_DOC), 1, 1, nullptr},
    {GX_FLAGS_CHILD_ARRAY, "Property", GX_ARRAY_FIELD(GX_CONFIG_DOC, arrProperty), 0, GX_ANY,
     kPropertyDesc},
    {GX_FLAGS_SIBLING_ARRAY, "Server", GX_ARRAY_FIELD(GX_CONFIG_DOC, arrServer), 0, GX_ANY,
     kServerDesc},
    GX_END};
