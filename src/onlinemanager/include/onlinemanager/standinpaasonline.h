#pragma once
// The platform login in place until the real one comes: it takes the login
// parameters the application hands over and keeps them, where the real one
// logs in to the service platform with them. It logs in nowhere.
#include <mutex>

#include "onlinemanager/paasloginparam.h"

namespace onlinemanager {

class StandinPaasOnline {
 public:
  // Keeps the parameters; false (nothing kept) when they name no user, no
  // application id or no token.
  bool Login(const PaasLoginParam& param, bool forceLogin);
  // Forgets them.
  void Logout();
  bool HasLoginParam() const;
  // A copy of the kept parameters (userId 0 when none).
  PaasLoginParam GetLoginParam() const;

 private:
  mutable std::mutex mu_;
  PaasLoginParam param_;
};

}  // namespace onlinemanager
