/*
 * Reads the camera records of the main database into a list of entries. Initial opens a secret
 * store from the Hint.dat and PWD.dat files in the install path's Server folder, then opens the
 * database. GetCameraInfo needs both handles from Initial and walks one camera query row by row,
 * passing the secret store to each read. The destructor closes whichever handle was opened, so a
 * half-finished Initial still releases what it took.
 */
#include "src/collectors/CameraInfoCollector.h"

#include <cstring>

#include "platform/Path.h"
#include "stationdb/MainDB.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

// A text field of the camera record, bounded by the field even if it lacks a terminator.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a full field with no terminator gives N characters and nothing past the
  // array is read.
  return std::string(field, strnlen(field, N));
}

}  // namespace

CCameraInfoCollector::CCameraInfoCollector(const CDBInfo& dbInfo, const CKVInfo& kvInfo)
    : m_objKVInfo(kvInfo), m_objDBInfo(dbInfo), m_pDBHandle(nullptr), m_hSecretStore(nullptr) {}

CCameraInfoCollector::~CCameraInfoCollector() {
  if (m_pDBHandle) (void)MainDB_CloseDB(&m_pDBHandle);
  if (m_hSecretStore) (void)eSecrSavOper_Release(&m_hSecretStore);
}

int32_t CCameraInfoCollector::Initial() {
  const std::string strConfigFolder =
      PLAT_JoinPath(m_objKVInfo.GetInstallPath(), std::string("Server") + PLAT_PATH_SEP_STR);

  SECR_INIT_PARAM param;
  memset(&param, 0, sizeof param);
  param.wSize = SECR_INIT_PARAM_SIZE;
  param.wVersion = SECR_RECORD_VERSION;
  BRAMBLE_SafeCopy(param.szHintPath, (strConfigFolder + "Hint.dat").c_str(), sizeof param.szHintPath);
  BRAMBLE_SafeCopy(param.szPwdPath, (strConfigFolder + "PWD.dat").c_str(), sizeof param.szPwdPath);
  // The secret store is opened first; if that fails, the database is never opened.
  int32_t rc = eSecrSavOper_Init(&m_hSecretStore, &param);
  if (rc < 0) {
    KV_LOG_FAIL("eSecrSavOper_Init fail: %X", rc);
    return rc;
  }

  rc = MainDB_OpenDB(&m_pDBHandle, m_objDBInfo.m_strHost.c_str(), m_objDBInfo.m_nPort,
                     m_objDBInfo.m_strConnDBName.c_str(), m_objDBInfo.m_strUserName.c_str(),
                     m_objDBInfo.m_strPassword.c_str());
  if (rc < 0) {
    KV_LOG_FAIL("MainDB_OpenDB fail: %X", rc);
    return rc;
  }
  // Only negative codes fail, so a nonnegative code from MainDB_OpenDB is returned unchanged.
  return rc;
}

int32_t CCameraInfoCollector::GetCameraInfo(CameraList* list) {
  MAINDB_CAMERA_QUERY* pQuery = nullptr;
  MAINDB_CAMERA camera;
  memset(&camera, 0, sizeof camera);
  int32_t rc = MainDB_GetFirstCamera(m_pDBHandle, m_hSecretStore, &pQuery, &camera);
  while (rc == KV_OK || rc == MAINDB_CAMERA_SKIPPED) {
    // A skipped camera has no readable account: it cannot be asked for anything.
    if (rc == KV_OK) {
      auto entry = std::make_unique<CameraEntry>();
      entry->m_strModel = FieldText(camera.szModel);
      entry->m_strAddress = FieldText(camera.szAddress);
      entry->m_nPort = camera.wHttpPort;
      entry->m_strUserName = FieldText(camera.szUserName);
      entry->m_strPassword = FieldText(camera.szPassword);
      list->push_back(std::move(entry));
    }
    // Clearing before each read means text from the previous camera cannot remain in fields the
    // next read leaves unset.
    memset(&camera, 0, sizeof camera);
    rc = MainDB_GetNextCamera(pQuery, m_hSecretStore, &camera);
  }
  // The end of the rows and a failed query both simply end the list.
  if (pQuery) (void)MainDB_CloseCameraQuery(&pQuery);
  // KV_OK is returned even when the query fails partway; the list then holds only the cameras read
  // before the failure.
  return KV_OK;
}

}  // namespace HLVN::KV9020::KVADMIN
