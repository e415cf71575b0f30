/*
 * Checks three pipeline guards: whether a database backup's version may be restored onto the
 * installed one, whether the product version is the one supported, and whether the free space on
 * each file system covers the needs placed on it. The cases are tables, and each is traced through
 * the real function against a temporary directory.
 */
#include "src/pipelines/PipelineCommon.h"
#include "src/collectors/ConfigFileManager.h"
#include "src/pipelines/SettingImporter.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;

// Every row of the table is a contract. "9.6" against "15.2" fails, so the versions are not
// compared as plain text. An empty installed version always fails, while an empty backup version
// passes.
TEST(DBVersionCheck, MajorVersionsDecide) {
  struct Case {
    const char* installed;
    const char* backup;
    bool compatible;
  } cases[] = {
      {"9.0", "8.4", true},    {"8.4", "9.0", false},  {"10.0", "9.0", true},  {"9.6", "15.2", false},
      {"15.18", "15.2", true}, {"15.2", "15.18", true}, {"", "9.0", false},    {"", "", false},
      {"9.0", "", true},       {"16", "15.4", true},    {"abc", "bcd", false}, {"b", "a", true},
  };
  for (const Case& tc : cases)
    EXPECT_EQ(IsDBVersionCompatible(tc.installed, tc.backup), tc.compatible)
        << "installed " << tc.installed << ", backup " << tc.backup;
}

TEST(ProductVersionCheck, OnlyTheSupportedVersionPasses) {
  EXPECT_EQ(GetSupportedVersion(), "1.6.1.4");
  for (const char* version : {"1.6.1.40", "1.6.1", "", " 1.6.1.4", "1.6.1.4 "}) {
    CKVInfo info;
    info.SetProductVersion(version);
    EXPECT_FALSE(CheckProductVersion(info)) << version;
  }
  CKVInfo info;
  info.SetProductVersion("1.6.1.4");
  EXPECT_TRUE(CheckProductVersion(info));
}

TEST(PipelineInitial, RefusesToRunWithoutADatabaseManager) {
  kvtest::TempDir dir;
  CKVInfo kv;
  kv.SetInstallPath(dir.path());
  CConfigFileManager files;
  // Without a database manager the pipeline stops with its own code, even though the install path
  // exists.
  EXPECT_RC(InitialPipeline(files, nullptr, kv), KV_E_NO_DB_MANAGER);
}

TEST(FreeSpaceCheck, NeedsOnOneFileSystemAddUp) {
  kvtest::TempDir dir;
  // Two needs of 1 byte on one directory pass because their sum, 2 bytes, fits.
  EXPECT_RC_OK(CheckFreeSpace({{dir.path(), 1}, {dir.path(), 1}}));
  // Two needs that each fit but not together on the same file system.
  EXPECT_RC(CheckFreeSpace({{dir.path(), UINT64_MAX / 2}, {dir.path(), UINT64_MAX / 2}}), KV_E_DISK_SPACE);
  // Each half is 2^63-1, so the two add to 2^64-2, which still fits in 64 bits: the case fails for
  // lack of space, not through wraparound. A single UINT64_MAX need fails on its own.
  EXPECT_RC(CheckFreeSpace({{dir.path(), UINT64_MAX}}), KV_E_DISK_SPACE);
  // A place that cannot be looked at is not held against the run.
  EXPECT_RC_OK(CheckFreeSpace({{dir / "missing", UINT64_MAX}}));
}
