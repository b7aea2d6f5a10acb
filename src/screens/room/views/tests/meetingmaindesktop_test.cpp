// The meeting screen's desktop input under Xvfb, as a user drives it with
// QTest's pointer and keys: the bars come with the pointer's movement and
// hide five seconds after the last one (on the room's clock, moved by the
// test), stay while the pointer rests on them, a click where a hidden bar
// stood only brings them back, a single click on a video filling the room
// brings them over it, and Tab walks the controls in the screen's order
// with a ring around the one it reached. Checked on screen: sampled
// pixels, visible widgets, and screenshots at both phone sizes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "screens/room/meetingmainviewmodel.h"
#include "screens/room/views/avviewcontroller.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/roomdesktopinput.h"
#include "screens/room/views/singlevideoview.h"
#include "services/avservice.h"
#include "services/frontservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/globalmethods.h"
#include "shell/views/basescreens.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowservices.h"
#include "meetingmainfixture.h"
#include "roomviewstest_support.h"
#include "testing/qtwidgets.h"
#include "testing/roomareaservices.h"

namespace meetingmaindesktop_test {

using room::views::AVViewController;
using room::views::MeetingMainViewController;
using room::views::SingleVideoView;

const QColor kDesktopBarColour("#263042");
const QColor kDesktopRingColour("#0a84ff");

class MeetingMainDesktopTest : public room_views_test::MeetingMainFixture {
 protected:
  MeetingMainDesktopTest() : MeetingMainFixture("meetingmaindesktop.json") {}

  room::views::MeetingMainLinks Links() {
    room::views::MeetingMainLinks l = CommonLinks();
    l.makeVideoArea = [this] { return std::make_shared<AVViewController>(AreaLinks()); };
    l.sendAudio = [this](room::MicrophoneAction) { ++audioSent_; };
    l.showHUD = [](const std::string&) {};
    return l;
  }

  // The meeting screen with its view model (the bars' countdown on the
  // room's clock) pushed over a plain first screen in the app's window,
  // with n remote tiles.
  void Load(int w, int h, int tiles) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow(w, h));
    model_ = room::MeetingMainViewModel::Make();
    screen_ = std::make_shared<MeetingMainViewController>(model_, Links());
    nav_->pushViewController(screen_, false);
    testing_support::PumpEvents();
    for (int i = 0; i < tiles; ++i) {
      AddUser(10 + i, "User " + std::to_string(i + 1));
      av_->changeVideoStateSignal.OnNext({uint64_t(10 + i), 1, 2});
    }
    QTest::qWait(40);
    testing_support::PumpEvents();
    ASSERT_TRUE(screen_->toolsView());
    audioSent_ = 0;
  }
  services::ManualRoomTimer& Clock() {
    return *std::dynamic_pointer_cast<services::ManualRoomTimer>(services::CurrentRoomTimer());
  }
  void Advance(double ms) {
    Clock().Advance(ms);
    testing_support::PumpEvents();
  }
  // The deepest widget at a point of the room, as the X server picks the
  // pointer's receiver, and the point in it.
  QWidget* At(QPoint p, QPoint* local) {
    const QPoint inWindow = screen_->view()->mapTo(window_.get(), p);
    QWidget* w = window_->childAt(inWindow);
    if (!w) w = window_.get();
    *local = w->mapFrom(window_.get(), inWindow);
    return w;
  }
  // The X server's pointer moves there (QTest warps it); the room sees the
  // movement when the server reports it.
  void Move(QPoint p) {
    QPoint local;
    QWidget* w = At(p, &local);
    QTest::mouseMove(w, local);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->desktopInput()->pointerSeenAt(p); }, 10000))
        << "the pointer's movement to " << p.x() << "," << p.y();
    testing_support::PumpEvents();
  }
  void Click(QPoint p) {
    QPoint local;
    QWidget* w = At(p, &local);
    QTest::mouseClick(w, Qt::LeftButton, {}, local);
    testing_support::PumpEvents();
  }
  bool Shown() { return screen_->toolsView()->isShowingToolsBar() && screen_->toolsView()->isVisible(); }
  bool BarColourAtBottom(const QImage& img, int h) {
    return room_views_test::Near(testing_support::PixelAt(img, 4, h - 4), kDesktopBarColour, 12);
  }
  std::vector<uint64_t> TileUsers() {
    std::vector<uint64_t> out;
    for (auto* t : screen_->avController()->videos()) {
      const auto u = t->viewModel()->user();
      out.push_back(u ? u->userInfo.dwUserID : 0);
    }
    return out;
  }
  QRect InScreen(QWidget* w) const { return QRect(w->mapTo(screen_->view(), QPoint(0, 0)), w->size()); }

  int audioSent_ = 0;
};

// The pointer's movement over the room shows the bars as a tap does; they
// hide five seconds after the last movement, not after the first; resting
// on a bar keeps them, moving off it counts again.
TEST_F(MeetingMainDesktopTest, PointerMovementShowsTheBarsUntilFiveSecondsAfterItsLastMove) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(Size(w, h));
    Load(w, h, 4);
    // The start-up countdown hides them.
    Advance(5000);
    ASSERT_FALSE(Shown());
    EXPECT_FALSE(BarColourAtBottom(Shot("room_pointer_hidden_" + Size(w, h)), h));
    ASSERT_NO_FATAL_FAILURE(Move(QPoint(w / 3, h / 2)));
    ASSERT_TRUE(Shown()) << "a movement shows the bars";
    EXPECT_TRUE(BarColourAtBottom(Shot("room_pointer_bars_" + Size(w, h)), h));
    // Another movement 4 s later: the five seconds count from it.
    Advance(4000);
    ASSERT_NO_FATAL_FAILURE(Move(QPoint(w / 3 + 10, h / 2)));
    Advance(4999);
    EXPECT_TRUE(Shown()) << "4 s + 4.999 s after the first movement, 4.999 s after the last";
    Advance(1);
    EXPECT_FALSE(Shown()) << "five seconds after the last movement";
    EXPECT_FALSE(BarColourAtBottom(Shot("room_pointer_hidden_again_" + Size(w, h)), h));
    // Onto the share button's place: shown, then resting there keeps them.
    QRect share = InScreen(screen_->toolsView()->bottomContainerView());
    const QPoint onBar(w / 2, h - share.height() / 2);
    ASSERT_NO_FATAL_FAILURE(Move(onBar));
    ASSERT_TRUE(Shown());
    ASSERT_NO_FATAL_FAILURE(Move(onBar + QPoint(3, 0)));
    Advance(60000);
    EXPECT_TRUE(Shown()) << "a minute with the pointer on the tool bar";
    EXPECT_TRUE(BarColourAtBottom(Shot("room_pointer_on_bar_" + Size(w, h)), h));
    // Off the bar: the countdown again.
    ASSERT_NO_FATAL_FAILURE(Move(QPoint(w / 3, h / 2 - 20)));
    Advance(4999);
    EXPECT_TRUE(Shown());
    Advance(1);
    EXPECT_FALSE(Shown());
    Close();
  }
}

// With the bars hidden, a click where the microphone button stood lands on
// the strip's tile under it on a phone; here it only brings the bars back:
// no swap of the tiles, no microphone. The next click is the button's.
TEST_F(MeetingMainDesktopTest, AClickWhereAHiddenBarStoodOnlyBringsTheBarsBack) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(Size(w, h));
    Load(w, h, 4);
    QAbstractButton* audio = screen_->toolsView()->audioButton();
    const QPoint where = InScreen(audio).center();
    int clicks = 0;
    QObject::connect(audio, &QAbstractButton::clicked, audio, [&clicks] { ++clicks; });
    Advance(5000);
    ASSERT_FALSE(Shown());
    const std::vector<uint64_t> before = TileUsers();
    // A tile of the video area lies under the hidden button.
    QPoint local;
    QWidget* under = At(where, &local);
    EXPECT_TRUE(screen_->avController()->view()->isAncestorOf(under)) << "a tile under the hidden bar";
    Click(where);
    QTest::qWait(QApplication::doubleClickInterval() + 100);  // a tile's single tap would have fired by now
    testing_support::PumpEvents();
    EXPECT_TRUE(Shown()) << "the click brought the bars back";
    EXPECT_EQ(TileUsers(), before) << "no tile was swapped";
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(audioSent_, 0);
    Click(where);
    EXPECT_EQ(clicks, 1) << "with the bars up the click is the button's";
    Close();
  }
}

// A video filling the room: a single click brings the bars over it, as a
// tap on the large video does.
TEST_F(MeetingMainDesktopTest, ASingleClickOnAVideoFillingTheRoomBringsTheBarsOverIt) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(Size(w, h));
    Load(w, h, 3);
    const auto& area = screen_->avController();
    // A strip tile's double tap asks for full screen.
    area->viewModel()->singleViewFullScreenSignal()->OnNext({11, 1});
    ASSERT_TRUE(screen_->videoFillsRoom());
    SingleVideoView* full = nullptr;
    for (auto* t : area->videos())
      if (t->viewModel()->isFull()) full = t;
    ASSERT_TRUE(full);
    Advance(5000);
    ASSERT_FALSE(Shown());
    QImage img = Shot("room_fullscreen_" + Size(w, h));
    EXPECT_FALSE(BarColourAtBottom(img, h));
    QPoint local;
    EXPECT_TRUE(At(QPoint(w / 2, h / 2), &local) == full || full->isAncestorOf(At(QPoint(w / 2, h / 2), &local)));
    // One click in the middle (no movement first: the bars come from the
    // click's single tap).
    QTest::mouseClick(At(QPoint(w / 2, h / 2), &local), Qt::LeftButton, {}, local);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return Shown(); }, 5000)) << "the bars come back";
    EXPECT_TRUE(screen_->videoFillsRoom()) << "the video still fills the room";
    img = Shot("room_fullscreen_bars_" + Size(w, h));
    EXPECT_TRUE(BarColourAtBottom(img, h)) << "the tool bar over the video";
    QWidget* top = At(QPoint(4, h - 4), &local);
    EXPECT_TRUE(screen_->toolsView()->isAncestorOf(top)) << "the bars lie over the video";
    Close();
  }
}

// The X server's own pointer (xdotool): moved over the large video it
// brings the bars, and a double click there still fills the room with the
// video (its first click hid the bars, which then let the second through);
// the same double click again gives the room back.
TEST_F(MeetingMainDesktopTest, ADoubleClickOnTheVideoUnderPointerShownBarsFillsTheRoom) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(Size(w, h));
    Load(w, h, 3);
    Advance(5000);
    ASSERT_FALSE(Shown());
    const QPoint middle = screen_->view()->mapToGlobal(QPoint(w / 3, h / 2));
    auto xdotool = [](const std::string& args) {
      const std::string command = "xdotool " + args + " >/dev/null 2>&1";
      return std::system(command.c_str());
    };
    ASSERT_EQ(xdotool("mousemove " + std::to_string(middle.x()) + " " + std::to_string(middle.y())), 0);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return Shown(); }, 10000)) << "the pointer brought the bars";
    ASSERT_EQ(xdotool("click --repeat 2 --delay 60 1"), 0);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->videoFillsRoom(); }, 10000))
        << "the double click filled the room with the video";
    Shot("room_pointer_double_click_fullscreen_" + Size(w, h));
    ASSERT_EQ(xdotool("mousemove_relative 5 5"), 0);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return Shown(); }, 10000)) << "the bars over the video";
    ASSERT_EQ(xdotool("click --repeat 2 --delay 60 1"), 0);
    EXPECT_TRUE(testing_support::PumpUntil([&] { return !screen_->videoFillsRoom(); }, 10000))
        << "the second double click gave the room back";
    Close();
  }
}

// Tab walks the room's controls as the screen shows them, title bar first,
// from the left, then the tool bar; the control reached wears a ring.
// Tab with the bars hidden brings them first. A click gives no ring.
TEST_F(MeetingMainDesktopTest, TabWalksTheControlsInTheScreensOrderWithARing) {
  for (auto [w, h] : {std::pair{375, 667}, std::pair{667, 375}}) {
    SCOPED_TRACE(Size(w, h));
    Load(w, h, 4);
    auto* t = screen_->toolsView();
    const std::vector<QWidget*> want = {t->slienceButton(), t->exitButton(),        t->audioButton(),
                                        t->videoButton(),   t->shareButton(),       t->participantButton(),
                                        t->chatButton(),    t->moreButton(),        t->slienceButton()};
    ASSERT_FALSE(t->changeCameraButton()->isVisible()) << "no local video, no camera switch";
    std::vector<QWidget*> got;
    for (size_t i = 0; i < want.size(); ++i) {
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus ? focus : window_.get(), Qt::Key_Tab);
      got.push_back(QApplication::focusWidget());
      if (got.back() == t->shareButton()) {
        QWidget* ring = screen_->desktopInput()->focusRing();
        ASSERT_TRUE(ring);
        EXPECT_EQ(ring->parentWidget(), t->shareButton());
        const QImage img = Shot("room_focus_ring_" + Size(w, h));
        const QRect b(t->shareButton()->mapTo(window_.get(), QPoint(0, 0)), t->shareButton()->size());
        EXPECT_TRUE(room_views_test::Near(testing_support::PixelAt(img, b.left() + 1, b.center().y()),
                                          kDesktopRingColour, 40))
            << testing_support::ColorText(testing_support::PixelAt(img, b.left() + 1, b.center().y()));
        EXPECT_TRUE(room_views_test::Near(testing_support::PixelAt(img, b.center().x(), b.top() + 1),
                                          kDesktopRingColour, 40));
      }
    }
    EXPECT_EQ(got, want);
    // Shift+Tab goes back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), t->moreButton());
    // Hidden bars come with the first Tab.
    Advance(5000);
    Advance(5000);
    ASSERT_FALSE(Shown());
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window_.get(), Qt::Key_Tab);
    EXPECT_TRUE(Shown());
    EXPECT_TRUE(t->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(screen_->desktopInput()->focusRing());
    // A click focuses without a ring.
    Click(InScreen(t->chatButton()).center());
    EXPECT_FALSE(screen_->desktopInput()->focusRing());
    Close();
  }
}

}  // namespace meetingmaindesktop_test
