/*
 * Loads a configuration document into a handle that owns copies of its data. ConfigManager_Initial
 * checks the request record, copies the path and calls Load. Load sets up the generic binder with
 * the configuration description, streams the file through it, and copies the bound properties and
 * servers into two maps keyed by name. The binder is released on every path. The getters return
 * pointers into those maps that stay valid until ConfigManager_Release.
 */
#include "xml/ConfigManager.h"

#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "platform/TextFile.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"
#include "xml/GXDocumentLists.h"
#include "xml/GenericXmlParser.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {
// Every live handle carries this tag; Valid compares against it, and Release sets it to zero
// before freeing.
constexpr uint32_t kHandleTag = 0x75013A00;
constexpr size_t kPieceSize = 1024;
constexpr size_t kKeyMax = 256;
constexpr size_t kPathMax = CM_PATH_SIZE - 1;

// Bounded strlen for the binder's fixed fields, which are always terminated.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Property keys and server names must each have 1 to 256 characters; module names and function
// names are not checked here.
int32_t CheckKey(const std::string& key, const char* what) {
  if (key.empty() || key.size() > kKeyMax) {
    KV_LOG_FAIL("Invalid %s length: %zu", what, key.size());
    return KV_E_INVALID_ARG;
  }
  return KV_OK;
}
}  // namespace

struct CM_HANDLE {
  uint32_t nTag = kHandleTag;
  char szPath[CM_PATH_SIZE] = {};
  std::map<std::string, std::string> mapProperties;
  std::map<std::string, CM_SERVER_INFO> mapServers;
};

namespace {

// Streams the file through the binder in pieces, the last one empty and final.
int32_t BindFile(const char* path, GX_PARSER* parser) {
  PLAT_TEXT_FILE* file = nullptr;
  if (PLAT_TextOpen(path, "r", &file) != 0) {
    KV_LOG_FAIL("Open file fail: %s", path);
    return CM_E_OPEN;
  }
  char piece[kPieceSize];
  GX_PARSE_PARAM parse = {};
  parse.nSize = sizeof parse;
  int32_t rc = KV_OK;
  for (;;) {
    size_t got = 0;
    if (PLAT_TextRead(file, piece, sizeof piece, &got) != 0) {
      KV_LOG_FAIL("Read file fail: %s", path);
      rc = KV_E_FAIL;
      break;
    }
    // A zero-byte read is taken as the end of the file. It goes to the binder as a null, final
    // piece and ends the loop, so the binder sees the end unless a read or parse step fails first.
    parse.pText = got ? piece : nullptr;
    parse.nLength = static_cast<uint32_t>(got);
    parse.nFinal = got ? 0 : 1;
    rc = GenericXmlParser_Parse(parser, &parse);
    if (rc < 0) {
      KV_LOG_FAIL("GenericXmlParser_Parse fail: %X", rc);
      break;
    }
    if (!got) break;
  }
  (void)PLAT_TextClose(file);  // read only: nothing buffered to lose
  return rc;
}

int32_t CopyDocument(const GX_CONFIG_DOC* doc, CM_HANDLE* h) {
  for (int32_t i = 0; i < doc->arrProperty.nCount; ++i) {
    const GX_CONFIG_PROPERTY_ITEM& item = doc->arrProperty.pItems[i];
    std::string key = FieldText(item.szKey, sizeof item.szKey);
    int32_t rc = CheckKey(key, "property key");
    if (rc < 0) return rc;
    // A repeated key fails the whole load rather than keeping either value; entries already
    // inserted are discarded along with the handle by ConfigManager_Initial.
    if (!h->mapProperties.emplace(key, FieldText(item.szValue, sizeof item.szValue)).second) {
      KV_LOG_FAIL("Duplicate property: %s", key.c_str());
      return CM_E_DUPLICATE_KEY;
    }
  }
  for (int32_t i = 0; i < doc->arrServer.nCount; ++i) {
    const GX_CONFIG_SERVER_ITEM& item = doc->arrServer.pItems[i];
    CM_SERVER_INFO server;
    server.strName = FieldText(item.szName, sizeof item.szName);
    int32_t rc = CheckKey(server.strName, "server name");
    if (rc < 0) return rc;
    for (int32_t m = 0; m < item.arrModule.nCount; ++m) {
      const GX_CONFIG_MODULE_ITEM& mod = item.arrModule.pItems[m];
      CM_MODULE_INFO info;
      info.strName = FieldText(mod.szName, sizeof mod.szName);
      for (int32_t f = 0; f < mod.arrInitialFunction.nCount; ++f)
        info.vecInitialFunctions.push_back(
            FieldText(mod.arrInitialFunction.pItems[f], sizeof(GX_CONFIG_FUNCTION_ITEM)));
      server.vecModules.push_back(std::move(info));
    }
    // The name is copied before the move, because the log line below still needs it after emplace
    // has taken the server.
    std::string name = server.strName;
    if (!h->mapServers.emplace(name, std::move(server)).second) {
      KV_LOG_FAIL("Duplicate server: %s", name.c_str());
      return CM_E_DUPLICATE_KEY;
    }
  }
  return KV_OK;
}

int32_t Load(CM_HANDLE* h) {
  GX_INIT_PARAM init = {};
  init.nSize = sizeof init;
  init.nVersion = 1;
  init.pDesc = g_gxConfigDesc;
  GX_PARSER* parser = nullptr;
  int32_t rc = GenericXmlParser_Initial(&parser, &init);
  if (rc < 0) {
    KV_LOG_FAIL("GenericXmlParser_Initial fail: %X", rc);
    return rc;
  }
  rc = BindFile(h->szPath, parser);
  void* whole = nullptr;
  if (rc >= 0) {
    rc = GenericXmlParser_GetWholeStructure(parser, &whole);
    // A successful bind with a null structure is reported as GX_E_PARSE, the code the header gives
    // for a document element other than Configuration.
    if (rc >= 0 && !whole) {
      KV_LOG_FAIL("Not a configuration document: %s", h->szPath);
      rc = GX_E_PARSE;
    }
  }
  // The binder owns `whole`, so the document is copied out before the binder is released on the
  // next line, whatever rc holds.
  if (rc >= 0) rc = CopyDocument(static_cast<const GX_CONFIG_DOC*>(whole), h);
  (void)GenericXmlParser_Release(&parser);
  return rc;
}

bool Valid(const CM_HANDLE* h) { return h->nTag == kHandleTag; }

}  // namespace

int32_t ConfigManager_Initial(CM_HANDLE** handle, const CM_INIT_PARAM* param) {
  if (!handle || !param || param->nSize != sizeof(CM_INIT_PARAM)) return KV_E_INVALID_ARG;
  // The size is checked first, so a record of the wrong size reports KV_E_INVALID_ARG even when
  // its version or reserved fields are also off.
  if (param->nVersion != 1 || param->nReserved[0] || param->nReserved[1] || param->nReserved[2] ||
      !param->szPath[0])
    return KV_E_RECORD_VERSION;

  std::unique_ptr<CM_HANDLE> h(new (std::nothrow) CM_HANDLE);
  if (!h) return KV_E_NO_MEMORY;
  // The new handle's path field is zero-filled, so copying at most 384 characters leaves it
  // terminated even when the caller's path fills its field.
  memcpy(h->szPath, param->szPath, strnlen(param->szPath, kPathMax));
  int32_t rc;
  // Map inserts and string copies in Load may throw bad_alloc, which becomes KV_E_NO_MEMORY. On
  // any failure the unique_ptr frees the partly filled handle and *handle is left unchanged.
  try {
    rc = Load(h.get());
  } catch (const std::bad_alloc&) {
    rc = KV_E_NO_MEMORY;
  }
  if (rc < 0) {
    KV_LOG_FAIL("Load configuration fail: %s: %X", h->szPath, rc);
    return rc;
  }
  *handle = h.release();
  return KV_OK;
}

int32_t ConfigManager_GetProperty(CM_HANDLE* handle, const char* key, const char** value) {
  if (!handle || !key || !value) return KV_E_INVALID_ARG;
  if (!Valid(handle)) return KV_E_INVALID_HANDLE;
  try {
    // find converts `key` to a std::string, which can allocate; this is why the lookup sits inside
    // the try.
    auto it = handle->mapProperties.find(key);
    if (it == handle->mapProperties.end()) return CM_E_NO_PROPERTY;
    *value = it->second.c_str();
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
  return KV_OK;
}

int32_t ConfigManager_GetServer(CM_HANDLE* handle, const char* name, const CM_SERVER_INFO** server) {
  if (!handle || !name || !server) return KV_E_INVALID_ARG;
  if (!Valid(handle)) return KV_E_INVALID_HANDLE;
  try {
    auto it = handle->mapServers.find(name);
    if (it == handle->mapServers.end()) return CM_E_NO_PROPERTY;
    *server = &it->second;
  } catch (const std::bad_alloc&) {
    return KV_E_NO_MEMORY;
  }
  return KV_OK;
}

int32_t ConfigManager_Release(CM_HANDLE** handle) {
  if (!handle || !*handle) return KV_E_INVALID_ARG;
  if (!Valid(*handle)) return KV_E_INVALID_HANDLE;
  (*handle)->nTag = 0;
  delete *handle;
  *handle = nullptr;
  return KV_OK;
}
