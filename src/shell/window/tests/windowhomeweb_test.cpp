// The home screens of the window program in this process over the public
// service's web API, played by the loopback web-API server: an account with
// a level creates a room through the room form and finds it under its own
// rooms.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/refreshcontrol.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "screens/home/roomlistviewmodel.h"
#include "screens/home/views/editroominfoviewcontroller.h"
#include "screens/home/views/roomlistcell.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "services/avservice.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "testing/qtwidgets.h"
#include "windowtest_support.h"
#include "testing/temphome.h"
#include "servers/webapi/webapiserver.h"

namespace {

std::string WindowHomeWebText(const std::string& key) {
  return shell::LocalizedStrings::Instance().LocalizedString(key);
}

// The account's rooms as the web service keeps them: the rooms it may join
// and, of those, the ones it manages; a created room is both.
class WindowHomeWebRooms {
 public:
  struct Room {
    int id;
    std::string name;
    int maxUsers;
    bool managed;
  };
  void Add(Room room) {
    std::lock_guard<std::mutex> g(mu_);
    rooms_.push_back(std::move(room));
  }
  // The web service's routes, each behind the bearer check.
  void Install(servers::webapi::WebApiServer* server, servers::webapi::OAuthEndpoint* oauth) {
    auto list = [this, oauth](bool managedOnly) {
      return [this, oauth, managedOnly](const servers::webapi::Request& r) {
        if (auto refused = oauth->CheckBearer(r)) return *refused;
        if (managedOnly) WaitWhileHeld();
        std::lock_guard<std::mutex> g(mu_);
        std::string rooms;
        int count = 0;
        for (const Room& room : rooms_) {
          if (managedOnly && !room.managed) continue;
          if (count++) rooms += ",";
          rooms += R"({"roomId":)" + std::to_string(room.id) + R"(,"roomName":")" + room.name +
                   R"(","curUserCount":0,"maxUserCount":)" + std::to_string(room.maxUsers) + R"(,"userId":42})";
        }
        return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","totalCount":)" + std::to_string(count) +
                                   R"(,"roomList":[)" + rooms + "]}");
      };
    };
    server->Route("POST", "/api/rooms", list(false));
    server->Route("POST", "/api/rooms/managed", list(true));
    server->Route("POST", "/api/room/remove", [this, oauth](const servers::webapi::Request& r) {
      if (auto refused = oauth->CheckBearer(r)) return *refused;
      WaitWhileHeld();
      const int id = std::atoi(r.Param("roomId").value_or("0").c_str());
      std::lock_guard<std::mutex> g(mu_);
      const auto gone = std::remove_if(rooms_.begin(), rooms_.end(), [id](const Room& room) { return room.id == id; });
      if (gone == rooms_.end()) return servers::webapi::Reply::Json(R"({"resCode":0,"resMessage":"no such room"})");
      rooms_.erase(gone, rooms_.end());
      return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok"})");
    });
    server->Route("POST", "/api/userlevel", [oauth](const servers::webapi::Request& r) {
      if (auto refused = oauth->CheckBearer(r)) return *refused;
      return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","userLevel":"1"})");
    });
    server->Route("GET", "/api/user", [oauth](const servers::webapi::Request& r) {
      if (auto refused = oauth->CheckBearer(r)) return *refused;
      return servers::webapi::Reply::Json(
          R"({"resCode":1,"resMessage":"ok","userInfo":{"userName":"ann","userLevel":"1","userId":42,)"
          R"("sex":"","displayName":"Ann","depName":"Dev","companyId":7}})");
    });
    server->Route("POST", "/api/room/create", [this, oauth](const servers::webapi::Request& r) {
      if (auto refused = oauth->CheckBearer(r)) return *refused;
      const std::string name = r.Param("roomName").value_or("");
      const int maxUsers = std::atoi(r.Param("maxUserCount").value_or("0").c_str());
      if (name.empty() || maxUsers <= 0) return servers::webapi::Reply::Json(R"({"resCode":0,"resMessage":"bad room"})");
      std::lock_guard<std::mutex> g(mu_);
      const int id = 7000 + static_cast<int>(rooms_.size());
      rooms_.push_back({id, name, maxUsers, true});
      ++created_;
      return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":)" + std::to_string(id) +
                                 R"(,"roomName":")" + name + R"(","curUserCount":0,"maxUserCount":)" +
                                 std::to_string(maxUsers) +
                                 R"(,"verifyMode":"1","ifChairPwd":"0","ifRoomPwd":"0","userRight":"3"}})");
    });
  }
  int created() const { return created_; }
  // While held, the room removals and the own-rooms list are answered only
  // once released (each waits at most 20 s).
  void Hold(bool held) {
    {
      std::lock_guard<std::mutex> g(mu_);
      held_ = held;
    }
    released_.notify_all();
  }

 private:
  void WaitWhileHeld() {
    std::unique_lock<std::mutex> g(mu_);
    released_.wait_for(g, std::chrono::seconds(20), [this] { return !held_; });
  }

  std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<Room> rooms_;
  std::atomic<int> created_{0};
};

// A "meetingMgrCfg.xml" naming the server's routes.
std::string WindowHomeWebConfig(const std::string& base) {
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"INTERFACE_QUERY_USERINFO", "/api/user"},
      {"INTERFACE_QUERY_USERLEVEL", "/api/userlevel"},
      {"INTERFACE_QUERY_ALLMEETINGROOM", "/api/rooms"},
      {"INTERFACE_QUERY_ALLMANAGERMEEINGROOM", "/api/rooms/managed"},
      {"INTERFACE_CREATE_MEETINGROOM", "/api/room/create"},
      {"INTERFACE_REMOVE_MEETINGROOM", "/api/room/remove"},
  };
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><ConfigVersion>3</ConfigVersion>"
      "<OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret</OauthSecret><OauthUrl>"
      "<Url key=\"OAUTH_GET_TOKEN\">" +
      base + "/oauth/token</Url></OauthUrl><InterfaceUrl>";
  for (const auto& [key, path] : keys) xml += "<Url key=\"" + key + "\">" + base + path + "</Url>";
  return xml + "</InterfaceUrl><Language><LanguageItem id=\"1033\" name=\"en-us\"/></Language></root>\n";
}

class WindowHomeWebTest : public window_test_support::WindowSuite {
 protected:

  void SetUp() override {
    shell::views::SetTextLookup(WindowHomeWebText);
    FreshApp();
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    oauth_.Install(&server_);
    oauth_.AddUser("ann", "pw-ann");
    rooms_.Install(&server_, &oauth_);
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    // The launch's part: the engine and the web client, here on the test
    // server's routes with its CA trusted.
    ports_->setLocalDirPath(platform::DocumentsFolder());
    ASSERT_TRUE(ports_->initDataContainer());
    const std::string config = home_->path() + "webapi-meetingMgrCfg.xml";
    ASSERT_TRUE(testing_support::WriteFile(config, WindowHomeWebConfig(server_.BaseUrl())));
    ASSERT_EQ(bridge::MeetingFrontManager::instance()->initManagerWithFile(config, 1033, server_.CaFile()),
              bridge::WebClientStart::kStarted);
    meeting_.UseLaunched({true, nullptr});
    ASSERT_TRUE(meeting_.Start(&error)) << error;
    // The public service is the one signed in to.
    services::MeetingFrontService::instance()->resetServerAddrToDefault();
    ASSERT_TRUE(services::MeetingFrontService::instance()->bPublicLogin());
  }

  void TearDown() override {
    rooms_.Hold(false);
    bridge::MeetingFrontManager::instance()->setRequestTimeOut(kWebTimeOutSeconds);
    shell::views::BaseViewController::ClearTopVC();
    testing_support::PumpEvents();
    if (ports_) ports_->releaseDataContainer();
    ports_.reset();
    testing_support::PumpEvents();
    server_.Stop();
    window_test_support::EndRoomServices();
  }

  // The web client's time-out for each request, as it starts.
  static constexpr double kWebTimeOutSeconds = 15.0;

  // The account signs in to the web service, then the home tabs show with
  // the rooms it may join.
  void SignIn(size_t rooms) {
    bool signedIn = false, answered = false;
    bridge::MeetingFrontManager::instance()->accessUser("ann", "pw-ann", [&](int64_t, bool success, int64_t) {
      answered = true;
      signedIn = success;
    });
    ASSERT_TRUE(testing_support::PumpUntil([&] { return answered; }, 20000));
    ASSERT_TRUE(signedIn);
    ports_->showHome();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return roomList() && roomList()->rows().size() == rooms; }, 20000))
        << "the rooms the account may join";
  }

  platform::ui::AppWindow* window() { return ports_->window(); }
  platform::ui::NavigationController* meetings() { return window_test_support::Meetings(*ports_); }
  home::views::RoomListViewController* roomList() { return window_test_support::RoomList(*ports_); }
  std::vector<std::string> rowNames() { return window_test_support::RowNames(*ports_); }
  bool busy() { return window_test_support::Busy(window()); }

  servers::webapi::WebApiServer server_;
  servers::webapi::OAuthEndpoint oauth_;
  WindowHomeWebRooms rooms_;
  shell::window::WindowMeeting meeting_;
  std::unique_ptr<shell::window::WindowLaunchPorts> ports_;
};


// The create button opens the room form; its Save creates the room on the
// web service, and the list then shows the account's own rooms (tab 1)
// with the new room among them.
TEST_F(WindowHomeWebTest, ARoomCreatedThroughTheFormShowsUnderMyRooms) {
  rooms_.Add({5001, "Lobby", 16, false});
  rooms_.Add({5002, "Team", 16, true});
  ASSERT_NO_FATAL_FAILURE(SignIn(2));
  home::views::RoomListViewController* list = roomList();
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Lobby", "Team"}));
  // A level: the switcher and the create button show.
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    return list->createMeetingBarButton() && list->createMeetingBarButton()->isVisible() &&
           list->segmentedView()->isVisible();
  }));
  QTest::mouseClick(list->createMeetingBarButton(), Qt::LeftButton);
  std::shared_ptr<home::views::EditRoomInfoViewController> form;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    form = std::dynamic_pointer_cast<home::views::EditRoomInfoViewController>(meetings()->topViewController());
    return form != nullptr;
  }));
  meetings()->endTransitions();
  testing_support::PumpEvents();
  form->nameTextField()->setFocus();
  QTest::keyClicks(form->nameTextField(), "Design Review");
  if (form->userNumberTextField()->text().isEmpty()) {
    form->userNumberTextField()->setFocus();
    QTest::keyClicks(form->userNumberTextField(), "20");
  }
  testing_support::PumpEvents();
  testing_support::SaveScreenshot(window(), "window_home_web_room_form_375x667");
  QTest::mouseClick(form->saveBarButton(), Qt::LeftButton);
  const std::string created = WindowHomeWebText("createSuccess");
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window_test_support::BoxButton(window(), created) != nullptr; }, 20000))
      << "the room is created";
  EXPECT_EQ(rooms_.created(), 1);
  QTest::mouseClick(window_test_support::BoxButton(window(), created), Qt::LeftButton);
  form.reset();
  // Back on the list, on the account's own rooms.
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return meetings()->topViewController().get() == list && list->roomListViewModel()->roomType == 1; }));
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        return rowNames() == std::vector<std::string>{"Design Review", "Team"};
      },
      20000))
      << "my rooms";
  EXPECT_GE(server_.CountOf("POST", "/api/rooms/managed"), 1);
  meetings()->endTransitions();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !busy(); }, 5000)) << "the busy indicator goes once listed";
  testing_support::SaveScreenshot(window(), "window_home_web_my_rooms_375x667");
}

// A room of my rooms is deleted while the web service holds the answer; a
// refresh meanwhile times out and leaves the rows as they were; once the
// deletion is answered the list is loaded again and the room is gone.
TEST_F(WindowHomeWebTest, AListLoadTimingOutWhileADeleteWaitsLoadsAgainLater) {
  rooms_.Add({5001, "Lobby", 16, false});
  rooms_.Add({5002, "Team", 16, true});
  rooms_.Add({5003, "Board", 16, true});
  ASSERT_NO_FATAL_FAILURE(SignIn(3));
  home::views::RoomListViewController* list = roomList();
  ASSERT_TRUE(
      testing_support::PumpUntil([&] { return list->myCreateButton() && list->myCreateButton()->isVisible(); }));
  // Once the switcher has been laid out.
  testing_support::PumpEvents();
  QTest::mouseClick(list->myCreateButton(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        return rowNames() == std::vector<std::string>{"Board", "Team"} && !busy();
      },
      20000))
      << "my rooms";
  // Board's removal waits on the server.
  rooms_.Hold(true);
  int board = -1;
  for (size_t i = 0; i < list->rows().size(); ++i)
    if (list->rows()[i]->roomNameLabel()->text() == "Board") board = static_cast<int>(i);
  ASSERT_GE(board, 0);
  list->rows()[board]->setFocus();
  QTest::keyClick(list->rows()[board], Qt::Key_Delete);
  QPushButton* remove = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    for (auto* button : window()->findChildren<QPushButton*>())
      if (button->isVisible() && button->text().toStdString() == WindowHomeWebText("delete")) remove = button;
    return remove != nullptr;
  })) << "the confirmation";
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return server_.CountOf("POST", "/api/room/remove") == 1; }, 10000));
  const int listsBefore = server_.CountOf("POST", "/api/rooms/managed");
  // A refresh meanwhile, whose answer the server holds too, times out.
  bridge::MeetingFrontManager::instance()->setRequestTimeOut(0.5);
  window()->activateWindow();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window()->isActiveWindow(); }));
  list->searchField()->setFocus();
  QTest::keyClick(list->searchField(), Qt::Key_F5);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->refreshHeader()->isRefreshing(); }));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !list->refreshHeader()->isRefreshing(); }, 10000))
      << "the refresh ends with its time-out";
  EXPECT_EQ(server_.CountOf("POST", "/api/rooms/managed"), listsBefore + 1);
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Board", "Team"})) << "the rows held";
  testing_support::SaveScreenshot(window(), "window_home_web_delete_waiting_375x667");
  bridge::MeetingFrontManager::instance()->setRequestTimeOut(kWebTimeOutSeconds);
  // The deletion is answered: the list is asked again and Board is gone.
  rooms_.Hold(false);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return rowNames() == std::vector<std::string>{"Team"}; }, 20000))
      << "the list loaded again";
  EXPECT_GE(server_.CountOf("POST", "/api/rooms/managed"), listsBefore + 2);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !busy(); }, 5000));
  testing_support::SaveScreenshot(window(), "window_home_web_deleted_375x667");
}

}  // namespace
