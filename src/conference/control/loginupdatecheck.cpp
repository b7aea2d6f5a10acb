/*
 * Runs the container's update check with the cached login and network records and turns whichever
 * of its three results arrives into a call of the answer callback. While a check may still call
 * this object, running_ points to it, and the destructor stops it.
 */
#include "loginupdatecheck.h"

#include <utility>

#include "conference/confdataaccess.h"
#include "conference/confconfigrecords.h"
#include "conference/conflog.h"

LoginUpdateCheck::LoginUpdateCheck(IConfDataAccess* container, Answer answer)
    : container_(container), answer_(std::move(answer)) {}

LoginUpdateCheck::~LoginUpdateCheck() {
  if (running_ != nullptr) running_->Stop();
}

bool LoginUpdateCheck::Start() {
  ClientUpdate* check = container_ != nullptr ? container_->GetClientUpdate() : nullptr;
  if (check == nullptr) return false;
  LoginParam login;
  NetworkParam network;
  container_->GetLoginInfoFromCache(&login);
  container_->GetLoginNetworkParamFromCache(&network);
  // Set before the start, so that a result delivered during StartUpdate can clear it.
  running_ = check;
  if (check->StartUpdate(login, network, this)) return true;
  running_ = nullptr;
  return false;
}

void LoginUpdateCheck::OnCheckUpdateFail(int32_t result) {
  running_ = nullptr;
  CONF_LOG(1, "LoginUpdateCheck failed : %d.\n", result);
  answer_(false, false, std::string(), std::vector<std::string>());
}

void LoginUpdateCheck::OnNotNeedUpdate() {
  // Cleared before the answer, so a callback that starts another check keeps the new pointer.
  running_ = nullptr;
  answer_(false, false, std::string(), std::vector<std::string>());
}

void LoginUpdateCheck::OnNeedUpdate(int32_t force, const std::string& newVersion,
                                    const std::vector<std::string>& urls) {
  running_ = nullptr;
  answer_(true, force != 0, newVersion, urls);
}
