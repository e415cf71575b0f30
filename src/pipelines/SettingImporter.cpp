/*
 * Imports an export file into the station. UnpackAndCheck first decrypts and unzips the file into
 * the work directory's RestoreFiles folder, then checks its manifest, connection secrets, database
 * version and free space while the service still runs. Import then journals the stop, stops the
 * service under a guard, and copies the current configuration files and database into Recovery.
 * After that it replaces the files and then the database with the export's, moving the journal
 * phase at each point so a later run can settle an interruption. A failed restore puts files and
 * database back from Recovery within the same run. Verify runs only the unpacking and checks and
 * prints what the export holds.
 */
#include "src/pipelines/SettingImporter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/Path.h"
#include "secretstore/SecretStore.h"
#include "src/dbmanagers/DBManagerInterface.h"
#include "src/pipelines/PipelineCommon.h"
#include "src/service/ServiceGuard.h"
#include "src/archive/Archive.h"
#include "src/archive/Crypt.h"
#include "src/service/ServiceControl.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"
#include "xml/GXDocumentLists.h"

namespace HLVN::KV9020::KVADMIN {

CSettingImporter::CSettingImporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& workDir,
                                   CRunJournal* journal, IServiceControl* service, IDBManager* dbManager)
    : CPipelineBase(kvInfo, dbInfo, workDir, journal, service, dbManager) {}

// The manifest is checked before PrepareRestore, so an export for another product, version or
// database type is refused before its data is read.
int32_t CSettingImporter::CheckPrerequisites(const std::string& unpackDir, int32_t* guidDiffers) {
  if (!CheckProductVersion(m_objKVInfo)) return KV_E_PRODUCT_VERSION;
  int32_t rc = m_pobjDBManager->VerifyTool(KV_VERIFY_IMPORT);
  if (rc < 0) {
    KV_LOG_FAIL("DBManager VerifyTool fail: %X", rc);
    return KV_E_DB_TOOL;
  }
  if ((rc = CheckBackupInfo(unpackDir, guidDiffers)) < 0) {
    KV_LOG_FAIL("CheckBackupInfo fail: %X", rc);
    return rc;
  }
  // The export's data is read and checked before anything is stopped.
  if ((rc = m_pobjDBManager->PrepareRestore(unpackDir)) < 0) {
    KV_LOG_FAIL("DBManager PrepareRestore fail: %X", rc);
    // A refused dump keeps its own code so the console can name it; every other failure becomes
    // the generic restore code.
    return rc == KV_E_DUMP_REFUSED ? rc : KV_E_DB_RESTORE;
  }
  // The safety copy must fit beside the unpacked export before anything is stopped.
  uint64_t databaseBytes = 0;
  if ((rc = m_pobjDBManager->CheckConnection(&databaseBytes)) < 0) {
    KV_LOG_FAIL("DBManager CheckConnection fail: %X", rc);
    return KV_E_DB_BACKUP;
  }
  // Only the safety copy is counted: its estimated dump plus the configuration files' total size.
  // The unpacked export is already on disk in the work directory.
  return CheckFreeSpace({{m_strWorkDir, EstimateDumpBytes(databaseBytes) + m_objConfigFileManager.GetTotalSize()}});
}

// The stopping phase writes a fresh journal with the operation, install path and work directory.
// Every later phase only changes the phase and mark through SetPhase, so the stopping call must
// come first. Without a journal nothing is recorded and 0 is returned; any journal failure becomes
// KV_E_WRITE_SCRIPT.
int32_t CSettingImporter::Journal(const char* phase, const std::string& mark) {
  if (!m_pobjJournal) return KV_OK;
  int32_t rc = KV_OK;
  // This compares pointers, so only the KV_PHASE_STOPPING constant itself, not an equal text,
  // starts a new journal.
  if (phase == KV_PHASE_STOPPING) {
    KV_JOURNAL_STATE state;
    state.operation = "import";
    state.phase = phase;
    state.installPath = m_objKVInfo.GetInstallPath();
    state.workDir = m_strWorkDir;
    rc = m_pobjJournal->Write(state);
  } else {
    rc = m_pobjJournal->SetPhase(phase, mark);
  }
  if (rc < 0) KV_LOG_FAIL("Journal %s fail: %X", phase, rc);
  return rc < 0 ? KV_E_WRITE_SCRIPT : KV_OK;
}

// RestoreDatabase hands this object to ReplaceData. This sets the flag and mark that
// RecoverDatabase reads, and moves the journal to the database phase with the same mark, so that
// both this run and a later recovery can ask the manager whether that restore was applied.
int32_t CSettingImporter::BeforeChanges(const std::string& mark) {
  m_bDatabaseChanging = true;
  m_strRestoreMark = mark;
  return Journal(KV_PHASE_DATABASE, mark);
}

int32_t CSettingImporter::UnpackAndCheck(const std::string& file, const std::string& unpackDir, int32_t* guidDiffers) {
  const std::string archive = m_strWorkDir + "KV9020_restore.zip";
  // The Recovery folder is made before anything else, so a failure here happens before the export
  // is read or the service is touched.
  int32_t rc = BRAMBLE_CreateDir((m_strWorkDir + "Recovery").c_str());
  if (rc < 0) {
    KV_LOG_FAIL("BRAMBLE_CreateDir fail: %X", rc);
    PrintFail(KV_E_CREATE_DIR);
    return KV_E_CREATE_DIR;
  }

  // Decrypting and unzipping share one console step; "done" is printed only after the unzip.
  if ((rc = DecryptFile(file, archive)) < 0) {
    KV_LOG_FAIL("Decrypt fail: %X", rc);
    PrintFail(KV_E_DECRYPT);
    return KV_E_DECRYPT;
  }
  KV_LOG_STEP("1.Decrypt the compressed file - done");
  if ((rc = UnzipFile(archive, unpackDir)) < 0) {
    KV_LOG_FAIL("Decompress fail: %X", rc);
    PrintFail(KV_E_UNPACK);
    return KV_E_UNPACK;
  }
  PrintDone();
  KV_LOG_STEP("2.Decompress to a directory - done");

  PrintStepLine("2.Prerequisites checking...\n");
  // An interrupt request replaces whatever the checks returned, even success.
  if ((rc = InterruptedOr(CheckPrerequisites(unpackDir, guidDiffers))) < 0) {
    PrintFail(rc);
    return rc;
  }
  PrintDone();
  KV_LOG_STEP("3.Prerequisite checking - done");
  return KV_OK;
}

// Stops before the service is touched and prints the manifest values and the unpacked files, so
// the administrator sees what an import would bring.
int32_t CSettingImporter::Verify(std::string file) {
  const std::string unpackDir = m_strWorkDir + "RestoreFiles" + PLAT_PATH_SEP;
  int32_t guidDiffers = 0;
  int32_t rc = UnpackAndCheck(file, unpackDir, &guidDiffers);
  if (rc < 0) return rc;
  // What the export holds, for the administrator deciding whether to import it.
  fputs("Export file summary:\n", stderr);
  fprintf(stderr, "  Product: %s %s\n", m_objManifest.kvType.c_str(), m_objManifest.kvVersion.c_str());
  // guidDiffers is 1 only when CheckBackupInfo got as far as comparing the GUIDs and they
  // differed.
  fprintf(stderr, "  Station: %s%s\n", m_objManifest.stationGUID.c_str(),
          guidDiffers == 1 ? " (another station: its data would take this station's identifier)" : " (this station)");
  fprintf(stderr, "  Database: %s %s\n", m_objManifest.dbType.c_str(), m_objManifest.dbVersion.c_str());
  std::vector<std::pair<std::string, uint64_t>> entries;
  uint64_t total = 0;
  PLAT_DIR* dir = nullptr;
  if (PLAT_OpenDir(unpackDir.c_str(), &dir) == 0) {
    std::string name;
    while (PLAT_NextDirEntry(dir, &name) == 1) {
      PLAT_FILE_INFO info;
      // The database dump KV9020.sql is left out of the listing; folders and entries that cannot
      // be stat'ed are skipped below.
      if (name == "." || name == ".." || name == "KV9020.sql") continue;
      if (PLAT_Stat((unpackDir + name).c_str(), &info) != 0 || info.isDir) continue;
      entries.emplace_back(name, info.size);
      total += info.size;
    }
    PLAT_CloseDir(dir);
  }
  // Pairs sort by name first, so the listing is in name order.
  std::sort(entries.begin(), entries.end());
  fprintf(stderr, "  Entries: %zu files, %llu bytes\n", entries.size(), static_cast<unsigned long long>(total));
  for (const auto& [name, size] : entries)
    fprintf(stderr, "    %s %llu\n", name.c_str(), static_cast<unsigned long long>(size));
  return KV_OK;
}

int32_t CSettingImporter::Import(std::string file) {
  const std::string& installPath = m_objKVInfo.GetInstallPath();
  const std::string unpackDir = m_strWorkDir + "RestoreFiles" + PLAT_PATH_SEP;
  const std::string recoveryDir = m_strWorkDir + "Recovery" + PLAT_PATH_SEP;

  int32_t guidDiffers = 0;
  int32_t rc = UnpackAndCheck(file, unpackDir, &guidDiffers);
  if (rc < 0) return rc;

  PrintStepLine("3.Stop service...\n");
  // The journal is written before the stop, so an interruption during the stop is still settled by
  // the next run. A failure here returns while the service is untouched.
  if ((rc = InterruptedOr(Journal(KV_PHASE_STOPPING))) < 0) {
    PrintFail(rc);
    return rc;
  }
  // From here the guard starts the service again on every way out.
  CServiceGuard service(*m_pobjService, installPath);
  if ((rc = StopServiceStep(service, "4.Stop service - done")) < 0) return rc;

  PrintStepLine("4.Backup current settings...\n");
  if ((rc = InterruptedOr(KV_OK)) < 0) {
    PrintFail(rc);
    return rc;
  }
  if ((rc = m_objConfigFileManager.Backup(recoveryDir)) < 0) {
    KV_LOG_FAIL("ConfigFileManager Backup fail: %X", rc);
    PrintFail(KV_E_CONFIG_BACKUP);
    return KV_E_CONFIG_BACKUP;
  }
  if ((rc = m_pobjDBManager->Backup_All(recoveryDir)) < 0) {
    KV_LOG_FAIL("DBManager Backup_All fail: %X", rc);
    PrintFail(KV_E_DB_BACKUP);
    return KV_E_DB_BACKUP;
  }
  // The journal moves to the files phase only once both safety copies are complete. Until then,
  // recovery in the stopping phase only restarts the service, since nothing has changed yet.
  if ((rc = InterruptedOr(Journal(KV_PHASE_FILES))) < 0) {
    PrintFail(rc);
    return rc;
  }
  PrintDone();
  KV_LOG_STEP("5.Backup current settings - done");

  PrintStepLine("5.Restore configuraiton files...\n");
  // Only the files are put back here, because the database has not been touched yet.
  if ((rc = m_objConfigFileManager.Restore(unpackDir)) < 0) {
    KV_LOG_FAIL("ConfigFileManager Restore fail: %X", rc);
    PrintFail(KV_E_CONFIG_RESTORE);
    (void)RecoverConfiguration(recoveryDir);
    return KV_E_CONFIG_RESTORE;
  }
  PrintDone();
  KV_LOG_STEP("6.Restore configuraiton files - done");

  PrintStepLine("6.Restore database...\n");
  // An empty GUID keeps the export's own identifier; for another station's export this station's
  // GUID is passed, so the restored data takes it.
  const std::string guid = guidDiffers == 1 ? m_objKVInfo.GetStationGUID() : std::string();
  // rc ends as KV_E_INTERRUPTED, the restore's failure code, or 0; only 0 goes on to journal the
  // committed phase.
  if ((rc = InterruptedOr(KV_OK)) == KV_OK && (rc = RestoreDatabase(unpackDir, guid)) < 0)
    KV_LOG_FAIL("RestoreDatabase fail: %X", rc);
  // The committed phase is journaled after the restore returns, so an interruption between the two
  // leaves the database phase, and recovery then asks the manager about the mark.
  if (rc == KV_OK) rc = Journal(KV_PHASE_COMMITTED);
  if (rc < 0) {
    // A journal failure after a successful restore also ends here as KV_E_DB_RESTORE and is put
    // back like a failed restore.
    const int32_t code = rc == KV_E_INTERRUPTED ? rc : KV_E_DB_RESTORE;
    PrintFail(code);
    (void)RecoverConfiguration(recoveryDir);
    (void)RecoverDatabase(recoveryDir);
    return code;
  }
  PrintDone();
  KV_LOG_STEP("7.Restore database - done");

  const std::string difFile = installPath + PLAT_PATH_SEP + "Server" + PLAT_PATH_SEP + "recgroupdb.dif";
  // A failed removal is only logged; the import still counts as done.
  if ((rc = BRAMBLE_RemoveFile(difFile.c_str())) < 0) KV_LOG_FAIL("Remove recgroupdb.dif fail: %X", rc);
  KV_LOG_STEP("8.Remove recgroupdb.dif - done");

  PrintStepLine("7.Start service...\n");
  // A failure to start the service returns without putting anything back, because the database
  // already holds the export's data.
  if ((rc = service.Release()) < 0) {
    KV_LOG_FAIL("StartService fail: %X", rc);
    PrintFail(KV_E_START_SERVICE);
    return KV_E_START_SERVICE;
  }
  PrintDone();
  KV_LOG_STEP("9.Start service - done");
  // A rebuild that leaves the service working waits until the service is back, so the
  // service is not down for it; failing, it leaves indexes that work as they are.
  if (m_pobjDBManager->RebuildsIndexOnline() && (rc = m_pobjDBManager->RebuildIndex()) < 0)
    KV_LOG_FAIL("DBManager RebuildIndex fail: %X", rc);
  return KV_OK;
}

// A rebuild that needs the service down runs here, while it is still stopped; an online rebuild
// waits until Import has started the service. Failures of the rebuild and of the backup-file
// removal are only logged, since the data is already replaced.
int32_t CSettingImporter::RestoreDatabase(const std::string& directory, const std::string& stationGUID) {
  int32_t rc = m_pobjDBManager->ReplaceData(directory, stationGUID, this);
  if (rc < 0) return rc;
  if (!m_pobjDBManager->RebuildsIndexOnline() && (rc = m_pobjDBManager->RebuildIndex()) < 0)
    KV_LOG_FAIL("DBManager RebuildIndex fail: %X", rc);
  if ((rc = m_pobjDBManager->RemoveBackupFile()) < 0) KV_LOG_FAIL("DBManager RemoveBackupFile fail: %X", rc);
  return KV_OK;
}

// Whether a backup taken at version `backup` may go into a server at version `installed`. When
// both start with a digit, the leading numbers are compared: installed "10.2" against backup "9.6"
// gives 10 >= 9, true, while "9.6" against "10.0" gives false. Otherwise only the first
// characters' byte values are compared. An empty installed version fails and an empty backup
// version passes.
bool IsDBVersionCompatible(const std::string& installed, const std::string& backup) {
  if (installed.empty()) return false;
  if (backup.empty()) return true;
  const auto isDigit = [](char c) { return isdigit(static_cast<unsigned char>(c)) != 0; };
  if (isDigit(installed[0]) && isDigit(backup[0])) {
    // Major numbers, not first characters: 10.0 is newer than 9.6.
    return strtoul(installed.c_str(), nullptr, 10) >= strtoul(backup.c_str(), nullptr, 10);
  }
  return static_cast<unsigned char>(installed[0]) >= static_cast<unsigned char>(backup[0]);
}

// Parses BackupInfo.xml and keeps its values in m_objManifest for Verify's summary. It then
// compares, stopping at the first mismatch: product type, product version, database type,
// connection secrets, database version. The parser is released on every path after it was created.
int32_t CSettingImporter::CheckBackupInfo(const std::string& directory, int32_t* guidDiffers) {
  const std::string path = directory + "BackupInfo.xml";
  GX_PARSER* parser = nullptr;
  void* whole = nullptr;
  int32_t rc = InitGXParserAndParseFile(&parser, GX_SOURCE_FILE, path.c_str(), g_gxBackupInfoDesc, &whole);
  if (rc < 0 || !whole) {
    // A well-formed document of another root binds nothing: as unreadable as a broken one.
    KV_LOG_FAIL("InitGXParserAndParseFile fail: %X", rc < 0 ? rc : KV_E_MANIFEST_READ);
    if (parser) (void)GenericXmlParser_Release(&parser);
    return KV_E_MANIFEST_READ;
  }
  const GX_BACKUP_INFO_DOC* manifest = static_cast<const GX_BACKUP_INFO_DOC*>(whole);
  m_objManifest = {manifest->szKVType, manifest->szKVVersion, manifest->szStationGUID, manifest->szDBType,
                   manifest->szDBVersion};
  int32_t result = KV_OK;
  CDBInfo dbInfo;
  do {
    if (m_objKVInfo.GetTypeName() != std::string(manifest->szKVType)) {
      KV_LOG_FAIL("Compare KV9020 type fail");
      result = KV_E_PRODUCT_TYPE;
      break;
    }
    if (m_objKVInfo.GetProductVersion() != manifest->szKVVersion) {
      KV_LOG_FAIL("Compare KV9020 version fail");
      result = KV_E_PRODUCT_VERSION;
      break;
    }
    (void)m_pobjDBManager->GetDBInfo(&dbInfo);
    if (dbInfo.GetTypeName() != std::string(manifest->szDBType)) {
      KV_LOG_FAIL("Compare database type fail");
      result = KV_E_DB_TYPE;
      break;
    }
    *guidDiffers = m_objKVInfo.GetStationGUID() != manifest->szStationGUID ? 1 : 0;
    if ((rc = CheckConnectionInfo(directory, dbInfo)) < 0) {
      KV_LOG_FAIL("CheckConnectionInfo fail: %X", rc);
      result = rc;
      break;
    }
    // The version is read after CheckConnectionInfo, which may have given the manager the export's
    // connection, and the database info is read again for it.
    if ((rc = m_pobjDBManager->GetDBVersion()) < 0) {
      KV_LOG_FAIL("DBManager GetDBVersion: %X", rc);
      result = KV_E_DB_VERSION;
      break;
    }
    (void)m_pobjDBManager->GetDBInfo(&dbInfo);
    if (!IsDBVersionCompatible(dbInfo.m_strDBVersion, manifest->szDBVersion)) {
      KV_LOG_FAIL("Compare database version fail");
      result = KV_E_DB_OLDER;
      break;
    }
  } while (false);
  (void)GenericXmlParser_Release(&parser);
  return result;
}

// Opens the export's secret store from Hint.dat and PWD.dat and compares its connection with the
// installation's. User name and password count only for database authentication. Every mismatch
// gives KV_E_DB_ACCOUNT, and once the store is opened it is released on every path.
int32_t CSettingImporter::CheckConnectionInfo(const std::string& directory, CDBInfo& dbInfo) {
  const std::string hintPath = directory + "Hint.dat";
  const std::string pwdPath = directory + "PWD.dat";
  SECR_INIT_PARAM init = {};
  init.wSize = sizeof init;
  init.wVersion = 1;
  // A cut path would name another file: a path that does not fit is refused instead.
  if (hintPath.size() >= sizeof init.szHintPath || pwdPath.size() >= sizeof init.szPwdPath) {
    KV_LOG_FAIL("eSecrSavOper_Init fail: %X", KV_E_INVALID_ARG);
    return KV_E_EXPORT_SECRETS;
  }
  BRAMBLE_SafeCopy(init.szHintPath, hintPath.c_str(), sizeof init.szHintPath);
  BRAMBLE_SafeCopy(init.szPwdPath, pwdPath.c_str(), sizeof init.szPwdPath);
  SECR_HANDLE store = nullptr;
  int32_t rc = eSecrSavOper_Init(&store, &init);
  if (rc < 0) {
    KV_LOG_FAIL("eSecrSavOper_Init fail: %X", rc);
    return KV_E_EXPORT_SECRETS;
  }
  SECR_DB_INFO backup = {};
  backup.wSize = sizeof backup;
  int32_t result = KV_OK;
  if ((rc = eSecrSavOper_GetDBInfo(store, &backup)) < 0) {
    KV_LOG_FAIL("eSecrSavOper_GetDBInfo fail: %X", rc);
    result = KV_E_EXPORT_SECRETS;
  } else if (dbInfo.m_strHost.empty()) {
    // The installation has no connection of its own: work with the export's.
    dbInfo.m_strHost = backup.szHost;
    // Port, user name and password come along with the host, and SetDBInfo hands the whole
    // connection to the manager for the version check and the restore.
    dbInfo.m_nPort = backup.nPort;
    dbInfo.m_strUserName = backup.szUserName;
    dbInfo.m_strPassword = backup.szPassword;
    (void)m_pobjDBManager->SetDBInfo(dbInfo);
  } else if (dbInfo.m_strHost != backup.szHost) {
    KV_LOG_FAIL("Compare connection fail: Host");
    result = KV_E_DB_ACCOUNT;
  } else if (dbInfo.m_nPort != backup.nPort) {
    KV_LOG_FAIL("Compare connection fail: Port");
    result = KV_E_DB_ACCOUNT;
  } else if (dbInfo.m_nAuthType == KV_AUTH_DATABASE && dbInfo.m_strUserName != backup.szUserName) {
    KV_LOG_FAIL("Compare connection fail: UserName");
    result = KV_E_DB_ACCOUNT;
  } else if (dbInfo.m_nAuthType == KV_AUTH_DATABASE && dbInfo.m_strPassword != backup.szPassword) {
    KV_LOG_FAIL("Compare connection fail: Password");
    result = KV_E_DB_ACCOUNT;
  }
  (void)eSecrSavOper_Release(&store);
  return result;
}

// On failure this prints its own fail line after the step's failure line and sets
// m_bRecoveryFailed.
int32_t CSettingImporter::RecoverConfiguration(const std::string& recoveryDir) {
  fputs("\nRecover configuraiton files...\n", stderr);
  int32_t rc = m_objConfigFileManager.Restore(recoveryDir);
  if (rc < 0) {
    KV_LOG_FAIL("ConfigFileManager Restore fail: %X", rc);
    fprintf(stderr, "fail(%X)\n", static_cast<uint32_t>(KV_E_CONFIG_RESTORE));
    m_bRecoveryFailed = true;
    return KV_E_CONFIG_RESTORE;
  }
  fputs("done\n", stderr);
  return KV_OK;
}

int32_t CSettingImporter::RecoverDatabase(const std::string& recoveryDir) {
  fputs("\nRecover database...\n", stderr);
  // Nothing to put back when the restore never reached its first change, or when the
  // manager can tell that its transaction did not commit.
  int32_t outcome = m_bDatabaseChanging ? KV_RESTORE_UNKNOWN : KV_RESTORE_NOT_APPLIED;
  int32_t rc = KV_OK;
  // If changes began but no mark was given, the outcome stays unknown and the database is put
  // back. If the manager answers KV_RESTORE_NOT_APPLIED, nothing is restored and "done" is
  // printed.
  if (m_bDatabaseChanging && !m_strRestoreMark.empty())
    rc = AskRestoreOutcome(*m_pobjDBManager, m_strRestoreMark, &outcome);
  if (rc == KV_OK && outcome != KV_RESTORE_NOT_APPLIED) {
    // From here only the safety copy knows what the database held: should this fail or be
    // cut short, the next run must put it back too, never finish the import forward.
    if ((rc = Journal(KV_PHASE_PUTTING_BACK)) == KV_OK && (rc = m_pobjDBManager->Restore_All(recoveryDir)) < 0)
      KV_LOG_FAIL("DBManager Restore_All fail: %X", rc);
  }
  // A failed question to the manager, a failed journal write or a failed Restore_All all end here
  // as KV_E_DB_RESTORE.
  if (rc < 0) {
    fprintf(stderr, "fail(%X)\n", static_cast<uint32_t>(KV_E_DB_RESTORE));
    m_bRecoveryFailed = true;
    return KV_E_DB_RESTORE;
  }
  fputs("done\n", stderr);
  return KV_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
