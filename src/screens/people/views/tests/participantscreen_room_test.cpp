// The participant list screen over the meeting's own services on a private
// X server: a room event hub of the test's own feeding the real user list,
// entering and leaving users reaching the rows through the throttled
// reload on the room's timer (moved by the test), the title's count from
// the users service, and the online-count notification on the default
// centre at each entry and departure.
#include "screens/people/views/participantviewcontroller.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "screens/people/views/participantrowcell.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/participantfakes.h"
#include "participantscreen_support.h"
#include "testing/qtwidgets.h"

namespace {

using people::testing::UserRecord;

// The engine's user manager is told this id is the local user, and the first record entered
// through the hub carries it too; that match gives the row its "Me".
constexpr uint64_t kRoomListLocal = 810;

class ParticipantScreenRoomTest : public testing_support::QtWidgetsTest {
 protected:
  // The local id, the user manager, the manual clock and the hub are put in place before any
  // screen exists, so the screen created in the test finds all of them ready.
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    engineUsers_.SetLocalUserID(kRoomListLocal);
    // The adaptor is given a plain pointer to a fixture member, so TearDown drops the adaptor
    // before that member is destroyed.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    services::SetRoomTimer(clock_);
    services::InstallRoomServices(hub_);
    // The callback holds this fixture, so it has to be removed in TearDown; a later post would
    // otherwise count into an object that is gone.
    observer_ = platform::NotificationCenter::Default().AddObserver(
        "refreshCurrentRoomOnlineCount", [this](const platform::Notification&) { ++posts_; });
    ASSERT_NO_FATAL_FAILURE(people_screen_test::OpenNavigationWindow(window_, home_, nav_));
  }
  // Screens go first, then the services they draw on, and only then are the app's own hub and the
  // default timer put back.
  void TearDown() override {
    screen_.reset();
    nav_.reset();
    window_.reset();
    home_.reset();
    shell::views::BaseViewController::ClearTopVC();
    platform::NotificationCenter::Default().RemoveObserver(observer_);
    services::UsersService::destroy();
    services::MeetingRoomService::destroy();
    services::NetworkUseService::shareInstance()->destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    // Work still queued on the main loop is run off here, so that it does not fire in the middle
    // of the next test.
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
    testing_support::PumpEvents();
  }
  // A row without a cell gives "?", so the result keeps one entry per row and a mismatch shows
  // where it is.
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (int i = 0; i < screen_->numberOfRows(); ++i) {
      auto* cell = screen_->cellForRow(i);
      out.push_back(cell ? cell->nameText() : "?");
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse, so this one is there before the user
  // manager, clock and hub and outlasts them.
  testing_support::TempHome home_folder_;
  CUserManager engineUsers_;
  std::shared_ptr<services::ManualRoomTimer> clock_ = std::make_shared<services::ManualRoomTimer>();
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<shell::views::BaseViewController> home_;
  std::shared_ptr<shell::views::StyledNavigationController> nav_;
  std::shared_ptr<people::views::ParticipantViewController> screen_;
  uint64_t observer_ = 0;
  int posts_ = 0;
};

TEST_F(ParticipantScreenRoomTest, TheHubsEntriesAndDeparturesReachTheRowsAndTheCount) {
  // These two users enter before the screen is created, so the first checks cover its initial
  // load; the later entry and departure cover updates.
  hub_->OnUserEnter(UserRecord(kRoomListLocal, 3, "Guest"));
  hub_->OnUserEnter(UserRecord(21, 2, "Bob"));
  screen_ = people::views::ParticipantViewController::Create();
  nav_->pushViewController(screen_, false);
  nav_->endTransitions();
  testing_support::PumpEvents();
  const std::string me = shell::LocalizedStrings::CommonString("Me");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Guest" + me, "Bob"}));
  EXPECT_EQ(nav_->navigationBar()->titleText(), shell::LocalizedStrings::CommonString("ConfRoomUsers") + "(2)");

  // Moving the clock on lets the time after the first load run out, so the next entry is not
  // caught up in it. The counter is read here because the earlier entries may have posted too.
  clock_->Advance(1000);
  const int before = posts_;
  hub_->OnUserEnter(UserRecord(22, 3, "Carol"));
  // The notification is out before the clock moves, whereas the rows are only checked after the
  // 600 that follow.
  EXPECT_EQ(posts_, before + 1);
  clock_->Advance(600);  // the users service's own deferred sort
  // Carol entered last but has right 3 against Bob's 2, so she moves above him, while the local
  // user stays on top.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Guest" + me, "Carol", "Bob"})) << "the chair before the attender";
  EXPECT_EQ(nav_->navigationBar()->titleText(), shell::LocalizedStrings::CommonString("ConfRoomUsers") + "(3)");
  clock_->Advance(1000);
  hub_->OnUserLeave(21);
  clock_->Advance(600);
  // One entry and one departure make two posts in all, so the reloads and the sort add none of
  // their own.
  EXPECT_EQ(posts_, before + 2);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Guest" + me, "Carol"}));
  EXPECT_EQ(nav_->navigationBar()->titleText(), shell::LocalizedStrings::CommonString("ConfRoomUsers") + "(2)");
  testing_support::SaveScreenshot(window_.get(), "participant_room_375x667");
}

}  // namespace
