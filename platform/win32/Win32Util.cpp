// Implements platform/win32/Win32Util.h.
#include "platform/win32/Win32Util.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

std::wstring PLATW_Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

std::string PLATW_Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

namespace {
// The running user's SID as text, e.g. S-1-5-21-...
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size ? size : 1);
  std::wstring result;
  if (GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      result = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return result;
}
}  // namespace

PLATW_OwnerOnly::PLATW_OwnerOnly() {
  const std::wstring user = CurrentUserSid();
  if (user.empty()) return;
  // P: protected, nothing inherited from the folder; OICI: a folder hands it to its contents.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_pDescriptor, nullptr)) {
    m_pDescriptor = nullptr;
    return;
  }
  m_attributes.nLength = sizeof m_attributes;
  m_attributes.lpSecurityDescriptor = m_pDescriptor;
  m_attributes.bInheritHandle = FALSE;
}

PLATW_OwnerOnly::~PLATW_OwnerOnly() {
  if (m_pDescriptor) LocalFree(m_pDescriptor);
}

int PLATW_InheritFolderAccess(const std::wstring& path) {
  ACL empty;
  if (!InitializeAcl(&empty, sizeof empty, ACL_REVISION)) return -1;
  // An empty, unprotected DACL: what remains are the entries the folder passes down.
  const DWORD rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &empty, nullptr);
  return rc == ERROR_SUCCESS ? 0 : -1;
}

// One argument as the C runtime's argument parser reads it back: quoted when it holds a
// blank or a quote, backslashes doubled only where they precede a quote.
void PLATW_AppendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') *line += std::wstring(backslashes * 2 + 1, L'\\');
    else *line += std::wstring(backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  *line += std::wstring(backslashes * 2, L'\\');
  *line += L'"';
}
