// The meeting main screen with its real video area under Xvfb: the room
// services on a hub of the test's own, a recording media seam for the
// tiles and the pattern camera for the local tile. Pictures of the screen
// in each arrangement with tiles, with the bars hidden, with the share
// sheet, the exit confirmation and the roll call, checked against the
// geometry and the string tables.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/usermanager.h"
#include "platform/camera/testpattern.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/userdefaults.h"
#include "screens/room/videoareageometry.h"
#include "screens/room/views/customscrollview.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/myvideoview.h"
#include "screens/room/views/singlevideoview.h"
#include "services/avservice.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/globalmethods.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowservices.h"
#include "roomviewstest_support.h"
#include "testing/roomareaservices.h"
#include "testing/roomtilemedia.h"

namespace meetingmainvideos_test {

using room::views::AVViewController;
using room::views::MeetingMainViewController;

// The fixture builds the meeting screen on real widgets and replaces everything around it with
// recorders. SetUp starts the room services and puts this test's alert presenter in the shared
// environment. Load then builds window, navigation and screen from Links(), and Tiles feeds in
// remote users with video. Callbacks from the screen end up in starts_, localVideoUpdates_, steps_
// and events_, which the tests read after pumping events. Load has to come before Tiles, Shot or
// InScreen, because they use the window or the screen it makes.
class MeetingMainVideosTest : public testing_support::QtWidgetsTest, protected testing_support::RoomAreaServices {
 protected:
  MeetingMainVideosTest() : RoomAreaServices("meetingmainvideos.json") {}
  void SheetExitAndRollCall(int w, int h, const QRect& sheetFrame);
  void SetUp() override {
    StartRoomServices();
    room_views_test::UseStringTables();
    // The environment belongs to a shared object that outlives the test, so the presenter found
    // here is kept and put back in TearDown.
    keptAlerts_ = shell::GlobalMethods::Shared().environment().alerts;
    shell::GlobalMethods::Shared().environment().alerts = alerts_;
  }
  void TearDown() override {
    // A controller still presented, such as an alert left by a failed check, is dismissed without
    // animation before its window goes.
    if (nav_ && nav_->presentedViewController()) nav_->dismissViewController(false);
    shell::views::BaseViewController::ClearTopVC();
    window_.reset();
    nav_.reset();
    screen_.reset();
    // Events still queued by the closing widgets run here, while the room services and this test's
    // alert presenter are still in place.
    testing_support::PumpEvents();
    shell::GlobalMethods::Shared().environment().alerts = keptAlerts_;
    // The application delegate is shared between tests too, so the rotation flag is put back to
    // false for the next one.
    shell::AppDelegate::Shared().shouldRotate = false;
    StopRoomServices();
  }

  // Most callbacks capture this fixture, and the defaults go in as a plain pointer, so the screen
  // must be released before the fixture ends. Four kinds of callback write to the same steps_
  // list: leave steps, capture changes, data area operations and the master requests. A test that
  // compares the whole list therefore clears it first.
  room::views::MeetingMainLinks Links() {
    room::views::MeetingMainLinks l;
    l.room = room_;
    l.hub = hub_;
    l.defaults = &defaults_;
    l.toolBar = bar_.Sources();
    l.productType = [] { return int64_t{0}; };
    // The factory makes the real video area controller, so tiles and strip are laid out by
    // production code; only its links come from the test support.
    l.makeVideoArea = [this] { return std::make_shared<AVViewController>(AreaLinks()); };
    l.startMeetingRoom = [this] { ++starts_; };
    l.exitMeetingRoom = [] {};
    l.ackQuickRollCall = [](uint64_t, uint64_t, const std::string&) {};
    l.leaveStep = [this](const std::string& s) { steps_.push_back(s); };
    // local_ is read at the time of each call, so a test can change it after Load and the next
    // action sees the new state.
    l.localUser = [this] { return local_; };
    l.updateLocalVideoSingle = [this] { ++localVideoUpdates_; };
    l.showHUD = [](const std::string&) {};
    l.av = av_;
    l.postEvent = [this](const std::string& e) { events_.push_back(e); };
    l.setCapture = [this](bool mute, int volume) {
      // std::to_string turns the bool into a digit: mute on with volume 0 is recorded as "capture
      // 1 0".
      steps_.push_back("capture " + std::to_string(mute) + " " + std::to_string(volume));
    };
    l.dataArea = [this](const std::string& op) { steps_.push_back(op); };
    l.applyMaster = [this] { steps_.push_back("applyMaster"); };
    l.abandonMaster = [this] { steps_.push_back("abandonMaster"); };
    return l;
  }

  // The meeting screen pushed over a plain first screen in the app's
  // window of w x h.
  void Load(int w, int h) {
    window_ = std::make_unique<platform::ui::AppWindow>();
    window_->resize(w, h);
    first_ = std::make_shared<shell::views::BaseViewController>();
    nav_ = std::make_shared<shell::views::StyledNavigationController>(first_);
    window_->setRootViewController(nav_);
    window_->show();
    // Pictures and visibility checks need a window that is really on the screen, so the push waits
    // for its exposure.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    screen_ = std::make_shared<MeetingMainViewController>(nullptr, Links());
    // The push is not animated, so after one pump the screen is at its final place and its
    // geometry can be compared.
    nav_->pushViewController(screen_, false);
    testing_support::PumpEvents();
  }
  // Ids count up from 10 and names from 1: Tiles(4) adds users 10 to 13, called "User 1" to "User
  // 4". Each user is added before its video state is announced, so the signal refers to a user
  // that is already known.
  void Tiles(int n) {
    for (int i = 0; i < n; ++i) {
      AddUser(10 + i, "User " + std::to_string(i + 1));
      av_->changeVideoStateSignal.OnNext({uint64_t(10 + i), 1, 2});
    }
    // The wait keeps the event loop running for 40 ms, giving timers as well as queued events a
    // chance to finish the tiles.
    QTest::qWait(40);
    testing_support::PumpEvents();
  }
  // The rectangle is relative to the screen's view but is used on pictures of the whole window,
  // which relies on both sharing the same top left corner.
  QRect InScreen(QWidget* w) const { return QRect(w->mapTo(screen_->view(), QPoint(0, 0)), w->size()); }
  // Expected layout rectangles pass through room::ToPixels, so they are compared with widget
  // geometry in whole pixels.
  static QRect Px(const room::LayoutRect& r) {
    const auto p = room::ToPixels(r);
    return QRect(p.x, p.y, p.width, p.height);
  }
  // Events are pumped first so that the picture shows the latest layout. The PNG is for people to
  // look at; the checks use the returned image.
  QImage Shot(const std::string& name) {
    testing_support::PumpEvents();
    QImage img = testing_support::GrabImage(window_.get());
    img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
    return img;
  }

  room_views_test::FakeToolBarRoom bar_;
  std::shared_ptr<shell::AlertPresenter> keptAlerts_;
  std::shared_ptr<shell::views::WindowAlertPresenter> alerts_ = std::make_shared<shell::views::WindowAlertPresenter>();
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<shell::views::BaseViewController> first_;
  std::shared_ptr<shell::views::StyledNavigationController> nav_;
  std::shared_ptr<MeetingMainViewController> screen_;
  int starts_ = 0;
  int localVideoUpdates_ = 0;
  std::vector<std::string> steps_;
  std::vector<std::string> events_;
  room::views::MicrophoneUser local_{kLocal, 0, false, true};
};

// Background of the video strip, looked for in the gaps around the tiles.
const QColor kStrip("#3D5174");

TEST_F(MeetingMainVideosTest, TilesInEachArrangement) {
  // Layout and display are the two model values that choose the arrangement. The pairs 0/0, 1/0
  // and 1/1 are each tried upright and on the side, the first of them with one tile as well as
  // four.
  struct Case {
    int w, h, tiles;
    int64_t layout, display;
    std::string name;
  } cases[] = {{375, 667, 1, 0, 0, "meetingmain_1tile_375x667"},  {667, 375, 1, 0, 0, "meetingmain_1tile_667x375"},
               {375, 667, 4, 0, 0, "meetingmain_4tiles_375x667"}, {667, 375, 4, 0, 0, "meetingmain_4tiles_667x375"},
               {375, 667, 4, 1, 0, "meetingmain_datastrip_375x667"},
               {667, 375, 4, 1, 0, "meetingmain_datacolumn_667x375"},
               {375, 667, 4, 1, 1, "meetingmain_dragbutton_375x667"},
               {667, 375, 4, 1, 1, "meetingmain_dragbutton_667x375"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are set before Load, so the screen is built with the arrangement already chosen.
    room_->layoutModel().mainViewLayout.set(c.layout);
    room_->layoutModel().videoAreaDisply.set(c.display);
    Load(c.w, c.h);
    Tiles(c.tiles);
    EXPECT_EQ(starts_, 1);
    ASSERT_TRUE(screen_->avController());
    // The expected layout comes from the geometry function with the same inputs, not from numbers
    // written here. The fifth argument is the orientation: 667 x 375 gives true, 375 x 667 gives
    // false.
    const auto a = room::ArrangeMainScreen(c.w, c.h, c.layout, c.display, c.w > c.h, 0);
    EXPECT_EQ(screen_->smallVideoAreaView()->isVisible(), a.videoAreaShown);
    if (a.videoAreaShown) {
      EXPECT_EQ(screen_->smallVideoAreaView()->geometry(), Px(a.videoArea));
      // The controller's view is placed relative to the video area, so it starts at 0,0 and only
      // its size has to match.
      EXPECT_EQ(screen_->avController()->view()->geometry(), QRect(QPoint(0, 0), Px(a.videoArea).size()));
    }
    EXPECT_EQ(screen_->videoDragButton()->isVisible(), a.videoDragButtonShown);
    const QImage img = Shot(c.name);
    if (a.videoAreaShown) {
      // The strip's colour shows around its tiles.
      const QRect strip = InScreen(screen_->avController()->videoScrollView());
      // The top and bottom 64 pixels are left out, so a matching colour in the bars cannot pass
      // for the strip. At height 667 the searched band is 539 pixels high, at 375 it is 247.
      EXPECT_TRUE(room_views_test::HasColour(img, strip.intersected(QRect(0, 64, c.w, c.h - 64 - 64)), kStrip));
    }
    if (a.dataAreaShown) {
      const QPoint mid = screen_->dataAreaView()->geometry().center();
      EXPECT_TRUE(room_views_test::Near(testing_support::PixelAt(img, mid.x(), mid.y()), Qt::white));
    }
    // All cases run inside one fixture, so each round takes its own screen, window and navigation
    // down before the next Load. The start counter goes back to 0 because each round expects
    // exactly one start.
    shell::views::BaseViewController::ClearTopVC();
    screen_.reset();
    window_.reset();
    nav_.reset();
    testing_support::PumpEvents();
    starts_ = 0;
  }
}

TEST_F(MeetingMainVideosTest, RotationWritesTheOrientationAndTheStatusBar) {
  room_->layoutModel().mainViewLayout.set(1);
  Load(375, 667);
  EXPECT_EQ(screen_->pushController(), first_);
  EXPECT_FALSE(room_->isLandscape.get());
  EXPECT_FALSE(screen_->hasStatusBarHidden());
  window_->resize(667, 375);
  testing_support::PumpEvents();
  EXPECT_TRUE(room_->isLandscape.get());
  // One update after the first turn shows that loading upright did not count as a rotation.
  // Turning back brings the total to 2.
  EXPECT_EQ(localVideoUpdates_, 1);
  EXPECT_TRUE(screen_->hasStatusBarHidden());
  // Layout 1 is the value set at the start of the test, and the expected rectangle is worked out
  // for the turned size.
  EXPECT_EQ(screen_->smallVideoAreaView()->geometry(),
            Px(room::ArrangeMainScreen(667, 375, 1, 0, true, 0).videoArea));
  window_->resize(375, 667);
  testing_support::PumpEvents();
  EXPECT_FALSE(room_->isLandscape.get());
  EXPECT_EQ(localVideoUpdates_, 2);
  EXPECT_FALSE(screen_->hasStatusBarHidden());
}

TEST_F(MeetingMainVideosTest, BarsHiddenAndShown) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    Load(w, h);
    Tiles(4);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_TRUE(screen_->toolsView()->isShowingToolsBar());
    // The sampled pixel lies 4 from the left and 4 from the bottom, so y is 663 upright and 371 on
    // the side. The same point is read again after hiding and must no longer be near the bar's
    // colour.
    QImage shown = Shot("meetingmain_bars_shown_" + size);
    // The tool bar's colour at the bottom.
    EXPECT_TRUE(room_views_test::Near(testing_support::PixelAt(shown, 4, h - 4), QColor("#263042"), 12));
    screen_->toolsView()->onEndShowTapped();
    testing_support::PumpEvents();
    EXPECT_FALSE(screen_->toolsView()->isShowingToolsBar());
    QImage hidden = Shot("meetingmain_bars_hidden_" + size);
    EXPECT_FALSE(room_views_test::Near(testing_support::PixelAt(hidden, 4, h - 4), QColor("#263042"), 12));
    shell::views::BaseViewController::ClearTopVC();
    screen_.reset();
    window_.reset();
    nav_.reset();
    shell::views::BaseViewController::ClearTopVC();
    testing_support::PumpEvents();
  }
}

// The share sheet at its frame, the exit confirmation and the roll call with
// its count, at one size of the window.
void MeetingMainVideosTest::SheetExitAndRollCall(int w, int h, const QRect& sheetFrame) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  Load(w, h);
  Tiles(1);
  // A sheet is described by plain dictionaries: a header title and a dataSource list, whose
  // entries carry an image name, a title key and the action's selector. One entry is enough to fix
  // the sheet's height for the frame check.
  platform::Value::Dictionary item{{"imgName", platform::Value(std::string("share_whiteboard"))},
                                   {"title", platform::Value(std::string("CreateWB"))},
                                   {"selector", platform::Value(std::string("createWB"))}};
  platform::Value::Dictionary sheet{{"headerTitle", platform::Value(std::string("Share"))},
                                    {"dataSource", platform::Value(platform::Value::List{platform::Value(item)})}};
  screen_->presentShareSheet(sheet);
  testing_support::PumpEvents();
  auto presented = screen_->presentedViewController();
  ASSERT_TRUE(presented);
  // The sheet's view is mapped to window coordinates, because its own geometry is relative to its
  // parent.
  EXPECT_EQ(QRect(presented->view()->mapTo(window_.get(), QPoint(0, 0)), presented->view()->size()), sheetFrame);
  Shot("meetingmain_sharesheet_" + size);
  screen_->dismissViewController(false);
  testing_support::PumpEvents();

  // The exit confirmation.
  QTest::mouseClick(screen_->toolsView()->exitButton(), Qt::LeftButton);
  testing_support::PumpEvents();
  Shot("meetingmain_exit_alert_" + size);
  // The text may sit in a label or on a button, so both kinds are searched. Hidden widgets are
  // also found by findChildren, hence the visibility test.
  bool exitShown = false;
  for (QLabel* l : window_->findChildren<QLabel*>())
    if (l->isVisible() && l->text().toStdString() == shell::views::LocalizedText("v2_Exit")) exitShown = true;
  for (QAbstractButton* b : window_->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->text().toStdString() == shell::views::LocalizedText("v2_Exit")) exitShown = true;
  EXPECT_TRUE(exitShown);
  // The confirmation has to be gone before the roll call starts, or it would still be up when the
  // roll call shows its own alert.
  if (nav_->presentedViewController()) nav_->dismissViewController(false);
  testing_support::PumpEvents();

  // The roll call with its count.
  bridge::insideOnStartQuickRollCall start;
  start.quickRollCall.dwUserID = 11;
  start.quickRollCall.guid = "g1";
  start.dwDuration = 30;
  // The roll call arrives through the hub, so this also covers the screen's subscription and not
  // just its alert.
  hub_->singleStartQuickRollCall.OnNext(start);
  testing_support::PumpEvents();
  EXPECT_TRUE(screen_->rollCall().alertShown());
  // Time may already have passed since the start, so any count from 1 to 30 is accepted. The
  // button title is then built from the count just read, not from 30.
  const int64_t left = screen_->rollCall().signInCountDown();
  EXPECT_GT(left, 0);
  EXPECT_LE(left, 30);
  bool countShown = false;
  const std::string title = screen_->rollCall().buttonTitle(left);
  for (QAbstractButton* b : window_->findChildren<QAbstractButton*>())
    if (b->isVisible() && b->text().toStdString() == title) countShown = true;
  EXPECT_TRUE(countShown) << title;
  Shot("meetingmain_rollcall_" + size);
}

TEST_F(MeetingMainVideosTest, ShareSheetExitAlertAndRollCall) {
  // The sheet keeps 10 pixels free on each side, 375 - 20 = 355, and ends at the bottom edge, 458
  // + 209 = 667.
  SheetExitAndRollCall(375, 667, QRect(10, 458, 355, 209));
}

TEST_F(MeetingMainVideosTest, ShareSheetExitAlertAndRollCallOnItsSide) {
  // On its side the sheet keeps its 355 x 209 size, is centred at (667 - 355) / 2 = 156 and ends
  // at 166 + 209 = 375.
  SheetExitAndRollCall(667, 375, QRect(156, 166, 355, 209));
}

TEST_F(MeetingMainVideosTest, ShareSheetActions) {
  Load(375, 667);
  std::vector<int64_t> switches;
  auto sub = av_->switchLocalVideoSignal.Subscribe([&](const int64_t& v) { switches.push_back(v); });
  int localAdds = 0;
  auto sub2 = av_->addLocalVideoSignal.Subscribe([&](const platform::reactive::Unit&) { ++localAdds; });

  screen_->performSheetAction("selectBackCamera");
  screen_->performSheetAction("selectFrontCamera");
  // The back camera is asked for as 1 and the front camera as 0, in the order of the two actions.
  EXPECT_EQ(switches, (std::vector<int64_t>{1, 0}));
  // The change-camera button picks the other camera.
  av_->localCameraType = 0;
  QTest::mouseClick(screen_->toolsView()->changeCameraButton(), Qt::LeftButton);
  EXPECT_EQ(switches.back(), 1);

  // Steps recorded while the screen loaded are dropped, so the comparison below sees only the
  // microphone actions.
  steps_.clear();
  // The same action switches both ways. The first call mutes and sets volume 0, the second unmutes
  // and sets volume 100.
  screen_->performSheetAction("disableMicrophone");
  EXPECT_TRUE(av_->disableMicrophone);
  screen_->performSheetAction("disableMicrophone");
  EXPECT_FALSE(av_->disableMicrophone);
  EXPECT_EQ(steps_, (std::vector<std::string>{"capture 1 0", "capture 0 100"}));

  screen_->performSheetAction("disableCamera");
  EXPECT_TRUE(av_->disableBroadcastVideo.load());
  screen_->performSheetAction("disableCamera");
  EXPECT_FALSE(av_->disableBroadcastVideo.load());

  steps_.clear();
  // Sheet selectors and data area operations have different names, apart from createWB: openFile
  // arrives as shareDocument, openPicture as sharePicture and openPhoto as sharePhoto.
  for (const char* a : {"createWB", "openFile", "openPicture", "openPhoto"}) screen_->performSheetAction(a);
  EXPECT_EQ(steps_, (std::vector<std::string>{"createWB", "shareDocument", "sharePicture", "sharePhoto"}));

  // Local display: with the video closed the local tile is asked for.
  av_->displayingLocalVideo = false;
  screen_->performSheetAction("localDisplay");
  EXPECT_TRUE(av_->displayingLocalVideo);
  EXPECT_EQ(localAdds, 1);
  EXPECT_EQ(events_.back(), "cam_attendee_local");

  steps_.clear();
  screen_->performSheetAction("applyMaster");
  // The callbacks only record, so the test sets the applying state by hand. The same action then
  // gives up the request instead of making it.
  local_.applyingSpeaker = true;
  screen_->performSheetAction("applyMaster");
  EXPECT_EQ(steps_, (std::vector<std::string>{"applyMaster", "abandonMaster"}));
  // Two calls of the action leave a single event, so applying and giving up do not both post it.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "cam_attendee_requirment"), 1);
  // events_ is not cleared in this test, so this looks back over all the actions above. Only
  // presence is checked, not order.
  for (const char* e : {"cam_menu_back", "cam_menu_fore", "disable_microphone", "disable_camera",
                        "share_menu_whiteboard", "share_menu_doc", "share_menu_pic", "share_menu_takephoto"})
    EXPECT_NE(std::find(events_.begin(), events_.end(), e), events_.end()) << e;
}

}  // namespace meetingmainvideos_test
