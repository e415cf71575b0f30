// A station database for tests: a throwaway PostgreSQL cluster holding a database with
// the 45 station tables (tests/data/station_schema.sql), owned by a login role with a
// password, and sample rows (tests/data/station_rows.sql).
//
//   kvtest::StationDb db;
//   std::string error;
//   ASSERT_TRUE(db.Start(&error)) << error;   // cluster + role + database + rows
//   CDBInfo info; db.FillDBInfo(&info);        // how the program reaches it
//   db.Query("SELECT count(*) FROM cameramng"); // "4"
//
// One StationDb (one cluster) per test program, in a gtest Environment; Reset() or
// CreateDatabase() give a test a fresh database in a few hundred milliseconds.
#pragma once
#include <map>
#include <string>

#include "src/dbmanagers/DBInfo.h"
#include "tests/common/PgCluster.h"

namespace kvtest {

struct StationDbOptions {
  std::string database = "kvstation";
  std::string user = "kvstation";
  std::string password = "Station-pw1";
  std::string guid = "{6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8}";
  // The station's login must be able to disable the foreign-key triggers, which only a
  // superuser may do; a station installation logs in with such an account.
  bool superuser = true;
  bool sampleRows = true;
};

class StationDb {
 public:
  // The neighbouring station that owns one camera row and the sub-station row.
  static constexpr const char* kOtherGuid = "{0A1B2C3D-0000-4000-8000-00000000BEEF}";

  StationDb() = default;
  ~StationDb() { Stop(); }
  StationDb(const StationDb&) = delete;
  StationDb& operator=(const StationDb&) = delete;

  // Starts a cluster, creates the role and the station database with schema and rows.
  bool Start(std::string* error, const StationDbOptions& options = StationDbOptions());
  void Stop() { m_objCluster.Stop(); }

  // (Re)creates database `name`, owned by the station role, with the schema; with rows
  // stamped with `guid` when withRows. An existing database of that name is dropped first.
  bool CreateDatabase(const std::string& name, const std::string& guid, bool withRows, std::string* error) const;
  bool DropDatabase(const std::string& name) const;
  // The main station database, fresh as after Start.
  bool Reset(std::string* error) const;

  // Runs the schema or any SQL file as the station role (ON_ERROR_STOP on), with the psql
  // variables guid and other_guid set.
  RunResult RunFileAsStation(const std::string& database, const std::string& file, const std::string& guid) const;

  // As the superuser: `database` empty means the main station database.
  RunResult Psql(const std::string& sql, const std::string& database = "") const;
  // One digest of the whole content per table of the public schema, by table name: equal
  // maps mean equal rows, and the keys show a table dropped or added.
  std::map<std::string, std::string> TableDigests(const std::string& database = "") const;
  std::string Query(const std::string& sql, const std::string& database = "") const;

  // A PostgreSQL record for the main database: type 1, tool path = the server's tools.
  void FillDBInfo(HLVN::KV9020::KVADMIN::CDBInfo* info) const;

  PgCluster& cluster() { return m_objCluster; }
  const PgCluster& cluster() const { return m_objCluster; }
  std::string host() const { return "127.0.0.1"; }
  int port() const { return m_objCluster.port(); }
  const std::string& database() const { return m_objOptions.database; }
  const std::string& user() const { return m_objOptions.user; }
  const std::string& password() const { return m_objOptions.password; }
  const std::string& guid() const { return m_objOptions.guid; }

  static std::string SchemaFile();
  static std::string RowsFile();
  // SQL text helpers: 'value' and "identifier" with their quotes doubled.
  static std::string SqlLiteral(const std::string& value);
  static std::string SqlIdent(const std::string& name);
  // A database name as psql's -d takes it: names that psql would read as a connection
  // string ("=" or a URI prefix) are wrapped as dbname='...'.
  static std::string DatabaseArg(const std::string& name);

 private:
  PgCluster m_objCluster;
  StationDbOptions m_objOptions;
};

}  // namespace kvtest
