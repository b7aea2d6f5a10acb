// Which way in a login URL's items choose: an account's sign-in, a join by
// number, or neither (with what is missing).
#include "shell/window/windowsignin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "confserver/confserver.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/resources.h"
#include "screens/signin/frontsteps.h"
#include "screens/signin/signinviewmodel.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "shell/appdelegate.h"
#include "shell/window/standins.h"
#include "shell/window/windowmeeting.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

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

// The account chain in this process against a conference server: what the
// room number asks for decides its end (the room, no room, a room the
// account does not have, a room with a password the window cannot ask
// for), and a wrong password ends at the account's link.
// The account's sign-in through the sign-in view model on the real front
// service and web client against the test server, then the room of the
// account's list the home screen enters.
TEST(WindowSignInTest, TheAccountChainEndsAsTheRoomAndPasswordSay) {
  setenv("KORVANA_TEST", "1", 1);
  // The application's state as a launch starts it, whatever ran before in
  // this process.
  shell::AppDelegate::Shared() = shell::AppDelegate();
  testing_support::TempHome home;
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  confserver::ConfServer server(&factory);
  ASSERT_TRUE(server.Start());
  server.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  server.AddRoom({800, "Daily", 16, false, ""});
  server.AddRoom({801, "Secret", 16, false, "door"});
  std::string link = server.AddrLink();
  link = link.substr(link.find(':') + 1);
  link = link.substr(0, link.find(';'));
  const std::string host = link.substr(0, link.rfind(':'));
  const std::string port = link.substr(link.rfind(':') + 1);
  struct Case {
    const char* password;
    const char* room;
    bool inRoom;
    bool signedIn;         // the sign-in succeeded
    bool offered;          // a newer version was offered (and postponed)
    const char* lastLine;  // the room's last line ("": no room asked for)
    const char* failure;   // the start of the failure ("": none)
  };
  // One engine for every case, as the window's launch starts it once: the
  // core's login adaptor outlives a released data container.
  bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
  core->str_localDirPath = platform::DocumentsFolder();
  ASSERT_TRUE(core->initDataContainer());
  bridge::MeetingFrontManager::instance()->initManagerWithFile(
      platform::ResourcesFolder() + services::kMeetingMgrCfgName, 1033, "");
  const std::vector<Case> cases = {
      {"pw-a", "800", true, true, false, "room list: ok (2 rooms)", ""},
      {"pw-a", "", false, true, true, "", ""},
      {"pw-a", "999", false, true, false, "room list: ok (2 rooms)", "room 999 not found on the server"},
      {"pw-a", "801", false, true, false, "room list: ok (2 rooms)", "cannot enter room 801: room wants a password"},
      {"wrong", "800", false, false, false, "", "669 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " room " + c.room);
    // No update server answer (no update) unless the case offers one.
    server.SetUpdateAnswer(c.offered ? confserver::UpdateAnswer::Optional("99.0.0", "0.0.1", {})
                                     : confserver::UpdateAnswer::Failure());
    std::vector<std::string> lines;
    std::vector<std::string> events;
    std::string failure;
    bool inRoom = false;
    bool signedIn = false;
    {
      shell::window::WindowMeeting meeting({[&](const std::string& l) { lines.push_back(l); },
                                            [&](const std::string& why) { failure = why; },
                                            [&] { inRoom = true; }});
      meeting.UseLaunched({true, nullptr});
      std::string error;
      ASSERT_TRUE(meeting.Start(&error)) << error;
      // The account signs in through the sign-in screen's view model on the
      // process's front service, at the server given.
      auto front = services::MeetingFrontService::instance();
      front->updateCurrentServerAddr(host, port);
      // The test server is a private deployment, also when an earlier test
      // of this process left a record of its address of another kind.
      front->currentInfo()->serverType = services::LoginServerInfo::kPrivate;
      front->loginInfoDidChange();
      signin::SignInHooks hooks;
      hooks.postEvent = [&](const std::string& name) { events.push_back(name); };
      hooks.showHome = [&] { signedIn = true; };
      hooks.stopBusyHUD = [](bool) {};
      auto vm = shell::ViewModel::Create<signin::SignInViewModel>(signin::FrontServiceSteps(), hooks);
      vm->userID.Set("ana");
      vm->password.Set(c.password);
      platform::reactive::Disposable errors = vm->loginCommand().errors().Subscribe(
          [&](const platform::reactive::Error& e) { failure = std::to_string(e.code) + " " + e.description; });
      // The update answer, as the sign-in screen takes it: a newer
      // version waits for the user, who postpones it here.
      bool offered = false;
      platform::reactive::Disposable updates =
          vm->onUpdateInfo().Subscribe([&](const signin::SignInViewModel::UpdateInfo& info) {
            if (!info || info->count("hasNewVersion") == 0 || info->at("hasNewVersion") != "1") return;
            offered = true;
            EXPECT_FALSE(signedIn) << "an offered update holds the sign-in";
            signin::UpdateInformation later = *info;
            later["hasNewVersion"] = "0";
            platform::MainLoop::Main().Post([&vm, later] { vm->onUpdateInfo().OnNext(later); });
          });
      ASSERT_TRUE(vm->loginCommand().execute());
      EXPECT_TRUE(platform::MainLoop::Main().RunUntil([&] { return signedIn || !failure.empty(); }, 60000));
      EXPECT_EQ(signedIn, c.signedIn);
      EXPECT_EQ(offered, c.offered);
      // Signed in: the home screen enters the room a link named.
      if (signedIn && *c.room) {
        shell::AppDelegate::Shared().isLogOut = false;
        meeting.EnterListedRoom(std::strtoull(c.room, nullptr, 10));
        EXPECT_TRUE(platform::MainLoop::Main().RunUntil([&] { return inRoom || !failure.empty(); }, 60000));
      }
      EXPECT_EQ(inRoom, c.inRoom);
      EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
      if (!*c.failure) {
        EXPECT_EQ(failure, "");
      }
      if (*c.lastLine) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.lastLine);
      }
      for (const std::string& line : lines) EXPECT_EQ(line.find(c.password), std::string::npos) << line;
      // The sign-in's events: always its start, its success only when signed in.
      EXPECT_NE(std::find(events.begin(), events.end(), "login_login"), events.end());
      EXPECT_EQ(std::find(events.begin(), events.end(), "login_ok") != events.end(), signedIn);
      errors.Dispose();
      updates.Dispose();
      vm.reset();
      meeting.Stop();
    }
  }
  core->releaseDataContainer();
  server.Stop();
}

}  // namespace
