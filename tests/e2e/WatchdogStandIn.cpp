// A stand-in for the station's watchdog (VMSCorvusWatchDog.exe), for end-to-end runs on
// Windows: records each call in watchdog.calls beside itself and keeps the service's state in
// service.state; a file watchdog.fail<switch> there makes that switch fail, and while a file
// watchdog.wait<switch> is there the switch waits (at most a minute).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/TextFile.h"

int main(int argc, char** argv) {
  std::string dir;
  if (argc < 2 || PLAT_GetProgramDir(&dir) != 0) return 2;
  const std::string option = argv[1];
  PLAT_TEXT_FILE* calls = nullptr;
  if (PLAT_TextOpen(PLAT_JoinPath(dir, "watchdog.calls").c_str(), "a", &calls) == 0) {
    const bool written = PLAT_TextWrite(calls, (option + "\n").data(), option.size() + 1) == 0;
    if (PLAT_TextClose(calls) != 0 || !written) return 2;  // an unrecorded call would mislead the test
  }
  const std::string wait = PLAT_JoinPath(dir, "watchdog.wait" + option);
  for (int i = 0; i < 600 && PLAT_Exists(wait.c_str()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (PLAT_Exists(PLAT_JoinPath(dir, "watchdog.fail" + option).c_str())) return 1;
  const char* state = option == "-stop" ? "stopped\n" : option == "-start" ? "running\n" : nullptr;
  if (!state) return 2;
  return PLAT_WriteTextFile(PLAT_JoinPath(dir, "service.state").c_str(), state) == 0 ? 0 : 1;
}
