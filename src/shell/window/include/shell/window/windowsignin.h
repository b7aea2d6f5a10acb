#pragma once
// Which way in a login URL's items ask for, decided before anything starts:
// an account's sign-in when they carry an account name and its password,
// else a join by number when they name the server, the room and an
// anonymous user (userType 2). Qt-free.
#include <map>
#include <string>

namespace shell::window {

enum class SignInChain {
  kNone,          // neither: the items are shown only
  kJoinByNumber,  // svrAddress, roomID, userType(2)
  kAccount,       // userName and userPwd
};

struct SignInChoice {
  SignInChain chain = SignInChain::kNone;
  // For kNone: what the items lack, as one line.
  std::string missing;
  // The server's first address and port ("svrAddress" and "svrPort" may list
  // several, comma-separated; empty host: the current server record). The
  // port is the private server's default when none is given.
  std::string host;
  std::string port;
  std::string roomId;  // may be empty for an account
  std::string user;    // the account name or the nick name
};

SignInChoice ChooseSignInChain(const std::map<std::string, std::string>& items);

}  // namespace shell::window
