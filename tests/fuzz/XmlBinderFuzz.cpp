// Fuzz entry for the XML binder: any bytes, bound through one of the program's own
// descriptor lists, fed whole or in small pieces. Every text field of a bound record must
// stay terminated and every array readable; a fault or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xml/GXDocumentLists.h"
#include "xml/GenericXmlParser.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N]) {
  if (memchr(field, 0, N) == nullptr) abort();
}

template <typename T, typename F>
void Each(const GX_ARRAY<T>& arr, F f) {
  if (arr.nCount < 0 || (arr.nCount > 0) != (arr.pItems != nullptr)) abort();
  for (int32_t i = 0; i < arr.nCount; ++i) f(arr.pItems[i]);
}

void Walk(int which, const void* whole) {
  switch (which) {
    case 0:
      Each(static_cast<const GX_TABLE_LIST_DOC*>(whole)->arrTableInfo, [](const GX_TABLE_INFO_ITEM& t) {
        CheckText(t.szName);
        CheckText(t.szSeqField);
        if (t.bIgnoreGUID != 0 && t.bIgnoreGUID != 1) abort();
      });
      break;
    case 1:
      Each(static_cast<const GX_FILE_LIST_DOC*>(whole)->arrFileInfo,
           [](const GX_FILE_INFO_ITEM& f) { CheckText(f.szName); });
      break;
    case 2: {
      const auto* m = static_cast<const GX_BACKUP_INFO_DOC*>(whole);
      CheckText(m->szKVType);
      CheckText(m->szKVVersion);
      CheckText(m->szStationGUID);
      CheckText(m->szDBType);
      CheckText(m->szDBVersion);
      break;
    }
    default: {
      const auto* c = static_cast<const GX_CONFIG_DOC*>(whole);
      Each(c->arrProperty, [](const GX_CONFIG_PROPERTY_ITEM& p) {
        CheckText(p.szValue);
        CheckText(p.szKey);
      });
      Each(c->arrServer, [](const GX_CONFIG_SERVER_ITEM& s) {
        CheckText(s.szName);
        Each(s.arrModule, [](const GX_CONFIG_MODULE_ITEM& m) {
          CheckText(m.szName);
          Each(m.arrInitialFunction, [](const GX_CONFIG_FUNCTION_ITEM& f) { CheckText(f); });
        });
      });
    }
  }
}

}  // namespace

// Byte 0 picks the list, byte 1 the piece size (0: whole); the rest is the document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const GX_ELEMENT_DESC* const kLists[] = {g_gxTableListDesc, g_gxFileListDesc, g_gxBackupInfoDesc,
                                                  g_gxConfigDesc};
  const int which = data[0] % 4;
  const size_t piece = data[1] % 64;
  const char* text = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;

  GX_INIT_PARAM init = {};
  init.nSize = sizeof init;
  init.nVersion = 1;
  init.pDesc = kLists[which];
  GX_PARSER* parser = nullptr;
  if (GenericXmlParser_Initial(&parser, &init) != 0) abort();
  GX_PARSE_PARAM p = {};
  p.nSize = sizeof p;
  int32_t rc = 0;
  const size_t step = piece ? piece : length + 1;
  for (size_t at = 0; at < length && rc == 0; at += step) {
    p.pText = text + at;
    p.nLength = static_cast<uint32_t>(length - at < step ? length - at : step);
    rc = GenericXmlParser_Parse(parser, &p);
  }
  if (rc == 0) {
    p.pText = nullptr;
    p.nLength = 0;
    p.nFinal = 1;
    rc = GenericXmlParser_Parse(parser, &p);
  }
  void* whole = nullptr;
  if (rc == 0 && GenericXmlParser_GetWholeStructure(parser, &whole) == 0 && whole) Walk(which, whole);
  if (GenericXmlParser_Release(&parser) != 0 || parser) abort();
  return 0;
}
