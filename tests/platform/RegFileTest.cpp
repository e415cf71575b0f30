#include "platform/RegFile.h"

#include <cstdlib>

#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "tests/common/TestUtil.h"

namespace {

// What "reg export" writes: UTF-16LE with a byte-order mark, CR LF line ends.
std::string Utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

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
  for (const std::string& text : {Utf16le(kExport), std::string(kExport), "\xEF\xBB\xBF" + std::string(kExport)}) {
    PLAT_REG_HIVE hive;
    ASSERT_EQ(PLAT_ParseRegFile(text, &hive), 0);
    ASSERT_EQ(hive.size(), 2u) << "other hives are passed over";
    const auto& values = hive.at("software\\hlvn\\kv9020").values;
    EXPECT_EQ(values.at("installpath").text, "C:\\Program Files\\KV9020");
    EXPECT_EQ(values.at("quote").text, "say \"hi\"");
    EXPECT_EQ(values.at("version").type, PLAT_REG_DWORD);
    EXPECT_EQ(values.at("version").dword, 10u);
    EXPECT_EQ(values.at("big").dword, 0xFFFFFFFFu);
    EXPECT_EQ(values.at("").text, "default");
    for (const char* skipped : {"binary", "toolong", "nothex"}) EXPECT_EQ(values.count(skipped), 0u) << skipped;
    EXPECT_EQ(hive.at("software\\other").values.at("name").text, "x");
  }
}

TEST(RegFile, HeaderRequiredAndNonAsciiKept) {
  PLAT_REG_HIVE hive;
  EXPECT_EQ(PLAT_ParseRegFile("[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"y\"\n", &hive), -1);
  EXPECT_EQ(PLAT_ParseRegFile("", &hive), -1);
  hive.clear();
  EXPECT_EQ(PLAT_ParseRegFile("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"y\"\n", &hive), 0);
  EXPECT_EQ(hive.at("a").values.at("x").text, "y");

  // U+00FC and U+1F600 (a surrogate pair) in UTF-16LE come out as UTF-8.
  std::string text = Utf16le("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"n\"=\"");
  text += std::string("\xFC\x00", 2) + std::string("\x3D\xD8\x00\xDE", 4);
  text += Utf16le("\"\r\n").substr(2);
  hive.clear();
  ASSERT_EQ(PLAT_ParseRegFile(text, &hive), 0);
  EXPECT_EQ(hive.at("a").values.at("n").text, "\xC3\xBC\xF0\x9F\x98\x80");
}

class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PLAT_RegistryFromFile()) GTEST_SKIP() << "the registry here is the system's own, not a .reg file";
    PLAT_SetEnv("KV9020_REGISTRY", (m_dir / "registry.reg").c_str());
  }
  void TearDown() override { PLAT_UnsetEnv("KV9020_REGISTRY"); }
  kvtest::TempDir m_dir;
};

TEST_F(RegistryFile, LookupIgnoresCaseAndReadsDwordAsText) {
  kvtest::WriteFileBytes(m_dir / "registry.reg", Utf16le(kExport));
  PLAT_REG_KEY* key = nullptr;
  ASSERT_EQ(PLAT_RegOpenKey("Software\\hlvn\\KV9020", &key), 0);
  std::string text;
  EXPECT_EQ(PLAT_RegQueryText(key, "INSTALLPATH", &text), 0);
  EXPECT_EQ(text, "C:\\Program Files\\KV9020");
  // A number read as text is its little-endian bytes up to the first zero byte.
  EXPECT_EQ(PLAT_RegQueryText(key, "Version", &text), 0);
  EXPECT_EQ(text, "\n");
  PLAT_REG_VALUE value;
  EXPECT_EQ(PLAT_RegQueryValue(key, "missing", &value), -1);
  PLAT_RegCloseKey(key);
  EXPECT_EQ(PLAT_RegOpenKey("SOFTWARE\\HLVN", &key), -1);
}

TEST_F(RegistryFile, MissingFileIsMissingKeysButProcessorKeyRemains) {
  PLAT_REG_KEY* key = nullptr;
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
  ASSERT_EQ(PLAT_RegOpenKey("hardware\\description\\system\\centralprocessor\\0", &key), 0);
  EXPECT_EQ(PLAT_RegQueryText(key, "processornamestring", &name), 0);
  EXPECT_EQ(name, "Test CPU");
  PLAT_RegCloseKey(key);
}

}  // namespace
