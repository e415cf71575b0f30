/*
 * Builds the station's database on a PgCluster. Start brings up the cluster and creates a login
 * role from the options. Reset then drops and recreates the main database and loads the schema,
 * plus optional sample rows, from SQL files through psql as that role. Quoting uses the program's
 * own database functions, so the SQL matches what the program would write. TableDigests
 * fingerprints every public table so contents can be compared before and after an operation.
 */
#include "tests/common/StationDb.h"

#include <sstream>

#include "src/dbmanagers/DBManagerInterface.h"
#include "src/dbmanagers/PgDataScript.h"
#include "src/dbmanagers/PostgreSQLManager.h"

namespace kvtest {

std::string StationDb::SchemaFile() { return DataDir() + "/station_schema.sql"; }
std::string StationDb::RowsFile() { return DataDir() + "/station_rows.sql"; }

// The program's own quoting, so that the tests write what the program would.
std::string StationDb::SqlLiteral(const std::string& value) { return HLVN::KV9020::KVADMIN::SqlLiteral(value); }
std::string StationDb::SqlIdent(const std::string& name) { return HLVN::KV9020::KVADMIN::KV_QuotePgIdentifier(name); }
std::string StationDb::DatabaseArg(const std::string& name) { return HLVN::KV9020::KVADMIN::KV_PgDatabaseWord(name); }

bool StationDb::Start(std::string* error, const StationDbOptions& options) {
  m_objOptions = options;
  if (!m_objCluster.Start(error)) return false;
  const std::string role = SqlIdent(options.user);
  // The role is created once per cluster, and its password is quoted with SqlLiteral so quotes
  // inside it cannot break the statement.
  RunResult r = m_objCluster.Psql("postgres", "CREATE ROLE " + role + " LOGIN" + (options.superuser ? " SUPERUSER" : "") +
                                                  " PASSWORD " + SqlLiteral(options.password) + ";");
  if (r.exitCode != 0) {
    *error = "create role failed: " + r.err;
    return false;
  }
  return Reset(error);
}

bool StationDb::CreateDatabase(const std::string& name, const std::string& guid, bool withRows,
                               std::string* error) const {
  // Dropping first makes the call repeatable, and WITH (FORCE) ends any open connections, so Reset
  // always starts from an empty database.
  if (!DropDatabase(name)) {
    *error = "drop database " + name + " failed";
    return false;
  }
  RunResult r = m_objCluster.Psql("postgres", "CREATE DATABASE " + SqlIdent(name) + " OWNER " +
                                                  SqlIdent(m_objOptions.user) + ";");
  if (r.exitCode != 0) {
    *error = "create database failed: " + r.err;
    return false;
  }
  // The files run as the station's role, not the superuser, so the objects they create belong to
  // it. The schema loads before the rows.
  r = RunFileAsStation(name, SchemaFile(), guid);
  if (r.exitCode != 0) {
    *error = "station schema failed: " + r.err;
    return false;
  }
  if (withRows) {
    r = RunFileAsStation(name, RowsFile(), guid);
    if (r.exitCode != 0) {
      *error = "station rows failed: " + r.err;
      return false;
    }
  }
  return true;
}

bool StationDb::DropDatabase(const std::string& name) const {
  return m_objCluster.Psql("postgres", "DROP DATABASE IF EXISTS " + SqlIdent(name) + " WITH (FORCE);").exitCode == 0;
}

bool StationDb::Reset(std::string* error) const {
  return CreateDatabase(m_objOptions.database, m_objOptions.guid, m_objOptions.sampleRows, error);
}

RunResult StationDb::RunFileAsStation(const std::string& database, const std::string& file,
                                      const std::string& guid) const {
  // The SQL files receive the GUIDs as the psql variables guid and other_guid; the password
  // travels in PGPASSWORD.
  return RunProgram({PgCluster::BinDir() + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-v", "guid=" + guid, "-v",
                     std::string("other_guid=") + kOtherGuid, "-h", host(), "-p", std::to_string(port()), "-U",
                     m_objOptions.user, "-d", DatabaseArg(database), "-f", file},
                    {"PGPASSWORD=" + m_objOptions.password});
}

RunResult StationDb::Psql(const std::string& sql, const std::string& database) const {
  // An empty database name means the main database from the options.
  return m_objCluster.Psql(DatabaseArg(database.empty() ? m_objOptions.database : database), sql);
}

std::string StationDb::Query(const std::string& sql, const std::string& database) const {
  return m_objCluster.Query(DatabaseArg(database.empty() ? m_objOptions.database : database), sql);
}

void StationDb::FillDBInfo(HLVN::KV9020::KVADMIN::CDBInfo* info) const {
  info->m_nDBType = HLVN::KV9020::KVADMIN::KV_DB_POSTGRESQL;
  info->m_strDBVersion.clear();
  info->m_strToolPath = PgCluster::BinDir();
  info->m_strDBName = m_objOptions.database;
  info->m_strHost = host();
  info->m_nPort = port();
  info->m_strUserName = m_objOptions.user;
  info->m_strPassword = m_objOptions.password;
  info->m_nAuthType = HLVN::KV9020::KVADMIN::KV_AUTH_DATABASE;
  info->m_strConnDBName = m_objOptions.database;
}

std::map<std::string, std::string> StationDb::TableDigests(const std::string& database) const {
  // Lists the public tables as one space-separated line, then builds one UNION ALL query returning
  // a "table:md5" row per table. Each md5 covers all rows as text, sorted and joined by '|'.
  // coalesce gives the md5 of '' for an empty table.
  std::istringstream in(
      Query("SELECT string_agg(tablename, ' ' ORDER BY tablename) FROM pg_tables WHERE schemaname = 'public'", database));
  std::string sql, t;
  while (in >> t) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += "SELECT '" + t + "' || ':' || md5(coalesce(string_agg(x::text, '|' ORDER BY x::text), '')) FROM " + t + " x";
  }
  std::map<std::string, std::string> digests;
  std::istringstream rows(Query(sql, database));
  // Each row splits at its first colon into table name and digest. With no tables the output is
  // empty and so is the map.
  std::string row;
  while (std::getline(rows, row)) digests[row.substr(0, row.find(':'))] = row.substr(row.find(':') + 1);
  return digests;
}

}  // namespace kvtest
