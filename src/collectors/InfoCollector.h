// The operation object of -collect: reads the station's camera list, then writes the
// camera report "CameraInfo.txt" and the host report "SystemInfo.txt" into the Logs
// folder of the directory it is given.
#pragma once
#include <cstdint>
#include <string>

#include "src/collectors/CameraInfoCollector.h"
#include "src/collectors/ConfigFileManager.h"
#include "src/dbmanagers/DBInfo.h"
#include "src/collectors/KVInfo.h"

namespace HLVN::KV9020::KVADMIN {

class CInfoCollector {
 public:
  // `directory` ends with a separator; the reports go to its "Logs" folder.
  CInfoCollector(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& directory);
  virtual ~CInfoCollector();
  CInfoCollector(const CInfoCollector&) = delete;
  CInfoCollector& operator=(const CInfoCollector&) = delete;

  // Prepares the configuration file manager. Returns 0 or its code (logged).
  [[nodiscard]] int32_t Initial();

  // Reads the camera list (secret store and station database are closed again before any
  // camera is contacted), then writes both reports, printing progress on standard error
  // and the per-camera counter on standard output. Returns 0 once the camera list was
  // read, whatever became of the reports (their failures are logged); otherwise the
  // negative code of the secret store or the database, with nothing printed and no report
  // touched.
  [[nodiscard]] int32_t Collect();

  // Asks every listed camera for its parameters and writes "CameraInfo.txt" into
  // `directory` (ending with a separator) in text mode, readable by its owner only since it
  // holds the cameras' passwords. Up to 8 cameras are asked at once, each on a thread of
  // its own; the entries are written in camera order all the same, each as soon as it and
  // every earlier one are done, and the counter "  i / n" is printed on standard output
  // (flushed) as entry i is written. Entries done ahead of their turn are held up to 16 MiB
  // in all; beyond that no further camera is asked until the report catches up. The report
  // is written beside and renamed over the earlier one: a link in its place is replaced,
  // never written through. Nothing is contacted when the file cannot be created. Returns 0,
  // or -1 (logged); when the report cannot be created or written, the earlier one is
  // deleted too (after the cameras being asked have answered or timed out).
  [[nodiscard]] int32_t CollectCameraInfo(const std::string& directory);
  // Writes "SystemInfo.txt" into `directory`. Returns 0 or -1 (logged).
  [[nodiscard]] int32_t CollectSystemInfo(const std::string& directory);

 private:
  CKVInfo m_objKVInfo;
  CDBInfo m_objDBInfo;
  CConfigFileManager m_objConfigFileManager;
  std::string m_strDirectory;
  CameraList m_vecCameraList;
};

}  // namespace HLVN::KV9020::KVADMIN
