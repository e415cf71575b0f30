// Helpers the Win32 backend shares: UTF-8 <-> UTF-16 and owner-only security.
#pragma once
#include <windows.h>

#include <string>

// The program speaks UTF-8; Win32's wide functions take UTF-16.
std::wstring PLATW_Wide(const std::string& utf8);
std::string PLATW_Utf8(const std::wstring& wide);

// A security descriptor granting full access to the running user, SYSTEM and the
// administrators only, not inherited from the folder: what "owner only" means here.
class PLATW_OwnerOnly {
 public:
  PLATW_OwnerOnly();
  ~PLATW_OwnerOnly();
  PLATW_OwnerOnly(const PLATW_OwnerOnly&) = delete;
  PLATW_OwnerOnly& operator=(const PLATW_OwnerOnly&) = delete;
  // Null when the descriptor could not be built; callers then fail rather than create
  // something open to others.
  SECURITY_ATTRIBUTES* Attributes() { return m_pDescriptor ? &m_attributes : nullptr; }
  PSECURITY_DESCRIPTOR Descriptor() const { return m_pDescriptor; }

 private:
  PSECURITY_DESCRIPTOR m_pDescriptor = nullptr;
  SECURITY_ATTRIBUTES m_attributes{};
};

// Appends one argument to a command line as the C runtime's argument parser reads it back:
// quoted when it holds a blank or a quote, backslashes doubled only before a quote.
void PLATW_AppendQuoted(std::wstring* line, const std::wstring& arg);

// Gives `path` the access its folder hands down, dropping an owner-only DACL. Returns 0 or -1.
int PLATW_InheritFolderAccess(const std::wstring& path);
