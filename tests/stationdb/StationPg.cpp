/*
 * Starts one station database server before any test runs and deletes it after all have run,
 * through a googletest global environment registered during static initialization. Before the
 * tests start, it also creates the login role with the special password. Station() and
 * WriteFileDsn dereference the pointer the environment sets, so they are only usable while tests
 * run.
 */
#include "tests/stationdb/StationPg.h"

#include <gtest/gtest.h>

namespace kvtest {

namespace {

StationDb* g_pStation = nullptr;

class StationPgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_pStation = new StationDb;
    std::string error;
    ASSERT_TRUE(g_pStation->Start(&error)) << error;
    RunResult r = g_pStation->Psql(std::string("CREATE ROLE ") + kSpecialUser + " LOGIN PASSWORD " +
                                   StationDb::SqlLiteral(kSpecialPassword) + ";\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void TearDown() override {
    delete g_pStation;
    g_pStation = nullptr;
  }
};

const ::testing::Environment* const g_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new StationPgEnvironment);

}  // namespace

StationDb& Station() { return *g_pStation; }

void WriteFileDsn(const std::string& path, const std::string& database) {
  WriteFileBytes(path, "[ODBC]\nDRIVER=PostgreSQL Unicode\nSERVERNAME=127.0.0.1\nPORT=" +
                           std::to_string(Station().port()) + "\nDATABASE=" + database + "\n");
}

}  // namespace kvtest
