#include "src/pipelines/SettingExporter.h"

#include <cctype>

#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/Path.h"
#include "src/dbmanagers/DBManagerInterface.h"
#include "src/pipelines/PipelineCommon.h"
#include "src/service/ServiceGuard.h"
#include "src/archive/Archive.h"
#include "src/archive/Crypt.h"
#include "src/service/ServiceControl.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {
// "{" 8-4-4-4-12 hexadecimal digits "}", the form Config.xml holds the station's GUID in.
bool IsStationGUID(const std::string& guid) {
  static const char kForm[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (guid.size() != sizeof kForm - 1) return false;
  for (size_t i = 0; i < guid.size(); ++i) {
    const bool ok = kForm[i] == 'X' ? isxdigit(static_cast<unsigned char>(guid[i])) != 0 : guid[i] == kForm[i];
    if (!ok) return false;
  }
  return true;
}

// A value as element text: the characters XML gives a meaning to become entities, so no
// value can close its element or open another.
std::string XmlText(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Whether `file`, however spelled (relative, "..", linked folders), is `folder` or below it.
// A path that cannot be resolved is left to the step that writes it.
bool LiesInside(const std::string& file, const std::string& folder, std::string* resolvedFile,
                std::string* resolvedFolder) {
  if (PLAT_CanonicalPath(file, resolvedFile) != 0 || PLAT_CanonicalPath(folder, resolvedFolder) != 0) return false;
  const std::string& f = *resolvedFile;
  const std::string& d = *resolvedFolder;
  if (f == d) return true;
  const std::string prefix = d.back() == PLAT_PATH_SEP ? d : d + PLAT_PATH_SEP;
  return f.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

CSettingExporter::CSettingExporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& workDir,
                                   CRunJournal* journal, IServiceControl* service, IDBManager* dbManager)
    : CPipelineBase(kvInfo, dbInfo, workDir, journal, service, dbManager) {}

int32_t CSettingExporter::CheckPrerequisites(const std::string& stagingDir, const std::string& file) {
  // The work folder is removed when the run ends: an export file inside it would be reported
  // written and then be gone.
  std::string resolvedFile, resolvedWork;
  if (LiesInside(file, m_strWorkDir, &resolvedFile, &resolvedWork)) {
    KV_LOG_FAIL("Export file %s lies inside the work folder %s", resolvedFile.c_str(), resolvedWork.c_str());
    return KV_E_ENCRYPT;
  }
  int32_t rc = BRAMBLE_CreateDir(stagingDir.c_str());
  if (rc < 0) {
    KV_LOG_FAIL("BRAMBLE_CreateDir fail: %X", rc);
    return KV_E_CREATE_DIR;
  }
  if (!CheckProductVersion(m_objKVInfo)) return KV_E_PRODUCT_VERSION;
  // The GUID travels in the manifest and identifies the station on import.
  if (!IsStationGUID(m_objKVInfo.GetStationGUID())) {
    KV_LOG_FAIL("Config.xml StationGUID is not a GUID: %s", m_objKVInfo.GetStationGUID().c_str());
    return KV_E_CONFIG_XML;
  }
  if ((rc = m_objConfigFileManager.CheckPrerequisiteFiles()) < 0) {
    KV_LOG_FAIL("ConfigFileManager CheckPrerequisiteFiles fail: %X", rc);
    return KV_E_CONFIG_FILE;
  }
  if ((rc = m_pobjDBManager->VerifyTool(KV_VERIFY_EXPORT)) < 0) {
    KV_LOG_FAIL("DBManager VerifyTool fail: %X", rc);
    return KV_E_DB_TOOL;
  }
  // What would fail after the service is stopped is checked while it still runs, with the
  // code the later step would give.
  const size_t cut = file.rfind(PLAT_PATH_SEP);
  const std::string targetDir = cut == std::string::npos ? "." : file.substr(0, cut == 0 ? 1 : cut);
  if (!PLAT_CanCreateIn(targetDir.c_str())) {
    KV_LOG_FAIL("Export folder cannot be written: %s", targetDir.c_str());
    return KV_E_ENCRYPT;
  }
  uint64_t databaseBytes = 0;
  if ((rc = m_pobjDBManager->CheckConnection(&databaseBytes)) < 0) {
    KV_LOG_FAIL("DBManager CheckConnection fail: %X", rc);
    return KV_E_DB_BACKUP;
  }
  // The dump and the archive in the work folder, the export file at its target.
  const uint64_t exportBytes = EstimateDumpBytes(databaseBytes) + m_objConfigFileManager.GetTotalSize();
  return CheckFreeSpace({{m_strWorkDir, 2 * exportBytes}, {targetDir, exportBytes}});
}

int32_t CSettingExporter::Export(std::string file) {
  const std::string stagingDir = m_strWorkDir + "BackupFiles" + PLAT_PATH_SEP;
  const std::string& installPath = m_objKVInfo.GetInstallPath();

  int32_t rc = CheckPrerequisites(stagingDir, file);
  if (rc < 0) {
    PrintFail(rc);
    return rc;
  }
  PrintDone();
  KV_LOG_STEP("1.Prerequisite checking - done");

  PrintStepLine("2.Stop service...\n");
  if (m_pobjJournal) {
    KV_JOURNAL_STATE state;
    state.operation = "export";
    state.phase = KV_PHASE_STOPPING;
    state.installPath = installPath;
    state.workDir = m_strWorkDir;
    state.target = file;
    rc = m_pobjJournal->Write(state) < 0 ? KV_E_WRITE_SCRIPT : KV_OK;
  }
  if ((rc = InterruptedOr(rc)) < 0) {
    PrintFail(rc);
    return rc;
  }
  // The guard starts the service again on every way out from here to step 5.
  CServiceGuard service(*m_pobjService, installPath);
  if ((rc = StopServiceStep(service, "2.Stop service - done")) < 0) return rc;

  PrintStepLine("3.Backup database...\n");
  if ((rc = InterruptedOr(KV_OK)) < 0) {
    PrintFail(rc);
    return rc;
  }
  if ((rc = m_pobjDBManager->Backup(stagingDir)) < 0) {
    KV_LOG_FAIL("DBManager Backup fail: %X", rc);
    // The service comes back before the failure line, as the console has always shown.
    (void)service.Release();
    PrintFail(KV_E_DB_BACKUP);
    return KV_E_DB_BACKUP;
  }
  PrintDone();
  KV_LOG_STEP("3.Backup database - done");

  PrintStepLine("4.Backup configuration files...\n");
  if ((rc = InterruptedOr(m_objConfigFileManager.Backup(stagingDir))) < 0) {
    KV_LOG_FAIL("ConfigFileManager Backup fail: %X", rc);
    (void)service.Release();
    PrintFail(rc == KV_E_INTERRUPTED ? rc : KV_E_CONFIG_BACKUP);
    return rc == KV_E_INTERRUPTED ? rc : KV_E_CONFIG_BACKUP;
  }
  PrintDone();
  KV_LOG_STEP("4.Backup configuration files - done");

  PrintStepLine("5.Start service...\n");
  if ((rc = service.Release()) < 0) {
    KV_LOG_FAIL("StartService fail: %X", rc);
    PrintFail(KV_E_START_SERVICE);
    return KV_E_START_SERVICE;
  }
  if (m_pobjJournal && m_pobjJournal->SetPhase(KV_PHASE_PACKING) < 0) KV_LOG_FAIL("Journal packing fail");
  PrintDone();
  KV_LOG_STEP("5.Start service - done");

  PrintStepLine("6.Create backup information file...\n");
  if ((rc = StoreBackupInfo(stagingDir)) < 0) {
    KV_LOG_FAIL("StoreBackupInfo fail: %X", rc);
    PrintFail(KV_E_MANIFEST_WRITE);
    return KV_E_MANIFEST_WRITE;
  }
  PrintDone();
  KV_LOG_STEP("6.Create backup information file - done");

  PrintStepLine("7.Create export file(%s)...\n", file);
  const std::string archive = m_strWorkDir + "KV9020_backup.zip";
  if ((rc = InterruptedOr(KV_OK)) < 0) {
    PrintFail(rc);
    return rc;
  }
  if ((rc = ZipDirectory(stagingDir, archive)) < 0) {
    KV_LOG_FAIL("Compress fail: %X", rc);
    PrintFail(KV_E_PACK);
    return KV_E_PACK;
  }
  KV_LOG_STEP("7.Compress to a single file - done");
  if ((rc = InterruptedOr(KV_OK)) < 0) {
    PrintFail(rc);
    return rc;
  }
  if ((rc = EncryptFile(archive, file)) < 0) {
    KV_LOG_FAIL("Encrypt fail: %X", rc);
    PrintFail(KV_E_ENCRYPT);
    return KV_E_ENCRYPT;
  }
  PrintDone();
  KV_LOG_STEP("8.Encrypt the compressed file - done");
  return KV_OK;
}

int32_t CSettingExporter::StoreBackupInfo(const std::string& directory) {
  int32_t rc = m_pobjDBManager->GetDBVersion();
  if (rc < 0) {
    KV_LOG_FAIL("DBManager GetDBVersion fail: %X", rc);
    return KV_E_DB_VERSION;
  }
  CDBInfo dbInfo;
  (void)m_pobjDBManager->GetDBInfo(&dbInfo);
  const std::string text = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n") + "<BackupInfo>\n" +
                           "  <KVType>" + XmlText(m_objKVInfo.GetTypeName()) + "</KVType>\n" + "  <KVVersion>" +
                           XmlText(m_objKVInfo.GetProductVersion()) + "</KVVersion>\n" + "  <StationGUID>" +
                           XmlText(m_objKVInfo.GetStationGUID()) + "</StationGUID>\n" + "  <DBType>" +
                           XmlText(dbInfo.GetTypeName()) + "</DBType>\n" + "  <DBVersion>" +
                           XmlText(dbInfo.m_strDBVersion) + "</DBVersion>\n" + "</BackupInfo>\n";
  const std::string path = directory + "BackupInfo.xml";
  if (CreateTmpFile(path, text) < 0) {
    // A manifest that was not written whole must not travel in an export.
    (void)RemoveFileIfExists(path);
    return KV_E_FAIL;
  }
  return KV_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
