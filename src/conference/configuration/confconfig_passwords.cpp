// The login and proxy passwords: kept in the secret store, and moved there
// from the clear text of an older "configData.xml".
#include <cstring>
#include <string>

#include "conference/confconfig.h"
#include "conference/conflog.h"
#include "platform/secretstore.h"
#include "confconfig_internal.h"

using namespace confcfg;

namespace {

constexpr const char* kUserPwdSecret = "UserPwd";
constexpr const char* kProxyPwdSecret = "ProxyUserPassword";

}  // namespace

void CConfConfig::LoadSecrets() {
  if (!docOpen_ || !secrets_) return;
  if (plainUserPwd_ || plainProxyPwd_) {
    // Move the clear values of an older file into the store and wipe them
    // from configData.xml now rather than leave them until the next save.
    if (plainUserPwd_) WriteLogin();
    if (plainProxyPwd_) WriteNetwork();
    CONF_LOG(1, "saved passwords moved out of configData.xml");
  }
  if (!plainUserPwd_ && login_.SavePwd != 0) {
    std::string pwd;
    if (secrets_->Get(kUserPwdSecret, pwd)) {
      CutUtf8(pwd, kConfMaxTextLen);
      login_.UserPwd = std::move(pwd);
    }
  }
  if (!plainProxyPwd_) {
    std::string pwd;
    if (secrets_->Get(kProxyPwdSecret, pwd)) {
      CutUtf8(pwd, kConfMaxProxyTextLen);
      CopyChars(net_.ProxyUserPassword, sizeof(net_.ProxyUserPassword), pwd);
    }
  }
  plainUserPwd_ = false;
  plainProxyPwd_ = false;
}

void CConfConfig::StoreUserPwd() {
  if (!secrets_) return;
  // Without password saving nothing is kept, not even in the store.
  const std::string value = login_.SavePwd != 0 ? login_.UserPwd : std::string();
  if (!secrets_->Put(kUserPwdSecret, value)) CONF_LOG(4, "cannot save the login password");
}

void CConfConfig::StoreProxyPwd() {
  if (!secrets_) return;
  const std::string value(net_.ProxyUserPassword, strnlen(net_.ProxyUserPassword, sizeof(net_.ProxyUserPassword)));
  if (!secrets_->Put(kProxyPwdSecret, value)) CONF_LOG(4, "cannot save the proxy password");
}
