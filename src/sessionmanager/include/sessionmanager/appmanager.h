#pragma once
// Registry of the applications an accepting end serves: per 16-bit
// application id, where events of accepted sessions go and which security
// type their sessions use.
#include <cstdint>
#include <map>

#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "framework/wtypes.h"

namespace WNET_NETWORK {

class CAppManager {
 public:
  struct AppRecord {
    uint16_t appId = 0;
    WBASE_NOTIFY notify{};
    uint8_t securityType = 0;
  };

  CAppManager() = default;
  CAppManager(const CAppManager&) = delete;
  CAppManager& operator=(const CAppManager&) = delete;

  // Nothing to prepare; true.
  bool Init();
  // Forgets every registration.
  void Clear();
  // S_OK; E_POINTER without notify; E_FAIL for a security type of 3 or more
  // or an id already registered (the old record stays).
  HRESULT RegisterApplication(uint16_t appId, const WBASE_NOTIFY* notify, uint32_t securityType);
  // S_OK whether or not the id was registered.
  HRESULT UnregisterApplication(uint16_t appId);
  // For a registered id: securityType receives the registered type and notify
  // a copy of the owner's record (also when nothing matched); answers whether
  // one of the first count offered types equals the registered type. Unknown
  // id: false, outputs untouched.
  bool VerifySecurity(uint16_t appId, uint32_t count, const uint8_t* offered, uint8_t* securityType,
                      WBASE_NOTIFY* notify);

  size_t Count();

 private:
  WBASELIB::WLock lock_;
  std::map<uint16_t, AppRecord> apps_;
};

}  // namespace WNET_NETWORK
