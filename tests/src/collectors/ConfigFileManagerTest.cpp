/*
 * Tests for CConfigFileManager. Initial takes an installation root, reads the list of
 * configuration file names from an embedded XML resource, and records the root's Server folder.
 * CheckPrerequisiteFiles, Backup and Restore then walk that list in its stored order. Most tests
 * build a temporary installation with Install and call Initial before anything else. TearDown
 * drops any resource override so a test that replaces the list does not pass it on to the next
 * test.
 */
#include "src/collectors/ConfigFileManager.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/Resource.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;
using kvtest::TempDir;

namespace {

const std::vector<std::string> kFiles = {
    "Hint.dat",          "PWD.dat",           "Config.xml",        "shttpd.conf",        "BakLogSetting.xml",
    "CfgLogSetting.xml", "DefaultLDS.xml",    "DSSLogSetting.xml", "EventLogSetting.xml", "RecLogSetting.xml",
    "AdminLogSetting.xml", "streamingserver.xml", "UWDLogSetting.xml", "WebLogSetting.xml"};

// An installation whose Server folder holds every listed file, each with its own content.
struct Install {
  TempDir root;
  // Path inside the Server folder. With the default empty name it gives the Server folder path
  // itself, which the constructor creates.
  std::string Server(const std::string& name = "") const { return root / ("Server/" + name); }
  Install() {
    kvtest::MakeDirs(Server());
    // Each file's content names the file, so a copy to the wrong target shows up in any content
    // check.
    for (const std::string& f : kFiles) kvtest::WriteFileBytes(Server(f), "installed " + f);
  }
};

class ConfigFileManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { PLAT_TestResetResources(); }
};

}  // namespace

TEST_F(ConfigFileManagerTest, EmbeddedListHoldsTheFourteenFilesInOrder) {
  CConfigFileManager mgr;
  // Initial takes the list from the XML resource with id 102, the same resource the next test
  // overrides.
  ASSERT_RC_OK(mgr.Initial("/opt/kv"));
  EXPECT_EQ(mgr.GetFileList(), kFiles);
  EXPECT_EQ(mgr.GetConfigFolder(), "/opt/kv/Server/");
}

TEST_F(ConfigFileManagerTest, ListDocumentProblemsGiveFileListCode) {
  // A name of 33 characters is cut to 32, so both entries come back as the same 32-character name.
  const std::string name32(32, 'n');
  struct Case {
    const char* what;
    const char* doc;  // null: the resource is missing
    int32_t rc;
    std::vector<std::string> files;
  } cases[] = {
      {"missing", nullptr, KV_E_FILE_LIST, {}},
      {"no FileInfo", "<FileList></FileList>", KV_E_FILE_LIST, {}},
      {"not well-formed", "<FileList><FileInfo><Name>a</Name></FileList>", KV_E_FILE_LIST, {}},
      {"FileInfo without Name", "<FileList><FileInfo/></FileList>", KV_E_FILE_LIST, {}},
      {"another root", "<TableList><FileInfo><Name>a</Name></FileInfo></TableList>", KV_E_FILE_LIST, {}},
      {"32 characters fit, 33 are cut",
       "<FileList>\n <FileInfo><Name>nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn</Name></FileInfo>\n"
       " <FileInfo><Name>nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnX</Name></FileInfo>\n</FileList>",
       KV_OK,
       {name32, name32}},
  };
  for (const Case& tc : cases) {
    const std::string doc = tc.doc ? tc.doc : "";
    // A null pointer makes the resource missing. Otherwise the case's text replaces resource 102
    // of type XML for this one Initial call.
    PLAT_TestOverrideResource("XML", 102, tc.doc ? doc.data() : nullptr, doc.size());
    CConfigFileManager mgr;
    EXPECT_RC(mgr.Initial("/opt/kv"), tc.rc) << tc.what;
    // On every failure the list is left empty, even when a valid Name came before the error, as in
    // the not-well-formed case.
    EXPECT_EQ(mgr.GetFileList(), tc.files) << tc.what;
  }
}

TEST_F(ConfigFileManagerTest, CheckReportsFirstMissingFile) {
  Install inst;
  CConfigFileManager mgr;
  ASSERT_RC_OK(mgr.Initial(inst.root.path()));
  EXPECT_RC_OK(mgr.CheckPrerequisiteFiles());
  for (const char* name : {"WebLogSetting.xml", "Hint.dat", "Config.xml"}) {
    Install other;
    ASSERT_RC_OK(mgr.Initial(other.root.path()));
    // Each round uses a fresh installation and calls Initial again on the same manager, so exactly
    // one file is missing per check.
    ASSERT_EQ(remove(other.Server(name).c_str()), 0);
    EXPECT_RC(mgr.CheckPrerequisiteFiles(), KV_E_CONFIG_FILE) << name;
  }
}

TEST_F(ConfigFileManagerTest, BackupCopiesAllRestoreKeepsInstalledConfigXml) {
  Install inst;
  TempDir stage;
  CConfigFileManager mgr;
  ASSERT_RC_OK(mgr.Initial(inst.root.path()));
  ASSERT_RC_OK(mgr.Backup(stage.path() + "/"));
  for (const std::string& f : kFiles) EXPECT_EQ(kvtest::ReadFileBytes(stage / f), "installed " + f) << f;

  // The staged copies are overwritten so Restore's effect is visible: every file except Config.xml
  // is taken from the stage, and Config.xml keeps its installed content.
  for (const std::string& f : kFiles) kvtest::WriteFileBytes(stage / f, "backup " + f);
  ASSERT_RC_OK(mgr.Restore(stage.path() + "/"));
  for (const std::string& f : kFiles) {
    const std::string want = (f == "Config.xml" ? "installed " : "backup ") + f;
    EXPECT_EQ(kvtest::ReadFileBytes(inst.Server(f)), want) << f;
  }
}

// The first failed copy stops the set; what was copied before stays, nothing after is touched.
TEST_F(ConfigFileManagerTest, FirstFailedCopyStops) {
  Install inst;
  TempDir stage;
  CConfigFileManager mgr;
  ASSERT_RC_OK(mgr.Initial(inst.root.path()));
  // shttpd.conf is fourth in the list, so Backup copies Hint.dat, PWD.dat and Config.xml and then
  // fails on it.
  ASSERT_EQ(remove(inst.Server("shttpd.conf").c_str()), 0);
  EXPECT_RC(mgr.Backup(stage.path() + "/"), KV_E_FAIL);
  EXPECT_TRUE(kvtest::FileExists(stage / "Config.xml"));
  EXPECT_FALSE(kvtest::FileExists(stage / "shttpd.conf"));
  EXPECT_FALSE(kvtest::FileExists(stage / "BakLogSetting.xml"));

  // Restore from a backup that lacks PWD.dat: Hint.dat is already replaced, the rest not.
  Install inst2;
  TempDir backup;
  // PWD.dat is second in the list, so Restore replaces Hint.dat and stops there, before reaching
  // shttpd.conf.
  for (const std::string& f : kFiles)
    if (f != "PWD.dat") kvtest::WriteFileBytes(backup / f, "backup " + f);
  ASSERT_RC_OK(mgr.Initial(inst2.root.path()));
  EXPECT_RC(mgr.Restore(backup.path() + "/"), KV_E_FAIL);
  EXPECT_EQ(kvtest::ReadFileBytes(inst2.Server("Hint.dat")), "backup Hint.dat");
  EXPECT_EQ(kvtest::ReadFileBytes(inst2.Server("shttpd.conf")), "installed shttpd.conf");
}

// An installation that lost its secret store gets the export's pair back, private as the
// store itself writes it; other files keep the usual permissions.
TEST_F(ConfigFileManagerTest, RestoredSecretStoreIsOwnerOnly) {
  Install inst;
  TempDir stage;
  for (const std::string& f : kFiles) kvtest::WriteFileBytes(stage / f, "backup " + f);
  ASSERT_EQ(remove(inst.Server("Hint.dat").c_str()), 0);
  ASSERT_EQ(remove(inst.Server("PWD.dat").c_str()), 0);
  CConfigFileManager mgr;
  ASSERT_RC_OK(mgr.Initial(inst.root.path()));
  ASSERT_RC_OK(mgr.Restore(stage.path() + "/"));
  for (const char* name : {"Hint.dat", "PWD.dat"}) {
    struct stat st;
    ASSERT_EQ(stat(inst.Server(name).c_str(), &st), 0) << name;
    // Both files were removed before Restore, so the mode checked here is the one Restore gives
    // the files it creates.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}
