/*
 * Tests the generic XML binder. A GX_ELEMENT_DESC list ending in GX_END maps element and attribute
 * names to offsets, sizes and occurrence limits within a caller-defined record.
 * GenericXmlParser_Initial validates the list, Parse takes the text in pieces and then a final
 * empty call, GetWholeStructure hands back the filled record, and Release frees everything.
 * Warnings and errors are reported through pfnNotify as code-and-name pairs. The Bound helper runs
 * that sequence for the program's own document lists, each value type, tree shapes, expat error
 * codes, descriptor validation, argument checks and the one-call file-or-text wrapper.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"
#include "xml/GXDocumentLists.h"
#include "xml/GenericXmlParser.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// One notification from the parser; operator== and operator<< let EXPECT_EQ compare and print
// whole vectors of them.
struct Notice {
  int32_t code;
  std::string name;
  bool operator==(const Notice& o) const { return code == o.code && name == o.name; }
};
std::ostream& operator<<(std::ostream& os, const Notice& n) { return os << n.code << ":" << n.name; }

// The notification callback. pUser is the Bound's notices vector, and the name is copied into a
// std::string so the stored notice keeps no pointer into parser storage.
void Record(void* user, int32_t code, const char* name) {
  static_cast<std::vector<Notice>*>(user)->push_back({code, name});
}

// One binder over `desc`, fed the whole text at once (or in pieces of `piece` bytes).
struct Bound {
  // Stays null when Initial fails, so the destructor only releases a parser that was actually
  // created.
  GX_PARSER* parser = nullptr;
  // Set only after every parse call succeeded; tests read it through As() while the Bound, and so
  // its parser, is still alive.
  void* whole = nullptr;
  // The first negative code stops every later step, and that code is the one the test sees.
  int32_t rc = 0;
  std::vector<Notice> notices;

  Bound(const GX_ELEMENT_DESC* desc, const std::string& text, size_t piece = 0) {
    GX_INIT_PARAM init = {};
    init.nSize = sizeof init;
    init.nVersion = 1;
    init.pDesc = desc;
    init.pfnNotify = Record;
    init.pUser = &notices;
    rc = GenericXmlParser_Initial(&parser, &init);
    // A failed Initial leaves parser null, as the refusal tests check, so nothing needs releasing.
    if (rc < 0) return;
    GX_PARSE_PARAM p = {};
    p.nSize = sizeof p;
    // A piece of 0 means one step larger than the text, so the loop runs once over the whole text:
    // a 10-byte text gives step 11 and a single 10-byte call.
    size_t step = piece ? piece : text.size() + 1;
    // Empty text skips the loop entirely, leaving only the final call; this is the case that
    // yields GX_E_NO_ELEMENTS.
    for (size_t at = 0; at < text.size() && rc >= 0; at += step) {
      p.pText = text.data() + at;
      // The last piece takes what is left: a 25-byte text with piece 10 is sent as 10, 10 and 5
      // bytes.
      p.nLength = static_cast<uint32_t>(std::min(step, text.size() - at));
      p.nFinal = 0;
      rc = GenericXmlParser_Parse(parser, &p);
    }
    // The final call carries no text and sets nFinal, telling the parser the input has ended.
    if (rc >= 0) {
      p.pText = nullptr;
      p.nLength = 0;
      p.nFinal = 1;
      rc = GenericXmlParser_Parse(parser, &p);
    }
    if (rc >= 0) rc = GenericXmlParser_GetWholeStructure(parser, &whole);
  }
  // Releases the parser and expects that to succeed, so the record is only valid while the Bound
  // exists.
  ~Bound() {
    if (parser) {
      EXPECT_RC_OK(GenericXmlParser_Release(&parser));
    }
  }
  // The caller must name the record type that the descriptor's root describes; no check is made
  // here.
  template <typename T>
  const T& As() const {
    return *static_cast<const T*>(whole);
  }
};

// ---- The program's own documents ----

TEST(GXDocuments, TableListBindsNamesSerialColumnsAndFlags) {
  // ignoreGUID set to "true", "TRUE" or "1" counts as set; "yes" and an absent attribute both
  // count as unset. The extra attribute note does not disturb the binding.
  const char* doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<TableList>\n"
      "  <TableInfo><Name ignoreGUID=\"true\">camera</Name><SeqField>camid</SeqField></TableInfo>\n"
      "  <TableInfo><Name>plain</Name></TableInfo>\n"
      "  <TableInfo><Name ignoreGUID=\"TRUE\" note=\"x\">upper</Name></TableInfo>\n"
      "  <TableInfo><Name ignoreGUID=\"1\">one</Name><SeqField>id</SeqField></TableInfo>\n"
      "  <TableInfo><Name ignoreGUID=\"yes\">other</Name></TableInfo>\n"
      "</TableList>\n";
  Bound b(g_gxTableListDesc, doc);
  ASSERT_RC_OK(b.rc);
  const auto& list = b.As<GX_TABLE_LIST_DOC>();
  // One expected table entry; a TableInfo without SeqField is expected to leave szSeqField as an
  // empty string.
  struct Row {
    const char* name;
    const char* seq;
    int32_t ignore;
  } want[] = {{"camera", "camid", 1}, {"plain", "", 0}, {"upper", "", 1}, {"one", "id", 1}, {"other", "", 0}};
  ASSERT_EQ(list.arrTableInfo.nCount, 5);
  for (int i = 0; i < 5; ++i) {
    const GX_TABLE_INFO_ITEM& t = list.arrTableInfo.pItems[i];
    EXPECT_STREQ(t.szName, want[i].name) << i;
    EXPECT_STREQ(t.szSeqField, want[i].seq) << i;
    EXPECT_EQ(t.bIgnoreGUID, want[i].ignore) << i;
  }
}

TEST(GXDocuments, ConfigBindsPropertiesAndNestedServerArrays) {
  std::string doc = "<Configuration>";
  for (int i = 0; i < 70; ++i)  // crosses the item pool's chunks
    doc += "<Property Key=\"k" + std::to_string(i) + "\">v" + std::to_string(i) + "</Property>";
  doc +=
      "<Server Name=\"A\"><Module><Name>m1</Name><InitialFunction>f1</InitialFunction>"
      "<InitialFunction>f2</InitialFunction></Module><Module><Name>m2</Name>"
      "<InitialFunction>g</InitialFunction></Module></Server>"
      "<Server Name=\"B\"/></Configuration>";
  // Seventy properties followed by two servers: A holds two modules, and B is empty.
  Bound b(g_gxConfigDesc, doc);
  ASSERT_RC_OK(b.rc);
  const auto& cfg = b.As<GX_CONFIG_DOC>();
  ASSERT_EQ(cfg.arrProperty.nCount, 70);
  for (int i = 0; i < 70; ++i) {
    EXPECT_EQ(std::string(cfg.arrProperty.pItems[i].szKey), "k" + std::to_string(i));
    EXPECT_EQ(std::string(cfg.arrProperty.pItems[i].szValue), "v" + std::to_string(i));
  }
  ASSERT_EQ(cfg.arrServer.nCount, 2);
  const GX_CONFIG_SERVER_ITEM& a = cfg.arrServer.pItems[0];
  EXPECT_STREQ(a.szName, "A");
  ASSERT_EQ(a.arrModule.nCount, 2);
  EXPECT_STREQ(a.arrModule.pItems[0].szName, "m1");
  // The string array nested inside an array item inside another array item keeps both functions in
  // document order.
  ASSERT_EQ(a.arrModule.pItems[0].arrInitialFunction.nCount, 2);
  EXPECT_STREQ(a.arrModule.pItems[0].arrInitialFunction.pItems[1], "f2");
  EXPECT_STREQ(a.arrModule.pItems[1].arrInitialFunction.pItems[0], "g");
  // An array that never occurs leaves count and pointer at zero.
  const GX_CONFIG_SERVER_ITEM& s = cfg.arrServer.pItems[1];
  EXPECT_STREQ(s.szName, "B");
  EXPECT_EQ(s.arrModule.nCount, 0);
  EXPECT_EQ(s.arrModule.pItems, nullptr);
}

TEST(GXDocuments, TextArrayItemKeepsTextAndAttributeApart) {
  // The value may use the whole item less the attribute: 256 characters here.
  std::string value(300, 'v'), key(80, 'k');
  Bound b(g_gxConfigDesc, "<Configuration><Property Key=\"" + key + "\">" + value + "</Property></Configuration>");
  ASSERT_RC_OK(b.rc);
  const auto& item = b.As<GX_CONFIG_DOC>().arrProperty.pItems[0];
  // The item's value is expected cut to 256 characters, the item's size less the attribute.
  EXPECT_EQ(std::string(item.szValue), std::string(256, 'v'));
  // The Key attribute holds 64 characters, so the 80-character key is cut there.
  EXPECT_EQ(std::string(item.szKey), std::string(64, 'k'));
}

// Same bound values whatever the pieces the document arrives in.
TEST(GXDocuments, PieceBoundariesDoNotChangeTheResult) {
  // The text contains an entity (&amp;) and a CDATA section, so some piece sizes split in the
  // middle of them.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<BackupInfo>\n  <KVType>Professional</KVType>\n"
      "  <KVVersion>9.0.1 &amp; up</KVVersion>\n  <StationGUID>{0A1B2C3D-0000-1111-2222-333344445555}"
      "</StationGUID>\n  <DBType>PostgreSQL</DBType>\n  <DBVersion><![CDATA[15.4]]></DBVersion>\n"
      "</BackupInfo>\n";
  // Piece sizes run from 1 byte to the whole document, so every possible boundary position is
  // crossed; at size 1 each byte arrives on its own.
  for (size_t piece = 1; piece <= doc.size(); ++piece) {
    Bound b(g_gxBackupInfoDesc, doc, piece);
    ASSERT_RC_OK(b.rc) << piece;
    const auto& m = b.As<GX_BACKUP_INFO_DOC>();
    EXPECT_STREQ(m.szKVType, "Professional") << piece;
    // The entity is decoded to a single ampersand.
    EXPECT_STREQ(m.szKVVersion, "9.0.1 & up") << piece;
    EXPECT_STREQ(m.szStationGUID, "{0A1B2C3D-0000-1111-2222-333344445555}") << piece;
    EXPECT_STREQ(m.szDBType, "PostgreSQL") << piece;
    // The CDATA contents arrive verbatim, without their markers.
    EXPECT_STREQ(m.szDBVersion, "15.4") << piece;
  }
}

// ---- Value types ----

struct VALUES {
  int32_t nInt;
  int64_t nInt64;
  int32_t bBool;
  uint8_t nByte;
  float fFloat;
  // Eight bytes hold at most seven characters plus the terminator, so "abcdefghij" is expected
  // back as "abcdefg".
  char szText[8];
  GX_BINARY binHex;
  GX_BINARY binBase64;
  GX_ARRAY<int32_t> arrNumbers;
};

const GX_ELEMENT_DESC kValuesDesc[] = {
    {GX_FLAGS_ROOT_STRUCT, "V", GX_STRUCT(VALUES), 1, 1, nullptr},
    {GX_KIND_CHILD | GX_ENC_TEXT | GX_TYPE_INT | GX_MODE_SINGLE, "I", GX_FIELD(VALUES, nInt), 0, 1, nullptr},
    {GX_KIND_SIBLING | GX_ENC_TEXT | GX_TYPE_INT64 | GX_MODE_SINGLE, "L", GX_FIELD(VALUES, nInt64), 0, 1, nullptr},
    {GX_KIND_SIBLING | GX_ENC_TEXT | GX_TYPE_BOOL | GX_MODE_SINGLE, "B", GX_FIELD(VALUES, bBool), 0, 1, nullptr},
    {GX_KIND_SIBLING | GX_ENC_TEXT | GX_TYPE_INT8 | GX_MODE_SINGLE, "C", GX_FIELD(VALUES, nByte), 0, 1, nullptr},
    {GX_KIND_SIBLING | GX_ENC_TEXT | GX_TYPE_FLOAT | GX_MODE_SINGLE, "F", GX_FIELD(VALUES, fFloat), 0, 1, nullptr},
    {GX_KIND_SIBLING | GX_ENC_TEXT | GX_TYPE_TEXT | GX_MODE_SINGLE, "T", GX_FIELD(VALUES, szText), 0, 1, nullptr},
    {GX_KIND_SIBLING | GX_ENC_HEX | GX_TYPE_BINARY | GX_MODE_SINGLE, "H", GX_BINARY_FIELD(VALUES, binHex), 0, 1,
     nullptr},
    {GX_KIND_SIBLING | GX_ENC_BASE64 | GX_TYPE_BINARY | GX_MODE_SINGLE, "D", GX_BINARY_FIELD(VALUES, binBase64), 0,
     1, nullptr},
    {GX_KIND_SIBLING | GX_ENC_TEXT | GX_TYPE_INT | GX_MODE_ARRAY, "N", GX_ARRAY_FIELD(VALUES, arrNumbers), 0,
     GX_ANY, nullptr},
    GX_END};

// An unset binary value has a null pData, shown here as an empty string.
std::string Bytes(const GX_BINARY& b) { return b.pData ? std::string(reinterpret_cast<char*>(b.pData), b.nSize) : ""; }

TEST(GXValues, EachTypeConvertsItsText) {
  struct Case {
    // The body is placed between <V> and </V>. For example, "  -42abc" gives -42, because leading
    // blanks are skipped and trailing letters ignored; "none" gives 0; and "99999999999" stops at
    // 2147483647.
    const char* body;
    // Undecodable input such as hex "0g" or base64 "a!==", or a second T where at most one is
    // allowed, gives GX_E_PARSE. An odd hex length or unpadded base64 only notifies and still
    // returns 0.
    int32_t rc;
    // Hex "abc" keeps only the byte 0xAB and drops the last digit with GX_NOTIFY_HEX_ODD_LENGTH.
    // Base64 "aGVsbG8" decodes just its first full group, "aGVs", to "hel".
    std::vector<Notice> notices;
    // For INT8, "300" is expected to store 44, which is 300 - 256. A bool is true only for "true"
    // in any case or exactly "1"; " true", "01" and "yes" are false.
    std::function<void(const VALUES&)> check;
  } cases[] = {
      {"<I>  -42abc</I>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.nInt, -42); }},
      {"<I>none</I>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.nInt, 0); }},
      {"<I>99999999999</I>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.nInt, 2147483647); }},
      {"<L>-9000000000</L>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.nInt64, -9000000000LL); }},
      {"<B>TrUe</B>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.bBool, 1); }},
      {"<B>1</B>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.bBool, 1); }},
      {"<B> true</B>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.bBool, 0); }},
      {"<B>01</B>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.bBool, 0); }},
      {"<B>yes</B>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.bBool, 0); }},
      {"<C>300</C>", 0, {}, [](const VALUES& v) { EXPECT_EQ(v.nByte, 44); }},
      {"<F>2.5</F>", 0, {}, [](const VALUES& v) { EXPECT_FLOAT_EQ(v.fFloat, 2.5f); }},
      {"<T>abcdefghij</T>", 0, {}, [](const VALUES& v) { EXPECT_STREQ(v.szText, "abcdefg"); }},
      {"<T> a  b </T>", 0, {}, [](const VALUES& v) { EXPECT_STREQ(v.szText, " a  b "); }},
      {"<T>a&lt;b</T>", 0, {}, [](const VALUES& v) { EXPECT_STREQ(v.szText, "a<b"); }},
      // A cut never splits a character: three two-byte letters fit in seven bytes.
      {"<T>\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9</T>", 0, {},
       [](const VALUES& v) { EXPECT_STREQ(v.szText, "\xC3\xA9\xC3\xA9\xC3\xA9"); }},
      {"<T>long text</T><T>ab</T>", GX_E_PARSE, {{GX_NOTIFY_TOO_MANY, "T"}}, nullptr},
      {"<H>0aFf</H>", 0, {}, [](const VALUES& v) { EXPECT_EQ(Bytes(v.binHex), std::string("\x0a\xff", 2)); }},
      {"<H>abc</H>", 0, {{GX_NOTIFY_HEX_ODD_LENGTH, "H"}},
       [](const VALUES& v) { EXPECT_EQ(Bytes(v.binHex), "\xab"); }},
      {"<H>0g</H>", GX_E_PARSE, {{GX_NOTIFY_HEX_BAD_DIGIT, "H"}}, nullptr},
      {"<D>aGVsbG8=</D>", 0, {}, [](const VALUES& v) { EXPECT_EQ(Bytes(v.binBase64), "hello"); }},
      {"<D>aGVsbG8</D>", 0, {{GX_NOTIFY_BASE64_LENGTH, "D"}},
       [](const VALUES& v) { EXPECT_EQ(Bytes(v.binBase64), "hel"); }},
      {"<D>a!==</D>", GX_E_PARSE, {{GX_NOTIFY_BASE64_BAD, "D"}}, nullptr},
      {"<N>3</N><x/><N>-1</N><N>7</N>", 0, {{GX_NOTIFY_UNKNOWN_ELEMENT, "x"}},
       [](const VALUES& v) {
         // The unknown <x/> between the numbers is reported and passed over, and the array keeps
         // document order.
         ASSERT_EQ(v.arrNumbers.nCount, 3);
         EXPECT_EQ(v.arrNumbers.pItems[0], 3);
         EXPECT_EQ(v.arrNumbers.pItems[1], -1);
         EXPECT_EQ(v.arrNumbers.pItems[2], 7);
       }},
      {"", 0, {},
       [](const VALUES& v) {
         // With every element optional and none present, the binary value keeps a null pointer,
         // and the array keeps a zero count and null items.
         EXPECT_EQ(v.binHex.pData, nullptr);
         EXPECT_EQ(v.arrNumbers.nCount, 0);
         EXPECT_EQ(v.arrNumbers.pItems, nullptr);
       }},
  };
  for (const Case& tc : cases) {
    Bound b(kValuesDesc, std::string("<V>") + tc.body + "</V>");
    EXPECT_EQ(b.rc, tc.rc) << tc.body;
    EXPECT_EQ(b.notices, tc.notices) << tc.body;
    // The check runs only on success, because on failure whole is never fetched and As() would
    // dereference null.
    if (tc.check && b.rc == 0) {
      SCOPED_TRACE(tc.body);
      tc.check(b.As<VALUES>());
    }
  }
}

// ---- Tree shapes, occurrences, unknown content ----

struct SHAPES {
  // nPad takes the first 4 bytes, so the A1 descriptor's offset 4 is relative to objA and is added
  // to objA's own offset within SHAPES.
  struct {
    int32_t nPad;
    char szA1[8];
  } objA;
  char szC1[8];
  char szD[8];
  // P is bound in position mode, so this receives where the element sits in the document rather
  // than its text.
  GX_POSITION posP;
};

// R > A(struct) > A1; level up; C; C > C1; level up with a name: D, sibling of C.
const GX_ELEMENT_DESC kShapesDesc[] = {
    {GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(SHAPES), 1, 1, nullptr},
    {GX_KIND_CHILD | GX_ENC_TEXT | GX_TYPE_STRUCT | GX_MODE_SINGLE, "A", GX_FIELD(SHAPES, objA), 1, 1, nullptr},
    {GX_FLAGS_CHILD_TEXT, "A1", 4, 8, 1, 1, nullptr},  // relative to A
    {GX_KIND_UP, nullptr, 0, 0, 0, 0, nullptr},
    {GX_KIND_SIBLING | GX_ENC_TEXT | GX_TYPE_TEXT | GX_MODE_SKIP, "C", 0, 1, 0, 1, nullptr},
    {GX_FLAGS_CHILD_TEXT, "C1", GX_FIELD(SHAPES, szC1), 0, 1, nullptr},
    {GX_KIND_UP | GX_ENC_TEXT | GX_TYPE_TEXT | GX_MODE_SINGLE, "D", GX_FIELD(SHAPES, szD), 0, 1, nullptr},
    {GX_KIND_SIBLING | GX_ENC_TEXT | GX_TYPE_TEXT | GX_MODE_POSITION, "P", GX_FIELD(SHAPES, posP), 0, 1, nullptr},
    GX_END};

TEST(GXTree, KindsLinkElementsAndNestedOffsetsAdd) {
  const std::string doc = "<R><A><A1>one</A1></A><C x=\"1\">skipped<C1>two</C1></C><D>three</D><P>ab</P></R>";
  Bound b(kShapesDesc, doc);
  ASSERT_RC_OK(b.rc);
  const auto& s = b.As<SHAPES>();
  EXPECT_STREQ(s.objA.szA1, "one");
  EXPECT_STREQ(s.szC1, "");  // below a skipped element nothing is stored
  EXPECT_STREQ(s.szD, "three");
  // nStart is the byte offset of "<P>" in the document.
  EXPECT_EQ(s.posP.nStart, static_cast<int64_t>(doc.find("<P>")));
  // Nine bytes: "<P>" (3) + "ab" (2) + "</P>" (4).
  EXPECT_EQ(s.posP.nLength, 9);
  // The attribute and text of the skipped C produce no notices either.
  EXPECT_TRUE(b.notices.empty());
}

TEST(GXTree, OccurrencesUnknownElementsAndRootMismatch) {
  // Each case pairs a descriptor list and a document with the expected code and the notices in
  // order. Too few or too many occurrences of an element fail with GX_E_PARSE; unknown elements
  // only notify.
  struct Case {
    const GX_ELEMENT_DESC* desc;
    const char* doc;
    int32_t rc;
    std::vector<Notice> notices;
  } cases[] = {
      {g_gxTableListDesc, "<TableList></TableList>", GX_E_PARSE, {{GX_NOTIFY_TOO_FEW, "TableInfo"}}},
      {g_gxTableListDesc, "<TableList><TableInfo><SeqField>s</SeqField></TableInfo></TableList>", GX_E_PARSE,
       {{GX_NOTIFY_TOO_FEW, "Name"}}},
      {g_gxTableListDesc, "<TableList><TableInfo><Name>a</Name><Name>b</Name></TableInfo></TableList>", GX_E_PARSE,
       {{GX_NOTIFY_TOO_MANY, "Name"}}},
      {g_gxConfigDesc, "<Configuration><Server Name=\"s\"><Module><Name>m</Name></Module></Server></Configuration>",
       GX_E_PARSE, {{GX_NOTIFY_TOO_FEW, "InitialFunction"}}},
      // An unknown element is passed over; what it holds is matched against the enclosing
      // known element's children.
      {g_gxFileListDesc, "<FileList><Group><FileInfo><Name>a</Name></FileInfo></Group></FileList>", 0,
       {{GX_NOTIFY_UNKNOWN_ELEMENT, "Group"}}},
      {g_gxFileListDesc, "<Other><FileInfo/></Other>", 0,
       {{GX_NOTIFY_UNKNOWN_ELEMENT, "Other"}, {GX_NOTIFY_UNKNOWN_ELEMENT, "FileInfo"}}},
  };
  for (const Case& tc : cases) {
    Bound b(tc.desc, tc.doc);
    EXPECT_EQ(b.rc, tc.rc) << tc.doc;
    EXPECT_EQ(b.notices, tc.notices) << tc.doc;
  }
  // The FileInfo nested in the unknown Group still binds, as if Group were not there.
  Bound group(g_gxFileListDesc, cases[4].doc);
  ASSERT_EQ(group.As<GX_FILE_LIST_DOC>().arrFileInfo.nCount, 1);
  EXPECT_STREQ(group.As<GX_FILE_LIST_DOC>().arrFileInfo.pItems[0].szName, "a");
  // When the root itself is unknown, the run returns 0 but nothing is bound, so whole stays null.
  Bound other(g_gxFileListDesc, cases[5].doc);
  EXPECT_EQ(other.whole, nullptr);
}

TEST(GXTree, NamespacesAndForeignEncodingDeclarations) {
  struct Case {
    const char* doc;
    const char* name;
  } cases[] = {
      {"<f:FileList xmlns:f=\"urn:x\"><f:FileInfo><f:Name>a</f:Name></f:FileInfo></f:FileList>", "a"},
      {"<FileList xmlns=\"http://example.invalid/a/namespace/much/longer/than/forty-two/characters\">"
       "<FileInfo><Name>b</Name></FileInfo></FileList>",
       "b"},
      // Read as UTF-8 whatever the declaration says: the bytes arrive unchanged.
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><FileList><FileInfo><Name>\xC3\xA9</Name></FileInfo>"
       "</FileList>",
       "\xC3\xA9"},
  };
  // Elements are matched on their local names, whether they carry a prefix or a default namespace
  // with a long URI.
  for (const Case& tc : cases) {
    Bound b(g_gxFileListDesc, tc.doc);
    ASSERT_RC_OK(b.rc) << tc.doc;
    ASSERT_EQ(b.As<GX_FILE_LIST_DOC>().arrFileInfo.nCount, 1) << tc.doc;
    EXPECT_STREQ(b.As<GX_FILE_LIST_DOC>().arrFileInfo.pItems[0].szName, tc.name) << tc.doc;
  }
}

// ---- Failures ----

TEST(GXFailures, ExpatErrorsMapToCodes) {
  // Each expat failure is expected to surface as its own GX code. An empty document gives
  // GX_E_NO_ELEMENTS, while content after the document element gives GX_E_PARSE. The nested entity
  // definitions, each repeating the previous entity many times, must also end in GX_E_PARSE rather
  // than a full expansion.
  struct Case {
    const char* doc;
    int32_t rc;
  } cases[] = {
      {"", GX_E_NO_ELEMENTS},
      {"<FileList><FileInfo></FileList>", GX_E_TAG_MISMATCH},
      {"<FileList a=\"1\" a=\"2\"/>", GX_E_DUPLICATE_ATTRIBUTE},
      {"<FileList><FileInfo", GX_E_UNCLOSED_TOKEN},
      {"<FileList>&</FileList>", GX_E_INVALID_TOKEN},
      {"<FileList/><FileList/>", GX_E_PARSE},  // junk after the document element
      {"<FileList></FileList><", GX_E_PARSE},
      // Entity expansion stays bounded.
      {"<!DOCTYPE FileList [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
       "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
       "<FileList><FileInfo><Name>&e;</Name></FileInfo></FileList>",
       GX_E_PARSE},
  };
  for (const Case& tc : cases) {
    Bound b(g_gxFileListDesc, tc.doc);
    EXPECT_EQ(b.rc, tc.rc) << tc.doc;
  }
}

TEST(GXFailures, ExternalEntitiesAreNeverRead) {
  kvtest::TempDir dir;
  kvtest::WriteFileBytes(dir / "secret.txt", "SECRET");
  // The entity refers to a real file on disk holding "SECRET".
  std::string doc = "<!DOCTYPE FileList [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt") +
                    "\">]><FileList><FileInfo><Name>&x;</Name></FileInfo></FileList>";
  Bound b(g_gxFileListDesc, doc);
  ASSERT_RC_OK(b.rc);
  // The parse succeeds, but the name stays empty: the file's contents are never substituted for
  // the entity.
  EXPECT_STREQ(b.As<GX_FILE_LIST_DOC>().arrFileInfo.pItems[0].szName, "");
}

// A record that contains an array of itself, used to build a descriptor list that refers back to
// itself.
struct NEST {
  char szText[8];
  GX_ARRAY<NEST> arrItems;
};

TEST(GXFailures, InvalidDescriptorListsAreRefused) {
  const uint32_t text = GX_ENC_TEXT | GX_TYPE_TEXT | GX_MODE_SINGLE;
  // A list nesting itself would never end.
  static const GX_ELEMENT_DESC kCycle[] = {
      {GX_FLAGS_SELF_STRUCT, "S", GX_STRUCT(NEST), 1, 1, nullptr},
      {GX_FLAGS_CHILD_ARRAY, "S", GX_ARRAY_FIELD(NEST, arrItems), 0, 1, kCycle},
      GX_END};
  // Each list has exactly one defect, named in its trailing comment. The unlabelled ones bind an
  // attribute as an array and put hex encoding on a text field.
  std::vector<std::vector<GX_ELEMENT_DESC>> lists = {
      {{GX_FLAGS_CHILD_TEXT, "A", 0, 8, 1, 1, nullptr}, GX_END},  // no root
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_CHILD | text, "A", 0, 8, 2, 1, nullptr}, GX_END},  // maximum below minimum
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_CHILD | text, "", 0, 8, 1, 1, nullptr}, GX_END},  // empty name
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_CHILD | text, "A", 0, 0, 1, 1, nullptr}, GX_END},  // no size
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_ATTRIBUTE | GX_ENC_TEXT | GX_TYPE_TEXT | GX_MODE_ARRAY, "a", 0, 8, 0, 1, nullptr}, GX_END},
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_CHILD | GX_ENC_HEX | GX_TYPE_TEXT | GX_MODE_SINGLE, "A", 0, 8, 1, 1, nullptr}, GX_END},
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_CHILD | GX_ENC_TEXT | 0x90 | GX_MODE_SINGLE, "A", 0, 8, 1, 1, nullptr}, GX_END},  // type 9
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_CHILD | GX_ENC_TEXT | GX_TYPE_TEXT, "A", 0, 8, 1, 1, nullptr}, GX_END},  // mode 0
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_CHILD | text, "A", 0, 8, 1, 1, nullptr},
       {GX_KIND_SIBLING | text, "A", 0, 8, 1, 1, nullptr}, GX_END},  // duplicate sibling
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_SIBLING | text, "A", 0, 8, 1, 1, nullptr}, GX_END},  // sibling of the root
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_KIND_CHILD | text, "A", 20, 8, 1, 1, nullptr}, GX_END},  // text past the record's end
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_FLAGS_CHILD_ARRAY, "A", 0, 8, 1, 1, nullptr}, GX_END},  // no room for the count
      {{GX_FLAGS_ROOT_STRUCT, "R", GX_STRUCT(NEST), 1, 1, nullptr},
       {GX_FLAGS_CHILD_ARRAY, "A", GX_ARRAY_FIELD(NEST, arrItems), 1, 1, kCycle}, GX_END},  // endless nesting
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    GX_INIT_PARAM init = {};
    init.nSize = sizeof init;
    init.nVersion = 1;
    init.pDesc = lists[i].data();
    GX_PARSER* p = nullptr;
    // Every list is refused with GX_E_INVALID_DESC, and the out pointer stays null.
    EXPECT_RC(GenericXmlParser_Initial(&p, &init), GX_E_INVALID_DESC) << "list " << i;
    EXPECT_EQ(p, nullptr);
  }
}

TEST(GXFailures, RequestAndHandleChecks) {
  GX_INIT_PARAM init = {};
  init.nSize = sizeof init;
  init.nVersion = 1;
  init.pDesc = g_gxFileListDesc;
  GX_PARSER* p = nullptr;
  struct Case {
    std::function<void(GX_INIT_PARAM&)> change;
    int32_t rc;
  } cases[] = {
      {[](GX_INIT_PARAM& r) { r.nSize = 32; }, KV_E_INVALID_ARG},
      {[](GX_INIT_PARAM& r) { r.nVersion = 2; }, KV_E_RECORD_VERSION},
      {[](GX_INIT_PARAM& r) { r.nReserved[2] = 1; }, KV_E_RECORD_VERSION},
      {[](GX_INIT_PARAM& r) { r.pDesc = nullptr; }, KV_E_INVALID_ARG},
  };
  // Each case copies the valid request and changes one field: a short nSize or a null pDesc gives
  // KV_E_INVALID_ARG, and version 2 or a nonzero reserved word gives KV_E_RECORD_VERSION.
  for (const Case& tc : cases) {
    GX_INIT_PARAM r = init;
    tc.change(r);
    EXPECT_RC(GenericXmlParser_Initial(&p, &r), tc.rc);
  }
  EXPECT_RC(GenericXmlParser_Initial(nullptr, &init), KV_E_INVALID_ARG);
  // p is still null because every Initial above failed, so releasing it is refused.
  EXPECT_RC(GenericXmlParser_Release(&p), KV_E_INVALID_ARG);
  EXPECT_RC(GenericXmlParser_Release(nullptr), KV_E_INVALID_ARG);
  // A zero-filled buffer posing as a parser is expected to be reported as KV_E_INVALID_HANDLE.
  alignas(16) uint8_t fake[512] = {};
  GX_PARSER* bogus = reinterpret_cast<GX_PARSER*>(fake);
  EXPECT_RC(GenericXmlParser_Release(&bogus), KV_E_INVALID_HANDLE);

  ASSERT_RC_OK(GenericXmlParser_Initial(&p, &init));
  GX_PARSE_PARAM parse = {};
  parse.nSize = sizeof parse;
  // nFinal is 0 and pText is null, and a piece that is not the final one must carry text.
  EXPECT_RC(GenericXmlParser_Parse(p, &parse), KV_E_INVALID_ARG);  // a non-final piece needs text
  parse.pText = "<FileList><FileInfo><Name>a</Name></FileInfo></FileList>";
  parse.nLength = static_cast<uint32_t>(strlen(parse.pText));
  parse.nFinal = 1;
  // An nSize of 16 is smaller than the record, so the call is refused before the text is read.
  parse.nSize = 16;
  EXPECT_RC(GenericXmlParser_Parse(p, &parse), KV_E_INVALID_ARG);
  parse.nSize = sizeof parse;
  ASSERT_RC_OK(GenericXmlParser_Parse(p, &parse));
  EXPECT_RC(GenericXmlParser_Parse(p, &parse), GX_E_PARSE);  // nothing after the last piece
  void* whole = nullptr;
  EXPECT_RC(GenericXmlParser_GetWholeStructure(p, nullptr), KV_E_INVALID_ARG);
  ASSERT_RC_OK(GenericXmlParser_GetWholeStructure(p, &whole));
  EXPECT_NE(whole, nullptr);
  ASSERT_RC_OK(GenericXmlParser_Release(&p));
  // Release also nulls the caller's pointer.
  EXPECT_EQ(p, nullptr);
}

// ---- The whole sequence on a file or a text ----

TEST(GXParseFile, FileIsReadInTextModeAndFailuresReleaseTheParser) {
  kvtest::TempDir dir;
  kvtest::WriteFileBytes(dir / "list.xml",
                         "<FileList>\r\n<FileInfo><Name>a\r\nb</Name></FileInfo>\r\n</FileList>\r\n");
  kvtest::WriteFileBytes(dir / "bad.xml", "<FileList>\r\n</FileList>\r\n");
  GX_PARSER* p = nullptr;
  void* whole = nullptr;
  // The wrapper runs Initial, Parse and GetWholeStructure on the file. The CR LF inside the name
  // is expected back as a single LF.
  ASSERT_RC_OK(InitGXParserAndParseFile(&p, GX_SOURCE_FILE, (dir / "list.xml").c_str(), g_gxFileListDesc, &whole));
  EXPECT_STREQ(static_cast<GX_FILE_LIST_DOC*>(whole)->arrFileInfo.pItems[0].szName, "a\nb");
  // On success the caller owns the parser and must release it.
  ASSERT_RC_OK(GenericXmlParser_Release(&p));

  struct Case {
    int32_t kind;
    std::string source;
    int32_t rc;
  } cases[] = {
      {GX_SOURCE_FILE, dir / "missing.xml", KV_E_FAIL},
      {GX_SOURCE_FILE, dir.path(), KV_E_FAIL},
      {GX_SOURCE_FILE, dir / "bad.xml", GX_E_PARSE},
      {GX_SOURCE_TEXT, "<FileList><FileInfo><Name>x</Name>", GX_E_NO_ELEMENTS},  // ends too early
      {GX_SOURCE_TEXT, "<Other/>", GX_E_PARSE},
  };
  // A missing file or a directory gives KV_E_FAIL. The file lacking any FileInfo fails the
  // occurrence check. In text mode the source string is the document itself. On every failure both
  // out pointers must come back null, so the wrapper releases whatever it created.
  for (const Case& tc : cases) {
    p = nullptr;
    whole = nullptr;
    EXPECT_RC(InitGXParserAndParseFile(&p, tc.kind, tc.source.c_str(), g_gxFileListDesc, &whole), tc.rc)
        << tc.source;
    EXPECT_EQ(p, nullptr) << tc.source;
    EXPECT_EQ(whole, nullptr) << tc.source;
  }
  ASSERT_RC_OK(InitGXParserAndParseFile(&p, GX_SOURCE_TEXT, "<FileList><FileInfo><Name>x</Name></FileInfo></FileList>",
                                        g_gxFileListDesc, &whole));
  EXPECT_STREQ(static_cast<GX_FILE_LIST_DOC*>(whole)->arrFileInfo.pItems[0].szName, "x");
  EXPECT_RC_OK(GenericXmlParser_Release(&p));
}

}  // namespace
