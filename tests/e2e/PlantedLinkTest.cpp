// Links planted by a less privileged account in the folders it may write on a station (the
// program's Logs folder, the station's Server folder): every file or folder the real
// program makes there replaces the link, and what the link points at stays untouched.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "tests/common/FixtureStation.h"
#include "tests/common/StationDbEnvironment.h"

using namespace kvtest;
namespace fs = std::filesystem;

namespace {

const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new StationDbEnvironment);

StationDb& Db() { return StationDbEnvironment::Db(); }

// Runs `command` as the account "nobody"; fails the test when it fails.
void AsNobody(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  const RunResult r = RunProgram(argv);
  ASSERT_EQ(r.exitCode, 0) << command.back() << ": " << r.err;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The host report needs the processor's speed, which some virtual machines do not tell.
bool HostReportPossible() {
  std::ostringstream cpuinfo;
  cpuinfo << std::ifstream("/proc/cpuinfo").rdbuf();
  return cpuinfo.str().find("MHz") != std::string::npos;
}

enum class Expect { kRegularFile, kFolder, kGone, kNoLink };

TEST(PlantedLinks, AreReplacedNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "planting links as another account needs root";

  // Paths are below the station's root folder; "<export>" is an export of the station and
  // "<missing>" a file that is not there (the run fails at once, and logs it).
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* link;          // where the account plants its link
    bool toFolder;             // the link points at a folder rather than a file
    Expect expect;             // what stands at the link's place after the run
    bool succeeds;             // the run's result is 0
    const char* accountFolder; // a folder the account made itself beforehand, or null
    const char* logSettings;   // the logging library's settings, or null
  } cases[] = {
      {"host report", {"-collect"}, "prog/Logs/SystemInfo.txt", false,
       HostReportPossible() ? Expect::kRegularFile : Expect::kNoLink, true, nullptr, nullptr},
      {"camera report", {"-collect"}, "prog/Logs/CameraInfo.txt", false, Expect::kRegularFile, true, nullptr, nullptr},
      {"result file", {"-collect"}, "prog/collect_result.txt", false, Expect::kRegularFile, true, nullptr, nullptr},
      {"log folder", {"-import", "<missing>"}, "prog/Logs/AdminUtility", true, Expect::kFolder, false, nullptr,
       nullptr},
      {"log file", {"-import", "<missing>"}, "prog/Logs/AdminUtility/AdminUtility.log", false, Expect::kRegularFile,
       false, "prog/Logs/AdminUtility", nullptr},
      {"rotated log file", {"-import", "<missing>"}, "prog/Logs/AdminUtility/AdminUtility.1.log", false,
       Expect::kRegularFile, false, "prog/Logs/AdminUtility", "<LogSetting><FileSize>4096</FileSize></LogSetting>"},
      {"work folder", {"-export", "<root>/out.kv"}, "prog/Export_Temp", true, Expect::kGone, true, nullptr, nullptr},
      {"restored configuration file", {"-import", "<export>"}, "install dir/Server/streamingserver.xml", false,
       Expect::kRegularFile, true, nullptr, nullptr},
  };

  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    FixtureStation station(Db());
    const std::string root = station.Root("");
    std::string exportFile;
    for (const std::string& a : tc.args) {
      if (a == "<export>") {
        const RunResult r = station.Run({"-export", station.Root("station.kv")});
        ASSERT_EQ(station.ResultFile("export_result.txt"), SuccessResult()) << r.err << station.Log();
        exportFile = station.Root("station.kv");
        fs::remove(station.Server("watchdog.calls"));
      }
    }
    std::vector<std::string> args;
    for (const std::string& a : tc.args) {
      if (a == "<export>") args.push_back(exportFile);
      else if (a == "<missing>") args.push_back(station.Root("missing.kv"));
      else if (a == "<root>/out.kv") args.push_back(station.Root("out.kv"));
      else args.push_back(a);
    }

    // The account may write Logs/, the Server folder and, here, the program's folder.
    for (const char* f : {"export_result.txt", "import_result.txt", "collect_result.txt"}) fs::remove(station.Prog(f));
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    MakeDirs(station.Prog("Logs"));
    for (const std::string& f : {station.Prog("Logs"), station.ProgDir(), station.Server()})
      ASSERT_EQ(chmod(f.c_str(), 0777), 0);
    // The camera list is read with the configuration beside the program, as on a station
    // whose program sits in its Server folder.
    if (tc.args[0] == "-collect") fs::copy_file(station.Server("Config.xml"), station.Prog("Config.xml"));
    if (tc.accountFolder) {
      ASSERT_NO_FATAL_FAILURE(AsNobody({"/bin/mkdir", station.Root(tc.accountFolder)}));
    }
    if (tc.logSettings) {
      WriteFileBytes(station.Prog("AdminLogSetting.xml"), tc.logSettings);
      // Full already (the smallest file size the settings may ask for): the run rotates it.
      std::string earlier;
      while (earlier.size() < 4096) earlier += "an earlier record\n";
      WriteFileBytes(station.Prog("Logs/AdminUtility/AdminUtility.log"), earlier);
    }

    // Root's own file and folder outside, where the links point.
    TempDir outside;
    WriteFileBytes(outside / "victim", "root's file\n");
    MakeDirs(outside / "folder");
    WriteFileBytes(outside / "folder/keep", "kept\n");
    const std::string link = station.Root(tc.link);
    // -f: the account may replace a file of the folder it can write.
    ASSERT_NO_FATAL_FAILURE(AsNobody({"/bin/ln", "-sfn", outside / (tc.toFolder ? "folder" : "victim"), link}));

    const RunResult r = station.Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;

    EXPECT_EQ(ReadFileBytes(outside / "victim"), "root's file\n");
    EXPECT_EQ(Names(outside.path()), (std::set<std::string>{"folder", "victim"}));
    EXPECT_EQ(Names(outside / "folder"), std::set<std::string>{"keep"});
    const fs::file_status st = fs::symlink_status(link);
    switch (tc.expect) {
      case Expect::kRegularFile: EXPECT_TRUE(fs::is_regular_file(st)) << r.err << station.Log(); break;
      case Expect::kFolder: EXPECT_TRUE(fs::is_directory(st)) << r.err; break;
      case Expect::kGone: EXPECT_FALSE(fs::exists(st)) << r.err; break;
      case Expect::kNoLink: EXPECT_FALSE(fs::is_symlink(st)) << r.err; break;
    }
    const std::string result = tc.args[0].substr(1) + "_result.txt";
    if (tc.succeeds) {
      EXPECT_EQ(station.ResultFile(result), SuccessResult()) << r.err << station.Log();
    } else {
      EXPECT_TRUE(FileExists(station.Prog(result))) << r.err;
    }
    const std::string input = tc.args.size() > 1 ? tc.args[1] : "";
    if (input == "<missing>") {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(station.Prog("Logs/AdminUtility/AdminUtility.log"))));
    }
    if (input == "<export>") {
      EXPECT_EQ(ReadFileBytes(link), "<!-- streamingserver.xml of " + Db().guid() + " -->\r\n");
    }
  }
}

}  // namespace
