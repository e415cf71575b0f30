/*
 * Checks the .reg export parser and its streaming reader on texts in UTF-16LE, UTF-8 and UTF-8
 * with a byte-order mark. A whole text parsed by PLAT_ParseRegFile is compared with the same text
 * fed through PLAT_RegReaderBegin, PLAT_RegReaderFeed and PLAT_RegReaderEnd in pieces, and Dump
 * turns each hive into one comparable text. Further tests bound how many values and how long a
 * line one key may bring into a reading. The RegistryFile fixture points an environment variable
 * at a temporary registry.reg, so the PLAT_Reg calls read that file.
 */
#include "platform/RegFile.h"

#include <cstdlib>

#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/common/TestUtil.h"

namespace {

// What "reg export" writes: UTF-16LE with a byte-order mark, CR LF line ends.
std::string Utf16le(const std::string& ascii) {
  // After the FF FE mark, each ASCII byte becomes a two-byte unit with a zero high byte, so "A"
  // gives FF FE 41 00.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Mixes values the parser keeps with ones it drops. Kept: strings with escaped backslashes and
// quotes, two dwords, and the "@" default. Dropped: a hex value continued over two lines, a dword
// of nine digits, a non-hex dword, a line that is no assignment, and a comment. One of its three
// sections is under HKEY_CURRENT_USER.
const char kExport[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HLVN\\KV9020]\r\n"
    "\"InstallPath\"=\"C:\\\\Program Files\\\\KV9020\"\r\n"
    "\"Quote\"=\"say \\\"hi\\\"\"\r\n"
    "\"Version\"=dword:0000000a\r\n"
    "\"Big\"=dword:FFFFFFFF\r\n"
    "@=\"default\"\r\n"
    "\"Binary\"=hex:01,02,\\\r\n"
    "  03,04\r\n"
    "\"TooLong\"=dword:123456789\r\n"
    "\"NotHex\"=dword:xyz\r\n"
    "garbage line\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\HLVN\\KV9020]\r\n"
    "\"InstallPath\"=\"elsewhere\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
    "; a comment\r\n"
    "\"Name\"=\"x\"\r\n";

TEST(RegFile, ParsesExportInUtf16AndUtf8) {
  // The same export as UTF-16LE with a mark, as plain UTF-8, and as UTF-8 after an EF BB BF mark
  // must give the same hive.
  for (const std::string& text : {Utf16le(kExport), std::string(kExport), "\xEF\xBB\xBF" + std::string(kExport)}) {
    PLAT_REG_HIVE hive;
    ASSERT_EQ(PLAT_ParseRegFile(text, &hive), 0);
    // Only the two HKEY_LOCAL_MACHINE sections count, so the HKEY_CURRENT_USER InstallPath of
    // "elsewhere" never replaces the first one.
    ASSERT_EQ(hive.size(), 2u) << "other hives are passed over";
    // Key paths and value names come back lower-cased and without the hive prefix, and each
    // doubled backslash in the file becomes a single one.
    const auto& values = hive.at("software\\hlvn\\kv9020").values;
    EXPECT_EQ(values.at("installpath").text, "C:\\Program Files\\KV9020");
    EXPECT_EQ(values.at("quote").text, "say \"hi\"");
    EXPECT_EQ(values.at("version").type, PLAT_REG_DWORD);
    // Dword digits are hex: 0000000a gives 10, and FFFFFFFF gives the largest 32-bit value.
    EXPECT_EQ(values.at("version").dword, 10u);
    EXPECT_EQ(values.at("big").dword, 0xFFFFFFFFu);
    // The "@" line is stored under the empty name.
    EXPECT_EQ(values.at("").text, "default");
    // A hex value, a dword of nine hex digits (more than 32 bits) and a non-hex dword are dropped,
    // not stored as something else.
    for (const char* skipped : {"binary", "toolong", "nothex"}) EXPECT_EQ(values.count(skipped), 0u) << skipped;
    EXPECT_EQ(hive.at("software\\other").values.at("name").text, "x");
  }
}

TEST(RegFile, HeaderRequiredAndNonAsciiKept) {
  PLAT_REG_HIVE hive;
  // Without a header line the text is refused with -1 even when its sections are well formed, and
  // an empty text is refused the same way.
  EXPECT_EQ(PLAT_ParseRegFile("[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"y\"\n", &hive), -1);
  EXPECT_EQ(PLAT_ParseRegFile("", &hive), -1);
  hive.clear();
  // The older REGEDIT4 header is accepted too, and bare LF line ends are read.
  EXPECT_EQ(PLAT_ParseRegFile("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"y\"\n", &hive), 0);
  EXPECT_EQ(hive.at("a").values.at("x").text, "y");

  // U+00FC and U+1F600 (a surrogate pair) in UTF-16LE come out as UTF-8.
  std::string text = Utf16le("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"n\"=\"");
  // Raw UTF-16LE units are spliced in, and substr(2) drops the mark that Utf16le puts in front of
  // the closing quote, so the text holds a single mark.
  text += std::string("\xFC\x00", 2) + std::string("\x3D\xD8\x00\xDE", 4);
  text += Utf16le("\"\r\n").substr(2);
  hive.clear();
  ASSERT_EQ(PLAT_ParseRegFile(text, &hive), 0);
  EXPECT_EQ(hive.at("a").values.at("n").text, "\xC3\xBC\xF0\x9F\x98\x80");
}

// Every key and value of a hive as one text, to compare readings.
std::string Dump(const PLAT_REG_HIVE& hive) {
  // Keys and values come out in the maps' own order, so two hives with equal content give equal
  // text. A value that is not PLAT_REG_SZ is written as its dword in decimal.
  std::string out;
  for (const auto& [key, data] : hive) {
    out += "[" + key + "]\n";
    for (const auto& [name, value] : data.values)
      out += name + (value.type == PLAT_REG_SZ ? "=sz:" + value.text : "=dword:" + std::to_string(value.dword)) + "\n";
  }
  return out;
}

// Feeds text in slices of piece bytes (the last may be shorter) to a reader that keeps only the
// key named by wanted, and passes the end code back through rc. The pieces test shows that an
// empty wanted keeps every key, as the whole-text parse does.
PLAT_REG_READER ReadInPieces(const std::string& text, size_t piece, const std::string& wanted, int32_t* rc) {
  PLAT_REG_READER reader;
  PLAT_RegReaderBegin(&reader, wanted);
  for (size_t i = 0; i < text.size(); i += piece) PLAT_RegReaderFeed(&reader, std::string_view(text).substr(i, piece));
  *rc = PLAT_RegReaderEnd(&reader);
  return reader;
}

TEST(RegFile, PiecesOfAnySizeReadAsTheWhole) {
  std::string surrogate = Utf16le("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"n\"=\"");
  // After a full surrogate pair, the text holds the first unit of that pair alone before "x", so
  // piece boundaries can fall inside a unit, between the two units of a pair, or after an unpaired
  // one.
  surrogate += std::string("\x3D\xD8\x00\xDE", 4) + std::string("\x3D\xD8", 2) + Utf16le("x\"\r\n").substr(2);
  // The last three texts are a bare header word or a mark with nothing after it, so the failing
  // end code must match as well as the hive.
  for (const std::string& text : {Utf16le(kExport), std::string(kExport), "\xEF\xBB\xBF" + std::string(kExport), surrogate,
                                  std::string("REGEDIT4"), std::string("\xFF\xFE"), std::string("\xEF\xBB")}) {
    PLAT_REG_HIVE whole;
    const int32_t wholeRc = PLAT_ParseRegFile(text, &whole);
    // Odd sizes split UTF-16 units and CR LF pairs at changing offsets, while 64 gives larger
    // slices.
    for (size_t piece : {1, 2, 3, 5, 7, 64}) {
      int32_t rc = 0;
      const PLAT_REG_READER reader = ReadInPieces(text, piece, "", &rc);
      EXPECT_EQ(rc, wholeRc) << piece;
      EXPECT_EQ(Dump(reader.hive), Dump(whole)) << "pieces of " << piece;
    }
  }
}

// A whole-registry export of tens of megabytes, the station's key at its end.
std::string LargeExport() {
  // 40000 keys of 20 values each make well over 30 MiB, and the key the test asks for comes after
  // all of them.
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (int k = 0; k < 40000; ++k) {
    text += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor" + std::to_string(k) + "\\Product\\Settings]\r\n";
    for (int v = 0; v < 20; ++v)
      text += "\"Value" + std::to_string(v) + "\"=\"some text of a setting number " + std::to_string(v) + "\"\r\n";
  }
  text += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN, Inc.\\MIRA]\r\n\"INSTALL_PATH\"=\"C:\\\\KV9020\"\r\n"
          "\"BUNDLED\"=dword:00000000\r\n";
  return text;
}

// The reading of a large export keeps the key asked for and nothing else.
TEST(RegFile, LargeFileKeepsOnlyTheKeyAskedFor) {
  const std::string text = LargeExport();
  // 30u << 20 is 30 MiB, far more than the 64 KiB pieces the text is fed in.
  ASSERT_GT(text.size(), 30u << 20);
  int32_t rc = 0;
  // The key is asked for in a different case from the file, and the reading keeps it lower-cased.
  const PLAT_REG_READER reader = ReadInPieces(text, 64 << 10, "Software\\Halvern, Inc.\\Mira", &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Dump(reader.hive), "[software\\halvern, inc.\\mira]\nbundled=dword:0\ninstall_path=sz:C:\\KV9020\n");
  // After the end call the reader holds no partial line.
  EXPECT_TRUE(reader.line.empty());

}

// What one key may make a reading hold: PLAT_REG_VALUES_MAX values, lines of at most
// PLAT_REG_LINE_MAX bytes.
TEST(RegFile, WhatAKeyMayHoldIsBounded) {
  const std::string header = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n";
  std::string many = header;
  // Writes PLAT_REG_VALUES_MAX + 500 distinct names. Names past the limit are dropped, but the
  // later "v0" line still replaces a value already kept, so the count stays exactly at the limit.
  for (size_t v = 0; v < PLAT_REG_VALUES_MAX + 500; ++v) many += "\"v" + std::to_string(v) + "\"=\"x\"\n";
  // A value already kept is still replaced.
  many += "\"v0\"=\"last\"\n";
  int32_t rc = 0;
  PLAT_REG_READER reader = ReadInPieces(many, 4096, "k", &rc);
  ASSERT_EQ(rc, 0);
  const auto& values = reader.hive.at("k").values;
  EXPECT_EQ(values.size(), static_cast<size_t>(PLAT_REG_VALUES_MAX));
  EXPECT_EQ(values.at("v0").text, "last");
  // Names start at v0, so v followed by PLAT_REG_VALUES_MAX is the first name past the limit.
  EXPECT_EQ(values.count("v" + std::to_string(PLAT_REG_VALUES_MAX)), 0u);

  // A line over PLAT_REG_LINE_MAX drops the rest of its section ("b") until the next header, after
  // which "c" is kept. In the second case the 5 bytes of "v"=", then PLAT_REG_LINE_MAX - 7 y's,
  // then a quote and LF total exactly PLAT_REG_LINE_MAX, and that line is read. A first line that
  // is too long is no header, so the read fails. An overlong line with no end is dropped, but the
  // value before it is kept.
  const struct {
    const char* what;
    std::string text;
    int32_t rc;
    std::string kept;
  } cases[] = {
      {"a long line ends its section", header + "\"a\"=\"1\"\n\"long\"=\"" + std::string(PLAT_REG_LINE_MAX, 'x') +
                                           "\"\n\"b\"=\"2\"\n[HKEY_LOCAL_MACHINE\\K]\n\"c\"=\"3\"\n",
       0, "[k]\na=sz:1\nc=sz:3\n"},
      {"a line just short of the bound is read",
       header + "\"v\"=\"" + std::string(PLAT_REG_LINE_MAX - 7, 'y') + "\"\n", 0,
       "[k]\nv=sz:" + std::string(PLAT_REG_LINE_MAX - 7, 'y') + "\n"},
      {"a long first line is no header", std::string(PLAT_REG_LINE_MAX + 1, 'W') + "\n" + header, -1, ""},
      {"a long line without an end", header + "\"a\"=\"1\"\n" + std::string(3 * PLAT_REG_LINE_MAX, 'z'), 0,
       "[k]\na=sz:1\n"},
  };
  for (const auto& tc : cases) {
    reader = ReadInPieces(tc.text, 1000, "K", &rc);
    EXPECT_EQ(rc, tc.rc) << tc.what;
    EXPECT_EQ(Dump(reader.hive), tc.kept) << tc.what;
    // Even the 3 * PLAT_REG_LINE_MAX line with no end must not grow the reader's line buffer past
    // twice the bound.
    EXPECT_LE(reader.line.capacity(), 2 * PLAT_REG_LINE_MAX) << tc.what;
  }
}

// Skips wherever the registry calls go to the system instead of a file. Otherwise each test gets
// its own folder, the variable names registry.reg in it, and the variable is removed after the
// test.
class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PLAT_RegistryFromFile()) GTEST_SKIP() << "the registry here is the system's own, not a .reg file";
    ASSERT_EQ(PLAT_SetEnv("KV9020_REGISTRY", (m_dir / "registry.reg").c_str()), 0);
  }
  void TearDown() override { EXPECT_EQ(PLAT_UnsetEnv("KV9020_REGISTRY"), 0); }
  kvtest::TempDir m_dir;
};

// A file far larger than one read, through the registry calls.
TEST_F(RegistryFile, LargeFileIsReadThroughTheRegistryCalls) {
  kvtest::WriteFileBytes(m_dir / "registry.reg", LargeExport());
  PLAT_REG_KEY* key = nullptr;
  ASSERT_EQ(PLAT_RegOpenKey("SOFTWARE\\HALVERN, Inc.\\MIRA", &key), 0);
  std::string path;
  EXPECT_EQ(PLAT_RegQueryText(key, "INSTALL_PATH", &path), 0);
  EXPECT_EQ(path, "C:\\KV9020");
  PLAT_RegCloseKey(key);
  // Vendor39999 is the last key the loop writes, and "value19" differs in case from the file's
  // "Value19". The registry calls find more than the one key the previous open asked for.
  ASSERT_EQ(PLAT_RegOpenKey("SOFTWARE\\Vendor39999\\Product\\Settings", &key), 0);
  EXPECT_EQ(PLAT_RegQueryText(key, "value19", &path), 0);
  EXPECT_EQ(path, "some text of a setting number 19");
  PLAT_RegCloseKey(key);
}

TEST_F(RegistryFile, LookupIgnoresCaseAndReadsDwordAsText) {
  kvtest::WriteFileBytes(m_dir / "registry.reg", Utf16le(kExport));
  PLAT_REG_KEY* key = nullptr;
  ASSERT_EQ(PLAT_RegOpenKey("Software\\hlvn\\KV9020", &key), 0);
  std::string text;
  EXPECT_EQ(PLAT_RegQueryText(key, "INSTALLPATH", &text), 0);
  EXPECT_EQ(text, "C:\\Program Files\\KV9020");
  // A number read as text is its little-endian bytes up to the first zero byte.
  EXPECT_EQ(PLAT_RegQueryText(key, "Version", &text), 0);
  // Version is dword 10, whose little-endian bytes are 0A 00 00 00. The text stops at the first
  // zero byte, which leaves the single byte 0x0A, a newline.
  EXPECT_EQ(text, "\n");
  PLAT_REG_VALUE value;
  EXPECT_EQ(PLAT_RegQueryValue(key, "missing", &value), -1);
  PLAT_RegCloseKey(key);
  // A key that exists only as the parent of a defined key cannot be opened.
  EXPECT_EQ(PLAT_RegOpenKey("SOFTWARE\\HLVN", &key), -1);
}

TEST_F(RegistryFile, MissingFileIsMissingKeysButProcessorKeyRemains) {
  PLAT_REG_KEY* key = nullptr;
  // With no registry.reg in the folder, the station key is missing but the processor key still
  // opens. Its name and MHz values are checked only when the machine provides them.
  EXPECT_EQ(PLAT_RegOpenKey("SOFTWARE\\HLVN\\KV9020", &key), -1);
  ASSERT_EQ(PLAT_RegOpenKey("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", &key), 0);
  std::string name;
  if (PLAT_RegQueryText(key, "ProcessorNameString", &name) == 0) {
    EXPECT_FALSE(name.empty());
  }
  PLAT_REG_VALUE mhz;
  if (PLAT_RegQueryValue(key, "~MHz", &mhz) == 0) {
    EXPECT_EQ(mhz.type, PLAT_REG_DWORD);
  }
  PLAT_RegCloseKey(key);

  // The file wins over /proc/cpuinfo when it defines the key.
  kvtest::WriteFileBytes(m_dir / "registry.reg",
                         "Windows Registry Editor Version 5.00\n"
                         "[HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0]\n"
                         "\"ProcessorNameString\"=\"Test CPU\"\n");
  // Written after the first open, the file is seen by this later open, and lower-case key and
  // value names match the file's mixed case.
  ASSERT_EQ(PLAT_RegOpenKey("hardware\\description\\system\\centralprocessor\\0", &key), 0);
  EXPECT_EQ(PLAT_RegQueryText(key, "processornamestring", &name), 0);
  EXPECT_EQ(name, "Test CPU");
  PLAT_RegCloseKey(key);
}

}  // namespace
