/*
 * Binds an XML document into a caller-described C structure by streaming it through Expat.
 * GenericXmlParser_Initial turns the descriptor list into a tree of Nodes, resolves each value's
 * offset, checks every value against the bounds of its storage, and creates a namespace-aware
 * Expat parser. GenericXmlParser_Parse feeds it text. OnStart, OnText and OnEnd then follow
 * pCurrent through the node tree: they allocate the whole structure at the root's start tag,
 * append zeroed items for array elements and convert text and attributes into the bytes at each
 * node's place. When an element closes, its children's occurrence counts are checked and their
 * item blocks are stored as a count and a pointer. Every block lives in the parser's arena, so the
 * structure returned by GenericXmlParser_GetWholeStructure stays valid only until
 * GenericXmlParser_Release.
 */
#include "xml/GenericXmlParser.h"

#include <expat.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/TextFile.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"
#include "platform/StringCompare.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// Stamped into every parser and cleared by Release; Valid rejects any handle that does not carry
// it.
constexpr uint32_t kParserTag = 0x75013500;
// Initial size of the text buffer, and the size ResetText shrinks it back to after a long text.
constexpr size_t kTextInitial = 1024;
// First capacity of an item pool, and also the number of Nodes in each chunk that NewNode
// allocates.
constexpr size_t kPoolStep = 32;
// Deepest pChildren nesting BuildList accepts. A list that reaches itself through pChildren fails
// at depth 65 instead of recursing without end.
constexpr int kMaxNesting = 64;
// Characters handed to one EVP_DecodeUpdate call, which takes an int length.
constexpr size_t kBase64Piece = 60000;
// Passed to XML_ParserCreateNS; Expat puts it between the URI, the local name and the prefix.
constexpr char kSeparator = '|';
// Only its presence matters: names are matched by their local part.
constexpr const char kDefaultNamespace[] = "urn:hlvn:kv9020:kvadmin:xml-binder:2014:01";
static_assert(sizeof(kDefaultNamespace) - 1 == 42, "default namespace length");
// szNamespace has room for this many characters plus a terminator.
constexpr size_t kNamespaceMax = 128;

// These helpers split a descriptor's flags into kind, encoding, value type and storage mode.
uint32_t Kind(uint32_t f) { return f & GX_KIND_MASK; }
uint32_t Enc(uint32_t f) { return f & GX_ENC_MASK; }
uint32_t Type(uint32_t f) { return f & GX_TYPE_MASK; }
uint32_t Mode(uint32_t f) { return f & GX_MODE_MASK; }

// Occurrences of an array element, one zero-filled item each, in one block that becomes
// the array itself when the parent closes. The block may move only when an item is added,
// and a node's next item is only added after its previous one closed (a node is never its
// own ancestor), so no address handed to nested elements is in use when it moves.
struct ItemPool {
  // StartTag sets this from the array entry's nSize before the first Append. BuildList requires
  // that size to be positive, and Append's overflow check divides by it.
  size_t nItemSize = 0;
  uint8_t* pData = nullptr;
  size_t nCapacity = 0;  // items
  size_t nCount = 0;
  uint8_t* pCurrent = nullptr;

  ~ItemPool() { free(pData); }
  // Grows the capacity 32, 64, 128 and so on, so the 33rd item moves the block to room for 64. It
  // then zero-fills the new item and makes it current, returning false when the size overflows or
  // realloc fails.
  bool Append() {
    if (nCount == nCapacity) {
      size_t cap = nCapacity ? nCapacity * 2 : kPoolStep;
      // Rejects a capacity whose byte size would wrap around size_t.
      if (cap > SIZE_MAX / nItemSize) return false;
      uint8_t* grown = static_cast<uint8_t*>(realloc(pData, cap * nItemSize));
      if (!grown) return false;
      pData = grown;
      nCapacity = cap;
    }
    pCurrent = pData + nCount * nItemSize;
    memset(pCurrent, 0, nItemSize);
    ++nCount;
    return true;
  }
  // Hands the items over, trimmed to their size.
  uint8_t* Take() {
    // If the trimming realloc fails, the larger block is handed over instead. The pool is empty
    // afterwards and the caller owns the block.
    uint8_t* block = pData;
    if (nCount && nCount < nCapacity) {
      uint8_t* trimmed = static_cast<uint8_t*>(realloc(pData, nCount * nItemSize));
      if (trimmed) block = trimmed;
    }
    pData = nullptr;
    pCurrent = nullptr;
    nCapacity = nCount = 0;
    return block;
  }
};

// One Node per named descriptor entry, linked into a tree by parent, first child and next.
// Attributes are kept in their own list. The count and pool are per occurrence of the parent, and
// CloseChildren resets them when the parent closes.
struct Node {
  Node* pParent = nullptr;
  Node* pFirstChild = nullptr;
  Node* pFirstAttr = nullptr;
  Node* pNext = nullptr;
  const GX_ELEMENT_DESC* pDesc = nullptr;
  uint32_t nFlags = 0;
  bool bAttribute = false;
  size_t nNameLen = 0;
  int32_t nOffset = 0;      // resolved: relative to pBase
  int64_t nCount = 0;       // occurrences within the current parent occurrence
  // Byte index of the first text or child start inside the current occurrence; -1 when there is
  // none. EndTag caps the stored text by its distance to the end tag.
  int64_t nFirstContent = -1;
  // Byte index of the start tag, recorded only for the position modes; -1 until then.
  int64_t nStartPos = -1;
  ItemPool* pPool = nullptr;  // arrays only
  uint8_t* pBase = nullptr;   // storage the offset is taken from; null when none
  int64_t nAttrSize = 0;      // sizes of all attributes (they share an array item)

  // The item being filled, or null for a node that is not an array or has no item yet.
  uint8_t* CurrentItem() const { return pPool ? pPool->pCurrent : nullptr; }
};

// Records every block of the whole structure; all are freed together.
struct Arena {
  std::vector<void*> vecBlocks;
  ~Arena() {
    for (void* b : vecBlocks) free(b);
  }
  // Takes ownership of a malloc'd block; frees it and returns false when it cannot.
  bool Adopt(void* b) {
    try {
      vecBlocks.push_back(b);
    } catch (...) {
      free(b);
      return false;
    }
    return true;
  }
  // Zero-filled, and at least one byte so that a size of zero still yields a block. Returns null
  // on failure; a block that cannot be recorded is freed by Adopt.
  void* Alloc(size_t size) {
    void* b = calloc(1, size ? size : 1);
    return b && Adopt(b) ? b : nullptr;
  }
};

}  // namespace

// The handle behind the public functions. It owns the node tree, the Expat parser, the text buffer
// and the arena that holds the whole structure together with every array and binary block.
struct GX_PARSER {
  uint32_t nTag = kParserTag;
  Node* pRoot = nullptr;
  Node* pCurrent = nullptr;
  XML_Parser hExpat = nullptr;
  // Text since the last start or end tag. nTextLen stays below nTextCap and the bytes after the
  // text stay zero, so the text is always followed by a terminator.
  char* pText = nullptr;
  size_t nTextLen = 0;
  size_t nTextCap = 0;
  // Allocated in the arena at the root's start tag. It stays null when the document element is not
  // the root entry.
  uint8_t* pWhole = nullptr;
  // Chunks are fixed arrays that never move, so Node pointers stay valid while more chunks are
  // added.
  std::vector<Node*> vecNodeChunks;  // grown kPoolStep nodes at a time
  size_t nNodesUsed = 0;
  Arena objArena;
  GX_NOTIFY_CALLBACK pfnNotify = nullptr;
  void* pUser = nullptr;
  char szNamespace[kNamespaceMax + 1] = {};
  char chSeparator = kSeparator;
  // Set once and never cleared. Each callback and every later Parse call returns early once it is
  // set.
  bool bStopped = false;

  // Frees the Expat parser, the pools, the node chunks and the text. The member arena is destroyed
  // after this body and frees the whole structure.
  ~GX_PARSER() {
    if (hExpat) XML_ParserFree(hExpat);
    for (Node* chunk : vecNodeChunks) {
      for (size_t i = 0; i < kPoolStep; ++i) delete chunk[i].pPool;
      delete[] chunk;
    }
    free(pText);
  }

  // Starts a new chunk whenever the used count is a multiple of 32. For example, node 32 is the
  // first node of chunk 1.
  Node* NewNode() {
    if (nNodesUsed % kPoolStep == 0) {
      Node* chunk = new (std::nothrow) Node[kPoolStep];
      if (!chunk) return nullptr;
      try {
        vecNodeChunks.push_back(chunk);
      } catch (...) {
        delete[] chunk;
        return nullptr;
      }
    }
    Node* n = &vecNodeChunks[nNodesUsed / kPoolStep][nNodesUsed % kPoolStep];
    ++nNodesUsed;
    return n;
  }
};

namespace {

// ---- Building and checking the node tree ----

bool ValidValue(uint32_t flags) {
  // Hex and base64 encodings are allowed only for binary values, and text encoding for every other
  // type. Any other encoding, type or mode outside the listed ranges is rejected.
  uint32_t enc = Enc(flags), type = Type(flags), mode = Mode(flags);
  if (enc == GX_ENC_HEX || enc == GX_ENC_BASE64) {
    if (type != GX_TYPE_BINARY) return false;
  } else if (enc != GX_ENC_TEXT) {
    return false;
  }
  bool typeOk = (type >= GX_TYPE_INT && type <= GX_TYPE_TEXT) || type == GX_TYPE_STRUCT;
  if (!typeOk || (type == GX_TYPE_BINARY && enc == GX_ENC_TEXT)) return false;
  return mode >= GX_MODE_SKIP && mode <= GX_MODE_VALUE_POSITION;
}

// A null name never matches, even another null name.
bool SameName(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// Duplicate names among siblings are rejected, so StartTag's first-match lookup is unambiguous.
bool NameTaken(const Node* first, const char* name) {
  for (const Node* n = first; n; n = n->pNext)
    if (SameName(n->pDesc->pszName, name)) return true;
  return false;
}

// Appends at the end of the list, so nodes keep the order of their descriptor entries.
void AppendTo(Node** head, Node* node) {
  while (*head) head = &(*head)->pNext;
  *head = node;
}

// Builds one list. `owner` is the element whose nested list this is (null for the top).
int32_t BuildList(GX_PARSER* p, const GX_ELEMENT_DESC* list, Node* owner, int depth) {
  if (depth > kMaxNesting) return GX_E_INVALID_DESC;
  Node* current = owner;
  for (const GX_ELEMENT_DESC* e = list; Kind(e->nFlags) != GX_KIND_END; ++e) {
    uint32_t kind = Kind(e->nFlags);
    // GX_UNCHECKED as the maximum skips this consistency check.
    if (e->nMaxOccurs != GX_UNCHECKED && e->nMaxOccurs < e->nMinOccurs) return GX_E_INVALID_DESC;
    bool named = e->pszName && e->pszName[0];
    // Only an unnamed up entry may have no name or a zero size; every other entry needs both a
    // name and a positive size.
    if (kind != GX_KIND_UP && (!named || e->nSize <= 0)) return GX_E_INVALID_DESC;
    if (e->nSize < 0) return GX_E_INVALID_DESC;

    // A root-kind entry inside a nested list is a self entry. It changes its owner and creates no
    // node.
    if (kind == GX_KIND_ROOT) {
      if (owner) {
        // A self entry: the owner takes on the entry's type and stays current.
        owner->nFlags = (owner->nFlags & ~GX_TYPE_MASK) | (Type(owner->nFlags) & Type(e->nFlags));
        if (!ValidValue(owner->nFlags)) return GX_E_INVALID_DESC;
        current = owner;
        continue;
      }
      // A top list may hold only one root entry.
      if (p->pRoot) return GX_E_INVALID_DESC;
    } else if (kind == GX_KIND_UP && !named) {
      if (!current || !current->pParent) return GX_E_INVALID_DESC;
      current = current->pParent;
      continue;
    } else if (kind < GX_KIND_ROOT || kind > GX_KIND_ATTRIBUTE || !current) {
      return GX_E_INVALID_DESC;
    }

    if (!ValidValue(e->nFlags)) return GX_E_INVALID_DESC;
    Node* node = p->NewNode();
    if (!node) return KV_E_NO_MEMORY;
    node->pDesc = e;
    node->nFlags = e->nFlags;
    // Cached so NameIs can compare lengths before bytes.
    node->nNameLen = strlen(e->pszName);

    switch (kind) {
      case GX_KIND_ROOT:
        p->pRoot = node;
        current = node;
        break;
      case GX_KIND_CHILD:
        if (NameTaken(current->pFirstChild, e->pszName)) return GX_E_INVALID_DESC;
        node->pParent = current;
        AppendTo(&current->pFirstChild, node);
        current = node;
        break;
      case GX_KIND_SIBLING:
      case GX_KIND_UP: {
        Node* parent = current->pParent;
        // A named up entry joins current's grandparent. For example, after an attribute-free Name
        // under TableInfo, it would join TableInfo's parent.
        if (kind == GX_KIND_UP) parent = parent ? parent->pParent : nullptr;
        if (!parent || NameTaken(parent->pFirstChild, e->pszName)) return GX_E_INVALID_DESC;
        node->pParent = parent;
        AppendTo(&parent->pFirstChild, node);
        current = node;
        break;
      }
      case GX_KIND_ATTRIBUTE:
        // Attributes may only be skipped or stored once, never as arrays or with positions.
        if (Mode(e->nFlags) != GX_MODE_SKIP && Mode(e->nFlags) != GX_MODE_SINGLE)
          return GX_E_INVALID_DESC;
        if (NameTaken(current->pFirstAttr, e->pszName)) return GX_E_INVALID_DESC;
        node->pParent = current;
        node->bAttribute = true;
        AppendTo(&current->pFirstAttr, node);
        // The total attribute size of an array element is what EndTag subtracts from the text room
        // in its item.
        current->nAttrSize += e->nSize;
        break;
    }

    // Attributes never recurse. After the nested list, current returns to this node so the
    // following entries relate to it.
    if (kind != GX_KIND_ATTRIBUTE && Type(e->nFlags) == GX_TYPE_STRUCT && e->pChildren) {
      int32_t rc = BuildList(p, e->pChildren, node, depth + 1);
      if (rc < 0) return rc;
      current = node;
    }
  }
  return KV_OK;
}

// Bytes a node writes at its place, and bytes it needs before it (the count of arrays
// and binary values).
void ValueExtent(uint32_t flags, int32_t size, int64_t* before, int64_t* width) {
  *before = 0;
  switch (Type(flags)) {
    case GX_TYPE_INT64: *width = 8; break;
    case GX_TYPE_INT8: *width = 1; break;
    case GX_TYPE_BINARY: *before = 4; *width = static_cast<int64_t>(sizeof(void*)); break;
    case GX_TYPE_TEXT:
    case GX_TYPE_STRUCT: *width = size; break;
    default: *width = 4; break;
  }
}

// Resolves each node's offset against the storage its base points into (the current
// item of its nearest array ancestor, or the whole structure) and checks that every
// value lies inside that storage.
bool ResolveAndCheck(Node* node, Node* storageOwner, int32_t structOffset) {
  for (; node; node = node->pNext) {
    const int32_t size = node->pDesc->nSize;
    const int64_t storage = storageOwner->pDesc->nSize;
    const uint32_t mode = Mode(node->nFlags);
    int64_t offset = static_cast<int64_t>(node->pDesc->nOffset) + structOffset;
    // The root's own descriptor offset is ignored.
    if (node == storageOwner) offset = 0;  // the root's value is the whole structure
    // Accumulated offsets must fit the int32_t field.
    if (offset < INT32_MIN || offset > INT32_MAX) return false;
    node->nOffset = static_cast<int32_t>(offset);

    // StoreBinary writes a 4-byte count before the place and a pointer at it, so both must lie
    // within the storage.
    if (mode == GX_MODE_ARRAY) {
      // The place holds count and pointer; the value goes to the start of each item.
      if (node->nOffset - 4 < 0 || node->nOffset + static_cast<int64_t>(sizeof(void*)) > storage)
        return false;
      int64_t before, width;
      ValueExtent(node->nFlags, size, &before, &width);
      // A binary array item holds a GX_BINARY at its start, and the item's size must be able to
      // hold it.
      if (Type(node->nFlags) == GX_TYPE_BINARY) width = sizeof(GX_BINARY);
      if (width > size) return false;
    } else if (mode != GX_MODE_SKIP) {
      int64_t before = 0, width = 0;
      if (mode != GX_MODE_POSITION) ValueExtent(node->nFlags, size, &before, &width);
      // Position modes add a GX_POSITION after the value; GX_MODE_POSITION keeps only the
      // position.
      if (mode != GX_MODE_SINGLE) width += sizeof(GX_POSITION);
      if (node->nOffset - before < 0 || node->nOffset + width > storage) return false;
    }

    // Children and attributes of an array are relative to its item; of a structure,
    // relative to the structure; of anything else, to where the node itself is relative.
    Node* childStorage = storageOwner;
    int32_t childOffset = structOffset;
    // Array children live inside each item, whose size is the array node's nSize, so they start
    // again at offset 0.
    if (mode == GX_MODE_ARRAY) {
      childStorage = node;
      childOffset = 0;
    } else if (Type(node->nFlags) == GX_TYPE_STRUCT) {
      childOffset = node->nOffset;
    }
    if (!ResolveAndCheck(node->pFirstAttr, childStorage, childOffset)) return false;
    if (!ResolveAndCheck(node->pFirstChild, childStorage, childOffset)) return false;
  }
  return true;
}

// ---- Runtime ----

void Notify(GX_PARSER* p, int32_t code, const char* name) {
  if (p->pfnNotify) p->pfnNotify(p->pUser, code, name);
}

// Expat is stopped only once, and resumable, so the callback that is running can return normally.
void Stop(GX_PARSER* p) {
  if (p->bStopped) return;
  p->bStopped = true;
  XML_StopParser(p->hExpat, XML_TRUE);
}

void NotifyAndStop(GX_PARSER* p, int32_t code, const char* name) {
  Notify(p, code, name);
  Stop(p);
}

// Empties the text buffer, shrinking it back when a long text made it grow.
void ResetText(GX_PARSER* p) {
  if (p->nTextLen) {
    memset(p->pText, 0, p->nTextLen);
    p->nTextLen = 0;
  } else if (p->nTextCap > kTextInitial) {
    char* fresh = static_cast<char*>(calloc(1, kTextInitial));
    if (fresh) {
      free(p->pText);
      p->pText = fresh;
      p->nTextCap = kTextInitial;
    }
  }
}

// The local part of a name as Expat delivers it (URI|local|prefix, or a plain name).
void LocalName(const char* name, char sep, const char** local, size_t* len) {
  const char* first = strchr(name, sep);
  if (first) {
    name = first + 1;
    const char* second = strchr(name, sep);
    *local = name;
    *len = second ? static_cast<size_t>(second - name) : strlen(name);
  } else {
    *local = name;
    *len = strlen(name);
  }
}

bool NameIs(const Node* n, const char* local, size_t len) {
  return n->nNameLen == len && memcmp(n->pDesc->pszName, local, len) == 0;
}

// atoi's reading (leading space, sign, digits), saturating instead of overflowing.
int64_t LeadingNumber(const char* s, size_t len) {
  size_t i = 0;
  while (i < len && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < len && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint64_t value = 0;
  // A negative number may reach 2^63 so that INT64_MIN can be returned.
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : INT64_MAX;
  for (; i < len && s[i] >= '0' && s[i] <= '9'; ++i) {
    uint64_t digit = static_cast<uint64_t>(s[i] - '0');
    value = (value > (limit - digit) / 10) ? limit : value * 10 + digit;
  }
  // The saturated negative case is mapped directly, since negating 2^63 as int64_t would overflow.
  if (negative) return value == limit ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

// For example, 3000000000 becomes INT32_MAX.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, std::max<int64_t>(INT32_MIN, v)));
}

// Only "1" or "true" in any letter case count as true; anything else, including " true", is false.
bool IsTrue(const char* s, size_t len) {
  if (len == 1) return s[0] == '1';
  return len == 4 && PLAT_StrNCaseCmp(s, "true", 4) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The same layout serves binary values and arrays: an int32_t count four bytes before the place,
// then the pointer. ResolveAndCheck reserved both.
void StoreBinary(uint8_t* place, uint8_t* data, size_t count) {
  int32_t n = static_cast<int32_t>(count);
  memcpy(place - 4, &n, sizeof n);
  memcpy(place, &data, sizeof data);
}

// Decodes hexadecimal or base64 text into a block of the arena.
void ConvertBinary(GX_PARSER* p, const Node* node, uint8_t* place, const char* s, size_t len) {
  const char* name = node->pDesc->pszName;
  if (Enc(node->nFlags) == GX_ENC_HEX) {
    if (len % 2) {
      Notify(p, GX_NOTIFY_HEX_ODD_LENGTH, name);
      --len;
    }
    uint8_t* data = len ? static_cast<uint8_t*>(p->objArena.Alloc(len / 2)) : nullptr;
    if (len && !data) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, name);
    for (size_t i = 0; i < len; i += 2) {
      int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
      if (hi < 0 || lo < 0) return NotifyAndStop(p, GX_NOTIFY_HEX_BAD_DIGIT, name);
      data[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return StoreBinary(place, data, len / 2);
  }
  if (len % 4) {
    Notify(p, GX_NOTIFY_BASE64_LENGTH, name);
    len -= len % 4;
  }
  if (len > static_cast<size_t>(INT32_MAX)) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, name);
  // Three bytes per four characters, plus three spare bytes. For example, "QUJD" gets a 6-byte
  // block.
  uint8_t* data = len ? static_cast<uint8_t*>(p->objArena.Alloc(len / 4 * 3 + 3)) : nullptr;
  if (len && !data) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, name);
  size_t total = 0;
  if (len) {
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    if (!ctx) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, name);
    EVP_DecodeInit(ctx);
    bool ok = true;
    for (size_t at = 0; ok && at < len; at += kBase64Piece) {
      int piece = static_cast<int>(std::min(kBase64Piece, len - at)), out = 0;
      ok = EVP_DecodeUpdate(ctx, data + total, &out,
                            reinterpret_cast<const unsigned char*>(s + at), piece) >= 0;
      total += static_cast<size_t>(out);
    }
    int out = 0;
    ok = ok && EVP_DecodeFinal(ctx, data + total, &out) >= 0;
    total += static_cast<size_t>(out);
    EVP_ENCODE_CTX_free(ctx);
    // A failed decode stores nothing. The block stays in the arena until the parser is released.
    if (!ok) return NotifyAndStop(p, GX_NOTIFY_BASE64_BAD, name);
  }
  StoreBinary(place, data, total);
}

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
size_t Utf8Cut(const char* s, size_t len, size_t limit) {
  if (len <= limit) return len;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Stores the text `s` (len bytes) as the node's value at `place`. `textLimit` is the most
// text bytes the field takes.
void Convert(GX_PARSER* p, const Node* node, uint8_t* place, const char* s, size_t len,
             int64_t textLimit) {
  switch (Type(node->nFlags)) {
    case GX_TYPE_INT:
    case GX_TYPE_INT_2: {
      int32_t v = Clamp32(LeadingNumber(s, len));
      memcpy(place, &v, sizeof v);
      break;
    }
    case GX_TYPE_INT64: {
      int64_t v = LeadingNumber(s, len);
      memcpy(place, &v, sizeof v);
      break;
    }
    case GX_TYPE_BOOL: {
      int32_t v = IsTrue(s, len) ? 1 : 0;
      memcpy(place, &v, sizeof v);
      break;
    }
    case GX_TYPE_INT8:
      *place = static_cast<uint8_t>(static_cast<uint32_t>(Clamp32(LeadingNumber(s, len))) & 0xFF);
      break;
    case GX_TYPE_FLOAT: {
      std::string copy(s, len);  // strtof needs the terminator
      // Text that is not a number gives 0.
      float v = strtof(copy.c_str(), nullptr);
      memcpy(place, &v, sizeof v);
      break;
    }
    case GX_TYPE_TEXT: {
      // A negative limit counts as 0, so only a terminator is written.
      size_t limit = textLimit > 0 ? static_cast<size_t>(textLimit) : 0;
      size_t n = Utf8Cut(s, len, limit);
      memcpy(place, s, n);
      // Zero-fills up to limit + 1 bytes. With a 33-byte field and a 40-byte text, 32 bytes are
      // copied and one zero follows.
      memset(place + n, 0, limit + 1 - n);
      break;
    }
    case GX_TYPE_BINARY:
      ConvertBinary(p, node, place, s, len);
      break;
    default:
      break;
  }
}

// The length runs from the start tag to `end`, which EndTag places after the end tag. If no start
// was recorded, the length is 0.
void StorePosition(const Node* node, uint8_t* place, int64_t end) {
  GX_POSITION pos = {node->nStartPos, node->nStartPos >= 0 ? end - node->nStartPos : 0};
  memcpy(place, &pos, sizeof pos);
}

// The element is looked up among pCurrent's children, or as the root when nothing is open. An
// unknown element is only reported and pCurrent stays, so elements inside it are matched as if
// they were direct children of pCurrent.
void StartTag(GX_PARSER* p, const XML_Char* name, const XML_Char** atts) {
  ResetText(p);
  const char* local;
  size_t len;
  LocalName(name, p->chSeparator, &local, &len);

  Node* parent = p->pCurrent;
  Node* node = nullptr;
  if (parent) {
    for (Node* c = parent->pFirstChild; c && !node; c = c->pNext)
      if (NameIs(c, local, len)) node = c;
  } else if (NameIs(p->pRoot, local, len)) {
    node = p->pRoot;
  }
  if (!node) {
    std::string unknown(local, len);
    return Notify(p, GX_NOTIFY_UNKNOWN_ELEMENT, unknown.c_str());
  }
  const char* nodeName = node->pDesc->pszName;
  if (!parent) {
    // The root's nSize is the size of the whole structure, allocated zeroed.
    p->pWhole = static_cast<uint8_t*>(p->objArena.Alloc(static_cast<size_t>(node->pDesc->nSize)));
    if (!p->pWhole) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, nodeName);
  }
  p->pCurrent = node;
  const int64_t index = XML_GetCurrentByteIndex(p->hExpat);
  // The first child start marks the start of the parent's content.
  if (parent && parent->nFirstContent < 0) parent->nFirstContent = index;

  const uint32_t mode = Mode(node->nFlags);
  // A skipped element is not counted. With a null base, nothing below it stores a value.
  if (mode == GX_MODE_SKIP) {
    node->pBase = nullptr;
    return;
  }
  if (mode == GX_MODE_ARRAY) {
    // The pool lives for one occurrence of the parent; CloseChildren deletes it and a later
    // occurrence creates a new one.
    if (!node->pPool) {
      node->pPool = new (std::nothrow) ItemPool;
      if (!node->pPool) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, nodeName);
      node->pPool->nItemSize = static_cast<size_t>(node->pDesc->nSize);
    }
    if (!node->pPool->Append()) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, nodeName);
  }
  if (!parent)
    node->pBase = p->pWhole;
  else if (Mode(parent->nFlags) == GX_MODE_ARRAY)
    node->pBase = parent->CurrentItem();
  else
    node->pBase = parent->pBase;
  ++node->nCount;

  // Attributes of an array element go into its current item; the others are relative to the
  // element's base. Unlisted attributes are ignored, and skipped ones are matched but not stored.
  uint8_t* attrBase = mode == GX_MODE_ARRAY ? node->CurrentItem() : node->pBase;
  for (size_t i = 0; attrBase && atts[i]; i += 2) {
    for (Node* a = node->pFirstAttr; a; a = a->pNext) {
      if (strcmp(a->pDesc->pszName, atts[i]) != 0) continue;
      if (Mode(a->nFlags) == GX_MODE_SINGLE) {
        const char* value = atts[i + 1];
        Convert(p, a, attrBase + a->nOffset, value, strlen(value), a->pDesc->nSize - 1);
      }
      break;
    }
    // A failed binary conversion stops the parse, so the remaining attributes are left alone.
    if (p->bStopped) return;
  }
  if (mode == GX_MODE_POSITION || mode == GX_MODE_VALUE_POSITION) node->nStartPos = index;
}

// Expat may deliver one text in several calls; each call is appended.
void Text(GX_PARSER* p, const XML_Char* s, int len) {
  if (len <= 0) return;
  size_t piece = static_cast<size_t>(len);
  if (p->nTextLen + piece >= p->nTextCap) {
    // Grows at least by doubling, so a long text costs linear time.
    size_t cap = p->nTextCap + std::max({piece, kTextInitial, p->nTextCap});
    char* fresh = static_cast<char*>(calloc(1, cap));
    // On failure the old buffer is kept as it was.
    if (!fresh) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, p->pCurrent ? p->pCurrent->pDesc->pszName : "");
    memcpy(fresh, p->pText, p->nTextLen);
    free(p->pText);
    p->pText = fresh;
    p->nTextCap = cap;
  }
  memcpy(p->pText + p->nTextLen, s, piece);
  p->nTextLen += piece;
  if (p->pCurrent && p->pCurrent->nFirstContent < 0)
    p->pCurrent->nFirstContent = XML_GetCurrentByteIndex(p->hExpat);
}

// Checks the children's occurrences and gathers their items when `node` closes.
void CloseChildren(GX_PARSER* p, Node* node) {
  for (Node* c = node->pFirstChild; c; c = c->pNext) {
    const GX_ELEMENT_DESC* d = c->pDesc;
    if (d->nMinOccurs != GX_UNCHECKED && c->nCount < d->nMinOccurs)
      return NotifyAndStop(p, GX_NOTIFY_TOO_FEW, d->pszName);
    if (d->nMaxOccurs != GX_UNCHECKED && c->nCount > d->nMaxOccurs)
      return NotifyAndStop(p, GX_NOTIFY_TOO_MANY, d->pszName);
    // A child under a skipped ancestor has no base, so its items are discarded with the pool.
    if (c->nCount > 0 && c->pPool && c->pBase) {
      // The count has to fit the int32_t that StoreBinary writes.
      if (c->pPool->nCount > static_cast<size_t>(INT32_MAX))
        return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, d->pszName);
      size_t count = c->pPool->nCount;
      uint8_t* block = c->pPool->Take();
      if (!p->objArena.Adopt(block)) return NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, d->pszName);
      StoreBinary(c->pBase + c->nOffset, block, count);
    }
    delete c->pPool;
    c->pPool = nullptr;
    c->nCount = 0;
    for (Node* a = c->pFirstAttr; a; a = a->pNext) a->nCount = 0;
  }
}

// Acts only when the tag closes pCurrent's element; the end of an unknown element only clears the
// text. The stored text is capped at the source byte distance from the node's first content to
// this end tag.
void EndTag(GX_PARSER* p, const XML_Char* name) {
  const char* local;
  size_t len;
  LocalName(name, p->chSeparator, &local, &len);
  Node* node = p->pCurrent;
  if (node && NameIs(node, local, len)) {
    const int64_t index = XML_GetCurrentByteIndex(p->hExpat);
    size_t textLen = p->nTextLen;
    if (node->nFirstContent >= 0)
      textLen = std::min<size_t>(textLen, static_cast<size_t>(std::max<int64_t>(0, index - node->nFirstContent)));
    const uint32_t mode = Mode(node->nFlags);
    const int32_t size = node->pDesc->nSize;
    // For example, an item of 322 bytes with a 65-byte attribute leaves 256 text bytes plus a
    // terminator at its start.
    if (mode == GX_MODE_ARRAY && Type(node->nFlags) != GX_TYPE_STRUCT && node->CurrentItem()) {
      // Array items take the value at their start; attributes share a text item.
      uint8_t* item = node->CurrentItem();
      if (Type(node->nFlags) == GX_TYPE_BINARY) item += GX_PLACE_IN_MEMBER;
      Convert(p, node, item, p->pText, textLen, size - 1 - node->nAttrSize);
    } else if ((mode == GX_MODE_SINGLE || mode == GX_MODE_VALUE_POSITION) && node->pBase &&
               Type(node->nFlags) != GX_TYPE_STRUCT) {
      Convert(p, node, node->pBase + node->nOffset, p->pText, textLen, size - 1);
    }
    // The position follows the value. `width` stays 0 for GX_MODE_POSITION, so there the position
    // sits at the offset itself.
    if (!p->bStopped && node->pBase &&
        (mode == GX_MODE_POSITION || mode == GX_MODE_VALUE_POSITION)) {
      int64_t before, width = 0;
      if (mode == GX_MODE_VALUE_POSITION) ValueExtent(node->nFlags, size, &before, &width);
      StorePosition(node, node->pBase + node->nOffset + width,
                    index + XML_GetCurrentByteCount(p->hExpat));
    }
    // After a stop, pCurrent stays where it was, and the parser refuses further input anyway.
    if (!p->bStopped) CloseChildren(p, node);
    if (p->bStopped) return;
    // Prepares the node for its next occurrence and returns to the parent.
    node->nFirstContent = -1;
    p->pCurrent = node->pParent;
  }
  ResetText(p);
}

// Nothing may unwind through Expat: a failed allocation stops the parse instead.
void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** atts) {
  GX_PARSER* p = static_cast<GX_PARSER*>(user);
  // Each callback returns at once after a stop, because Expat can still be running.
  if (p->bStopped) return;
  try {
    StartTag(p, name, atts);
  } catch (...) {
    NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, name);
  }
}

void XMLCALL OnText(void* user, const XML_Char* s, int len) {
  GX_PARSER* p = static_cast<GX_PARSER*>(user);
  if (p->bStopped) return;
  try {
    Text(p, s, len);
  } catch (...) {
    NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, "");
  }
}

void XMLCALL OnEnd(void* user, const XML_Char* name) {
  GX_PARSER* p = static_cast<GX_PARSER*>(user);
  if (p->bStopped) return;
  try {
    EndTag(p, name);
  } catch (...) {
    NotifyAndStop(p, GX_NOTIFY_NO_MEMORY, name);
  }
}

// Expat errors without a dedicated binder code become GX_E_PARSE.
int32_t MapExpatError(XML_Error e) {
  switch (e) {
    case XML_ERROR_NO_MEMORY: return KV_E_NO_MEMORY;
    case XML_ERROR_SYNTAX: return GX_E_SYNTAX;
    case XML_ERROR_NO_ELEMENTS: return GX_E_NO_ELEMENTS;
    case XML_ERROR_INVALID_TOKEN: return GX_E_INVALID_TOKEN;
    case XML_ERROR_UNCLOSED_TOKEN: return GX_E_UNCLOSED_TOKEN;
    case XML_ERROR_TAG_MISMATCH: return GX_E_TAG_MISMATCH;
    case XML_ERROR_DUPLICATE_ATTRIBUTE: return GX_E_DUPLICATE_ATTRIBUTE;
    default: return GX_E_PARSE;
  }
}

// Checks both the tag and that Initial completed, that is, a root node and an Expat parser exist.
bool Valid(const GX_PARSER* p) {
  return p && p->nTag == kParserTag && p->pRoot && p->hExpat;
}

}  // namespace

// Checks the parameter record, builds and checks the node tree, then creates the text buffer and
// the Expat parser. On any failure, the partly built parser is deleted and *parser is left
// untouched.
int32_t GenericXmlParser_Initial(GX_PARSER** parser, const GX_INIT_PARAM* param) {
  if (!parser || !param || param->nSize != sizeof(GX_INIT_PARAM)) return KV_E_INVALID_ARG;
  if (param->nVersion != 1 || param->nReserved[0] || param->nReserved[1] || param->nReserved[2])
    return KV_E_RECORD_VERSION;
  if (!param->pDesc) return KV_E_INVALID_ARG;

  GX_PARSER* p = new (std::nothrow) GX_PARSER;
  if (!p) return KV_E_NO_MEMORY;
  int32_t rc = BuildList(p, param->pDesc, nullptr, 0);
  // An empty descriptor list gives no root and is rejected here.
  if (rc >= 0 && (!p->pRoot || !ResolveAndCheck(p->pRoot, p->pRoot, 0))) rc = GX_E_INVALID_DESC;
  if (rc < 0) {
    KV_LOG_FAIL("Element descriptor list invalid: %X", rc);
    delete p;
    return rc;
  }
  p->pText = static_cast<char*>(calloc(1, kTextInitial));
  if (!p->pText) {
    delete p;
    return KV_E_NO_MEMORY;
  }
  p->nTextCap = kTextInitial;
  BRAMBLE_SafeCopy(p->szNamespace, param->pszNamespace ? param->pszNamespace : kDefaultNamespace,
                   sizeof p->szNamespace);
  p->pfnNotify = param->pfnNotify;
  p->pUser = param->pUser;

  p->hExpat = XML_ParserCreateNS("UTF-8", p->chSeparator);
  if (!p->hExpat) {
    KV_LOG_FAIL("XML_ParserCreateNS fail");
    delete p;
    return GX_E_EXPAT_CREATE;
  }
  // Names then arrive as URI, local name and prefix joined by the separator, which LocalName takes
  // apart.
  XML_SetReturnNSTriplet(p->hExpat, XML_TRUE);
  XML_SetUserData(p->hExpat, p);
  XML_SetElementHandler(p->hExpat, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p->hExpat, OnText);
  *parser = p;
  return KV_OK;
}

// A non-final call needs text. A final call with no text only ends the document. After an error or
// a stop, every later call returns an error code.
int32_t GenericXmlParser_Parse(GX_PARSER* parser, const GX_PARSE_PARAM* param) {
  if (!parser || !param) return KV_E_INVALID_ARG;
  if (!Valid(parser)) return KV_E_INVALID_HANDLE;
  if (param->nSize != sizeof(GX_PARSE_PARAM)) return KV_E_INVALID_ARG;
  if (param->nFinal != 1 && (!param->pText || param->nLength == 0)) return KV_E_INVALID_ARG;
  if (param->nLength && !param->pText) return KV_E_INVALID_ARG;
  if (parser->bStopped) return GX_E_PARSE;

  // Expat takes an int length: hand over longer pieces in parts.
  const char* text = param->pText;
  size_t left = param->nLength;
  do {
    // Each piece fits Expat's int length. A 3 GiB text goes in three 1 GiB pieces, and only the
    // last of them is final.
    int piece = static_cast<int>(std::min<size_t>(left, 1u << 30));
    left -= static_cast<size_t>(piece);
    bool last = left == 0 && param->nFinal == 1;
    XML_Status st = XML_Parse(parser->hExpat, text, piece, last ? XML_TRUE : XML_FALSE);
    // A callback's stop suspends Expat, so the stop is checked before the status and reported as
    // GX_E_PARSE.
    if (parser->bStopped) return GX_E_PARSE;
    if (st != XML_STATUS_OK) {
      int32_t rc = MapExpatError(XML_GetErrorCode(parser->hExpat));
      KV_LOG_FAIL("XML_Parse fail: %s (line %lu)", XML_ErrorString(XML_GetErrorCode(parser->hExpat)),
                  static_cast<unsigned long>(XML_GetCurrentLineNumber(parser->hExpat)));
      // Expat keeps refusing after an error; so does the binder.
      parser->bStopped = true;
      return rc;
    }
    text += piece;
  } while (left > 0);
  return KV_OK;
}

// The structure can be fetched at any time; it is null until the root's start tag has been seen.
int32_t GenericXmlParser_GetWholeStructure(GX_PARSER* parser, void** structure) {
  if (!parser || !structure) return KV_E_INVALID_ARG;
  if (!Valid(parser)) return KV_E_INVALID_HANDLE;
  *structure = parser->pWhole;
  return KV_OK;
}

// Nulls the caller's pointer, so a second Release through the same variable returns
// KV_E_INVALID_ARG.
int32_t GenericXmlParser_Release(GX_PARSER** parser) {
  if (!parser || !*parser) return KV_E_INVALID_ARG;
  if (!Valid(*parser)) return KV_E_INVALID_HANDLE;
  (*parser)->nTag = 0;
  delete *parser;
  *parser = nullptr;
  return KV_OK;
}

// Parses a file, or NUL-terminated text, in a single final call with the default namespace and no
// notify callback. On success it hands out the parser and the structure together; on failure it
// releases the parser and leaves both outputs untouched.
int32_t InitGXParserAndParseFile(GX_PARSER** parser, int32_t sourceKind, const char* source,
                                 const GX_ELEMENT_DESC* desc, void** structure) {
  if (!parser || !source || !desc || !structure) return KV_E_INVALID_ARG;
  std::string fileText;
  const char* text = source;
  size_t length = 0;
  if (sourceKind == GX_SOURCE_FILE) {
    PLAT_FILE_INFO info;
    int32_t st = PLAT_Stat(source, &info);
    // Directories are rejected as well. A failing stat logs its code, and the caller gets -1.
    if (st != 0 || info.isDir) {
      KV_LOG_FAIL("_stat fail: %d", st != 0 ? st : -1);
      return -1;
    }
    PLAT_TEXT_FILE* file = nullptr;
    if (PLAT_TextOpen(source, "r", &file) != 0) {
      KV_LOG_FAIL("Open file fail: %s", source);
      return -1;
    }
    // Read to the end rather than trust the size: a link reports its own, and text mode
    // drops the CR of each CR LF anyway.
    char chunk[65536];
    size_t got = 0;
    int32_t readRc = 0;
    try {
      while ((readRc = PLAT_TextRead(file, chunk, sizeof chunk, &got)) == 0 && got > 0) fileText.append(chunk, got);
    } catch (...) {
      (void)PLAT_TextClose(file);
      KV_LOG_FAIL("BRAMBLE_AllocateMemory fail");
      return KV_E_NO_MEMORY;
    }
    (void)PLAT_TextClose(file);  // read only: nothing buffered to lose
    if (readRc != 0) {
      KV_LOG_FAIL("Read file fail: %s", source);
      return -1;
    }
    const size_t total = fileText.size();
    text = fileText.data();
    length = total;
  } else if (sourceKind == GX_SOURCE_TEXT) {
    length = strlen(source);
  } else {
    return KV_E_INVALID_ARG;
  }
  // The parse record's nLength is cast to uint32_t, so longer documents are rejected.
  if (length > UINT32_MAX) {
    KV_LOG_FAIL("Document too large: %zu bytes", length);
    return KV_E_INVALID_ARG;
  }

  GX_INIT_PARAM init = {};
  init.nSize = sizeof init;
  init.nVersion = 1;
  init.pDesc = desc;
  GX_PARSER* p = nullptr;
  int32_t rc = GenericXmlParser_Initial(&p, &init);
  if (rc < 0) {
    KV_LOG_FAIL("GenericXmlParser_Initial fail: %X", rc);
    return rc;
  }
  GX_PARSE_PARAM parse = {};
  parse.nSize = sizeof parse;
  parse.pText = text;
  parse.nLength = static_cast<uint32_t>(length);
  parse.nFinal = 1;
  rc = GenericXmlParser_Parse(p, &parse);
  if (rc < 0) {
    KV_LOG_FAIL("GenericXmlParser_Parse fail: %X", rc);
  } else {
    void* whole = nullptr;
    rc = GenericXmlParser_GetWholeStructure(p, &whole);
    if (rc >= 0 && !whole) rc = GX_E_PARSE;  // the document element is another one
    if (rc < 0) {
      KV_LOG_FAIL("GenericXmlParser_GetWholeStructure fail: %X", rc);
    } else {
      *parser = p;
      *structure = whole;
      return KV_OK;
    }
  }
  (void)GenericXmlParser_Release(&p);
  return rc;
}
