// Binding a document compiled into the program (type "XML", by identifier).
#pragma once
#include <cstdint>

#include "xml/GenericXmlParser.h"

// Finds, loads and locks the embedded document `id` and binds it with `desc`. On success
// hands out the parser (the caller releases it) and the whole structure and returns 0.
// Otherwise logs the failing step ("FindResource fail", "LoadResource fail",
// "LockResource fail", "InitGXParserAndParseFile fail: %X") and returns -1 or the binder's code.
[[nodiscard]] int32_t GX_BindEmbeddedDocument(int32_t id, const GX_ELEMENT_DESC* desc, GX_PARSER** parser,
                                              void** whole);
