// Imports of export files whose database dump was altered after pg_dump wrote it, so that
// the text pg_restore makes of it carries more than station table data: each one is
// refused while the prerequisites are checked, before the service or the database is
// touched, and nothing it carries is ever run.
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/common/FixtureStation.h"
#include "tests/common/StationDbEnvironment.h"

using namespace HLVN::KV9020::KVADMIN;
using namespace kvtest;
namespace fs = std::filesystem;

namespace {

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new StationDbEnvironment);

StationDb& Db() { return StationDbEnvironment::Db(); }

std::map<std::string, std::string> Snapshot(const std::string& database) { return Db().TableDigests(database); }

std::map<std::string, std::string> ServerFiles(const FixtureStation& station) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(station.Server())) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "watchdog.calls") files[name] = ReadFileBytes(e.path().string());
  }
  return files;
}

std::string Transcript(const std::string& file, const std::vector<std::string>& steps) {
  std::string text = "Import is started at <time>\n-------------------------------------------\n1.Verify import file(" +
                     file + ")...\n";
  for (const std::string& s : steps) text += s;
  return text + "-------------------------------------------\nImport is finished at <time>\n";
}

// pg_dump -Fc -Z0 as the station's login: uncompressed, so the rows lie in the archive as
// plain text that the tamper tool can edit.
void DumpUncompressed(const std::string& database, const std::string& file) {
  RunResult r = RunProgram({PgCluster::BinDir() + "/pg_dump", "-h", Db().host(), "-p", std::to_string(Db().port()),
                            "-U", Db().user(), "-Fc", "-Z0", "-f", file, "-d", StationDb::DatabaseArg(database)},
                           {"PGPASSWORD=" + Db().password()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// One pgdump_tamper.py operation and its arguments.
using Edit = std::vector<std::string>;

void Tamper(const std::string& in, const std::string& out, const std::vector<Edit>& edits) {
  fs::copy_file(in, out, fs::copy_options::overwrite_existing);
  for (const Edit& edit : edits) {
    std::vector<std::string> argv = {"/usr/bin/python3", DataDir() + "/pgdump_tamper.py", out, out};
    argv.insert(argv.end(), edit.begin(), edit.end());
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << edit[0] << ": " << r.err;
  }
}

struct DumpCase {
  const char* name;
  bool fromCopy;  // dumped from a copy of the database holding a table of its own
  std::vector<Edit> edits;
  const char* refusedLine;  // what the log names as the refused line; null: imports fine
};

}  // namespace

TEST(TamperedDumpE2E, DumpsCarryingMoreThanTableDataAreRefusedUntouched) {
  std::string error;
  ASSERT_TRUE(Db().CreateDatabase("tampered", Db().guid(), true, &error)) << error;
  FixtureStationOptions options;
  options.database = "tampered";
  FixtureStation station(Db(), options);
  const std::string good = station.Root("good.kv");
  RunResult r = station.Run({"-export", good});
  ASSERT_EQ(station.ResultFile("export_result.txt"), SuccessResult()) << r.err << station.Log();
  fs::remove(station.Server("watchdog.calls"));

  const std::string dump = station.Root("plain.db");
  ASSERT_NO_FATAL_FAILURE(DumpUncompressed("tampered", dump));
  ASSERT_TRUE(Db().CreateDatabase("tampered_copy", Db().guid(), true, &error)) << error;
  ASSERT_EQ(Db().Psql("CREATE TABLE public.cameramng_copy (LIKE public.cameramng);"
                      "INSERT INTO public.cameramng_copy SELECT * FROM public.cameramng;",
                      "tampered_copy").exitCode, 0);
  const std::string copyDump = station.Root("copy.db");
  ASSERT_NO_FATAL_FAILURE(DumpUncompressed("tampered_copy", copyDump));

  const std::string columns = Db().Query(
      "SELECT string_agg(attname, ', ' ORDER BY attnum) FROM pg_attribute "
      "WHERE attrelid = 'public.cameramng'::regclass AND attnum > 0 AND NOT attisdropped", "tampered");
  const std::string copyOf = "COPY public.cameramng (" + columns + ")";
  const std::string marker = station.Root("touched");

  const DumpCase cases[] = {
      {"untampered, read and written back", false, {{"namespace", "cameramng", "public"}}, nullptr},
      {"COPY TO PROGRAM", false, {{"copystmt", "cameramng", copyOf + " TO PROGRAM 'touch " + marker + "';\n"}},
       "COPY public.cameramng (camid"},
      {"second statement after COPY", false,
       {{"copystmt", "cameramng", copyOf + " FROM stdin; SET search_path = evil, public;\n"}},
       "COPY public.cameramng (camid"},
      // pg_restore prints a data entry's definition before its COPY line, with -a too.
      {"search path in a data entry's definition", false, {{"defn", "cameramng", "SET search_path = evil, public;\n"}},
       "SET search_path = evil"},
      {"function in a data entry's definition", false,
       {{"defn", "cameramng",
         "CREATE FUNCTION public.evil() RETURNS trigger\n    LANGUAGE plpgsql\n"
         "    AS $$ BEGIN DROP TABLE public.cameramng; RETURN NULL; END $$;\n"}},
       "CREATE FUNCTION public.evil()"},
      {"table after a sequence position", false,
       {{"defn", "cameramng_camid_seq",
         "SELECT pg_catalog.setval('public.cameramng_camid_seq', 4, true);\nCREATE TABLE public.intruder (x integer);\n",
         "SEQUENCE SET"}},
       "CREATE TABLE public.intruder"},
      {"table outside the station's list", true, {}, "cameramng_copy"},
      // With a search-path entry in the archive pg_restore names an entry's schema only in
      // its comment header; the COPY line, as pg_dump writes it for that schema, carries it.
      {"entry in another schema", false,
       {{"namespace", "cameramng", "publicx"},
        {"copystmt", "cameramng", "COPY publicx.cameramng (" + columns + ") FROM stdin;\n"}},
       "COPY publicx.cameramng"},
      {"rows ended early, then a shell command", false, {{"inject", "cameramng", "\\.\n\\! touch " + marker + "\n"}},
       "\\! touch"},
      {"rows ended early, then DROP TABLE", false, {{"inject", "cameramng", "\\.\nDROP TABLE cameramng;\n"}},
       "DROP TABLE cameramng;"},
      {"shell command after the rows' end line", false, {{"append", "cameramng", "\\! touch " + marker + "\n"}},
       "\\! touch"},
  };

  const auto rowsBefore = Snapshot("tampered");
  const auto filesBefore = ServerFiles(station);
  int n = 0;
  for (const DumpCase& tc : cases) {
    const std::string work = station.Root("case" + std::to_string(n++));
    UnpackExport(good, work + ".dir");
    ASSERT_NO_FATAL_FAILURE(Tamper(tc.fromCopy ? copyDump : dump, work + ".dir/KV9020.db", tc.edits)) << tc.name;
    PackExport(work + ".dir", work + ".kv");
    const size_t logBefore = station.Log().size();

    r = station.Run({"-import", work + ".kv"});
    const std::string log = station.Log().substr(logBefore);
    if (tc.refusedLine) {
      EXPECT_EQ(OwnLines(MaskTimes(r.err)),
                Transcript(work + ".kv", {"  done\n", "2.Prerequisites checking...\n", "  fail(805B0120)\n"}))
          << tc.name << "\n" << log;
      EXPECT_EQ(station.ResultFile("import_result.txt"), ResultOf(KV_E_DUMP_REFUSED)) << tc.name;
      // Refused for what the case put in, not for something else on the way.
      const size_t at = log.find("Dump refused: ");
      EXPECT_NE(log.find(tc.refusedLine, at), std::string::npos) << tc.name << "\n" << log;
      EXPECT_EQ(station.WatchdogCalls(), "") << tc.name;
    } else {
      EXPECT_EQ(ReadFileBytes(work + ".dir/KV9020.db"), ReadFileBytes(dump)) << tc.name;
      EXPECT_EQ(station.ResultFile("import_result.txt"), SuccessResult()) << tc.name << "\n" << r.err << log;
      EXPECT_EQ(station.WatchdogCalls(), "-stop\n-start\n") << tc.name;
    }
    fs::remove(station.Server("watchdog.calls"));
    EXPECT_EQ(Snapshot("tampered"), rowsBefore) << tc.name;
    EXPECT_EQ(ServerFiles(station), filesBefore) << tc.name;
    EXPECT_FALSE(FileExists(marker)) << tc.name;
  }
}
