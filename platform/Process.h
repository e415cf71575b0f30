// Processes: the program's own location, the current directory, the environment,
// running a command line through the command interpreter and starting a program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Full path of the running executable. Returns 0 or -1.
[[nodiscard]] int32_t PLAT_GetProgramPath(std::string* path);
// The directory of the running executable. Returns 0 or -1.
[[nodiscard]] int32_t PLAT_GetProgramDir(std::string* dir);
[[nodiscard]] int32_t PLAT_GetCurrentDir(std::string* dir);
[[nodiscard]] int32_t PLAT_SetCurrentDir(const char* dir);

// Returns true and the value when the variable is set.
bool PLAT_GetEnv(const char* name, std::string* value);
[[nodiscard]] int32_t PLAT_SetEnv(const char* name, const char* value);

// Runs `$COMSPEC /c <line>` (when COMSPEC is unset: kvcmd from the program directory on
// Linux, cmd.exe on Windows) as PLAT_SpawnProgram starts a program, waits for it without a
// time limit and returns its exit status, 128 + the signal number when a signal ended it;
// -1 when the interpreter cannot be started.
[[nodiscard]] int32_t PLAT_RunCommandLine(const std::string& line);

struct PLAT_REDIRECTS {
  std::string stdoutPath;  // empty: inherited
  bool stdoutAppend = false;
  std::string stderrPath;
  bool stderrAppend = false;
  bool stderrToStdout = false;
};

enum : int32_t {
  PLAT_SPAWN_OK = 0,
  PLAT_SPAWN_NOT_FOUND = 1,   // the program does not exist or cannot be executed
  PLAT_SPAWN_REDIRECT = 2,    // a redirection target cannot be opened (a link there is refused)
  PLAT_SPAWN_FAILED = -1,
};

// Starts argv[0] directly (no shell; the "X.exe" rule applies; a name without a
// separator is searched in PATH), waits for it and stores its exit status in
// *exitStatus: the program's exit code, or 128 + the signal number when a signal ended
// it (always positive, so it reads as a failure; on Windows, where a crash leaves an exit
// code above 0x7FFFFFFF, that is 255). Redirection targets are opened as
// PLAT_OpenForWriting opens them: never through a link.
// The program runs in a process group of its own, out of reach of the signals a terminal
// sends its foreground group (Ctrl-C, hang-up); it cannot stop on terminal access (a read
// from the terminal fails instead), and SIGPIPE has its default action in it. Open file
// descriptors without close-on-exec, the single-instance lock among them, pass to it.
[[nodiscard]] int32_t PLAT_SpawnProgram(const std::vector<std::string>& argv, const PLAT_REDIRECTS& redirects,
                                        int32_t* exitStatus);

// True when standard error is a terminal (someone watches the run live).
bool PLAT_StderrIsTerminal();
// While PLAT_SpawnProgram waits for a program, `ticker` (null: none) is called about every
// quarter second with the milliseconds waited so far.
void PLAT_SetWaitTicker(void (*ticker)(int64_t elapsedMs));
