// Schema-driven XML binder. The caller declares, as a constant table of element
// descriptors, which elements and attributes it expects, where in a record of its own
// (the "whole structure") each value goes and how often each may occur; the binder
// streams the document through Expat and writes every value straight into that record.
// The parser owns every block the structure points into; releasing it frees them all.
//
// Record layout rule (64-bit):
//   - Text fields are fixed char arrays; the descriptor size is the array size
//     including the terminating zero (at most size - 1 bytes are kept).
//   - An array (storage mode 3) or binary value (type 6) is a GX_ARRAY / GX_BINARY
//     member: a 32-bit count in the four bytes before the value's place and an 8-byte
//     pointer at the place. The descriptor offset is that of the pointer, so use
//     GX_ARRAY_FIELD / GX_BINARY_FIELD, never offsetof of the member itself.
//   - Offsets inside an array's nested list are relative to one item; everything else
//     is relative to the whole structure.
//   - Derive every offset and size from the real structs with the GX_* macros below;
//     Initial rejects (0x80350004) any value that would fall outside its record.
//
// The records and lists of the program's own documents are in xml/GXDocumentLists.h.
//
// Example: a list of files, each <FileInfo><Name>a.dat</Name></FileInfo>.
//
//   struct FILE_ITEM { char szName[33]; };
//   struct FILE_DOC { GX_ARRAY<FILE_ITEM> arrFiles; };
//
//   const GX_ELEMENT_DESC kFileItemDesc[] = {
//       {GX_FLAGS_SELF_STRUCT, "FileInfo", GX_STRUCT(FILE_ITEM), 1, 1, nullptr},
//       {GX_FLAGS_CHILD_TEXT, "Name", GX_FIELD(FILE_ITEM, szName), 1, 1, nullptr},
//       GX_END};
//   const GX_ELEMENT_DESC kFileDocDesc[] = {
//       {GX_FLAGS_ROOT_STRUCT, "FileList", GX_STRUCT(FILE_DOC), 1, 1, nullptr},
//       {GX_FLAGS_CHILD_ARRAY, "FileInfo", GX_ARRAY_FIELD(FILE_DOC, arrFiles), 1, GX_ANY,
//        kFileItemDesc},
//       GX_END};
//
//   GX_PARSER* parser = nullptr;
//   void* whole = nullptr;
//   if (InitGXParserAndParseFile(&parser, GX_SOURCE_FILE, path, kFileDocDesc, &whole) == 0) {
//     const FILE_DOC* doc = static_cast<const FILE_DOC*>(whole);
//     for (int32_t i = 0; i < doc->arrFiles.nCount; ++i) use(doc->arrFiles.pItems[i].szName);
//     GenericXmlParser_Release(&parser);
//   }
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

// Flags word: kind (bits 12-15), value encoding (8-11), value type (4-7), storage mode (0-3).
enum : uint32_t {
  GX_KIND_MASK = 0xF000,
  GX_KIND_END = 0x0000,
  GX_KIND_ROOT = 0x1000,     // root of the top list, or self entry opening a nested list
  GX_KIND_SIBLING = 0x2000,  // next sibling of the previous element
  GX_KIND_CHILD = 0x3000,    // first child of the previous element
  GX_KIND_UP = 0x4000,       // with a name: sibling of the previous element's parent; without: level up
  GX_KIND_ATTRIBUTE = 0x5000,

  GX_ENC_MASK = 0x0F00,
  GX_ENC_TEXT = 0x0100,
  GX_ENC_HEX = 0x0200,     // binary only
  GX_ENC_BASE64 = 0x0300,  // binary only

  GX_TYPE_MASK = 0x00F0,
  GX_TYPE_INT = 0x0010,     // int32_t, leading decimal number (0 when none)
  GX_TYPE_INT_2 = 0x0020,   // the same
  GX_TYPE_INT64 = 0x0030,   // int64_t
  GX_TYPE_BOOL = 0x0040,    // int32_t: 1 for "true" in any case or "1", else 0
  GX_TYPE_INT8 = 0x0050,    // low byte of the decimal number
  GX_TYPE_BINARY = 0x0060,  // GX_BINARY
  GX_TYPE_FLOAT = 0x0070,   // float
  GX_TYPE_TEXT = 0x0080,    // char[size]
  GX_TYPE_STRUCT = 0x00A0,  // filled by the children; own text ignored

  GX_MODE_MASK = 0x000F,
  GX_MODE_SKIP = 0x0001,            // recognised, nothing stored, not counted
  GX_MODE_SINGLE = 0x0002,          // one value at its place
  GX_MODE_ARRAY = 0x0003,           // one item per occurrence, gathered into a GX_ARRAY
  GX_MODE_POSITION = 0x0004,        // a GX_POSITION at the place
  GX_MODE_VALUE_POSITION = 0x0005,  // the value at the place, a GX_POSITION right after it

  // The combinations the program's lists use.
  GX_FLAGS_ROOT_STRUCT = 0x11A2,     // root, or self entry of a structure
  GX_FLAGS_SELF_STRUCT = 0x11A2,
  GX_FLAGS_SELF_TEXT = 0x1182,       // self entry turning a structure array into a text array
  GX_FLAGS_CHILD_ARRAY = 0x31A3,     // first child, structure array
  GX_FLAGS_SIBLING_ARRAY = 0x21A3,   // next sibling, structure array
  GX_FLAGS_CHILD_TEXT = 0x3182,
  GX_FLAGS_SIBLING_TEXT = 0x2182,
  GX_FLAGS_SIBLING_TEXT_ARRAY = 0x2183,
  GX_FLAGS_ATTR_TEXT = 0x5182,
  GX_FLAGS_ATTR_BOOL = 0x5142,
};

// One entry of a descriptor list; a list ends with an entry whose kind is 0 (GX_END).
struct GX_ELEMENT_DESC {
  uint32_t nFlags;
  const char* pszName;   // case-sensitive; null only for a level-up entry
  int32_t nOffset;       // of the value's place (see the layout rule)
  int32_t nSize;         // value size; text: buffer size; array: one item's size
  int32_t nMinOccurs;    // per occurrence of the parent; -1: unchecked; not for attributes
  int32_t nMaxOccurs;    // per occurrence of the parent; -1: unchecked; not for attributes
  const GX_ELEMENT_DESC* pChildren;  // nested list of a structure entry, or null
};

// An array member: count in the four bytes before the place, the items at the place.
template <typename T>
struct GX_ARRAY {
  int32_t nReserved;  // keeps the count right before the 8-byte pointer
  int32_t nCount;
  T* pItems;
};

// A binary member: byte count before the place, the decoded bytes at the place.
struct GX_BINARY {
  int32_t nReserved;
  int32_t nSize;
  uint8_t* pData;
};

// What modes 4 and 5 record: the element's byte index in the source and its length up
// to the end of its end tag.
struct GX_POSITION {
  int64_t nStart;
  int64_t nLength;
};

// Byte distance from the start of a GX_ARRAY / GX_BINARY member to its place.
constexpr int32_t GX_PLACE_IN_MEMBER = static_cast<int32_t>(offsetof(GX_BINARY, pData));
static_assert(offsetof(GX_ARRAY<char>, pItems) == offsetof(GX_BINARY, pData), "one layout");
static_assert(offsetof(GX_BINARY, nSize) + 4 == offsetof(GX_BINARY, pData), "count before place");

constexpr int32_t GX_ANY = 2147483647;  // maximum: any number may occur
constexpr int32_t GX_UNCHECKED = -1;

// Offset and size pair of a plain member (text, number, boolean, nested structure).
#define GX_FIELD(S, m) \
  static_cast<int32_t>(offsetof(S, m)), static_cast<int32_t>(sizeof(std::declval<S&>().m))
// Offset of the place and the item size of a GX_ARRAY member.
#define GX_ARRAY_FIELD(S, m)                                                       \
  static_cast<int32_t>(offsetof(S, m) + offsetof(decltype(S::m), pItems)),         \
      static_cast<int32_t>(sizeof(*std::declval<S&>().m.pItems))
// Offset of the place of a GX_BINARY member, and the pointer's size.
#define GX_BINARY_FIELD(S, m)                                                      \
  static_cast<int32_t>(offsetof(S, m) + offsetof(decltype(S::m), pData)),          \
      static_cast<int32_t>(sizeof(std::declval<S&>().m.pData))
// Offset 0 and the size of a whole record: root and self entries.
#define GX_STRUCT(S) 0, static_cast<int32_t>(sizeof(S))
#define GX_END {0, nullptr, 0, 0, 0, 0, nullptr}

// Notification codes handed to the callback.
enum : int32_t {
  GX_NOTIFY_TOO_FEW = 1,
  GX_NOTIFY_TOO_MANY = 2,
  GX_NOTIFY_UNKNOWN_ELEMENT = 3,
  GX_NOTIFY_HEX_ODD_LENGTH = 4,
  GX_NOTIFY_HEX_BAD_DIGIT = 5,
  GX_NOTIFY_BASE64_LENGTH = 6,
  GX_NOTIFY_BASE64_BAD = 7,
  GX_NOTIFY_NO_MEMORY = 8,
};
// Codes 1, 2, 5, 7 and 8 also stop parsing (the parse then returns 0x80350002).
typedef void (*GX_NOTIFY_CALLBACK)(void* user, int32_t code, const char* name);

struct GX_PARSER;

struct GX_INIT_PARAM {
  uint16_t nSize;         // sizeof(GX_INIT_PARAM)
  uint16_t nVersion;      // 1
  uint16_t nReserved[3];  // 0
  const GX_ELEMENT_DESC* pDesc;      // required
  const char* pszPathFilter;         // unused; null
  GX_NOTIFY_CALLBACK pfnNotify;      // optional
  void* pUser;                       // handed to pfnNotify
  const char* pszNamespace;          // null: a fixed default
};

struct GX_PARSE_PARAM {
  uint16_t nSize;  // sizeof(GX_PARSE_PARAM)
  const char* pText;
  uint32_t nLength;  // bytes
  uint32_t nFinal;   // 1 for the last piece
};

enum : int32_t {
  GX_SOURCE_TEXT = 0,  // the source is the document itself
  GX_SOURCE_FILE = 1,  // the source is a file path, read in text mode
};

// Checks the request, builds the node tree from the descriptor lists and creates the
// Expat parser. On success stores the parser in *parser and returns 0; otherwise returns
// 0x80000003 (null argument, wrong size), 0x80000005 (version or reserved field),
// 0x80350004 (invalid list), 0x80000002 or 0x80350001, with nothing left allocated.
[[nodiscard]] int32_t GenericXmlParser_Initial(GX_PARSER** parser, const GX_INIT_PARAM* param);
// Feeds the next piece of the document; the last piece has nFinal 1 and may be empty, any
// other needs text. Returns 0, 0x80000001, 0x80000002, 0x80000003, or a 0x8035xxxx code
// (0x80350002 once the binder stopped the parse or after the document failed).
[[nodiscard]] int32_t GenericXmlParser_Parse(GX_PARSER* parser, const GX_PARSE_PARAM* param);
// Stores the whole structure's address (null when the document element never matched the
// root entry); valid until the parser is released. Returns 0, 0x80000001 or 0x80000003.
[[nodiscard]] int32_t GenericXmlParser_GetWholeStructure(GX_PARSER* parser, void** structure);
// Frees the parser and every block of its whole structure and sets *parser to null.
// Returns 0, 0x80000003 for a null pointer, 0x80000001 for an invalid parser.
[[nodiscard]] int32_t GenericXmlParser_Release(GX_PARSER** parser);

// Initial, one final Parse of the whole source and GetWholeStructure. On success hands
// out the parser (the caller releases it) and the structure, and returns 0. On failure
// the parser is released and the code returned: -1 when the file cannot be read,
// 0x80350002 when the document element is not the root entry, or the failing call's code.
[[nodiscard]] int32_t InitGXParserAndParseFile(GX_PARSER** parser, int32_t sourceKind,
                                               const char* source, const GX_ELEMENT_DESC* desc,
                                               void** structure);
