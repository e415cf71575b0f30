/*
 * Holds the names of the station's configuration files, loaded from a document embedded in the
 * program, and works on those files in the Server folder under the install path. Initial must run
 * first: it stores the path, empties the list and reloads it, and every other method walks that
 * list and builds each file's path through GetConfigFolder. Backup and Restore share CopyFiles,
 * which only swaps source and target and skips Config.xml on restore.
 */
#include "src/collectors/ConfigFileManager.h"

#include <string>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"
#include "xml/EmbeddedDocument.h"
#include "xml/GXDocumentLists.h"
#include "xml/GenericXmlParser.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

const int32_t kFileListId = 102;
const char kConfigXml[] = "Config.xml";

}  // namespace

std::string CConfigFileManager::GetConfigFolder() const {
  return PLAT_JoinPath(m_strInstallPath, "Server") + PLAT_PATH_SEP;
}

int32_t CConfigFileManager::Initial(const std::string& installPath) {
  m_strInstallPath = installPath;
  m_vecFileList.clear();
  return LoadFileList();
}

int32_t CConfigFileManager::LoadFileList() {
  GX_PARSER* parser = nullptr;
  void* whole = nullptr;
  // Initial has already cleared the list, so a failed bind leaves it empty.
  if (GX_BindEmbeddedDocument(kFileListId, g_gxFileListDesc, &parser, &whole) < 0) return KV_E_FILE_LIST;
  const GX_FILE_LIST_DOC* doc = static_cast<const GX_FILE_LIST_DOC*>(whole);
  if (!doc) {
    // Another document element binds nothing: an empty list would make every copy "succeed".
    KV_LOG_FAIL("InitGXParserAndParseFile fail: %X", KV_E_FILE_LIST);
    (void)GenericXmlParser_Release(&parser);
    return KV_E_FILE_LIST;
  }
  // A count of zero or less adds no name.
  for (int32_t i = 0; i < doc->arrFileInfo.nCount; ++i)
    m_vecFileList.emplace_back(doc->arrFileInfo.pItems[i].szName);
  (void)GenericXmlParser_Release(&parser);
  return KV_OK;
}

int32_t CConfigFileManager::CheckPrerequisiteFiles() {
  const std::string folder = GetConfigFolder();
  for (const std::string& name : m_vecFileList) {
    const std::string path = PLAT_JoinPath(folder, name);
    if (!PLAT_Exists(path.c_str())) {
      KV_LOG_FAIL("Could not find %s", path.c_str());
      return KV_E_CONFIG_FILE;
    }
  }
  return KV_OK;
}

uint64_t CConfigFileManager::GetTotalSize() const {
  uint64_t total = 0;
  for (const std::string& name : m_vecFileList) {
    PLAT_FILE_INFO info;
    // A file that cannot be stat'ed adds nothing; for example, files of 10 and 20 bytes with a
    // third missing give 30.
    if (PLAT_Stat(PLAT_JoinPath(GetConfigFolder(), name).c_str(), &info) == 0) total += info.size;
  }
  return total;
}

int32_t CConfigFileManager::Backup(const std::string& directory) { return CopyFiles(directory, false); }

int32_t CConfigFileManager::Restore(const std::string& directory) { return CopyFiles(directory, true); }

int32_t CConfigFileManager::CopyFiles(const std::string& directory, bool restore) {
  const std::string folder = GetConfigFolder();
  const std::string& from = restore ? directory : folder;
  const std::string& to = restore ? folder : directory;
  for (const std::string& name : m_vecFileList) {
    // The name must match exactly: a list of Config.xml and Hint.dat restores only Hint.dat.
    if (restore && name == kConfigXml) continue;
    const std::string source = PLAT_JoinPath(from, name);
    const std::string target = PLAT_JoinPath(to, name);
    // The secret store's files are the owner's alone from the moment the copy exists, as
    // the store itself makes them.
    const bool secret = name == "Hint.dat" || name == "PWD.dat";
    const int32_t rc = secret ? BRAMBLE_CopyFileWithMode(source.c_str(), target.c_str(), 0600)
                              : BRAMBLE_CopyFile(source.c_str(), target.c_str());
    // The first negative code ends the loop, so later names are never tried.
    if (rc < 0) {
      KV_LOG_FAIL("BRAMBLE_CopyFile fail: %X", rc);
      return rc;
    }
  }
  return KV_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
