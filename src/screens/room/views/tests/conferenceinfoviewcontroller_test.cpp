// The meeting information screen under Xvfb, pushed on a navigation stack
// with fake services and a fake web service: its title, four rows with the
// string tables' texts, the look ("F0F2F6" page, white cells, "DDDEE1"
// lines, "28282D" titles, "ADB0B5" values), the theme row growing with a
// long name, the online count following the notification, the share button
// only for the public host on the standard edition, and the busy overlay
// around the link request, hidden on a reply and on the web time-out.
// Screenshots at 375x667 and 667x375: host with the share button,
// participant without it, the busy overlay.
#include "screens/room/views/conferenceinfoviewcontroller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notificationcenter.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/viewcontroller.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "roomviewstest_support.h"
#include "testing/conferenceinfofakes.h"

namespace {

using room::ConferenceInfoSources;
using room::views::ConferenceInfoViewController;
using shell::views::AppAdditions;
using shell::views::BaseViewController;
using shell::views::StyledNavigationController;
using testing_support::PixelAt;
using testing_support::PumpUntil;

using InfoViewFakeWeb = testing_support::RecordingInfoWeb;

std::string Text(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

class ConferenceInfoViewTest : public room_views_test::RoomWidgetTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    room_views_test::UseStringTables();
    room.dwRoomID = 8801;
    room.dwRealRoomID = 63207518;
    room.strRoomName = "Weekly planning";
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    more = std::make_shared<BaseViewController>();
    more->setTitle("More");
    nav = std::make_shared<StyledNavigationController>(more);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing_support::PumpEvents();
  }
  void TearDown() override {
    screen.reset();
    BaseViewController::ClearTopVC();
    AppAdditions::stopBusyHUD(false);
    window.reset();
    nav.reset();
    more.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }

  ConferenceInfoSources Sources() {
    ConferenceInfoSources s;
    s.currentRoom = [this]() -> std::optional<bridge::RoomInfoObj> { return room; };
    s.localUserRight = [this]() -> std::optional<int64_t> { return right; };
    s.currentUserNumber = [this] { return users; };
    s.standardEdition = [this] { return standard; };
    s.publicLogin = [this] { return publicLogin; };
    s.isLandscape = [this] { return window->width() > window->height(); };
    s.web = web;
    s.share = [this](const std::string& link) { shared.push_back(link); };
    s.notifications = &centre;
    return s;
  }
  void Push() {
    screen = std::make_shared<ConferenceInfoViewController>(Sources());
    nav->pushViewController(screen, false);
    testing_support::PumpEvents();
  }
  void Resize(QSize size) {
    window->resize(size);
    testing_support::PumpEvents();
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  // A widget's frame in the window.
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }

  bridge::RoomInfoObj room;
  int64_t right = 3;
  uint64_t users = 3;
  bool standard = true;
  bool publicLogin = true;
  std::vector<std::string> shared;
  std::shared_ptr<InfoViewFakeWeb> web = std::make_shared<InfoViewFakeWeb>();
  platform::NotificationCenter centre;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<BaseViewController> more;
  std::shared_ptr<StyledNavigationController> nav;
  std::shared_ptr<ConferenceInfoViewController> screen;
};

TEST_F(ConferenceInfoViewTest, HostSeesTheRowsAndTheShareButtonAtBothSizes) {
  Push();
  ASSERT_NE(screen->invite(), nullptr);
  EXPECT_EQ(screen->rightBarWidget(), screen->invite());
  EXPECT_FALSE(screen->popGestureEnabled);
  EXPECT_EQ(nav->navigationBar()->titleText(), Text("meetinginfo"));
  EXPECT_EQ(Text("meetinginfo"), "Meeting information");

  const std::vector<std::pair<std::string, std::string>> want = {
      {Text("meetingroomtheme"), "Weekly planning"},
      {Text("meetingroomid"), "63207518"},
      {Text("onlinenum"), "3"},
      {Text("myrole"), Text("UserRightHost")},
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(screen->titleLabelAt(i)->text().toStdString(), want[i].first) << i;
    EXPECT_EQ(screen->valueTextAt(i), want[i].second) << i;
  }
  EXPECT_EQ(screen->valueTextAt(3), "Host");

  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    QWidget* view = screen->view();
    // The table fills the page under the bar; a 20-point header, then the
    // cells, rows 1 to 3 44 points high.
    EXPECT_EQ(screen->tableView()->geometry(), view->rect());
    EXPECT_EQ(view->width(), size.width());
    EXPECT_EQ(view->height(), size.height() - platform::ui::kNavigationBarHeight);
    EXPECT_EQ(screen->cellAt(0)->y(), 20);
    EXPECT_EQ(screen->cellAt(0)->width(), size.width());
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(screen->cellAt(i)->height(), 44) << i;
      EXPECT_EQ(screen->cellAt(i)->y(), screen->cellAt(i - 1)->geometry().bottom() + 1) << i;
    }
    // A short name: one line of the 17-point measure plus 26.
    const double line = QFontMetricsF(shell::views::PixelFont(17)).height();
    EXPECT_NEAR(screen->cellAt(0)->height(), line + 26, 1.0);
    // Title 15 points from the left; value ends 15 points from the right.
    EXPECT_EQ(screen->titleLabelAt(1)->x(), 15);
    EXPECT_EQ(screen->valueViewAt(1)->geometry().right() + 1, size.width() - 15);
    // The status bar hides while the room is in landscape.
    EXPECT_EQ(screen->shouldStatusbarHidden, size.width() > size.height());
    // The share button sits at the right end of the bar.
    const QRect share = InWindow(screen->invite());
    EXPECT_GT(share.left(), size.width() / 2);
    EXPECT_LE(share.bottom(), platform::ui::kNavigationBarHeight);

    const QImage img = room_views_test::SaveScreen(window.get(), "room_info_host_" + Tag());
    const QPoint origin = InWindow(view).topLeft();
    EXPECT_TRUE(room_views_test::Near(PixelAt(img, origin.x() + size.width() / 2, origin.y() + 8),
                                      QColor("#F0F2F6")));
    // White cell away from its texts.
    const QRect cell1 = InWindow(screen->cellAt(1));
    EXPECT_TRUE(room_views_test::Near(PixelAt(img, cell1.center().x(), cell1.top() + 4), Qt::white));
    // A "DDDEE1" line on each cell's bottom edge.
    for (int i = 0; i < 4; ++i) {
      const QRect c = InWindow(screen->cellAt(i));
      EXPECT_TRUE(room_views_test::Near(PixelAt(img, c.center().x(), c.bottom()), QColor("#DDDEE1"))) << i;
    }
    // Title and value text in their colours.
    EXPECT_TRUE(room_views_test::HasColour(img, InWindow(screen->titleLabelAt(2)), QColor("#28282D"), 20));
    EXPECT_TRUE(room_views_test::HasColour(img, InWindow(screen->valueViewAt(2)), QColor("#ADB0B5"), 20));
    EXPECT_FALSE(room_views_test::HasColour(img, InWindow(screen->valueViewAt(2)), QColor("#28282D"), 10));
    // Something drawn on the share button.
    EXPECT_TRUE(room_views_test::HasColour(img, share, QColor("#28282D"), 60));
  }
}

TEST_F(ConferenceInfoViewTest, NoShareButtonForParticipantsPrivateServersOrTheOtherEdition) {
  struct Case {
    const char* name;
    int64_t right;
    bool standard, publicLogin;
  } cases[] = {{"participant", 2, true, true},
               {"observer", 1, true, true},
               {"host on a private server", 3, true, false},
               {"host on the other edition", 3, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    right = c.right;
    standard = c.standard;
    publicLogin = c.publicLogin;
    Push();
    EXPECT_EQ(screen->invite(), nullptr);
    EXPECT_EQ(screen->rightBarWidget(), nullptr);
    nav->popViewController(false);
    testing_support::PumpEvents();
  }
  right = 2;
  Push();
  EXPECT_EQ(screen->valueTextAt(3), Text("UserRightParticipant"));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    const QImage img = room_views_test::SaveScreen(window.get(), "room_info_participant_" + Tag());
    // The right of the bar is empty: the bar's white only.
    const QRect barRight(size.width() - 44, 2, 40, 38);
    EXPECT_FALSE(room_views_test::HasColour(img, barRight, QColor("#28282D"), 60));
  }
}

TEST_F(ConferenceInfoViewTest, NotchedPhoneInLandscapeKeepsTheLabelsClearOfTheNotch) {
  shell::GlobalMethods::Environment& env = shell::GlobalMethods::Shared().environment();
  auto savedDevice = env.device;
  env.device = [] {
    shell::DeviceProfile d;
    d.bottomSafeAreaInset = 34;
    return d;
  };
  Push();
  struct Case {
    QSize size;
    int margin;
  } cases[] = {{QSize(375, 667), 15}, {QSize(667, 375), 59}, {QSize(375, 667), 15}};
  for (const Case& c : cases) {
    Resize(c.size);
    SCOPED_TRACE(Tag());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(screen->titleLabelAt(i)->x(), c.margin) << i;
      EXPECT_EQ(screen->valueViewAt(i)->geometry().right() + 1, c.size.width() - c.margin) << i;
    }
  }
  env.device = savedDevice;
}

TEST_F(ConferenceInfoViewTest, ALongThemeWrapsAndTheRowGrows) {
  room.strRoomName = "Quarterly review of the regional video meeting rollout and the training plan";
  Push();
  const double line = QFontMetricsF(shell::views::PixelFont(17)).height();
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    const int h = screen->cellAt(0)->height();
    EXPECT_GE(h, 2 * line + 26 - 1);
    EXPECT_GT(screen->valueViewAt(0)->height(), line * 1.5);
    EXPECT_EQ(screen->cellAt(1)->y(), 20 + h);
    room_views_test::SaveScreen(window.get(), "room_info_long_theme_" + Tag());
  }
  // The narrow page needs more lines than the wide one.
  Resize(QSize(375, 667));
  const int portrait = screen->cellAt(0)->height();
  Resize(QSize(667, 375));
  EXPECT_LT(screen->cellAt(0)->height(), portrait);
}

TEST_F(ConferenceInfoViewTest, OnlineCountFollowsTheParticipantList) {
  Push();
  EXPECT_EQ(screen->valueTextAt(2), "3");
  users = 4;
  centre.Post("refreshCurrentRoomOnlineCount");
  EXPECT_EQ(screen->valueTextAt(2), "4");
  // Coming back without a notification shows the count last read.
  users = 7;
  nav->pushViewController(std::make_shared<BaseViewController>(), false);
  nav->popViewController(false);
  testing_support::PumpEvents();
  EXPECT_EQ(screen->valueTextAt(2), "4");
  // Popped and released: the notification reaches nobody.
  std::weak_ptr<ConferenceInfoViewController> weak = screen;
  nav->popViewController(false);
  screen.reset();
  testing_support::PumpEvents();
  EXPECT_TRUE(weak.expired());
  centre.Post("refreshCurrentRoomOnlineCount");
}

TEST_F(ConferenceInfoViewTest, ShareShowsTheBusyOverlayAndHidesItOnTheReply) {
  Push();
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    web->requests.clear();
    shared.clear();
    QTest::mouseClick(screen->invite(), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return AppAdditions::hud() != nullptr; }));
    EXPECT_EQ(AppAdditions::hud()->mode(), platform::ui::ProgressOverlay::Mode::Busy);
    ASSERT_EQ(web->requests.size(), 1u);
    EXPECT_EQ(web->requests[0].roomId, 8801);
    testing_support::PumpEvents();
    const QImage img = room_views_test::SaveScreen(window.get(), "room_info_busy_" + Tag());
    // The overlay's dark bezel sits over the page's centre.
    const QRect bezel = AppAdditions::hud()->bezelFrame();
    const QPoint c = AppAdditions::hud()->mapTo(window.get(), bezel.center());
    EXPECT_LT(PixelAt(img, c.x(), c.y() - bezel.height() / 2 + 3).lightness(), 128);

    bridge::tagRoomDetailInfoObj details;
    details.nonRegUserAttendURL = "";
    details.regUserAttendURL = "https://meet.korvana.example/r/8801";
    web->requests[0].reply(&details);
    ASSERT_TRUE(PumpUntil([] { return AppAdditions::hud() == nullptr; }));
    EXPECT_EQ(shared, std::vector<std::string>{"https://meet.korvana.example/r/8801"});
  }
}

TEST_F(ConferenceInfoViewTest, TheWebTimeOutHidesTheBusyOverlay) {
  Push();
  QTest::mouseClick(screen->invite(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([] { return AppAdditions::hud() != nullptr; }));
  ASSERT_EQ(web->requests.size(), 1u);
  web->requests[0].timedOut();
  ASSERT_TRUE(PumpUntil([] { return AppAdditions::hud() == nullptr; }));
  EXPECT_TRUE(shared.empty());
  // A reply without a link hides it too and shares nothing.
  QTest::mouseClick(screen->invite(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([] { return AppAdditions::hud() != nullptr; }));
  ASSERT_EQ(web->requests.size(), 2u);
  web->requests[1].reply(nullptr);
  ASSERT_TRUE(PumpUntil([] { return AppAdditions::hud() == nullptr; }));
  EXPECT_TRUE(shared.empty());
}

}  // namespace
