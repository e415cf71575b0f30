// The camera half of the collect operation: the station's cameras with their network
// address, HTTP port and login, read from the station database and the secret store.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "secretstore/SecretStore.h"
#include "src/dbmanagers/DBInfo.h"
#include "src/collectors/KVInfo.h"

struct MAINDB_HANDLE;

namespace HLVN::KV9020::KVADMIN {

// One camera of the list.
struct CameraEntry {
  std::string m_strModel;     // at most 16 characters
  std::string m_strAddress;   // at most 128 characters
  int32_t m_nPort = 0;        // HTTP port
  std::string m_strUserName;  // at most 64 characters
  std::string m_strPassword;  // at most 64 characters
};

// The camera list; the entries belong to the list's owner.
using CameraList = std::vector<std::unique_ptr<CameraEntry>>;

class CCameraInfoCollector {
 public:
  CCameraInfoCollector(const CDBInfo& dbInfo, const CKVInfo& kvInfo);
  // Closes the station database, then releases the secret store.
  virtual ~CCameraInfoCollector();
  CCameraInfoCollector(const CCameraInfoCollector&) = delete;
  CCameraInfoCollector& operator=(const CCameraInfoCollector&) = delete;

  // Opens the secret store in the configuration folder, then the station database with the
  // connection of the database record. Returns 0 or the failing call's code (logged); the
  // database is not opened when the store cannot be.
  [[nodiscard]] int32_t Initial();

  // Appends one entry per camera of the own station, in ascending camera id, to *list.
  // Cameras whose account cannot be read are left out. A failed query ends the list where
  // it got to. Returns 0.
  [[nodiscard]] int32_t GetCameraInfo(CameraList* list);

 private:
  CKVInfo m_objKVInfo;
  CDBInfo m_objDBInfo;
  MAINDB_HANDLE* m_pDBHandle;
  SECR_HANDLE m_hSecretStore;
};

}  // namespace HLVN::KV9020::KVADMIN
