// Implements platform/Process.h for Win32: CreateProcess, and cmd.exe for command lines.
#include "platform/Process.h"

#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Path.h"
#include "platform/win32/Win32Util.h"

int32_t PLAT_GetProgramPath(std::string* path) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return -1;
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  *path = PLATW_Utf8(buf);
  return 0;
}

int32_t PLAT_GetProgramDir(std::string* dir) {
  std::string path;
  if (PLAT_GetProgramPath(&path) != 0) return -1;
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return -1;
  // "C:\" keeps its separator: "C:" alone would mean that drive's current folder.
  *dir = path.substr(0, cut > 0 && path[cut - 1] == ':' ? cut + 1 : cut);
  return 0;
}

int32_t PLAT_GetCurrentDir(std::string* dir) {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return -1;
  std::wstring buf(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, &buf[0]);
  if (got == 0 || got >= n) return -1;
  buf.resize(got);
  *dir = PLATW_Utf8(buf);
  return 0;
}

int32_t PLAT_SetCurrentDir(const char* dir) { return SetCurrentDirectoryW(PLATW_Wide(dir).c_str()) ? 0 : -1; }

bool PLAT_GetEnv(const char* name, std::string* value) {
  const std::wstring w = PLATW_Wide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    value->clear();
    return true;
  }
  std::wstring buf(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(w.c_str(), &buf[0], n);
  buf.resize(got < n ? got : 0);
  *value = PLATW_Utf8(buf);
  return true;
}

int32_t PLAT_SetEnv(const char* name, const char* value) {
  const std::wstring w = PLATW_Wide(name), v = PLATW_Wide(value);
  // Both copies: the process's, which started programs get, and the C runtime's, getenv's.
  if (!SetEnvironmentVariableW(w.c_str(), v.c_str())) return -1;
  if (!v.empty() && _wputenv_s(w.c_str(), v.c_str()) != 0) return -1;
  return 0;
}

namespace {

// An exit code Windows reserves for its own failures (0xC0000005 and the like) would read as
// negative; it is a failure, told as 255 like any other crash.
int32_t StatusOf(DWORD code) { return code > 0x7FFFFFFF ? 255 : static_cast<int32_t>(code); }

HANDLE OpenTarget(const std::string& path, bool append) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(PLATW_Wide(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An inheritable copy of one of this process's standard handles, or null when it has none.
HANDLE InheritableStd(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

struct Handles {
  HANDLE h[3] = {nullptr, nullptr, nullptr};
  ~Handles() {
    for (HANDLE x : h)
      if (x && x != INVALID_HANDLE_VALUE) CloseHandle(x);
  }
};

// Starts `application` with `commandLine` and waits for it. Returns a PLAT_SPAWN_ code.
int32_t StartAndWait(const std::wstring& application, std::wstring commandLine, const PLAT_REDIRECTS& redirects,
                     int32_t* exitStatus) {
  Handles std3;
  std3.h[0] = InheritableStd(STD_INPUT_HANDLE);
  if (!redirects.stdoutPath.empty()) {
    if ((std3.h[1] = OpenTarget(redirects.stdoutPath, redirects.stdoutAppend)) == INVALID_HANDLE_VALUE)
      return PLAT_SPAWN_REDIRECT;
  } else {
    std3.h[1] = InheritableStd(STD_OUTPUT_HANDLE);
  }
  if (!redirects.stderrPath.empty()) {
    if ((std3.h[2] = OpenTarget(redirects.stderrPath, redirects.stderrAppend)) == INVALID_HANDLE_VALUE)
      return PLAT_SPAWN_REDIRECT;
  } else if (redirects.stderrToStdout && std3.h[1]) {
    DuplicateHandle(GetCurrentProcess(), std3.h[1], GetCurrentProcess(), &std3.h[2], 0, TRUE, DUPLICATE_SAME_ACCESS);
  } else {
    std3.h[2] = InheritableStd(STD_ERROR_HANDLE);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = std3.h[0];
  si.hStdOutput = std3.h[1];
  si.hStdError = std3.h[2];
  PROCESS_INFORMATION pi{};
  fflush(nullptr);
  // A process group of its own: Ctrl-C at the console must not stop a database tool in the
  // middle of a write (the group ignores it). Inherited handles carry the shared guard.
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_EXE_FORMAT ||
                   err == ERROR_ACCESS_DENIED
               ? PLAT_SPAWN_NOT_FOUND
               : PLAT_SPAWN_FAILED;
  }
  CloseHandle(pi.hThread);
  DWORD code = 1;
  const bool ok = WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (!ok) return PLAT_SPAWN_FAILED;
  *exitStatus = StatusOf(code);
  return PLAT_SPAWN_OK;
}

bool HasSeparator(const std::string& s) { return s.find_first_of("\\/") != std::string::npos; }

}  // namespace

int32_t PLAT_SpawnProgram(const std::vector<std::string>& argv, const PLAT_REDIRECTS& redirects,
                          int32_t* exitStatus) {
  if (argv.empty()) return PLAT_SPAWN_FAILED;
  std::string program = PLAT_ResolveExe(argv[0]);
  std::wstring application;
  if (HasSeparator(program)) {
    application = PLATW_Wide(program);
    const DWORD a = GetFileAttributesW(application.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return PLAT_SPAWN_NOT_FOUND;
  } else {
    // PATH (after the program's and the current folder) with ".exe" added when missing.
    wchar_t found[MAX_PATH + 1];
    const DWORD n = SearchPathW(nullptr, PLATW_Wide(program).c_str(), L".exe", MAX_PATH + 1, found, nullptr);
    if (n == 0 || n > MAX_PATH) return PLAT_SPAWN_NOT_FOUND;
    application = found;
  }
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    PLATW_AppendQuoted(&line, PLATW_Wide(i == 0 ? program : argv[i]));
  }
  return StartAndWait(application, line, redirects, exitStatus);
}

int32_t PLAT_RunCommandLine(const std::string& line) {
  std::string interpreter;
  if (!PLAT_GetEnv("COMSPEC", &interpreter) || interpreter.empty()) {
    std::string root;
    if (!PLAT_GetEnv("SystemRoot", &root) || root.empty()) root = "C:\\Windows";
    interpreter = PLAT_JoinPath(PLAT_JoinPath(root, "System32"), "cmd.exe");
  }
  // The line goes to cmd as system() gives it, so cmd's own rule for the outer quotes
  // applies (callers that quote the program and a file add one outer pair, as on Windows).
  // /d: no AutoRun commands from the registry.
  std::wstring commandLine;
  PLATW_AppendQuoted(&commandLine, PLATW_Wide(interpreter));
  commandLine += L" /d /c " + PLATW_Wide(line);
  int32_t status = -1;
  if (StartAndWait(PLATW_Wide(interpreter), commandLine, PLAT_REDIRECTS{}, &status) != PLAT_SPAWN_OK) return -1;
  return status;
}

bool PLAT_StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// The console shows no tool ticker on Windows yet: the wait stays a plain wait.
void PLAT_SetWaitTicker(void (*)(int64_t)) {}
