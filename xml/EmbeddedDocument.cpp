/*
 * Binds an XML document built into the program. The resource of kind "XML" with the given id is
 * found, loaded and locked, and each failing step is logged and returns -1. A zero-terminated copy
 * of the resource's bytes goes to the binder, whose code is returned.
 */
#include "xml/EmbeddedDocument.h"

#include <string>

#include "platform/Resource.h"
#include "support/LogTrace.h"

int32_t GX_BindEmbeddedDocument(int32_t id, const GX_ELEMENT_DESC* desc, GX_PARSER** parser, void** whole) {
  const PLAT_RESOURCE* found = PLAT_FindResource("XML", id);
  if (!found) {
    KV_LOG_FAIL("FindResource fail");
    return -1;
  }
  const PLAT_RESOURCE* loaded = PLAT_LoadResource(found);
  if (!loaded) {
    KV_LOG_FAIL("LoadResource fail");
    return -1;
  }
  const void* bytes = PLAT_LockResource(loaded);
  if (!bytes) {
    KV_LOG_FAIL("LockResource fail");
    return -1;
  }
  // The resource is a counted block, not terminated: the binder gets a terminated copy.
  const std::string text(static_cast<const char*>(bytes), PLAT_SizeofResource(loaded));
  const int32_t rc = InitGXParserAndParseFile(parser, GX_SOURCE_TEXT, text.c_str(), desc, whole);
  if (rc < 0) KV_LOG_FAIL("InitGXParserAndParseFile fail: %X", rc);
  return rc;
}
