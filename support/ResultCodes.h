// The program's result codes, every layer's: one table, from which the constants and names
// come. A code is a signed 32-bit value; the top bit set means failure. Codes keep their
// values forever; never reuse one. Values are unique (checked when this builds); a value
// that the stored formats give two meanings has one entry and an alias below.
#pragma once
#include <cstdint>

// X(name, value, meaning)
#define KV_RESULT_CODE_TABLE(X)                                                              \
  X(KV_OK, 0x00000000, "success")                                                            \
  X(KV_E_FAIL, 0xFFFFFFFF, "an operating-system or tool call failed")                        \
  X(KV_E_INVALID_HANDLE, 0x80000001, "invalid handle")                                       \
  X(KV_E_NO_MEMORY, 0x80000002, "memory unavailable")                                        \
  X(KV_E_INVALID_ARG, 0x80000003, "invalid argument")                                        \
  X(KV_E_RECORD_VERSION, 0x80000005, "unsupported record version")                           \
  X(KV_E_TIMEOUT, 0x80000102, "time-out (from the configuration reader: two entries under one key)") \
  X(BRAMBLE_E_DIR, 0x8000110B, "a directory cannot be created or removed")                   \
  X(BRAMBLE_E_DIR_MISSING, 0x80001111, "the directory to be removed does not exist")         \
  X(SECR_E_HINT_READ, 0x802B0001, "the secret store's Hint.dat cannot be read")                \
  X(SECR_E_PWD_READ, 0x802B0002, "the secret store's PWD.dat cannot be read")                  \
  X(SECR_E_HINT_DAMAGED, 0x802B0003, "Hint.dat is damaged, truncated or not key material")     \
  X(SECR_E_PWD_DAMAGED, 0x802B0004, "PWD.dat is damaged, truncated or not a password file")    \
  X(SECR_E_PAIR_MISMATCH, 0x802B0005, "PWD.dat was sealed with another Hint.dat")              \
  X(SECR_E_TAMPERED, 0x802B0006, "PWD.dat fails its integrity check (altered or damaged)")     \
  X(SECR_E_WRITE, 0x802B0007, "the secret store's files cannot be written")                   \
  X(SECR_E_NOT_FOUND, 0x802B0008, "the secret store holds no such record")                     \
  X(SECR_E_CRYPTO, 0x802B0009, "the cipher library failed")                                    \
  X(SECR_E_TOO_LONG, 0x802B000A, "a value is too long for its secret store field")             \
  X(SECR_E_EXISTS, 0x802B000B, "the secret store's files exist already")                       \
  X(SECR_E_RECORDS, 0x802B000C, "the sealed records of PWD.dat are malformed")                 \
  X(SECR_E_CONTROL_CHARACTER, 0x802B000D, "a secret store text holds a control character")   \
  X(SECR_E_OPERATION, 0x802B0010, "secret store operation number outside 1 to 27")            \
  X(SECR_E_UNSUPPORTED, 0x802B0011, "secret store operation not provided")                     \
  X(GX_E_EXPAT_CREATE, 0x80350001, "the XML parser cannot be created")                         \
  X(GX_E_PARSE, 0x80350002, "the XML document cannot be parsed or was stopped")              \
  X(GX_E_INVALID_DESC, 0x80350004, "the element descriptor list is invalid")                 \
  X(GX_E_SYNTAX, 0x80350005, "XML syntax error")                                             \
  X(GX_E_NO_ELEMENTS, 0x80350006, "the XML document has no element")                         \
  X(GX_E_INVALID_TOKEN, 0x80350007, "invalid XML token")                                     \
  X(GX_E_UNCLOSED_TOKEN, 0x80350008, "unclosed XML token")                                   \
  X(GX_E_TAG_MISMATCH, 0x80350009, "mismatched XML tag")                                     \
  X(GX_E_DUPLICATE_ATTRIBUTE, 0x8035000A, "duplicate XML attribute")                         \
  X(CM_E_OPEN, 0x803A0001, "the configuration document cannot be opened")                    \
  X(CM_E_NO_PROPERTY, 0x803A0002, "the requested property does not exist")                   \
  X(MAINDB_CAMERA_SKIPPED, 0x8036000A, "the camera row was read but its account could not be read") \
  X(DBMSI_NO_MORE_ROWS, 0x004C0000, "the query has no further row")                          \
  X(DBMSI_E_TABLE, 0x804C0001, "database interface table size or version not supported")     \
  X(DBMSI_E_ENVIRONMENT, 0x804C0002, "the database client library could not be set up")      \
  X(DBMSI_E_CONN_STRING, 0x804C0003, "the connection string cannot be understood")           \
  X(DBMSI_E_NOT_CONNECTED, 0x804C0004, "the database connection is not connected")           \
  X(DBMSI_E_BUSY, 0x804C0005, "the database connection is connected already")                \
  X(DBMSI_E_CONNECT, 0x804C0006, "connecting or logging in to the database failed")          \
  X(DBMSI_E_PREPARE, 0x804C0007, "a database statement cannot be prepared")                  \
  X(DBMSI_E_EXECUTE, 0x804C0008, "a database statement failed")                              \
  X(DBMSI_E_BIND, 0x804C0009, "a database value cannot be bound")                            \
  X(DBMSI_E_FETCH, 0x804C000A, "a database row cannot be fetched")                           \
  X(DBMSI_E_TYPE, 0x804C000B, "a value type the database interface does not know")           \
  X(DBMSI_E_SEQUENCE, 0x804C000C, "database operation out of order (fetch before execute)")  \
  X(ZIP_LAYER_E_SOURCE, 0x01000000, "a file to pack cannot be read, or is not a file")       \
  X(ZIP_LAYER_E_WRITE, 0x02000000, "the archive or an unpacked file cannot be written")      \
  X(ZIP_LAYER_E_FORMAT, 0x03000000, "the archive's structure is damaged or unsupported")     \
  X(ZIP_LAYER_E_NAME, 0x04000000, "an entry name cannot be unpacked safely")                 \
  X(ZIP_LAYER_E_INFLATE, 0x05000000, "an internal error in the inflate step: corrupt data")  \
  X(ZIP_LAYER_E_CRC, 0x06000000, "the unpacked data does not match its checksum")            \
  X(ZIP_LAYER_E_SIZE, 0x07000000, "the unpacked data does not have its declared size")       \
  X(ZIP_LAYER_E_OVERLAP, 0x08000000, "two entries share the same stored bytes")              \
  X(ZIP_LAYER_E_DIRECTORY, 0x09000000, "a folder cannot be created inside the destination")  \
  X(ZIP_LAYER_E_TOO_LARGE, 0x0A000000, "the entries declare more than may be unpacked")      \
  X(KV_E_REGISTRY, 0x805B0101, "registry information cannot be read")                        \
  X(KV_E_CONFIG_XML, 0x805B0102, "Config.xml cannot be read or lacks a valid StationGUID")   \
  X(KV_E_SECRET_STORE, 0x805B0103, "the secret store cannot be read")                        \
  X(KV_E_TABLE_LIST, 0x805B0104, "the table list cannot be loaded")                          \
  X(KV_E_FILE_LIST, 0x805B0105, "the file list cannot be loaded")                            \
  X(KV_E_DB_TOOL, 0x805B0106, "a database tool is missing")                                  \
  X(KV_E_CONFIG_FILE, 0x805B0107, "a configuration file is missing")                         \
  X(KV_E_CREATE_DIR, 0x805B0108, "a directory cannot be created")                            \
  X(KV_E_WRITE_SCRIPT, 0x805B0109, "a batch or script file cannot be written")               \
  X(KV_E_DB_BACKUP, 0x805B010A, "the database cannot be backed up")                          \
  X(KV_E_DB_RESTORE, 0x805B010B, "the database cannot be restored")                          \
  X(KV_E_PACK, 0x805B010C, "packing failed")                                                 \
  X(KV_E_UNPACK, 0x805B010D, "unpacking failed")                                             \
  X(KV_E_ENCRYPT, 0x805B010E, "encryption failed")                                           \
  X(KV_E_DECRYPT, 0x805B010F, "decryption failed")                                           \
  X(KV_E_MANIFEST_WRITE, 0x805B0110, "the manifest cannot be written")                       \
  X(KV_E_MANIFEST_READ, 0x805B0111, "the manifest cannot be read")                           \
  X(KV_E_PRODUCT_TYPE, 0x805B0112, "the product type differs")                               \
  X(KV_E_PRODUCT_VERSION, 0x805B0113, "the product version differs")                         \
  X(KV_E_DB_TYPE, 0x805B0114, "the database type differs")                                   \
  X(KV_E_DB_OLDER, 0x805B0115, "the installed database is older than the backup's")          \
  X(KV_E_DB_ACCOUNT, 0x805B0116, "the database server or account differs")                   \
  X(KV_E_STOP_SERVICE, 0x805B0117, "the service cannot be stopped")                          \
  X(KV_E_START_SERVICE, 0x805B0118, "the service cannot be started")                         \
  X(KV_E_CONFIG_BACKUP, 0x805B0119, "the configuration files cannot be backed up")           \
  X(KV_E_CONFIG_RESTORE, 0x805B011A, "the configuration files cannot be restored")           \
  X(KV_E_EXPORT_SECRETS, 0x805B011B, "the export's secret store cannot be read")             \
  X(KV_E_DB_VERSION, 0x805B011C, "the database version cannot be obtained")                  \
  X(KV_E_NO_DB_MANAGER, 0x805B011D, "the database manager could not be created")                \
  X(KV_E_INTERRUPTED, 0x805B011E, "the run was interrupted (Ctrl-C, a closed terminal or a stop request)") \
  X(KV_E_RECOVERY_PENDING, 0x805B011F, "an interrupted run could not be finished; its safety copy is kept") \
  X(KV_E_DUMP_REFUSED, 0x805B0120, "the export's database dump holds more than station table data") \
  X(KV_E_DISK_SPACE, 0x805B0121, "not enough free disk space for the export or import")

namespace HLVN::KV9020::KVADMIN {

// Each table row becomes an enumerator of an unnamed enum whose underlying type is int32_t. The
// constants therefore compare and assign directly against int32_t result codes without casts, and
// the same table feeds ResultCodes.cpp's name and meaning arrays. Adding one row gives a constant,
// a printable name and a meaning together, and the uniqueness check there then covers it.
enum : int32_t {
// Pasting u onto the hex literal makes it unsigned before the cast to int32_t. So 0xFFFFFFFF
// becomes -1, and 0x80000002 becomes -2147483646, a negative failure code. Values with the top bit
// clear, such as 0x004C0000, stay positive.
#define KV_RESULT_ENUM(name, value, meaning) name = static_cast<int32_t>(value##u),
  // Expansion follows the table's order, one enumerator per row; the order has no effect on
  // values, which are given explicitly.
  KV_RESULT_CODE_TABLE(KV_RESULT_ENUM)
#undef KV_RESULT_ENUM
};

// Second names of values the table holds once: X(alias, name in the table).
#define KV_RESULT_ALIAS_TABLE(X) X(CM_E_DUPLICATE_KEY, KV_E_TIMEOUT)

// Kept in a separate enum after the main one, because each alias is defined as an already declared
// table constant. CM_E_DUPLICATE_KEY therefore equals KV_E_TIMEOUT, 0x80000102. Since it is not a
// table row, it never enters kValues, and the compile-time uniqueness check does not see it.
enum : int32_t {
// Each alias row expands to "alias = name,", taking the value of the named table constant.
#define KV_RESULT_ALIAS(alias, name) alias = name,
  KV_RESULT_ALIAS_TABLE(KV_RESULT_ALIAS)
#undef KV_RESULT_ALIAS
};

// A sign test, which is the top-bit test. KV_E_FAIL (-1) and every 0x80... code count as failures.
// KV_OK, DBMSI_NO_MORE_ROWS (0x004C0000) and the ZIP_LAYER codes 0x01000000 to 0x0A000000 do not.
inline bool KV_FAILED(int32_t rc) { return rc < 0; }

// The symbolic name of a code from the table with its aliases ("KV_E_TIMEOUT or
// CM_E_DUPLICATE_KEY"), or "?" for a code outside it.
const char* KV_ResultName(int32_t rc);
// Its meaning, or "" when unknown.
const char* KV_ResultMeaning(int32_t rc);

}  // namespace HLVN::KV9020::KVADMIN
