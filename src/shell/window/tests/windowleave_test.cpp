// The window program's way out of a room and in again, in this process over
// the demo meeting as the program runs it (its servers, web service and
// configuration centre in-process, its account signed in through a login
// link): the demo room is left and entered again from the list and by
// number, its participant Bob coming back each time with his camera; an
// empty room and then the demo room; the Server screen opened and left
// unchanged; another server's account after the demo meeting; the join by
// number without an account; and the presence state the platform login
// asks.
#include <gtest/gtest.h>

#include "demo/demoscript.h"
#include "platform/ui/progressoverlay.h"
#include "screens/contacts/contactsviewmodel.h"
#include "servers/webapi/contactsdirectory.h"
#include "shell/views/windowhelpers.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;

// Each suite runs as a process of its own.
class WindowLeaveListTest : public WindowDemoTest {};
class WindowLeaveNumberTest : public WindowDemoTest {};
class WindowLeaveRoomsTest : public WindowDemoTest {};
class WindowLeaveServerTest : public WindowDemoTest {};
class WindowLeavePresenceTest : public WindowDemoTest {};
class WindowLeaveDemoScriptTest : public WindowDemoTest {};
class WindowDemoContactsTest : public WindowDemoTest {};

// The link enters the demo room; leaving goes back to the list (the demo's
// servers still run, the account stays present on the platform), and the
// list's demo room is entered again, twice, Bob coming in again each time
// with his camera.
TEST_F(WindowLeaveListTest, TheDemoRoomIsLeftAndEnteredAgainFromTheList) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  EXPECT_TRUE(demoAccountOnline());
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("leave " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(Leave());
    EXPECT_TRUE(testing_support::PumpUntil([&] { return meetingsTop().get() == roomList(); }, kDemoWaitMs))
        << "back at the list";
    EXPECT_TRUE(testing_support::PumpUntil([&] { return demoRoomUsers().empty(); }, kDemoWaitMs))
        << "the user and Bob have left the demo room";
    ASSERT_TRUE(meeting_.DemoServer() && meeting_.DemoServer()->Running()) << "the demo's server runs on";
    EXPECT_FALSE(shell::AppDelegate::Shared().isLogOut);
    EXPECT_TRUE(demoAccountOnline()) << "a signed-in user stays present on the platform";
    if (round == 3) break;
    ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
    ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  }
  testing_support::SaveScreenshot(window(), "window_leave_list_again_375x667");
}

// Signed in, the list's join by number enters the demo room; leaving goes
// back to the join screen and restores the account's network features (the
// anonymous join's may differ); a second join by number, and then the
// list's row, enter it again.
TEST_F(WindowLeaveNumberTest, ByNumberFromTheListTheDemoRoomIsEnteredAgain) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  platform::ui::NavigationController* nav = meetings();
  ASSERT_TRUE(nav);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("by number " + std::to_string(round));
    if (round == 1) {
      ASSERT_TRUE(roomList()->joinMeetingBarButton());
      QTest::mouseClick(roomList()->joinMeetingBarButton(), Qt::LeftButton);
    }
    ASSERT_NO_FATAL_FAILURE(JoinByNumber(nav, kDemoRoom, "Guest"));
    ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
    // A feature of the account's saved set, turned the other way in the
    // room's copy: leaving puts the saved value back.
    std::optional<platform::Value::Dictionary> saved =
        platform::UserDefaults::Standard().GetDictionary(bridge::kNetFeatureConfigDicKey);
    ASSERT_TRUE(saved && !saved->empty()) << "the account's network features are saved";
    const std::string key = saved->begin()->first;
    const std::string value = saved->begin()->second.IsString() ? *saved->begin()->second.AsString() : "";
    bridge::ConfigChannelAdapter* channel = bridge::ConfigChannelAdapter::getInstance();
    ASSERT_TRUE(channel->set(key, value == "1" ? "0" : "1"));
    const std::string restored = value == "1" ? "True" : "False";
    ASSERT_NE(channel->get(key), restored);
    ASSERT_NO_FATAL_FAILURE(Leave());
    EXPECT_TRUE(testing_support::PumpUntil([&] {
      return std::dynamic_pointer_cast<home::views::JoinMeetingViewController>(meetingsTop()) != nullptr;
    })) << "back at the join screen the room was entered from";
    EXPECT_EQ(channel->get(key), restored) << key << ": the account's features are back";
    EXPECT_TRUE(testing_support::PumpUntil([&] { return demoRoomUsers().empty(); }, kDemoWaitMs));
  }
  // Back to the list, whose demo room is entered again.
  nav->popToRootViewController(false);
  nav->endTransitions();
  ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  ASSERT_NO_FATAL_FAILURE(Leave());
  EXPECT_TRUE(testing_support::PumpUntil([&] { return meetingsTop().get() == roomList(); }));
}

// Without an account the join screen of the first screen enters the demo
// room by number; leaving goes back to that join screen and logs the
// anonymous user out of the platform; the next join gets in again.
TEST_F(WindowLeaveNumberTest, WithoutAnAccountLeavingReturnsToTheJoinScreen) {
  services::MeetingFrontService::instance()->updateCurrentServerAddr(host_, std::to_string(port_));
  platform::ui::NavigationController* nav = ports_->signInNavigation();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("join " + std::to_string(round));
    if (round == 1) ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushJoinMeeting));
    ASSERT_NO_FATAL_FAILURE(JoinByNumber(nav, kDemoRoom, "Zoe"));
    ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob(nav));
    servers::platform::PlatformServer* platform = meeting_.DemoPlatform();
    ASSERT_TRUE(platform);
    ASSERT_TRUE(services::MeetingFrontService::instance()->isSupportKVPLogin()) << "the demo offers platform login";
    // The sessions but the demo participant's own, who stays logged in.
    auto others = [platform] {
      return platform->LoggedInSessions() - (platform->IsLoggedIn(std::to_string(demo::DemoScript::kPeerId)) ? 1 : 0);
    };
    EXPECT_TRUE(testing_support::PumpUntil([&] { return others() > 0; }, kDemoWaitMs))
        << "the anonymous user logs in to the platform";
    ASSERT_NO_FATAL_FAILURE(Leave(nav));
    EXPECT_TRUE(testing_support::PumpUntil([&] {
      return std::dynamic_pointer_cast<home::views::JoinMeetingViewController>(nav->topViewController()) != nullptr;
    })) << "back at the join screen";
    EXPECT_EQ(ports_->home(), nullptr) << "no account's list";
    EXPECT_TRUE(testing_support::PumpUntil([&] { return others() == 0; }, kDemoWaitMs))
        << "the anonymous user has left the platform";
    EXPECT_TRUE(testing_support::PumpUntil([&] { return demoRoomUsers().empty(); }, kDemoWaitMs));
  }
}

// An empty room of the list first (Bob does not come there, nor into his
// own room meanwhile), then the demo room, where he comes in.
TEST_F(WindowLeaveRoomsTest, AnEmptyRoomAloneThenTheDemoRoom) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  ASSERT_NO_FATAL_FAILURE(TapRoom("Design review"));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return meeting_.inRoom() && roomScreen() != nullptr; }, kDemoWaitMs));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return meeting_.DemoServer()->RoomUsers(kDemoEmptyRoom).size() == 1u; },
                                         kDemoWaitMs))
      << "the user in room 1001";
  // A while in the room: nobody comes in.
  for (int i = 0; i < 20; ++i) testing_support::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(meeting_.Participants(), std::vector<std::string>{"Guest (you)"});
  EXPECT_TRUE(demoRoomUsers().empty()) << "Bob waits outside his room";
  ASSERT_NO_FATAL_FAILURE(Leave());
  EXPECT_TRUE(testing_support::PumpUntil([&] { return meeting_.DemoServer()->RoomUsers(kDemoEmptyRoom).empty(); },
                                         kDemoWaitMs));
  ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
}

// After a demo meeting the demo account signs out and an account of another
// server signs in on the sign-in screen, lists that server's rooms and
// enters one.
TEST_F(WindowLeaveRoomsTest, AfterTheDemoMeetingAnotherServersAccountSignsIn) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  ASSERT_NO_FATAL_FAILURE(Leave());
  ports_->roomListLoginOut();
  ASSERT_TRUE(
      testing_support::PumpUntil([&] { return window()->rootViewController().get() == ports_->signInNavigation(); }));
  // The other server shares the engine's socket layer (one per process).
  elsewhere_ = std::make_unique<servers::conference::ConfServer>(CConfDataContainer::GetInstance()->GetComponentFactory());
  ASSERT_TRUE(elsewhere_->Start());
  const uint32_t ana = elsewhere_->AddAccount({"ana", "pw-a", 0, "Ana", 2});
  elsewhere_->SetUpdateAnswer(servers::conference::UpdateAnswer::Failure());
  elsewhere_->AddRoom({830, "Elsewhere", 16, false, ""});
  services::MeetingFrontService::instance()->updateCurrentServerAddr("127.0.0.1", std::to_string(elsewhere_->Port()));
  ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushSignIn));
  std::shared_ptr<signin::views::SignInViewController> screen;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    screen =
        std::dynamic_pointer_cast<signin::views::SignInViewController>(ports_->signInNavigation()->topViewController());
    return screen != nullptr;
  }));
  ports_->signInNavigation()->endTransitions();
  testing_support::PumpEvents();
  for (auto [field, text] : {std::pair(screen->userIDTextField(), std::string("ana")),
                             std::pair(screen->pwdTextField(), std::string("pw-a"))}) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromStdString(text));
  }
  testing_support::PumpEvents();
  QTest::mouseClick(screen->loginButton(), Qt::LeftButton);
  screen.reset();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return roomList() && roomList()->rows().size() == 1u; }, kDemoWaitMs))
      << "the other server's room";
  ASSERT_NO_FATAL_FAILURE(TapRoom("Elsewhere"));
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] {
        const std::vector<uint32_t> users = elsewhere_->RoomUsers(830);
        return std::find(users.begin(), users.end(), ana) != users.end();
      },
      kDemoWaitMs))
      << "the account in the other server's room";
}

// The Server screen of the settings shows the server in use (the demo's, as
// the link named it); leaving it unchanged keeps that server: the history
// is not touched, the list still loads and its demo room is entered.
TEST_F(WindowLeaveServerTest, TheServerScreenLeftUnchangedKeepsTheServerInUse) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  auto front = services::MeetingFrontService::instance();
  ASSERT_TRUE(front->currentInfo());
  const std::string address = front->currentInfo()->address;
  const std::string port = front->currentInfo()->port;
  EXPECT_EQ(port, std::to_string(port_));
  const size_t saved = signin::PrivateServerStore::sharedInstance()->privateServerInfos().size();
  // The settings tab, its Server row.
  std::shared_ptr<shell::window::SettingsStandIn> settings;
  platform::ui::NavigationController* settingsNav = nullptr;
  const auto& tabs = ports_->home()->viewControllers();
  for (size_t i = 0; i < tabs.size(); ++i) {
    auto* nav = dynamic_cast<platform::ui::NavigationController*>(tabs[i].get());
    if (!nav || nav->viewControllers().empty()) continue;
    if (auto s = std::dynamic_pointer_cast<shell::window::SettingsStandIn>(nav->viewControllers().front())) {
      settings = s;
      settingsNav = nav;
      ports_->home()->setSelectedIndex(static_cast<int>(i));
    }
  }
  ASSERT_TRUE(settings && settingsNav);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return settings->privateServerRow() && settings->privateServerRow()->isVisible(); }));
  QTest::mouseClick(settings->privateServerRow(), Qt::LeftButton);
  std::shared_ptr<signin::views::PrivateServerViewController> server;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    server = std::dynamic_pointer_cast<signin::views::PrivateServerViewController>(settingsNav->topViewController());
    return server && server->portTextField && server->portTextField->isVisible();
  }));
  settingsNav->endTransitions();
  EXPECT_TRUE(server->serverSwitch->isChecked()) << "a server set by the link";
  EXPECT_EQ(server->addressTextField->text().toStdString(), address);
  EXPECT_EQ(server->portTextField->text().toStdString(), port);
  testing_support::SaveScreenshot(window(), "window_leave_server_in_use_375x667");
  server.reset();
  settingsNav->popViewController(false);
  settingsNav->endTransitions();
  testing_support::PumpEvents();
  ASSERT_TRUE(front->currentInfo());
  EXPECT_EQ(front->currentInfo()->address, address);
  EXPECT_EQ(front->currentInfo()->port, port);
  EXPECT_EQ(signin::PrivateServerStore::sharedInstance()->privateServerInfos().size(), saved) << "nothing saved";
  // The meetings tab again: the list loads from the same server and its
  // demo room is entered.
  ports_->home()->setSelectedIndex(0);
  roomList()->headerRefresh();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return roomList()->rows().size() == 4u; }, kDemoWaitMs));
  ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
}

// The platform login asks the app's own state: signed in with platform
// login, a reconnection under way makes the list's join refuse with the
// reconnecting message; once reconnected the room is entered, and a
// reconnection there publishes the in-meeting status again (out of the
// room, the empty one).
TEST_F(WindowLeavePresenceTest, AReconnectingPlatformHoldsTheJoinBack) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  ASSERT_TRUE(services::MeetingFrontService::instance()->isSupportKVPLogin()) << "the demo offers platform login";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return demoAccountOnline(); }, kDemoWaitMs));
  std::shared_ptr<bridge::PresenceAppState> state = bridge::PresenceAppServices();
  EXPECT_FALSE(state->isLogOut());
  EXPECT_FALSE(state->isOnMeetingRoom());
  EXPECT_TRUE(state->isSupportKVPLogin());
  std::shared_ptr<bridge::PaasOnlineAdaptor> paas = bridge::PresenceOnlineMgr()->paasOnlineAdaptor();
  ASSERT_TRUE(paas);
  EXPECT_FALSE(paas->isPaasOnlineReconnecting());
  paas->OnReconnectStart();
  EXPECT_TRUE(paas->isPaasOnlineReconnecting());
  ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
  const std::string reconnecting = DemoText("paasReconnectingTips");
  ASSERT_NE(reconnecting, "paasReconnectingTips");
  EXPECT_TRUE(testing_support::PumpUntil([&] { return DemoLabelShows(window(), reconnecting); }, kDemoWaitMs))
      << "the reconnecting message";
  EXPECT_FALSE(meeting_.inRoom());
  EXPECT_TRUE(demoRoomUsers().empty());
  QPushButton* ok = window_test_support::BoxButton(window(), reconnecting);
  ASSERT_TRUE(ok) << "the message's button";
  QTest::mouseClick(ok, Qt::LeftButton);
  paas->OnReconnectSucess();
  EXPECT_FALSE(paas->isPaasOnlineReconnecting());
  ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  EXPECT_TRUE(state->isOnMeetingRoom());
  // A reconnection while in the room publishes the in-meeting status again;
  // out of the room, the empty one.
  servers::platform::PlatformServer* platform = meeting_.DemoPlatform();
  ASSERT_TRUE(platform);
  const std::string account = std::to_string(demo::DemoWebService::kDemoUserId);
  auto states = [&] {
    std::vector<std::string> out;
    const std::string mark = "\"custom_state\":\"";
    for (const servers::platform::PlatformServer::Record& r : platform->Received(12006)) {
      const size_t at = r.text.find(mark);
      if (r.userId != account || at == std::string::npos) continue;
      const size_t from = at + mark.size();
      out.push_back(r.text.substr(from, r.text.find('"', from) - from));
    }
    return out;
  };
  size_t before = states().size();
  paas->OnReconnectSucess();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return states().size() > before; }, kDemoWaitMs));
  EXPECT_EQ(states().back(), "1") << "in the meeting";
  ASSERT_NO_FATAL_FAILURE(Leave());
  EXPECT_FALSE(state->isOnMeetingRoom());
  EXPECT_FALSE(state->isLogOut());
  before = states().size();
  paas->OnReconnectSucess();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return states().size() > before; }, kDemoWaitMs));
  EXPECT_EQ(states().back(), "") << "out of the meeting";
}

// Bob's whole script in the window's demo, at each entry into the demo
// room, as the window's own lines tell what reached it: his microphone turns
// on, he hears the window's microphone, his file "welcome.txt" reaches the
// room's list, his board "Bob's sketch" opens on the room's whiteboard and
// his shared desktop arrives, in this order where the script orders it;
// leaving and entering again runs it all again (the room keeps his file and
// board, which the window then finds as it enters).
TEST_F(WindowLeaveDemoScriptTest, BobsWholeScriptRunsAtEachEntryIntoTheDemoRoom) {
  std::vector<std::string> lines;
  WindowMeeting::Callbacks said;
  said.line = [&lines](const std::string& line) { lines.push_back(line); };
  said.failed = said.line;
  said.inRoom = [&lines] { lines.push_back("in the room"); };
  meeting_.SetCallbacks(said);
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  // The first of the lines since from that starts with text; npos when none.
  auto at = [&lines](size_t from, const std::string& text) {
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].rfind(text, 0) == 0) return i;
    return std::string::npos;
  };
  auto all = [&lines] {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  size_t from = 0;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("entry " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
    const std::vector<std::string> script = {"audio: Bob on",
                                             "media: Bob is receiving your audio",
                                             "file added: welcome.txt (",
                                             "whiteboard: board ",
                                             "screen share: Bob is sharing"};
    for (const std::string& step : script)
      EXPECT_TRUE(
          testing_support::PumpUntil([&] { return at(from, step) != std::string::npos; }, kDemoWaitMs))
          << step << " in\n"
          << all();
    // His desktop comes last, once he hears the window; at the first entry
    // his microphone comes first, at the next the room already holds his
    // file and board as the window enters. The file is his, the board his
    // sketch.
    for (size_t i = 1; i < script.size(); ++i)
      if (round == 1 || i == 1 || i + 1 == script.size()) {
        EXPECT_LT(at(from, script[0]), at(from, script[i])) << script[i];
      }
    for (size_t i = 0; i + 1 < script.size(); ++i)
      EXPECT_LT(at(from, script[i]), at(from, script.back())) << script[i];
    const size_t file = at(from, "file added: welcome.txt (");
    ASSERT_NE(file, std::string::npos);
    EXPECT_NE(lines[file].find(" bytes) from Bob"), std::string::npos) << lines[file];
    const size_t board = at(from, "whiteboard: board ");
    ASSERT_NE(board, std::string::npos);
    EXPECT_NE(lines[board].find(" \"Bob's sketch\" opened"), std::string::npos) << lines[board];
    // Each once in the entry.
    for (const std::string& step : script)
      EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                              [&](const std::string& l) { return l.rfind(step, 0) == 0; }),
                1)
          << step << " in\n"
          << all();
    ASSERT_NO_FATAL_FAILURE(Leave());
    EXPECT_TRUE(testing_support::PumpUntil([&] { return demoRoomUsers().empty(); }, kDemoWaitMs))
        << "the user and Bob have left the demo room";
    if (round == 2) break;
    from = lines.size();
    ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
  }
}

// The demo's company directory as the contacts load it over the process's
// services: its departments and people without the account, Bob online at
// the platform; Bob collected (the window says so), a group of two made and
// deleted; and Bob in a meeting once the window is in the room with him.
TEST_F(WindowDemoContactsTest, TheDirectoryListsBobOnlineThenInTheMeeting) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return demoAccountOnline(); }, kDemoWaitMs));
  auto contacts = shell::ViewModel::Create<contacts::ContactsViewModel>();
  bool ended = false, completed = false;
  ASSERT_TRUE(contacts->loadData([&](bool ok) {
    ended = true;
    completed = ok;
  }));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return ended; }, kDemoWaitMs));
  ASSERT_TRUE(completed);
  EXPECT_EQ(contacts->rootDeptViewModel()->deptInfo().name, "Korvana Demo");
  std::vector<std::string> names;
  for (const auto& user : contacts->allUserViewModelList()) names.push_back(user->nickname());
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Carol", "Dave", "Erin"}));
  EXPECT_NE(contacts->collectionViewModel()->groupInfo().ID, 0) << "the collection group made on the first load";
  const auto bob = contacts->allUserViewModelMap()->at(kDemoBob);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bob->status() == 2; }, kDemoWaitMs)) << "Bob online";
  EXPECT_EQ(contacts->allUserViewModelMap()->at(9101)->status(), 0u) << "Carol offline";
  // Bob collected: the demo's collection lists him, and the window says so.
  bool collected = false;
  bob->addCollection([&collected](bool ok) { collected = ok; });
  ASSERT_TRUE(testing_support::PumpUntil([&] { return collected; }, kDemoWaitMs));
  EXPECT_EQ(contacts->collectionViewModel()->userList(), contacts::OnlineUserList{bob});
  ASSERT_NE(shell::views::AppAdditions::hud(), nullptr);
  EXPECT_EQ(shell::views::AppAdditions::hud()->labelText(), DemoText("successfulCollection"));
  EXPECT_NE(DemoText("successfulCollection"), "successfulCollection") << "words, not the key";
  // A group of two made, then deleted, on the demo's service.
  bridge::tagCreateGroupInfoObj pair;
  pair.groupName = "Pair";
  pair.userList = {kDemoBob, 9101};
  bool created = false;
  ASSERT_TRUE(contacts->createGroup(pair, [&created](bool ok) { created = ok; }));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return created && !contacts->isRefreshingGroupList(); }, kDemoWaitMs));
  ASSERT_EQ(contacts->groupListViewModel()->groupVMList().size(), 1u);
  auto group = contacts->groupListViewModel()->groupVMList()[0];
  EXPECT_EQ(group->userList().size(), 2u);
  bool deleted = false;
  ASSERT_TRUE(contacts->groupListViewModel()->removeGroup(group, [&deleted](bool ok) { deleted = ok; }));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return deleted; }, kDemoWaitMs));
  EXPECT_TRUE(contacts->groupListViewModel()->groupVMList().empty());
  size_t userGroups = 0;
  for (const auto& g : meeting_.DemoWeb()->Contacts()->Groups()) userGroups += g.type == "Group";
  EXPECT_EQ(userGroups, 0u);
  ASSERT_NO_FATAL_FAILURE(TapRoom("Demo room"));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bob->status() == 1; }, kDemoWaitMs)) << "Bob in a meeting";
}

}  // namespace
