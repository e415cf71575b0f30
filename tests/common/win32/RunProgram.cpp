// Implements kvtest::RunProgram (tests/common/TestUtil.h) for Win32: CreateProcess and pipes.
#include "platform/win32/Win32Util.h"

#include <map>
#include <thread>

#include "tests/common/TestUtil.h"

namespace kvtest {

namespace {

// This process's environment with `extra` ("NAME=value") laid over it; names ignore case.
std::wstring EnvironmentBlock(const std::vector<std::string>& extra) {
  std::map<std::wstring, std::wstring> vars;
  auto key = [](std::wstring name) {
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  LPWCH block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += wcslen(e) + 1) {
    // The search for '=' starts after the first character, so a name that itself begins with '='
    // keeps that character.
    const wchar_t* eq = wcschr(e + 1, L'=');
    // Keys are upper-cased, so PATH and Path are one variable and a later entry replaces an
    // earlier one; the map keeps the block ordered by that key.
    if (eq) vars[key(std::wstring(e, eq))] = e;
  }
  if (block) FreeEnvironmentStringsW(block);
  for (const std::string& x : extra) {
    const std::wstring w = PLATW_Wide(x);
    const size_t eq = w.find(L'=');
    if (eq != std::wstring::npos) vars[key(w.substr(0, eq))] = w;
  }
  std::wstring out;
  // Each entry ends in a NUL, and one more NUL ends the block.
  for (const auto& v : vars) out += v.second + L'\0';
  out += L'\0';
  return out;
}

// Reading stops when ReadFile fails or returns nothing, which happens once every write end of the
// pipe is closed.
void Drain(HANDLE pipe, std::string* into) {
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& cwd, const std::string& input) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return result;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&errRead, &errWrite, &inherit, 0);
  // Only the child's ends are inherited.
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += L' ';
    PLATW_AppendQuoted(&line, PLATW_Wide(a));
  }
  std::wstring block = EnvironmentBlock(env);
  const std::wstring dir = PLATW_Wide(cwd);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  PROCESS_INFORMATION pi{};
  // As Windows' own search does, a program named without ".exe" is found with it.
  std::wstring program = PLATW_Wide(argv.at(0));
  if (GetFileAttributesW(program.c_str()) == INVALID_FILE_ATTRIBUTES) program += L".exe";
  const BOOL started =
      CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, &block[0],
                     dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  // The parent's copies of the child's ends are closed at once, so that reading ends when the
  // child's own copies close as it exits.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return result;
  }
  // Standard error is read on one thread and standard input is written on another while this
  // thread reads standard output. This way a child that fills one pipe cannot stall the others.
  std::thread errReader(Drain, errRead, &result.err);
  std::thread inWriter([&] {
    DWORD n = 0;
    if (!input.empty()) WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
    // Closing the write end gives the child end of file on standard input.
    CloseHandle(inWrite);
  });
  Drain(outRead, &result.out);
  errReader.join();
  inWriter.join();
  // The pipes can close before the process ends, so the process is waited for before its exit code
  // is read.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

}  // namespace kvtest
