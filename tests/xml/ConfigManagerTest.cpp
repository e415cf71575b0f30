/*
 * Exercises the configuration manager's C-style API from end to end. A request record names an XML
 * file, and ConfigManager_Initial loads it into a handle. GetProperty and GetServer then look
 * entries up by exact, case-sensitive name, and Release frees the handle and nulls the caller's
 * pointer. The tests cover a large CR LF station document, documents and files that must fail to
 * load while leaving the handle null, and malformed requests, null arguments and a handle the
 * manager never made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/common/TestUtil.h"
#include "xml/ConfigManager.h"

using namespace HLVN::KV9020::KVADMIN;

namespace {

// Builds a valid version-1 request that the tests then alter one field at a time. The record is
// zeroed first and strncpy copies at most sizeof szPath - 1 bytes, so the last byte always stays a
// terminator even for an over-long path.
CM_INIT_PARAM Request(const std::string& path) {
  CM_INIT_PARAM r = {};
  r.nSize = sizeof r;
  r.nVersion = 1;
  strncpy(r.szPath, path.c_str(), sizeof r.szPath - 1);
  return r;
}

// Key and value are inserted without escaping, so callers pass only text free of markup
// characters.
std::string Property(const std::string& key, const std::string& value) {
  return "  <Property Key=\"" + key + "\">" + value + "</Property>\r\n";
}

// One server with two modules; the first lists two InitialFunction elements, and the test expects
// them back in document order as {"Init", "Start"}.
const char* kServer =
    "  <Server Name=\"RecordServer\">\r\n"
    "    <Module><Name>Recorder.dll</Name><InitialFunction>Init</InitialFunction>"
    "<InitialFunction>Start</InitialFunction></Module>\r\n"
    "    <Module><Name>Storage.dll</Name><InitialFunction>Mount</InitialFunction></Module>\r\n"
    "  </Server>\r\n";

TEST(ConfigManager, ReadsPropertiesAndServersFromAStationDocument) {
  kvtest::TempDir dir;
  // Written with CR LF and long enough to arrive in many 1024-byte pieces.
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Configuration>\r\n";
  // Together with the lower-case "stationguid" below, this shows keys differing only in case are
  // separate entries; an upper-case lookup later fails.
  doc += Property("StationGUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  doc += Property("DBMSInterface", "PGSQL");
  doc += Property("stationguid", "lower case is another key");
  // The 300-character value is expected back cut to 256 characters.
  doc += Property("Long", std::string(300, 'x'));
  doc += Property("Spaced", "  a b  ");
  // Each filler line is 80 bytes for two-digit indexes (17 + 8 + 2 + 40 + 11 + 2), so the 100 of
  // them add about 8 KB, roughly eight 1024-byte pieces.
  for (int i = 0; i < 100; ++i) doc += Property("Filler" + std::to_string(i), std::string(40, 'f'));
  doc += kServer;
  doc += "</Configuration>\r\n";
  kvtest::WriteFileBytes(dir / "Config.xml", doc);

  CM_INIT_PARAM r = Request(dir / "Config.xml");
  CM_HANDLE* h = nullptr;
  // ASSERT rather than EXPECT, because every later call dereferences h.
  ASSERT_RC_OK(ConfigManager_Initial(&h, &r));
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"StationGUID", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
      {"DBMSInterface", "PGSQL"},
      {"stationguid", "lower case is another key"},
      {"Spaced", "  a b  "},
      {"Filler99", "ffffffffffffffffffffffffffffffffffffffff"},
  };
  for (const Case& tc : cases) {
    const char* value = nullptr;
    // The returned pointer refers to storage held by the handle; it is still read after the file
    // has been emptied further down.
    ASSERT_RC_OK(ConfigManager_GetProperty(h, tc.key, &value)) << tc.key;
    EXPECT_STREQ(value, tc.value) << tc.key;
  }
  const char* value = nullptr;
  ASSERT_RC_OK(ConfigManager_GetProperty(h, "Long", &value));
  EXPECT_EQ(std::string(value), std::string(256, 'x'));
  EXPECT_RC(ConfigManager_GetProperty(h, "STATIONGUID", &value), CM_E_NO_PROPERTY);
  // A null key or a null output pointer is expected to give KV_E_INVALID_ARG rather than a lookup.
  EXPECT_RC(ConfigManager_GetProperty(h, nullptr, &value), KV_E_INVALID_ARG);
  EXPECT_RC(ConfigManager_GetProperty(h, "Long", nullptr), KV_E_INVALID_ARG);

  const CM_SERVER_INFO* server = nullptr;
  ASSERT_RC_OK(ConfigManager_GetServer(h, "RecordServer", &server));
  ASSERT_EQ(server->vecModules.size(), 2u);
  EXPECT_EQ(server->vecModules[0].strName, "Recorder.dll");
  EXPECT_EQ(server->vecModules[0].vecInitialFunctions, (std::vector<std::string>{"Init", "Start"}));
  EXPECT_EQ(server->vecModules[1].vecInitialFunctions, (std::vector<std::string>{"Mount"}));
  // A missing server reports the same CM_E_NO_PROPERTY code as a missing property.
  EXPECT_RC(ConfigManager_GetServer(h, "Other", &server), CM_E_NO_PROPERTY);

  // The handle owns its copies: the document may go away.
  kvtest::WriteFileBytes(dir / "Config.xml", "");
  // The lookup still succeeds after the file was overwritten with nothing, so the data was copied
  // into the handle when it was loaded.
  ASSERT_RC_OK(ConfigManager_GetProperty(h, "DBMSInterface", &value));
  EXPECT_STREQ(value, "PGSQL");

  ASSERT_RC_OK(ConfigManager_Release(&h));
  EXPECT_EQ(h, nullptr);
  // The first Release set h to null, so a second Release on it is refused rather than freeing
  // twice.
  EXPECT_RC(ConfigManager_Release(&h), KV_E_INVALID_ARG);
}

// Every body is wrapped in a Configuration element. The expected codes separate the manager's own
// checks (duplicate or missing keys and names) from the parser's failures, such as too few Module
// children or a mismatched end tag. The handle must stay null in every case.
TEST(ConfigManager, DocumentsThatFailToLoad) {
  struct Case {
    const char* what;
    std::string body;
    int32_t rc;
  } cases[] = {
      {"duplicate key", Property("A", "1") + Property("A", "2"), CM_E_DUPLICATE_KEY},
      {"property without key", "<Property>v</Property>", KV_E_INVALID_ARG},
      {"duplicate server", "<Server Name=\"S\"/><Server Name=\"S\"/>", CM_E_DUPLICATE_KEY},
      {"server without name", "<Server/>", KV_E_INVALID_ARG},
      {"module without name", "<Server Name=\"S\"><Module><InitialFunction>f</InitialFunction></Module></Server>",
       GX_E_PARSE},
      {"module without function", "<Server Name=\"S\"><Module><Name>m</Name></Module></Server>", GX_E_PARSE},
      {"broken markup", "<Property Key=\"A\">1</Server>", GX_E_TAG_MISMATCH},
  };
  kvtest::TempDir dir;
  for (const Case& tc : cases) {
    kvtest::WriteFileBytes(dir / "Config.xml", "<Configuration>" + tc.body + "</Configuration>");
    CM_INIT_PARAM r = Request(dir / "Config.xml");
    CM_HANDLE* h = nullptr;
    EXPECT_RC(ConfigManager_Initial(&h, &r), tc.rc) << tc.what;
    EXPECT_EQ(h, nullptr) << tc.what;
  }
  // The file parses as XML but its root is not Configuration, so loading fails in the parser with
  // GX_E_PARSE; a missing file fails earlier with CM_E_OPEN.
  kvtest::WriteFileBytes(dir / "Other.xml", "<Settings><Property Key=\"A\">1</Property></Settings>");
  struct FileCase {
    std::string path;
    int32_t rc;
  } files[] = {{dir / "missing.xml", CM_E_OPEN}, {dir / "Other.xml", GX_E_PARSE}};
  for (const FileCase& tc : files) {
    CM_INIT_PARAM r = Request(tc.path);
    CM_HANDLE* h = nullptr;
    EXPECT_RC(ConfigManager_Initial(&h, &r), tc.rc) << tc.path;
    EXPECT_EQ(h, nullptr);
  }
}

TEST(ConfigManager, RequestChecks) {
  kvtest::TempDir dir;
  kvtest::WriteFileBytes(dir / "Config.xml", "<Configuration/>");
  CM_HANDLE* h = nullptr;
  struct Case {
    void (*change)(CM_INIT_PARAM&);
    int32_t rc;
  } cases[] = {
      {[](CM_INIT_PARAM& r) { r.nSize = 395; }, KV_E_INVALID_ARG},
      {[](CM_INIT_PARAM& r) { r.nVersion = 0; }, KV_E_RECORD_VERSION},
      {[](CM_INIT_PARAM& r) { r.nReserved[1] = 7; }, KV_E_RECORD_VERSION},
      {[](CM_INIT_PARAM& r) { r.szPath[0] = 0; }, KV_E_RECORD_VERSION},
  };
  // Each case starts from a fresh valid request. A wrong nSize gives KV_E_INVALID_ARG, while a
  // zero version, a nonzero reserved word or an empty path give KV_E_RECORD_VERSION.
  for (const Case& tc : cases) {
    CM_INIT_PARAM r = Request(dir / "Config.xml");
    tc.change(r);
    EXPECT_RC(ConfigManager_Initial(&h, &r), tc.rc);
    EXPECT_EQ(h, nullptr);
  }
  CM_INIT_PARAM r = Request(dir / "Config.xml");
  EXPECT_RC(ConfigManager_Initial(nullptr, &r), KV_E_INVALID_ARG);
  EXPECT_RC(ConfigManager_Initial(&h, nullptr), KV_E_INVALID_ARG);
  // An empty Configuration element loads successfully, and any lookup on it then reports
  // CM_E_NO_PROPERTY.
  ASSERT_RC_OK(ConfigManager_Initial(&h, &r));
  const char* value = nullptr;
  EXPECT_RC(ConfigManager_GetProperty(h, "StationGUID", &value), CM_E_NO_PROPERTY);
  ASSERT_RC_OK(ConfigManager_Release(&h));

  // A zero-filled, suitably aligned buffer posing as a handle is expected to be reported as
  // KV_E_INVALID_HANDLE by both GetProperty and Release.
  alignas(16) uint8_t fake[1024] = {};
  CM_HANDLE* bogus = reinterpret_cast<CM_HANDLE*>(fake);
  EXPECT_RC(ConfigManager_GetProperty(bogus, "A", &value), KV_E_INVALID_HANDLE);
  EXPECT_RC(ConfigManager_Release(&bogus), KV_E_INVALID_HANDLE);
}

}  // namespace
