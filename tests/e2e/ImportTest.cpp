// Import runs of the real program on fixture stations with a real PostgreSQL server:
// round trips, identity re-stamping, refusals before anything is touched, and recovery.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "tests/common/FixtureStation.h"
#include "tests/common/StationDbEnvironment.h"

using namespace HLVN::KV9020::KVADMIN;
using namespace kvtest;
namespace fs = std::filesystem;

namespace {

// Registers the shared PostgreSQL environment once for the binary; gtest sets it up before the
// first test and Db() hands out the server it runs.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new StationDbEnvironment);

StationDb& Db() { return StationDbEnvironment::Db(); }

// A second station identity, different from the environment's own GUID.
const char kGuidB[] = "{B0B0B0B0-1111-4222-8333-444455556666}";

// Per-table digests of a database; two equal maps mean every table digested the same.
std::map<std::string, std::string> Snapshot(const std::string& database) { return Db().TableDigests(database); }

// Reads each regular file directly in the server folder, keyed by name, skipping watchdog.calls,
// so that comparisons see only the installation's own files and not the record of watchdog calls.
std::map<std::string, std::string> ServerFiles(const FixtureStation& station) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(station.Server())) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "watchdog.calls") files[name] = ReadFileBytes(e.path().string());
  }
  return files;
}

// The header also prints step 1 with the file name, so the steps passed in begin with that step's
// result; the verb lets Verify runs use the same builder.
std::string Transcript(const std::string& file, const std::vector<std::string>& steps,
                       const std::string& verb = "Import") {
  std::string text = verb + " is started at <time>\n-------------------------------------------\n1.Verify import file(" +
                     file + ")...\n";
  for (const std::string& s : steps) text += s;
  return text + "-------------------------------------------\n" + verb + " is finished at <time>\n";
}

// Every line after "1.Verify import file(...)" on success; the first "  done" closes step 1, and
// the steps after it sit at even indices, so begin()+7 ends at step 4's "  done" and begin()+9 at
// step 5's.
const std::vector<std::string> kAllSteps = {
    "  done\n", "2.Prerequisites checking...\n", "  done\n", "3.Stop service...\n", "  done\n",
    "4.Backup current settings...\n", "  done\n", "5.Restore configuraiton files...\n", "  done\n",
    "6.Restore database...\n", "  done\n", "7.Start service...\n", "  done\n"};

// Exports `station` into root/<name> and returns the path.
std::string ExportOf(const FixtureStation& station, const std::string& name) {
  // The export lands in the station root and must succeed; watchdog.calls is then removed so the
  // next run's WatchdogCalls shows only that run's calls.
  const std::string file = station.Root(name);
  RunResult r = station.Run({"-export", file});
  EXPECT_EQ(station.ResultFile("export_result.txt"), SuccessResult()) << r.err << station.Log();
  fs::remove(station.Server("watchdog.calls"));
  return file;
}

// A fresh database for a test, so that tests do not see each other's rows.
FixtureStationOptions FreshDatabase(const std::string& name, const std::string& guid) {
  std::string error;
  // A failure to create the database is reported with the server's error text, but the options are
  // returned all the same.
  EXPECT_TRUE(Db().CreateDatabase(name, guid, true, &error)) << error;
  FixtureStationOptions options;
  options.database = name;
  options.guid = guid;
  return options;
}

}  // namespace

TEST(ImportE2E, RoundTripRestoresRowsSequencesAndFilesButNotConfigXml) {
  FixtureStation station(Db(), FreshDatabase("round_trip", Db().guid()));
  // This file exists when the export is made; the import must remove it.
  WriteFileBytes(station.Server("recgroupdb.dif"), "groups");
  const std::string file = ExportOf(station, "a.kv");
  const auto exported = Snapshot("round_trip");
  const auto exportedFiles = ServerFiles(station);

  // Work goes on at the station after the export.
  ASSERT_EQ(Db().Psql("INSERT INTO userinfo (stationguid, username) VALUES ('x', 'late user');"
                      "DELETE FROM loginhistory; UPDATE cameramng SET camname = 'renamed';",
                      "round_trip").exitCode, 0);
  WriteFileBytes(station.Server("shttpd.conf"), "changed later");
  // Config.xml is edited on purpose: the import must leave it as it is now, not as it was
  // exported.
  const std::string configXml = ReadFileBytes(station.Server("Config.xml")) + "<!-- edited -->";
  WriteFileBytes(station.Server("Config.xml"), configXml);
  // Makes sure the changes really moved the digests, or the equality after the import would prove
  // nothing.
  ASSERT_NE(Snapshot("round_trip"), exported);

  RunResult r = station.Run({"-import", file});
  EXPECT_EQ(OwnLines(MaskTimes(r.err)), Transcript(file, kAllSteps)) << station.Log();
  EXPECT_EQ(station.ResultFile("import_result.txt"), SuccessResult());
  EXPECT_EQ(station.WatchdogCalls(), "-stop\n-start\n");
  EXPECT_EQ(station.ServiceState(), "running");
  EXPECT_FALSE(FileExists(station.Prog("Import_Temp")));

  EXPECT_EQ(Snapshot("round_trip"), exported);
  EXPECT_EQ(ReadFileBytes(station.Server("Config.xml")), configXml);
  EXPECT_EQ(ReadFileBytes(station.Server("shttpd.conf")), exportedFiles.at("shttpd.conf"));
  EXPECT_FALSE(FileExists(station.Server("recgroupdb.dif")));
  // Sequences continue after the largest restored identifier.
  EXPECT_EQ(Db().Query("SELECT nextval('userinfo_userid_seq') > (SELECT max(userid) FROM userinfo)", "round_trip"), "t");
  EXPECT_EQ(Db().Query("SELECT nextval('cameramng_camid_seq') > (SELECT max(camid) FROM cameramng)", "round_trip"), "t");

  // Imported again with no recgroupdb.dif: logged, and still a success.
  r = station.Run({"-import", file});
  EXPECT_EQ(station.ResultFile("import_result.txt"), SuccessResult()) << r.err;
  EXPECT_NE(station.Log().find("Remove recgroupdb.dif fail: FFFFFFFF"), std::string::npos);
}

TEST(ImportE2E, ExportFromAnotherStationTakesThisStationsGuid) {
  FixtureStation source(Db(), FreshDatabase("station_a", Db().guid()));
  // The source database carries the environment's GUID, the target kGuidB, so the import has a
  // foreign identity to re-stamp.
  const std::string file = ExportOf(source, "a.kv");
  FixtureStation target(Db(), FreshDatabase("station_b", kGuidB));

  RunResult r = target.Run({"-import", file});
  ASSERT_EQ(target.ResultFile("import_result.txt"), SuccessResult()) << r.err << target.Log();
  // Lists every table with a stationguid column, joined into one space-separated string.
  const std::string tables = Db().Query(
      "SELECT string_agg(table_name, ' ') FROM information_schema.columns WHERE column_name = 'stationguid'",
      "station_b");
  std::istringstream in(tables);
  std::string t;
  int checked = 0;
  while (in >> t) {
    // No row in any of those tables may keep a GUID other than the target's own.
    EXPECT_EQ(Db().Query("SELECT count(*) FROM " + t + " WHERE stationguid <> '" + kGuidB + "'", "station_b"), "0") << t;
    ++checked;
  }
  EXPECT_EQ(checked, 44);  // every table but storageinfo
  // Re-stamping changes GUIDs only; the camera rows arrive in full.
  EXPECT_EQ(Db().Query("SELECT count(*) FROM cameramng", "station_b"), Db().Query("SELECT count(*) FROM cameramng", "station_a"));

  // From the same station nothing is re-stamped: the neighbour's rows keep its GUID.
  FixtureStation same(Db(), FreshDatabase("station_a2", Db().guid()));
  r = same.Run({"-import", file});
  ASSERT_EQ(same.ResultFile("import_result.txt"), SuccessResult()) << r.err;
  EXPECT_EQ(Db().Query(std::string("SELECT count(*) > 0 FROM cameramng WHERE stationguid = '") + StationDb::kOtherGuid + "'",
                       "station_a2"), "t");
}

namespace {

// Unpacks a good export, lets `spoil` change the unpacked files, and packs it again.
std::string SpoiledExport(const std::string& good, const std::string& work,
                          const std::function<void(const std::string&)>& spoil) {
  // Unpacks into work + ".dir", lets the spoil edit the files there, and packs them into work +
  // ".kv", so the good export is never changed.
  const std::string dir = work + ".dir";
  UnpackExport(good, dir);
  spoil(dir);
  const std::string out = work + ".kv";
  PackExport(dir, out);
  return out;
}

// Replaces only the first occurrence; a failed ASSERT in this void helper returns from the helper
// only, and the calling test goes on.
void ReplaceText(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadFileBytes(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  WriteFileBytes(path, text);
}

void StoreWith(const std::string& dir, const std::string& host, int port, const std::string& user,
               const std::string& password) {
  // The old pair is removed first so kvsecret init starts a new store; the database name is always
  // kvstation, only host, port, user and password vary.
  fs::remove(dir + "/Hint.dat");
  fs::remove(dir + "/PWD.dat");
  const std::string kvsecret = BinDir() + "/kvsecret";
  ASSERT_EQ(RunProgram({kvsecret, "init", dir}).exitCode, 0);
  ASSERT_EQ(RunProgram({kvsecret, "set-db", dir, "--host", host, "--port", std::to_string(port), "--user", user,
                        "--database", "kvstation", "--password", password})
                .exitCode,
            0);
}

// One broken import file and the code it must be refused with.
struct Refusal {
  const char* name;
  // Builds the file from the good export and a per-case work path, and returns the path to import.
  std::function<std::string(const std::string& good, const std::string& work)> make;
  int32_t code;
  bool passesUnpacking;  // the failure comes from the checks after unpacking
};

}  // namespace

TEST(ImportE2E, RefusalsLeaveTheInstallationAndServiceUntouched) {
  FixtureStation station(Db(), FreshDatabase("refusals", Db().guid()));
  const std::string good = ExportOf(station, "good.kv");
  const int port = Db().port();
  // Wraps a folder spoil as a make function that goes through SpoiledExport.
  auto spoiled = [](std::function<void(const std::string&)> spoil) {
    return [spoil](const std::string& good, const std::string& work) { return SpoiledExport(good, work, spoil); };
  };
  // Writes the given bytes as the import file and ignores the good export.
  auto raw = [](std::string bytes) {
    return [bytes](const std::string&, const std::string& work) {
      WriteFileBytes(work, bytes);
      return work;
    };
  };
  std::string random(4096, '\0');
  // Fixed arithmetic on the index, so the bytes are the same on every run.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);

  const Refusal cases[] = {
      {"zero-length file", raw(""), KV_E_UNPACK, false},
      {"truncated file", [](const std::string& g, const std::string& w) {
         // The first 1007 bytes: 1007 = 62 × 16 + 15, not whole 16-byte blocks, so decryption
         // fails before any unpacking.
         WriteFileBytes(w, ReadFileBytes(g).substr(0, 1000 + 7));
         return w;
       }, KV_E_DECRYPT, false},
      {"random bytes", raw(random), KV_E_UNPACK, false},
      {"entries declaring 10 GiB of zeros", [](const std::string&, const std::string& w) {
         // The archive is encrypted the way an export is, so it gets past decryption and is
         // refused while unpacking.
         RunResult made = RunProgram({"/usr/bin/python3", DataDir() + "/zeros_zip.py", w + ".zip", "5", "2048"});
         EXPECT_EQ(made.exitCode, 0) << made.err;
         EncryptAsExport(w + ".zip", w);
         return w;
       }, KV_E_UNPACK, false},
      {"wrong key", [](const std::string& g, const std::string& w) {
         const std::string dir = w + ".dir";
         UnpackExport(g, dir);
         // Repacked under a different key; the expected code is the unpack one, not the decrypt
         // one.
         PackExport(dir, w, "0123456789abcdef0123456789abcdef");
         return w;
       }, KV_E_UNPACK, false},
      {"manifest with blanks", spoiled([](const std::string& d) {
         // Blanks around the value fail the product type check, not the manifest read.
         ReplaceText(d + "/BackupInfo.xml", "<KVType>Professional</KVType>", "<KVType> Professional </KVType>");
       }), KV_E_PRODUCT_TYPE, true},
      {"manifest without DBVersion", spoiled([](const std::string& d) {
         std::string t = ReadFileBytes(d + "/BackupInfo.xml");
         // Erases from the "  <DBVersion>" line through "</DBVersion>\r\n", whose 14 characters
         // are "</DBVersion>" (12) plus CR and LF.
         t.erase(t.find("  <DBVersion>"), t.find("</DBVersion>\r\n") + 14 - t.find("  <DBVersion>"));
         WriteFileBytes(d + "/BackupInfo.xml", t);
       }), KV_E_MANIFEST_READ, true},
      {"manifest with KVType twice", spoiled([](const std::string& d) {
         // A second KVType element before KVVersion makes the manifest unreadable.
         ReplaceText(d + "/BackupInfo.xml", "<KVVersion>", "<KVType>Professional</KVType><KVVersion>");
       }), KV_E_MANIFEST_READ, true},
      {"manifest of another root", spoiled([](const std::string& d) {
         // A manifest whose root is not BackupInfo.
         WriteFileBytes(d + "/BackupInfo.xml", "<?xml version=\"1.0\"?><Other><KVType>x</KVType></Other>");
       }), KV_E_MANIFEST_READ, true},
      {"Bundle export", spoiled([](const std::string& d) {
         ReplaceText(d + "/BackupInfo.xml", "Professional", "Bundle");
       }), KV_E_PRODUCT_TYPE, true},
      {"other product version", spoiled([](const std::string& d) {
         ReplaceText(d + "/BackupInfo.xml", "1.6.1.4", "1.6.1.3");
       }), KV_E_PRODUCT_VERSION, true},
      {"other database type", spoiled([](const std::string& d) {
         ReplaceText(d + "/BackupInfo.xml", "PostgreSQL", "SQLServer");
       }), KV_E_DB_TYPE, true},
      {"newer database in the export", spoiled([](const std::string& d) {
         std::string t = ReadFileBytes(d + "/BackupInfo.xml");
         // 11 is the length of "<DBVersion>", so the version text starts at a and is replaced with
         // "99.1", newer than the running server.
         size_t a = t.find("<DBVersion>") + 11;
         t.replace(a, t.find("</DBVersion>") - a, "99.1");
         WriteFileBytes(d + "/BackupInfo.xml", t);
       }), KV_E_DB_OLDER, true},
      {"other host", spoiled([port](const std::string& d) { StoreWith(d, "localhost", port, "kvstation", "Station-pw1"); }),
       KV_E_DB_ACCOUNT, true},
      {"other port", spoiled([port](const std::string& d) { StoreWith(d, "127.0.0.1", port + 1, "kvstation", "Station-pw1"); }),
       KV_E_DB_ACCOUNT, true},
      {"other user", spoiled([port](const std::string& d) { StoreWith(d, "127.0.0.1", port, "someone", "Station-pw1"); }),
       KV_E_DB_ACCOUNT, true},
      {"other password", spoiled([port](const std::string& d) { StoreWith(d, "127.0.0.1", port, "kvstation", "other"); }),
       KV_E_DB_ACCOUNT, true},
      {"no PWD.dat", spoiled([](const std::string& d) { fs::remove(d + "/PWD.dat"); }), KV_E_EXPORT_SECRETS, true},
      {"no Hint.dat", spoiled([](const std::string& d) { fs::remove(d + "/Hint.dat"); }), KV_E_EXPORT_SECRETS, true},
  };
  // The baseline is taken once; rows are compared after all cases, files after each one.
  const auto rowsBefore = Snapshot("refusals");
  const auto filesBefore = ServerFiles(station);
  int n = 0;
  for (const Refusal& tc : cases) {
    // Each case gets its own work name (case0, case1, ...) in the station root.
    const std::string file = tc.make(good, station.Root("case" + std::to_string(n++)));
    RunResult r = station.Run({"-import", file});
    std::vector<std::string> steps;
    // Failures found after unpacking show step 1 as done and step 2 as started before the fail
    // line.
    if (tc.passesUnpacking) steps = {"  done\n", "2.Prerequisites checking...\n"};
    // The first eight characters of ResultOf(code) are the hex code printed in the fail line.
    steps.push_back("  fail(" + ResultOf(tc.code).substr(0, 8) + ")\n");
    EXPECT_EQ(OwnLines(MaskTimes(r.err)), Transcript(file, steps)) << tc.name;
    EXPECT_EQ(station.ResultFile("import_result.txt"), ResultOf(tc.code)) << tc.name;
    // No watchdog call means the service was never stopped for a refused file.
    EXPECT_EQ(station.WatchdogCalls(), "") << tc.name;
    EXPECT_EQ(ServerFiles(station), filesBefore) << tc.name;

    // Verifying the same file finds the same fault, the same way.
    r = station.Run({"-verify", file});
    EXPECT_EQ(OwnLines(MaskTimes(r.err)), Transcript(file, steps, "Verify")) << tc.name;
    EXPECT_EQ(station.ResultFile("verify_result.txt"), ResultOf(tc.code)) << tc.name;
    EXPECT_EQ(station.WatchdogCalls(), "") << tc.name;
  }
  EXPECT_EQ(Snapshot("refusals"), rowsBefore);
}

TEST(ImportE2E, VerifyChecksAGoodExportAndSummarisesItWithoutTouchingTheStation) {
  FixtureStation station(Db(), FreshDatabase("verify", Db().guid()));
  const std::string file = ExportOf(station, "v.kv");
  // A change after the export that a verify run must not undo.
  ASSERT_EQ(Db().Psql("UPDATE cameramng SET camname = 'after export';", "verify").exitCode, 0);
  const auto rows = Snapshot("verify");
  const auto files = ServerFiles(station);

  RunResult r = station.Run({"-verify", file});
  const std::string err = OwnLines(MaskTimes(r.err));
  // Only the text before "Export file summary:" is compared, both sides cut at the same offset; if
  // the heading is missing, find returns npos and the whole strings are compared.
  EXPECT_EQ(err.substr(0, err.find("Export file summary:\n")),
            Transcript(file, {"  done\n", "2.Prerequisites checking...\n", "  done\n"}, "Verify")
                .substr(0, err.find("Export file summary:\n")))
      << err;
  // Summary lines are searched as substrings: the database line only as far as "PostgreSQL 15.",
  // the file lines only by name, so the sizes after them are not checked.
  for (const std::string& line :
       {std::string("  Product: Professional 1.6.1.4\n"), "  Station: " + Db().guid() + " (this station)\n",
        std::string("  Database: PostgreSQL 15."), std::string("    KV9020.db "), std::string("    PWD.dat "),
        std::string("    BackupInfo.xml ")})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  EXPECT_EQ(station.ResultFile("verify_result.txt"), SuccessResult());
  EXPECT_EQ(station.WatchdogCalls(), "");
  EXPECT_EQ(station.ServiceState(), "running");
  // The verify work folder is gone after the run, and the station is exactly as it was.
  EXPECT_FALSE(FileExists(station.Prog("Verify_Temp")));
  EXPECT_EQ(Snapshot("verify"), rows);
  EXPECT_EQ(ServerFiles(station), files);
}

TEST(ImportE2E, TraversalEntriesStayInsideTheWorkDirectory) {
  FixtureStation station(Db(), FreshDatabase("traversal", Db().guid()));
  // An archive whose only entries climb out with both separator forms.
  const std::string victim = station.Root("victim.txt");
  const std::string zipPath = station.Root("evil.zip");
  {
    // Three entries: one climbing with slashes, one with backslashes (each "\\\\" in the C++
    // literal is "\\" in Python source, one backslash in the name), and one absolute path.
    const std::string script =
        "import zipfile,sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "for n in ['../../victim.txt', '..\\\\..\\\\victim.txt', '/tmp/kv-abs-victim.txt']:\n"
        "    z.writestr(n, 'overwritten')\n"
        "z.close()\n";
    WriteFileBytes(station.Root("mkzip.py"), script);
    ASSERT_EQ(RunProgram({"/usr/bin/python3", station.Root("mkzip.py"), zipPath}).exitCode, 0);
  }
  WriteFileBytes(victim, "original");
  const std::string file = station.Root("evil.kv");
  // Encrypted as an export, so the archive gets past decryption and reaches unpacking.
  EncryptAsExport(zipPath, file);
  RunResult r = station.Run({"-import", file});
  (void)r;
  EXPECT_EQ(ReadFileBytes(victim), "original");
  EXPECT_FALSE(FileExists("/tmp/kv-abs-victim.txt"));
  EXPECT_EQ(station.WatchdogCalls(), "");
  // The result file starts with a hex code; it is parsed with base 16 and only has to be a
  // failure, whichever one.
  EXPECT_TRUE(KV_FAILED(static_cast<int32_t>(std::stoul(station.ResultFile("import_result.txt").c_str(), nullptr, 16))));
}

TEST(ImportE2E, DatabaseRestoreFailureRecoversEverything) {
  FixtureStation station(Db(), FreshDatabase("recover_db", Db().guid()));
  const std::string file = ExportOf(station, "a.kv");
  // Changes after the export that recovery must bring back, not the exported state.
  ASSERT_EQ(Db().Psql("UPDATE cameramng SET camname = 'after export'; DELETE FROM loginhistory;", "recover_db").exitCode, 0);
  WriteFileBytes(station.Server("shttpd.conf"), "after export");
  const auto rowsBefore = Snapshot("recover_db");
  const auto filesBefore = ServerFiles(station);

  // The station's database now refuses the exported camera rows: the load fails part-way.
  ASSERT_EQ(Db().Psql("ALTER TABLE cameramng ADD CONSTRAINT kv_renamed CHECK (camname = 'after export');",
                      "recover_db").exitCode, 0);
  RunResult r = station.Run({"-import", file});
  // The success lines through step 5's "  done", then step 6's failure and the two recovery steps.
  std::vector<std::string> steps(kAllSteps.begin(), kAllSteps.begin() + 9);
  for (const char* line : {"6.Restore database...\n", "  fail(805B010B)\n", "\nRecover configuraiton files...\n", "done\n",
                           "\nRecover database...\n", "done\n"})
    steps.push_back(line);
  EXPECT_EQ(OwnLines(MaskTimes(r.err)), Transcript(file, steps)) << station.Log();
  EXPECT_EQ(station.ResultFile("import_result.txt"), ResultOf(KV_E_DB_RESTORE));
  // Even after the failed restore the service is started again.
  EXPECT_EQ(station.WatchdogCalls(), "-stop\n-start\n");
  EXPECT_EQ(station.ServiceState(), "running");
  // Rows and files are back to the state just before the import, changes after the export
  // included.
  EXPECT_EQ(Snapshot("recover_db"), rowsBefore);
  EXPECT_EQ(ServerFiles(station), filesBefore);
}

// The rows go in with the triggers off and the foreign keys are checked afterwards, one
// query a key: a row that refers to nothing fails the restore whole, as the row-by-row
// check did. The tables are emptied with one TRUNCATE, or row by row where a table outside
// the station's list refers to them.
TEST(ImportE2E, RowsAreCheckedAgainstTheForeignKeysAndEmptiedEitherWay) {
  FixtureStation station(Db(), FreshDatabase("fk_check", Db().guid()));
  const std::string good = ExportOf(station, "a.kv");
  // Changes after the export, so a later successful import can be seen undoing them.
  ASSERT_EQ(Db().Psql("DELETE FROM loginhistory; UPDATE cameramng SET camname = 'after export';", "fk_check").exitCode, 0);
  // The export's own dump is uncompressed, so a row can be slipped in after its last one.
  const std::string orphan = SpoiledExport(good, station.Root("orphan"), [](const std::string& d) {
    // Adds a loginhistory row whose user id refers to no user, to the end of that table's data in
    // the dump.
    RunResult t = RunProgram({"/usr/bin/python3", DataDir() + "/pgdump_tamper.py", d + "/KV9020.db", d + "/KV9020.db",
                              "inject", "loginhistory", "424242\t{6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8}\t777\t"
                              "2024-01-01 00:00:00\n"});
    ASSERT_EQ(t.exitCode, 0) << t.err;
  });
  const auto rowsBefore = Snapshot("fk_check");

  RunResult r = station.Run({"-import", orphan});
  EXPECT_EQ(station.ResultFile("import_result.txt"), ResultOf(KV_E_DB_RESTORE)) << r.err;
  // The log names the foreign key that the injected row breaks.
  EXPECT_NE(station.Log().find("break the foreign key loginhistory_userid_fkey"), std::string::npos) << station.Log();
  EXPECT_EQ(Snapshot("fk_check"), rowsBefore);
  // After the failed restore, every trigger is enabled again ('O').
  EXPECT_EQ(Db().Query("SELECT count(*) FROM pg_trigger WHERE tgenabled <> 'O'", "fk_check"), "0");
  EXPECT_EQ(station.ServiceState(), "running");

  // A table of another product refers to the station's users: no TRUNCATE, the rows are
  // deleted one table at a time and the import goes through.
  ASSERT_EQ(Db().Psql("CREATE TABLE othernotes (userid integer REFERENCES userinfo (userid));", "fk_check").exitCode, 0);
  r = station.Run({"-import", good});
  EXPECT_EQ(station.ResultFile("import_result.txt"), SuccessResult()) << r.err << station.Log();
  EXPECT_NE(station.Log().find("TRUNCATE refused"), std::string::npos);
  // The exported three rows are back, although the earlier DELETE emptied the table.
  EXPECT_EQ(Db().Query("SELECT count(*) FROM loginhistory", "fk_check"), "3");
  EXPECT_EQ(Db().Query("SELECT count(*) FROM cameramng WHERE camname = 'after export'", "fk_check"), "0");
}

TEST(ImportE2E, ConfigurationRestoreFailureRecoversTheFiles) {
  FixtureStation station(Db(), FreshDatabase("recover_cfg", Db().guid()));
  const std::string good = ExportOf(station, "a.kv");
  // Every configuration file changes after the export, so recovery must bring these contents back.
  for (const char* name : kStationConfigFiles) WriteFileBytes(station.Server(name), "after export");
  // An export whose copy of one file is a folder: the files before it are restored, then it fails.
  const std::string file = SpoiledExport(good, station.Root("spoiled"), [](const std::string& d) {
    // UWDLogSetting.xml becomes a folder holding a file, so restoring it over the live file fails.
    fs::remove(d + "/UWDLogSetting.xml");
    MakeDirs(d + "/UWDLogSetting.xml");
    WriteFileBytes(d + "/UWDLogSetting.xml/inside", "x");
  });
  const auto rowsBefore = Snapshot("recover_cfg");
  const auto filesBefore = ServerFiles(station);

  RunResult r = station.Run({"-import", file});
  // The success lines through step 4's "  done", then step 5's failure and the recovery of the
  // configuration files.
  std::vector<std::string> steps(kAllSteps.begin(), kAllSteps.begin() + 7);
  for (const char* line : {"5.Restore configuraiton files...\n", "  fail(805B011A)\n", "\nRecover configuraiton files...\n",
                           "done\n"})
    steps.push_back(line);
  EXPECT_EQ(OwnLines(MaskTimes(r.err)), Transcript(file, steps)) << station.Log();
  EXPECT_EQ(station.ResultFile("import_result.txt"), ResultOf(KV_E_CONFIG_RESTORE));
  EXPECT_EQ(station.WatchdogCalls(), "-stop\n-start\n");
  EXPECT_EQ(ServerFiles(station), filesBefore);
  EXPECT_EQ(Snapshot("recover_cfg"), rowsBefore);
}

TEST(ImportE2E, AnOwnerWhoIsNoSuperuserStillTakesAnotherStationsExport) {
  // Both stations' tables belong to a login that may not switch the foreign-key triggers.
  ASSERT_EQ(Db().Psql("DROP ROLE IF EXISTS kvowner; CREATE ROLE kvowner LOGIN PASSWORD 'Owner-pw1';", "postgres").exitCode, 0);
  // Hands every table in the public schema to kvowner, one ALTER TABLE each.
  const char* const kOwnTables =
      "DO $$ DECLARE r record; BEGIN FOR r IN SELECT tablename FROM pg_tables WHERE schemaname = 'public' LOOP "
      "EXECUTE format('ALTER TABLE public.%I OWNER TO kvowner', r.tablename); END LOOP; END $$;";
  FixtureStation source(Db(), FreshDatabase("owned_a", Db().guid()));
  FixtureStation target(Db(), FreshDatabase("owned_b", kGuidB));
  for (const auto& [station, database] : {std::pair{&source, "owned_a"}, std::pair{&target, "owned_b"}}) {
    ASSERT_EQ(Db().Psql(kOwnTables, database).exitCode, 0);
    // Each station's secret store now logs in as kvowner to its own database.
    station->WriteSecretStore("127.0.0.1", Db().port(), "kvowner", "Owner-pw1", database);
  }
  const std::string file = ExportOf(source, "owned.kv");

  RunResult r = target.Run({"-import", file});
  ASSERT_EQ(target.ResultFile("import_result.txt"), SuccessResult()) << r.err << target.Log();
  // Re-stamping still reaches userinfo though the triggers could not be switched off.
  EXPECT_EQ(Db().Query(std::string("SELECT count(*) FROM userinfo WHERE stationguid <> '") + kGuidB + "'", "owned_b"), "0");
  EXPECT_EQ(Db().Query("SELECT count(*) FROM pg_trigger WHERE tgenabled <> 'O'", "owned_b"), "0");
  EXPECT_EQ(Db().Query("SELECT count(*) FROM cameramng", "owned_b"), Db().Query("SELECT count(*) FROM cameramng", "owned_a"));
  // The refusal is logged, and the import still succeeds and leaves every trigger enabled.
  EXPECT_NE(target.Log().find("DISABLE TRIGGER ALL refused"), std::string::npos) << target.Log();
}
