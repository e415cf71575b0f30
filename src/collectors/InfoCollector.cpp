#include "src/collectors/InfoCollector.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"
#include "platform/TextFile.h"
#include "src/collectors/OrderedPool.h"
#include "src/collectors/ServerManagerWrapper.h"
#include "src/collectors/SystemInfoCollector.h"
#include "support/Bramble.h"
#include "support/LogTrace.h"
#include "support/ResultCodes.h"

namespace HLVN::KV9020::KVADMIN {

namespace {

const char kCameraParamRequest[] = "/cgi-bin/admin/getparam.cgi?system&di&do&camctrl&videoin&capability";
// Cameras asked at once: each may hold its worker for the whole time-out.
constexpr size_t kMaxCameraRequests = 8;
// Entries done ahead of an earlier camera's wait for their turn; beyond this many bytes of
// them no further camera is asked until the report catches up. A reply is some kilobytes.
constexpr size_t kMaxHeldReplyBytes = 16u << 20;

}  // namespace

CInfoCollector::CInfoCollector(const CKVInfo& kvInfo, const CDBInfo& dbInfo, const std::string& directory)
    : m_objKVInfo(kvInfo), m_objDBInfo(dbInfo), m_strDirectory(directory) {}

CInfoCollector::~CInfoCollector() = default;

int32_t CInfoCollector::Initial() {
  const int32_t rc = m_objConfigFileManager.Initial(m_objKVInfo.GetInstallPath());
  if (rc < 0) {
    KV_LOG_FAIL("ConfigFileManager Initial fail: %X", rc);
    return rc;
  }
  return KV_OK;
}

int32_t CInfoCollector::Collect() {
  {
    // Scoped so that the station database and the secret store are closed before any
    // camera is contacted.
    std::unique_ptr<CCameraInfoCollector> pCameraInfoCollector(new (std::nothrow)
                                                                   CCameraInfoCollector(m_objDBInfo, m_objKVInfo));
    if (!pCameraInfoCollector) {
      KV_LOG_FAIL("new CCameraInfoCollector() fail");
      return KV_E_NO_MEMORY;
    }
    int32_t rc = pCameraInfoCollector->Initial();
    if (rc < 0) {
      KV_LOG_FAIL("pCameraInfoCollector Initial fail: %X", rc);
      return rc;
    }
    rc = pCameraInfoCollector->GetCameraInfo(&m_vecCameraList);
    if (rc < 0) {
      KV_LOG_FAIL("pCameraInfoCollector GetCameraInfo fail: %X", rc);
      return rc;
    }
  }

  m_strDirectory = PLAT_JoinPath(m_strDirectory, std::string("Logs") + PLAT_PATH_SEP_STR);

  fputs("Start collecting camera information...\n", stderr);
  (void)CollectCameraInfo(m_strDirectory);
  fputs("Complete collecting camera information\n", stderr);
  fputs("Start collecting system information...\n", stderr);
  (void)CollectSystemInfo(m_strDirectory);
  fputs("Complete collecting system information\n", stderr);
  // Someone at a terminal is told where the reports are; a captured transcript stays as it is.
  if (PLAT_StderrIsTerminal())
    fprintf(stderr, "    %sCameraInfo.txt\n    %sSystemInfo.txt\n", m_strDirectory.c_str(), m_strDirectory.c_str());
  fputs("  done\n", stderr);
  return KV_OK;
}

int32_t CInfoCollector::CollectCameraInfo(const std::string& directory) {
  const std::string strPath = directory + "CameraInfo.txt";
  bool bOpened = false;
  bool bWriterFailed = false;
  // Written beside the report, owner-only from its creation since it holds the cameras'
  // passwords, and renamed over it once complete: Logs/ may be writable by the station's
  // services, and a link planted at the report's name is replaced, never written through.
  // Whoever still holds an earlier report open keeps reading that one.
  const int32_t rc = PLAT_ReplaceFileFrom(strPath.c_str(), 0600, [&](PLAT_REPLACEMENT* file) {
    bOpened = true;
    bWriterFailed = true;
    const size_t nCameras = m_vecCameraList.size();
    const size_t nWorkers = std::min(kMaxCameraRequests, nCameras);
    // One wrapper per worker, each asking one camera at a time. They are made and
    // initialised here, before any worker starts, so that the library is loaded and has
    // initialised libcurl on this thread alone. When the library cannot be had, the first
    // failure is logged once, as before; every camera then gets an entry without reply.
    std::vector<std::unique_ptr<CServerManagerWrapper>> vecWrappers;
    int32_t nInitial = KV_OK;
    for (size_t i = 0; i < nWorkers; ++i) {
      vecWrappers.push_back(std::make_unique<CServerManagerWrapper>());
      if (!KV_FAILED(nInitial)) nInitial = vecWrappers.back()->Initial();
    }
    const int nTotal = static_cast<int>(nCameras);
    // Runs on a worker: the camera's whole entry, in the report's bytes.
    auto fetch = [&](size_t worker, size_t index) {
      const CameraEntry& entry = *m_vecCameraList[index];
      CServerManagerWrapper& wrapper = *vecWrappers[worker];
      char szPort[16] = {0};
      BRAMBLE_SafeFormat(szPort, sizeof szPort, "%d", entry.m_nPort);
      std::string strEntry = "\n" + entry.m_strAddress + ":" + szPort + " " + entry.m_strUserName + "/" +
                             entry.m_strPassword + " " + entry.m_strModel + "\n";
      // Failures are logged by the wrapper and shown in the reply; the next camera follows.
      (void)wrapper.OpenDevice(entry.m_strAddress, entry.m_strUserName, entry.m_strPassword, entry.m_nPort);
      (void)wrapper.SendHttpCommand(kCameraParamRequest, &strEntry);
      return PLAT_ToTextMode(strEntry);
    };
    // Runs on this thread, in camera order, as soon as the camera and all before it are done.
    auto emit = [&](size_t index, std::string* strBytes) {
      if (PLAT_ReplacementWrite(file, strBytes->data(), strBytes->size()) != 0) {
        KV_LOG_FAIL("Write file fail: %s", strPath.c_str());
        return false;
      }
      printf("  %d / %d\n", static_cast<int>(index) + 1, nTotal);
      // Shown as it happens even when standard output is a pipe.
      fflush(stdout);
      return true;
    };
    if (!RunOrderedPool(nCameras, nWorkers, kMaxHeldReplyBytes, fetch, emit)) return -1;
    bWriterFailed = false;
    return 0;
  });
  if (rc == 0) return 0;
  if (!bOpened) {
    KV_LOG_FAIL("Open file fail: %s", strPath.c_str());
  } else if (!bWriterFailed) {
    KV_LOG_FAIL("Close file fail: %s", strPath.c_str());
  }
  // No earlier report is left behind to be taken for this run's.
  if (!bOpened || bWriterFailed) (void)BRAMBLE_RemoveFile(strPath.c_str());
  return -1;
}

int32_t CInfoCollector::CollectSystemInfo(const std::string& directory) { return WriteSystemInfoReport(directory); }

}  // namespace HLVN::KV9020::KVADMIN
