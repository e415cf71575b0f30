// The station's configuration files (everything in the Server folder apart from the
// database): which they are, whether they are all there, copying the set out and back.
// The set comes from the file list document embedded in the program (identifier 102).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace HLVN::KV9020::KVADMIN {

class CConfigFileManager {
 public:
  CConfigFileManager() = default;
  virtual ~CConfigFileManager() = default;

  // Stores the install path and loads the file list. Returns 0 or 0x805B0105.
  [[nodiscard]] int32_t Initial(const std::string& installPath);
  // Returns 0 when every listed file exists in the configuration folder, else 0x805B0107
  // (only the first missing file is logged).
  [[nodiscard]] int32_t CheckPrerequisiteFiles();
  // Copies every listed file from the configuration folder into `directory`. Returns 0 or
  // the first failed copy's code; files copied before it stay copied.
  [[nodiscard]] int32_t Backup(const std::string& directory);
  // Copies every listed file but Config.xml from `directory` into the configuration
  // folder; the installed Config.xml carries the station's own identity. Returns 0 or the
  // first failed copy's code; files copied before it stay copied.
  [[nodiscard]] int32_t Restore(const std::string& directory);

  // The listed files' combined size in the configuration folder (missing ones count 0).
  uint64_t GetTotalSize() const;
  const std::vector<std::string>& GetFileList() const { return m_vecFileList; }
  // install path + separator + "Server" + separator
  std::string GetConfigFolder() const;

 private:
  [[nodiscard]] int32_t LoadFileList();
  [[nodiscard]] int32_t CopyFiles(const std::string& directory, bool restore);

  std::string m_strInstallPath;
  std::vector<std::string> m_vecFileList;
};

}  // namespace HLVN::KV9020::KVADMIN
