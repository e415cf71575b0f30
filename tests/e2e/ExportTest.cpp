// Export runs of the real program on a fixture station with a real PostgreSQL server.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/common/FixtureStation.h"
#include "tests/common/StationDbEnvironment.h"

using namespace HLVN::KV9020::KVADMIN;
using namespace kvtest;

namespace {

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new StationDbEnvironment);

// Builds the exact console transcript a run must print: a fixed header and footer with "<time>"
// where the real output carries timestamps (the runs' output goes through MaskTimes before
// comparing), and the step strings joined in order, so each step must carry its own newline.
std::string Transcript(const std::vector<std::string>& steps) {
  std::string text = "Export is started at <time>\n-------------------------------------------\n";
  for (const std::string& s : steps) text += s;
  return text + "-------------------------------------------\nExport is finished at <time>\n";
}

// Collects the names of the entries directly inside dir, not below it, so comparing with an
// expected set fails on a missing file and on an extra one alike; a nested folder would show as
// one name, and std::set drops the order the directory gives.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

// Runs one full export and checks it from the outside in: console transcript, result file,
// watchdog calls and service state, then the export file's mode and size, its unpacked contents,
// the manifest and the dump itself.
TEST(ExportE2E, SuccessfulExportHoldsDumpConfigurationAndManifest) {
  FixtureStation station(StationDbEnvironment::Db());
  RunResult r;
  {
    // The export file holds the database and its secrets: the owner's alone, whatever the umask.
    const ScopedUmask anyone(0);
    // The run sits in its own block so the ScopedUmask goes out of scope right after it and the
    // test's own files below are not made under umask 0.
    r = station.Run({"-export", "out.kv"});
  }
  // Seven steps, each closed by "  done"; the station log is printed only when the transcript
  // differs.
  EXPECT_EQ(MaskTimes(r.err), Transcript({"1.Prerequisites checking...\n", "  done\n", "2.Stop service...\n",
                                          "  done\n", "3.Backup database...\n", "  done\n",
                                          "4.Backup configuration files...\n", "  done\n", "5.Start service...\n",
                                          "  done\n", "6.Create backup information file...\n", "  done\n",
                                          "7.Create export file(out.kv)...\n", "  done\n"}))
      << station.Log();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(station.ResultFile("export_result.txt"), SuccessResult());
  // The service is stopped once and started once, in that order, around the database and
  // configuration backups.
  EXPECT_EQ(station.WatchdogCalls(), "-stop\n-start\n");
  EXPECT_EQ(station.ServiceState(), "running");
  // Without -d the work folder is gone after the run, unlike in DebugModeKeepsTheWorkDirectory.
  EXPECT_FALSE(FileExists(station.Prog("Export_Temp")));

  // A relative export file lands in the program directory, whatever the caller's folder.
  const std::string exportFile = station.Prog("out.kv");
  struct stat st;
  ASSERT_EQ(stat(exportFile.c_str(), &st), 0);
  // Masking with 07777 keeps the setuid, setgid and sticky bits in the comparison, so the mode
  // must be exactly 0600 even though the run was made under umask 0.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string bytes = ReadFileBytes(exportFile);
  ASSERT_FALSE(bytes.empty());
  // The size must be whole 16-byte blocks; an empty file would also pass this, which is why the
  // line before asserts it is not empty.
  EXPECT_EQ(bytes.size() % 16, 0u);

  const std::string dir = station.Root("unpacked");
  UnpackExport(exportFile, dir);
  // Set equality: the dump, the manifest, both secret-store files, Config.xml and every name in
  // kStationConfigFiles, and nothing else.
  std::set<std::string> expected = {"KV9020.db", "BackupInfo.xml", "Hint.dat", "PWD.dat", "Config.xml"};
  for (const char* name : kStationConfigFiles) expected.insert(name);
  EXPECT_EQ(Listing(dir), expected);
  // Each configuration copy must match the live server file byte for byte; the file name is
  // printed on a mismatch.
  for (const char* name : kStationConfigFiles)
    EXPECT_EQ(ReadFileBytes(dir + "/" + name), ReadFileBytes(station.Server(name))) << name;

  // SHOW server_version can carry more text after the number; the manifest keeps only what comes
  // before the first space, so "15.4 (extra)" gives "15.4", and with no space find returns npos
  // and substr keeps the whole string.
  const std::string version = StationDbEnvironment::Db().Query("SHOW server_version");
  // The manifest is compared whole, with CRLF line ends, the fixed product type and version, and
  // the fixture database's GUID.
  EXPECT_EQ(ReadFileBytes(dir + "/BackupInfo.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<BackupInfo>\r\n  <KVType>Professional</KVType>\r\n"
            "  <KVVersion>1.6.1.4</KVVersion>\r\n  <StationGUID>" +
                StationDbEnvironment::Db().guid() +
                "</StationGUID>\r\n  <DBType>PostgreSQL</DBType>\r\n  <DBVersion>" + version.substr(0, version.find(' ')) +
                "</DBVersion>\r\n</BackupInfo>\r\n");

  // The dump is a real custom-format dump of the station's tables.
  r = RunProgram({PgCluster::BinDir() + "/pg_restore", "--list", dir + "/KV9020.db"});
  // ASSERT rather than EXPECT, so a failed pg_restore stops the test before its empty output is
  // searched.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // pg_restore --list prints one line per archive item; the trailing space after the table name
  // keeps a table whose name only begins with one of these from counting.
  for (const char* table : {"userinfo", "cameramng", "storageinfo", "matrixrecipientmng", "stationcfgstr"})
    EXPECT_NE(r.out.find(std::string("TABLE DATA public ") + table + " "), std::string::npos) << table;
}

// The "/EXPORT" spelling with -d and an absolute target outside the program directory must still
// succeed, and the debug flag keeps the whole work folder for inspection.
TEST(ExportE2E, DebugModeKeepsTheWorkDirectory) {
  FixtureStation station(StationDbEnvironment::Db());
  RunResult r = station.Run({"/EXPORT", station.Root("out.kv"), "-d"});
  EXPECT_EQ(station.ResultFile("export_result.txt"), SuccessResult()) << r.err;
  EXPECT_TRUE(FileExists(station.Prog("Export_Temp/BackupFiles/BackupInfo.xml")));
  EXPECT_TRUE(FileExists(station.Prog("Export_Temp/KV9020_backup.zip")));
  EXPECT_TRUE(FileExists(station.Root("out.kv")));
  // The staged dump, secret store and batch files are the owner's alone.
  for (const char* dir : {"Export_Temp", "Export_Temp/BackupFiles", "Export_Temp/DB_Temp"}) {
    struct stat st;
    ASSERT_EQ(stat(station.Prog(dir).c_str(), &st), 0) << dir;
    // Only the permission bits are compared here; each of the three staged folders must be exactly
    // 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
}

namespace {

// One way to make an export fail, and everything the run must show for it.
struct FailureCase {
  const char* name;
  // Changes a fresh station before the run; it must do nothing for cases that vary only the
  // target.
  std::function<void(FixtureStation&)> spoil;
  std::function<std::string(FixtureStation&)> target;  // null: out.kv beside the station
  std::vector<std::string> steps;  // console lines after the driver's first line
  // The code the result file must hold.
  int32_t code;
  // The exact watchdog call record; "" means the watchdog was never called, so the service was
  // never stopped.
  const char* watchdog;
  // A substring that must appear somewhere in the station log.
  const char* logLine;
};

}  // namespace

TEST(ExportE2E, FailuresStopWithTheirCodeAndLeaveNoExportFile) {
  // The work folder goes when the run ends, and an export file in it with it.
  auto insideWork = [](const char* name, std::function<std::string(FixtureStation&)> target) {
    return FailureCase{name, [](FixtureStation&) {}, target, {"  fail(805B010E)\n"}, KV_E_ENCRYPT, "",
                       "lies inside the work folder"};
  };
  // A spoil that leaves the station as it is, for cases that vary only the target.
  auto none = [](FixtureStation&) {};

  const FailureCase cases[] = {
      {"wrong product version", [](FixtureStation& s) { s.SetRegistryValue("SERVER_VER", "\"1.6.1.40\""); }, nullptr,
       {"  fail(805B0113)\n"}, KV_E_PRODUCT_VERSION, "", "Version checking fail: 1.6.1.40"},
      // A GUID that would close its manifest element and add others is no GUID.
      {"StationGUID that is not a GUID",
       [](FixtureStation& s) {
         // Puts escaped markup after the GUID in Config.xml, so once the XML is read the
         // StationGUID value carries a closing tag and a KVType element; the log line only needs
         // the value's leading "{".
         std::string xml = ReadFileBytes(s.Server("Config.xml"));
         const std::string guid = StationDbEnvironment::Db().guid();
         xml.replace(xml.find(guid), guid.size(), guid + "&lt;/StationGUID&gt;&lt;KVType&gt;Bundle&lt;/KVType&gt;");
         WriteFileBytes(s.Server("Config.xml"), xml);
       },
       nullptr, {"  fail(805B0102)\n"}, KV_E_CONFIG_XML, "", "Config.xml StationGUID is not a GUID: {"},
      {"missing configuration file", [](FixtureStation& s) { std::filesystem::remove(s.Server("shttpd.conf")); }, nullptr,
       {"  fail(805B0107)\n"}, KV_E_CONFIG_FILE, "", "ConfigFileManager CheckPrerequisiteFiles fail"},
      {"missing tool", [](FixtureStation& s) { s.SetRegistryValue("DB_PATH", "\"/nonexistent/bin\""); }, nullptr,
       {"  fail(805B0106)\n"}, KV_E_DB_TOOL, "", "DBManager VerifyTool fail"},
      {"watchdog cannot stop", [](FixtureStation& s) { s.FailWatchdog("-stop"); }, nullptr,
       {"  done\n", "2.Stop service...\n", "  fail(805B0117)\n"}, KV_E_STOP_SERVICE, "-stop\n", "Stop service fail: "},
      // Found while the service still runs, with the code the later step would give.
      // Found while the service still runs, with the code the later step would give.
      {"database server down", [](FixtureStation& s) { s.WriteSecretStore("127.0.0.1", FreeLoopbackPort(), "kvstation", "Station-pw1", "kvstation"); },
       nullptr, {"  fail(805B010A)\n"}, KV_E_DB_BACKUP, "", "DBManager CheckConnection fail"},
      {"wrong database password", [](FixtureStation& s) { s.WriteSecretStore("127.0.0.1", StationDbEnvironment::Db().port(), "kvstation", "wrong", "kvstation"); },
       nullptr, {"  fail(805B010A)\n"}, KV_E_DB_BACKUP, "", "password authentication failed"},
      {"export folder missing", none, [](FixtureStation& s) { return s.Root("no such folder/out.kv"); },
       {"  fail(805B010E)\n"}, KV_E_ENCRYPT, "", "Export folder cannot be written: "},
      insideWork("inside the work folder", [](FixtureStation& s) { return s.Prog("Export_Temp/x.kv"); }),
      insideWork("inside a folder the run makes there", [](FixtureStation& s) { return s.Prog("Export_Temp/BackupFiles/x.kv"); }),
      insideWork("the work folder itself", [](FixtureStation& s) { return s.Prog("Export_Temp"); }),
      insideWork("relative, through a parent step", [](FixtureStation&) { return std::string("bin/../Export_Temp/x.kv"); }),
      insideWork("through a linked folder", [](FixtureStation& s) {
        // A symlink from the station root to the program directory, so the target reaches the work
        // folder by a path that does not name it.
        std::filesystem::create_directory_symlink(s.ProgDir(), s.Root("linked"));
        return s.Root("linked/Export_Temp/x.kv");
      }),
  };
  for (const FailureCase& tc : cases) {
    // A fresh station for each case, so one case's spoil never reaches the next.
    FixtureStation station(StationDbEnvironment::Db());
    tc.spoil(station);
    // A null target means out.kv in the station root.
    const std::string arg = tc.target ? tc.target(station) : station.Root("out.kv");
    RunResult r = station.Run({"-export", arg});
    // The first step line is always printed; the case lists only what follows it.
    std::vector<std::string> steps = {"1.Prerequisites checking...\n"};
    for (std::string line : tc.steps) {
      // Replaces the first "<out>" placeholder with the real target path, five characters long.
      if (line.find("<out>") != std::string::npos) line.replace(line.find("<out>"), 5, arg);
      steps.push_back(line);
    }
    EXPECT_EQ(OwnLines(MaskTimes(r.err)), Transcript(steps)) << tc.name;
    EXPECT_EQ(station.ResultFile("export_result.txt"), ResultOf(tc.code)) << tc.name;
    EXPECT_EQ(station.WatchdogCalls(), tc.watchdog) << tc.name;
    // The service must be running after every failure, also after the stop itself failed.
    EXPECT_EQ(station.ServiceState(), "running") << tc.name;
    // Neither the target, nor a ".kvnew" file in the work folder, nor the work folder itself may
    // be left behind.
    EXPECT_FALSE(FileExists(arg)) << tc.name;
    EXPECT_FALSE(FileExists(station.Prog("Export_Temp/x.kv.kvnew"))) << tc.name;
    EXPECT_FALSE(FileExists(station.Prog("Export_Temp"))) << tc.name;
    EXPECT_NE(station.Log().find(tc.logLine), std::string::npos) << tc.name << "\n" << station.Log();
  }
}

// Someone watching on a terminal sees long steps move; a captured run gets the same
// transcript as ever (every other test here compares it byte for byte).
TEST(ExportE2E, ProgressIsShownOnATerminalOnly) {
  FixtureStation station(StationDbEnvironment::Db());
  const std::string out = station.Root("tty.kv");
  // The paths are wrapped in single quotes because script hands the command to a shell.
  const std::string command = "'" + station.Prog("AdminUtility") + "' -export '" + out + "'";
  // script -qec runs the command on a pseudo-terminal and discards its typescript into /dev/null,
  // so the program writes to a terminal and its output arrives in r.out; because station.Run is
  // bypassed, the registry file, lock folder and working folder are passed in explicitly.
  RunResult r = RunProgram({"/usr/bin/script", "-qec", command, "/dev/null"},
                           {"KV9020_REGISTRY=" + station.Root("registry.reg"), "KV9020_LOCK_DIR=" + station.Root("")},
                           station.Root(""));
  EXPECT_EQ(station.ResultFile("export_result.txt"), SuccessResult()) << r.out;
  // Progress lines start with a carriage return so each one overwrites the last.
  EXPECT_NE(r.out.find("\r    encrypting "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r    packing "), std::string::npos) << r.out;
  // The progress line is wiped before the step's result.
  EXPECT_NE(r.out.find("\r  done"), std::string::npos) << r.out;

  // The same export with captured output must carry no carriage return at all.
  r = station.Run({"-export", station.Root("plain.kv")});
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}
