// The settings of the window program in this process over the demo meeting
// (its servers, web service and platform in-process, its account signed in
// through a login link): the home tab's list with the user's header, its
// events and the sign-out back to the first screen; in the demo room, More
// and settings: video reception "never" stops Bob's tile and "Wi-Fi and
// mobile data" brings it back.
#include <gtest/gtest.h>

#include <string>

#include "screens/home/views/moretableviewcontroller.h"
#include "screens/settings/settingslist.h"
#include "screens/settings/views/settingscells.h"
#include "screens/settings/views/settingsscreens.h"
#include "screens/settings/views/settingsviewcontroller.h"
#include "services/networkuse.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;
using settings::SettingsItem;
using settings::views::SetInternetViewController;
using settings::views::SettingsViewController;

// Each suite runs as a process of its own.
class WindowSettingsHomeTest : public WindowDemoTest {};
class WindowSettingsRoomTest : public WindowDemoTest {};

// What the program says on its error stream while the test runs.
class SaidLines {
 public:
  // GoogleTest allows one capture of the error stream at a time, so two SaidLines must not be
  // alive together.
  SaidLines() { ::testing::internal::CaptureStderr(); }
  ~SaidLines() {
    // Reached when a failed ASSERT leaves the test before Take(): the capture has to end here, or
    // the next CaptureStderr() in this process would abort.
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  // Ends the capture and returns its text, so it can be called once per object; the flag keeps the
  // destructor from ending the capture a second time.
  std::string Take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

// Keeps the order of the cells, so comparing the result with a list checks the order of the rows
// as well as which ones are there.
std::vector<SettingsItem> ItemsOf(const SettingsViewController& list) {
  std::vector<SettingsItem> out;
  for (auto* c : list.cells()) out.push_back(c->settingItem());
  return out;
}

TEST_F(WindowSettingsHomeTest, TheHomeTabShowsTheUserAndSignsOutToTheFirstScreen) {
  // A failed ASSERT inside a helper returns only from that helper; the macro around the call is
  // what ends the test as well.
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  SaidLines said;
  std::shared_ptr<SettingsViewController> list;
  platform::ui::NavigationController* tabNav = nullptr;
  const auto& tabs = ports_->home()->viewControllers();
  for (size_t i = 0; i < tabs.size(); ++i) {
    auto* nav = dynamic_cast<platform::ui::NavigationController*>(tabs[i].get());
    if (!nav || nav->viewControllers().empty()) continue;
    // The tab is found by the type of the screen at the root of its stack, not by a fixed index,
    // so moving the tabs does not break the test.
    if (auto s = std::dynamic_pointer_cast<SettingsViewController>(nav->viewControllers().front())) {
      list = s;
      tabNav = nav;
      ports_->home()->setSelectedIndex(static_cast<int>(i));
    }
  }
  ASSERT_TRUE(list && tabNav) << "the settings tab";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->isViewLoaded() && list->view()->isVisible(); }));
  EXPECT_EQ(list->style(), 2);
  EXPECT_EQ(list->prefix(), "mid");
  // Feedback only on the public service.
  std::vector<SettingsItem> rows = {SettingsItem::ReceiveVideo, SettingsItem::CallSetting, SettingsItem::About};
  // The row depends on the login server the process has at this moment, so the expected list asks
  // the same service instead of assuming an answer.
  if (services::MeetingFrontService::instance()->bPublicLogin()) rows.push_back(SettingsItem::Feedback);
  EXPECT_EQ(ItemsOf(*list), rows);
  // The signed-in user's header with the cached nick name.
  bridge::LoginParamObj cached;
  services::MeetingFrontService::instance()->getCachedLoginParam(&cached);
  ASSERT_TRUE(
      testing_support::PumpUntil([&] { return list->userInfoHeader() && list->userInfoHeader()->isVisible(); }));
  EXPECT_EQ(list->nickNameLab()->text().toStdString(), cached.strLastNickName);
  ASSERT_NE(list->logoutButton(), nullptr);
  testing_support::SaveScreenshot(window(), "window_settings_home_375x667");
  // Sign out: the question, then "Exit" goes back to the first screen.
  QTest::mouseClick(list->logoutButton(), Qt::LeftButton);
  QPushButton* exit = nullptr;
  // The assignment inside the condition is intended: each turn looks the button up again, and the
  // wait ends with exit set to the one found.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (exit = DemoButton(window(), DemoText("v2_Exit"))); }))
      << "the sign-out question";
  EXPECT_TRUE(DemoLabelShows(window(), DemoText("ConfirmExitLogin")));
  testing_support::SaveScreenshot(window(), "window_settings_logout_375x667");
  // Drops the test's own reference before the sign-out, so that it does not keep the settings
  // screen alive while the home tabs go.
  list.reset();
  QTest::mouseClick(exit, Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] {
    return window()->rootViewController().get() == ports_->signInNavigation();
  })) << "the first screen";
  // Waited for separately, because the first screen may be the window's root before the delegate's
  // flag is set.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return shell::AppDelegate::Shared().isLogOut; }));
  EXPECT_EQ(ports_->home(), nullptr);
  EXPECT_EQ(ports_->signInNavigation()->viewControllers().size(), 1u);
  const std::string lines = said.Take();
  // The newline in each searched text pins the end of the event's name, so a longer name with the
  // same start does not match.
  EXPECT_NE(lines.find("korvana: settings: event mid_setting_load\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("korvana: settings: event mid_setting_quit\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("korvana: settings: sign out\n"), std::string::npos) << lines;
}

TEST_F(WindowSettingsRoomTest, NeverReceivingStopsBobsTileAndReceivingBringsItBack) {
  auto& defaults = services::NetworkConfigUtils::defaults();
  // Set before the sign-in, so that the room starts from a known choice, whatever the settings
  // held: 1 is the value that choose(1) stores again below.
  defaults.SetInteger(services::kNetworkUseSettingKey, 1);
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(true));
  ASSERT_NO_FATAL_FAILURE(ExpectInTheDemoRoomWithBob());
  SaidLines said;
  auto room = roomScreen();
  ASSERT_TRUE(room);
  room->toolsView()->moreButton()->click();
  std::shared_ptr<home::views::MoreTableViewController> more;
  // The page is looked up anew on each turn; a different top screen makes the cast null, and a
  // page without rows keeps the wait going.
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    more = std::dynamic_pointer_cast<home::views::MoreTableViewController>(meetingsTop());
    return more && !more->rowButtons().empty();
  })) << "the More page";
  // Finishes the push first, so that the click meets a page that has stopped moving.
  meetings()->endTransitions();
  // The settings are expected behind the last row of More; a row added after it would make the
  // next wait fail.
  QTest::mouseClick(more->rowButtons().back(), Qt::LeftButton);
  std::shared_ptr<SettingsViewController> list;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    list = std::dynamic_pointer_cast<SettingsViewController>(meetingsTop());
    return list && !list->cells().empty();
  })) << "the meeting's settings";
  meetings()->endTransitions();
  EXPECT_EQ(list->style(), 3);
  // An attendee: the pen's row too.
  std::vector<SettingsItem> rows = {SettingsItem::ReceiveVideo, SettingsItem::CallSetting, SettingsItem::MyDevice,
                                    SettingsItem::About};
  if (services::MeetingFrontService::instance()->bPublicLogin()) rows.push_back(SettingsItem::Feedback);
  EXPECT_EQ(ItemsOf(*list), rows);
  EXPECT_EQ(list->cellOf(SettingsItem::ReceiveVideo)->detailLabel()->text().toStdString(), DemoText("Wifi&WWAN"));
  testing_support::SaveScreenshot(window(), "window_settings_meeting_375x667");

  // Chooses a reception row and goes back to the list.
  auto choose = [&](int row) {
    QTest::mouseClick(list->cellOf(SettingsItem::ReceiveVideo), Qt::LeftButton);
    std::shared_ptr<SetInternetViewController> reception;
    ASSERT_TRUE(testing_support::PumpUntil([&] {
      reception = std::dynamic_pointer_cast<SetInternetViewController>(meetingsTop());
      return reception && reception->cells().size() == 3u;
    })) << "the reception screen";
    meetings()->endTransitions();
    QTest::mouseClick(reception->cells()[row], Qt::LeftButton);
    // Let go before the pop, so that the test does not hold the reception screen once it has left
    // the stack.
    reception.reset();
    meetings()->popViewController(true);
    meetings()->endTransitions();
    testing_support::PumpEvents();
  };
  // True only for a tile that has Bob's user and a video view. A tile without a model or user is
  // passed over, and a tile of Bob's that stays without its view counts as no video.
  auto bobHasVideo = [&] {
    for (room::views::SingleVideoView* tile : room->avController()->videos()) {
      const auto& model = tile->viewModel();
      if (model && model->user() && model->user()->userInfo.dwUserID == kDemoBob && tile->videoView()) return true;
    }
    return false;
  };
  // The ASSERT in choose returns only from the lambda, so each call needs the macro to stop the
  // test.
  ASSERT_NO_FATAL_FAILURE(choose(2));
  EXPECT_EQ(defaults.GetInteger(services::kNetworkUseSettingKey), 2);
  EXPECT_EQ(list->cellOf(SettingsItem::ReceiveVideo)->detailLabel()->text().toStdString(), DemoText("NoRecive"));
  // The stored value is there at once, but the tile follows later, so it is polled for up to
  // kDemoWaitMs.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !bobHasVideo(); }, kDemoWaitMs)) << "Bob's tile stops";
  ASSERT_NO_FATAL_FAILURE(choose(1));
  EXPECT_EQ(defaults.GetInteger(services::kNetworkUseSettingKey), 1);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bobHasVideo(); }, kDemoWaitMs)) << "Bob's tile again";
  // Back in the room, his pictures are painted again.
  list.reset();
  more.reset();
  meetings()->popToViewController(room.get(), false);
  meetings()->endTransitions();
  // A tile with a video view does not yet prove that pictures arrive, so this waits for the
  // fixture's count of them to rise above zero.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return bobsPictures() > 0; }, kDemoWaitMs))
      << "Bob's camera shows again";
  testing_support::SaveScreenshot(window(), "window_settings_reception_back_375x667");
  const std::string lines = said.Take();
  // With its newline "end_setting_receive" is not satisfied by "end_setting_receive_load", so each
  // event has to be said by itself.
  for (const char* event : {"end_setting_load", "end_setting_receive", "end_setting_receive_load",
                            "end_setting_receive_no", "end_setting_receive_wifimob"})
    EXPECT_NE(lines.find(std::string("korvana: settings: event ") + event + "\n"), std::string::npos) << event;
  // The test's last hold on the room screen goes before Leave() ends the meeting; bobHasVideo
  // reads room and must not be called from here on.
  room.reset();
  Leave();
}

}  // namespace
