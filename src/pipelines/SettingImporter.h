// Applies an export file to the running station, with a safety copy put back when
// restoring fails.
#pragma once
#include <cstdint>
#include <string>

#include "src/pipelines/PipelineBase.h"
#include "src/dbmanagers/DBManagerInterface.h"

namespace HLVN::KV9020::KVADMIN {

class CSettingImporter : public CPipelineBase, private IRestoreObserver {
 public:
  // As CPipelineBase: collaborators left null are the real ones.
  CSettingImporter(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& workDir,
                   CRunJournal* journal = nullptr, IServiceControl* service = nullptr, IDBManager* dbManager = nullptr);
  // Decrypts, unpacks and verifies `file` (the database data included), then replaces the
  // station's configuration files and database with its content. Prints each step;
  // returns 0 or the failing step's code (0x805B011E when interrupted). The installation
  // is untouched when verification fails; a failure after the safety copy puts it back.
  // The journal follows each phase from just before the service is stopped.
  [[nodiscard]] int32_t Import(std::string file);
  // Decrypts, unpacks and checks `file` exactly as Import does before it stops the service
  // (the database data included), then prints a summary of the export. Changes nothing.
  // Returns 0 or the code Import would have failed with.
  [[nodiscard]] int32_t Verify(std::string file);

  // Replaces the tables' rows with the data in `directory` and, when `stationGUID` is not
  // empty, stamps it into them, then rebuilds the indexes. Returns 0 or the failing
  // operation's code.
  [[nodiscard]] int32_t RestoreDatabase(const std::string& directory, const std::string& stationGUID);

  // Checks the unpacked export in `directory` against the installation; *guidDiffers is
  // set to 1 when it comes from another station. Returns 0 or 0x805B0111..0x805B011C.
  [[nodiscard]] int32_t CheckBackupInfo(const std::string& directory, int32_t* guidDiffers);
  // Compares (or, when the installation has none, takes over) the export's database
  // connection. Returns 0, 0x805B011B or 0x805B0116.
  [[nodiscard]] int32_t CheckConnectionInfo(const std::string& directory, CDBInfo& dbInfo);
  // Put the safety copy back. Return 0, or 0x805B011A / 0x805B010B.
  [[nodiscard]] int32_t RecoverConfiguration(const std::string& recoveryDir);
  [[nodiscard]] int32_t RecoverDatabase(const std::string& recoveryDir);

  // True once putting the safety copy back failed: the work directory then holds the
  // only copy of the station's former settings and must not be removed (nor the journal).
  bool KeepWorkDirectory() const { return m_bRecoveryFailed; }

 private:
  // What the export's manifest says.
  struct Manifest {
    std::string kvType, kvVersion, stationGUID, dbType, dbVersion;
  };
  [[nodiscard]] int32_t CheckPrerequisites(const std::string& unpackDir, int32_t* guidDiffers);
  // Steps 1 and 2 of Import, with their console lines.
  [[nodiscard]] int32_t UnpackAndCheck(const std::string& file, const std::string& unpackDir, int32_t* guidDiffers);
  [[nodiscard]] int32_t BeforeChanges(const std::string& mark) override;
  // Records `phase` in the journal, when there is one.
  [[nodiscard]] int32_t Journal(const char* phase, const std::string& mark = std::string());

  bool m_bRecoveryFailed = false;
  bool m_bDatabaseChanging = false;  // the database restore reached its first change
  std::string m_strRestoreMark;
  Manifest m_objManifest;
};

// True when a database of version `installed` can take a backup of version `backup`:
// the installed major version is not older. An empty installed version fails; an empty
// backup version passes.
bool IsDBVersionCompatible(const std::string& installed, const std::string& backup);

}  // namespace HLVN::KV9020::KVADMIN
