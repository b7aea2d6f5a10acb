// Which way in a login URL's items choose: an account's sign-in, a join by
// number, or neither (with what is missing).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/window/standins.h"
#include "shell/window/windowsignin.h"

namespace {

using shell::window::ChooseSignInChain;
using shell::window::SignInChain;

struct WindowSignInCase {
  const char* url;
  SignInChain chain;
  const char* host;
  const char* port;
  const char* room;
  const char* user;
  const char* missing;
};

TEST(WindowSignInTest, TheItemsChooseTheWayIn) {
  const std::vector<WindowSignInCase> cases = {
      // What --server --user --password --room makes: the account.
      {"korvana://svrAddress(10.0.0.1,10.0.0.2)svrPort(2000,2001)roomID(800)userName(ana)userPwd(pw)userType(1)auto(1)",
       SignInChain::kAccount, "10.0.0.1", "2000", "800", "ana", ""},
      // A link with an account and no server or room: the current record,
      // signed in without a room.
      {"launcher.tovex://userName(u1)userPwd(p1)", SignInChain::kAccount, "", "1089", "", "u1", ""},
      // Without --password: the join by number, the default port.
      {"korvana://svrAddress(h)roomID(12)nickName(Ann%20B)userType(2)", SignInChain::kJoinByNumber, "h", "1089",
       "12", "Ann B", ""},
      // An account name alone, or a password alone, is no account.
      {"korvana://svrAddress(h)roomID(12)userName(ana)userType(2)", SignInChain::kJoinByNumber, "h", "1089", "12",
       "", ""},
      {"korvana://svrAddress(h)roomID(34)nickName(Ann)userPwd(pw)", SignInChain::kNone, "h", "1089", "34", "",
       "needs svrAddress, roomID and userType(2)"},
      {"korvana://roomID(12)nickName(Ann)userType(2)", SignInChain::kNone, "", "1089", "12", "",
       "needs svrAddress, roomID and userType(2)"},
      {"korvana://userName(ana)userPwd()svrAddress(h)roomID(1)", SignInChain::kNone, "h", "1089", "1", "",
       "needs svrAddress, roomID and userType(2)"},
      // A room that is no number starts nothing.
      {"korvana://svrAddress(h)roomID(12a)userName(ana)userPwd(pw)", SignInChain::kNone, "h", "1089", "12a", "",
       "roomID is not a room number"},
      {"korvana://svrAddress(h)roomID(99999999999999999999)nickName(A)userType(2)", SignInChain::kNone, "h", "1089",
       "99999999999999999999", "", "roomID is not a room number"},
  };
  for (const WindowSignInCase& c : cases) {
    SCOPED_TRACE(c.url);
    std::map<std::string, std::string> items;
    ASSERT_TRUE(shell::window::LoginUrlItems(c.url, &items, nullptr));
    const shell::window::SignInChoice choice = ChooseSignInChain(items);
    EXPECT_EQ(choice.chain, c.chain);
    EXPECT_EQ(choice.host, c.host);
    EXPECT_EQ(choice.port, c.port);
    EXPECT_EQ(choice.roomId, c.room);
    EXPECT_EQ(choice.user, c.user);
    EXPECT_EQ(choice.missing, c.missing);
  }
}

}  // namespace
