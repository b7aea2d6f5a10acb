/*
 * Keeps the last accepted login parameters in memory under one mutex and contacts no server. A
 * stored userId of 0 means logged out, which is why Login refuses that id.
 */
#include "onlinemanager/standinpaasonline.h"

namespace onlinemanager {

bool StandinPaasOnline::Login(const PaasLoginParam& param, bool /*forceLogin*/) {
  if (param.userId == 0 || param.appId.empty() || param.token.empty()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  param_ = param;
  return true;
}

void StandinPaasOnline::Logout() {
  std::lock_guard<std::mutex> lock(mu_);
  param_ = PaasLoginParam{};
}

bool StandinPaasOnline::HasLoginParam() const {
  std::lock_guard<std::mutex> lock(mu_);
  return param_.userId != 0;
}

PaasLoginParam StandinPaasOnline::GetLoginParam() const {
  std::lock_guard<std::mutex> lock(mu_);
  return param_;
}

}  // namespace onlinemanager
