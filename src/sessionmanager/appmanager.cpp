/*
 * Keeps a table of applications keyed by id and answers whether a client's offered security types
 * include the one registered for an application. Registration fills the table, and verification
 * later reads the type and notify target back out. One lock guards the map, so calls may come from
 * different threads.
 */
#include "sessionmanager/appmanager.h"

#include "framework/modulelog.h"

namespace WNET_NETWORK {

extern ModuleLogHandle g_sessionLog;

#define APP_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

bool CAppManager::Init() { return true; }

void CAppManager::Clear() {
  WBASELIB::WAutoLock guard(&lock_);
  apps_.clear();
}

HRESULT CAppManager::RegisterApplication(uint16_t appId, const WBASE_NOTIFY* notify, uint32_t securityType) {
  if (notify == nullptr) return E_POINTER;
  if (securityType >= 3) return E_FAIL;
  APP_LOG("CAppManager::RegisterApplication, wApplicationID = %u, bSecurityType = %u.\n", appId, securityType);
  WBASELIB::WAutoLock guard(&lock_);
  // Checked under the same lock as the insert, so two simultaneous registrations of one id cannot
  // both succeed.
  if (apps_.count(appId) != 0) return E_FAIL;
  AppRecord record;
  record.appId = appId;
  record.notify = *notify;
  record.securityType = static_cast<uint8_t>(securityType);
  apps_.emplace(appId, record);
  return S_OK;
}

HRESULT CAppManager::UnregisterApplication(uint16_t appId) {
  WBASELIB::WAutoLock guard(&lock_);
  apps_.erase(appId);
  return S_OK;
}

bool CAppManager::VerifySecurity(uint16_t appId, uint32_t count, const uint8_t* offered, uint8_t* securityType,
                                 WBASE_NOTIFY* notify) {
  bool matched = false;
  uint8_t type = 0;
  {
    WBASELIB::WAutoLock guard(&lock_);
    auto it = apps_.find(appId);
    if (it == apps_.end()) return false;
    // Copied out so that the log line below can run after the lock is released.
    type = it->second.securityType;
    if (offered != nullptr) {
      for (uint32_t i = 0; i < count; ++i) {
        APP_LOG("Match client bSecurityTypes[%d] = %d", static_cast<int>(i), offered[i]);
        if (offered[i] == type) {
          matched = true;
          break;
        }
      }
    }
    // Filled even without a match: with type 2 registered and {0, 1} offered, the caller gets 2
    // and false.
    if (securityType != nullptr) *securityType = type;
    if (notify != nullptr) *notify = it->second.notify;
  }
  APP_LOG("Verify security type = %d, app id = %d, security count = %d.\n", type, appId, static_cast<int>(count));
  return matched;
}

size_t CAppManager::Count() {
  WBASELIB::WAutoLock guard(&lock_);
  return apps_.size();
}

}  // namespace WNET_NETWORK
