/*
 * Checks the default values of CKVInfo and CDBInfo and how GetTypeName maps type numbers. Product
 * type 1 gives Bundle, and the other tested values, including 0 and -1, give Professional. DB type
 * 1 gives PostgreSQL, and 0, 2 and 3 give SQLServer.
 */
#include "src/dbmanagers/DBInfo.h"
#include "src/collectors/KVInfo.h"
#include "tests/common/TestUtil.h"

using namespace HLVN::KV9020::KVADMIN;

TEST(InstallationRecords, DefaultsAndTypeNames) {
  CKVInfo kv;
  EXPECT_EQ(kv.GetProductType(), 2);
  EXPECT_STREQ(kv.GetTypeName(), "Professional");
  EXPECT_TRUE(kv.GetProductVersion().empty() && kv.GetInstallPath().empty() && kv.GetStationGUID().empty());
  struct {
    int32_t type;
    const char* name;
  } kvCases[] = {{1, "Bundle"}, {2, "Professional"}, {0, "Professional"}, {-1, "Professional"}};
  for (const auto& tc : kvCases) {
    kv.SetProductType(tc.type);
    EXPECT_STREQ(kv.GetTypeName(), tc.name) << tc.type;
  }

  CDBInfo db;
  EXPECT_EQ(db.m_nDBType, 1);
  EXPECT_EQ(db.m_nPort, 0);
  EXPECT_EQ(db.m_nAuthType, 1);
  EXPECT_TRUE(db.m_strHost.empty() && db.m_strPassword.empty() && db.m_strConnDBName.empty());
  struct {
    int32_t type;
    const char* name;
  } dbCases[] = {{1, "PostgreSQL"}, {2, "SQLServer"}, {0, "SQLServer"}, {3, "SQLServer"}};
  for (const auto& tc : dbCases) {
    db.m_nDBType = tc.type;
    EXPECT_STREQ(db.GetTypeName(), tc.name) << tc.type;
  }
}
