#pragma once
// What the platform login takes: who logs in, with which credentials, and
// where. The application fills it from the web service's replies (the user
// record and the platform credentials).
#include <cstdint>
#include <string>

namespace onlinemanager {

struct PaasLoginParam {
  uint32_t userId = 0;  // platform user id; 0 means no parameters
  uint32_t companyId = 0;
  bool bRegisterUser = false;  // a registered user (not a guest)
  std::string mutexTerminal;   // terminal kind by which logins of one account exclude each other
  int32_t terminalType = 0;
  std::string deviceId;
  std::string appId;           // application id at the platform
  std::string token;           // access token: a secret, never logged
  std::string serverAddrLink;  // address link, or an http(s) address of the access-point query
};

}  // namespace onlinemanager
