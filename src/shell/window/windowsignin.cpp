/*
 * Chooses a sign-in chain from a map of named text items. A user name with a password takes the
 * account chain; otherwise a host, a room number and userType 2 lead to joining by number. When
 * neither fits, the reason is left in missing and the function returns before a chain is set.
 */
#include "shell/window/windowsignin.h"

#include "shell/app/urllogin.h"

namespace shell::window {

namespace {

std::string WindowSignInItem(const std::map<std::string, std::string>& items, const char* key) {
  auto it = items.find(key);
  return it == items.end() ? std::string() : it->second;
}

// The first of a comma-separated list.
std::string WindowSignInFirst(const std::string& list) { return list.substr(0, list.find(',')); }

bool WindowSignInDigits(const std::string& text) {
  // Nineteen digits fit an unsigned 64-bit number: 9999999999999999999 is below
  // 18446744073709551615.
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

SignInChoice ChooseSignInChain(const std::map<std::string, std::string>& items) {
  SignInChoice choice;
  // Only the first entry of each list counts: "a,b" gives "a", and text without a comma is kept
  // whole.
  choice.host = WindowSignInFirst(WindowSignInItem(items, "svrAddress"));
  choice.port = WindowSignInFirst(WindowSignInItem(items, "svrPort"));
  if (choice.port.empty()) choice.port = app::kDefaultPrivatePort;
  choice.roomId = WindowSignInItem(items, "roomID");
  const std::string userName = WindowSignInItem(items, "userName");
  const bool account = !userName.empty() && !WindowSignInItem(items, "userPwd").empty();
  // A room that is not a number is no room to start or join.
  if (!choice.roomId.empty() && !WindowSignInDigits(choice.roomId)) {
    choice.missing = "roomID is not a room number";
    return choice;
  }
  // An account needs neither host nor room, so both may still be empty here.
  if (account) {
    choice.chain = SignInChain::kAccount;
    choice.user = userName;
    return choice;
  }
  if (choice.host.empty() || choice.roomId.empty() || WindowSignInItem(items, "userType") != "2") {
    choice.missing = "needs svrAddress, roomID and userType(2)";
    return choice;
  }
  choice.chain = SignInChain::kJoinByNumber;
  choice.user = WindowSignInItem(items, "nickName");
  return choice;
}

}  // namespace shell::window
