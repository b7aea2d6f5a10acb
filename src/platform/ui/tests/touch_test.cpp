// Gestures from a touch screen: one finger taps, holds, pans and swipes,
// two fingers pinch, and a finger dragged from the left edge of a
// navigation stack goes back.
#include <gtest/gtest.h>

#include <QPointingDevice>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/gestures.h"
#include "platform/ui/viewcontroller.h"
#include "testing/qtwidgets.h"

namespace {

using platform::ui::GestureEvent;
using platform::ui::GestureKind;
using platform::ui::GestureRecognizer;
using platform::ui::GestureState;

// Created at the first call and shared by the tests from then on. The press, moves and release of
// one gesture have to come from the same device to count as one finger's touch.
QPointingDevice* UiTouchScreen() {
  static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  return device;
}

// Recognisers on the one widget write into a single log, which the tests compare with the reports
// they expect. Tests that play several gestures clear the log between them.
class UiTouchTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    w.resize(300, 300);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }
  std::vector<GestureKind> Kinds() const {
    std::vector<GestureKind> k;
    for (auto& e : seen) k.push_back(e.kind);
    return k;
  }
  // The callback holds the fixture's pointer and appends a copy of each event. As the recognisers
  // share the log, its order also shows which of them reported first.
  std::function<void(const GestureEvent&)> Record() {
    return [this](const GestureEvent& e) { seen.push_back(e); };
  }
  QWidget w;
  std::vector<GestureEvent> seen;
};

TEST_F(UiTouchTest, OneFingerTapPanSwipeAndLongPressOnOneWidget) {
  new GestureRecognizer(&w, GestureKind::Tap, Record());
  auto* swipe = new GestureRecognizer(&w, GestureKind::Swipe, Record());
  swipe->setDirections(static_cast<int>(platform::ui::SwipeDirection::Left));
  new GestureRecognizer(&w, GestureKind::Pan, Record());
  auto* press = new GestureRecognizer(&w, GestureKind::LongPress, Record());
  // Short enough to keep the test quick. The tap and the drag send their events back to back, so
  // they should be over before the 100 ms have passed.
  press->setMinimumPressMs(100);

  // A tap: every recogniser of the widget sees the finger, only the tap fires.
  QTest::touchEvent(&w, UiTouchScreen()).press(0, QPoint(50, 50));
  // Each touchEvent statement sends its event when the temporary sequence is destroyed at the
  // semicolon. The lift is one pixel from the press, and that small a shift must still count as a
  // tap.
  QTest::touchEvent(&w, UiTouchScreen()).release(0, QPoint(51, 50));
  ASSERT_EQ(Kinds(), std::vector<GestureKind>{GestureKind::Tap});
  EXPECT_EQ(seen[0].taps, 1);

  // A quick leftward drag: the pan begins, moves and ends, and the swipe fires.
  seen.clear();
  QTest::touchEvent(&w, UiTouchScreen()).press(0, QPoint(250, 100));
  // This first move, 50 pixels to the left, is what begins the pan; the press alone reports
  // nothing.
  QTest::touchEvent(&w, UiTouchScreen()).move(0, QPoint(200, 101));
  QTest::touchEvent(&w, UiTouchScreen()).move(0, QPoint(160, 102));
  QTest::touchEvent(&w, UiTouchScreen()).release(0, QPoint(120, 104));
  // The swipe is judged at the lift and is reported after the pan's end, though its recogniser was
  // created before the pan's.
  EXPECT_EQ(Kinds(), (std::vector<GestureKind>{GestureKind::Pan, GestureKind::Pan, GestureKind::Pan,
                                               GestureKind::Swipe}));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].state, GestureState::Began);
  EXPECT_EQ(seen[1].state, GestureState::Changed);
  EXPECT_EQ(seen[2].state, GestureState::Ended);
  // Measured from the press to the lift, not to the last move: 120 - 250 = -130.
  EXPECT_DOUBLE_EQ(seen[2].translation.x(), -130);
  EXPECT_EQ(seen[3].direction, platform::ui::SwipeDirection::Left);

  // A finger held in place: the long press begins, and ends with the lift.
  seen.clear();
  QTest::touchEvent(&w, UiTouchScreen()).press(0, QPoint(100, 100));
  // No touch event arrives while the finger rests, so the event loop has to run for the press time
  // to elapse and the report to come.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].kind, GestureKind::LongPress);
  EXPECT_EQ(seen[0].state, GestureState::Began);
  QTest::touchEvent(&w, UiTouchScreen()).release(0, QPoint(100, 100));
  // Searches the whole log rather than a fixed place, so further reports between the beginning and
  // the end do no harm.
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const GestureEvent& e) {
                           return e.kind == GestureKind::LongPress && e.state == GestureState::Ended;
                         }),
            seen.end());
  // The finger held was no tap, and the next quick touch is one again.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const GestureEvent& e) { return e.kind == GestureKind::Tap; }),
            0);
  seen.clear();
  QTest::touchEvent(&w, UiTouchScreen()).press(0, QPoint(60, 60));
  QTest::touchEvent(&w, UiTouchScreen()).release(0, QPoint(60, 60));
  EXPECT_EQ(Kinds(), std::vector<GestureKind>{GestureKind::Tap});
}

TEST_F(UiTouchTest, TwoFingersPinch) {
  new GestureRecognizer(&w, GestureKind::Pinch, Record());
  // Both fingers are chained in one statement and so arrive in one event. They start 40 apart,
  // which is the base of the scale.
  QTest::touchEvent(&w, UiTouchScreen()).press(0, QPoint(130, 150)).press(1, QPoint(170, 150));
  // The fingers are now 80 apart, so the first Changed report must give 80 / 40 = 2. They move by
  // equal amounts in opposite directions, which keeps the middle at (150, 150).
  QTest::touchEvent(&w, UiTouchScreen()).move(0, QPoint(110, 150)).move(1, QPoint(190, 150));
  QTest::touchEvent(&w, UiTouchScreen()).move(0, QPoint(70, 150)).move(1, QPoint(230, 150));
  QTest::touchEvent(&w, UiTouchScreen()).release(0, QPoint(70, 150)).release(1, QPoint(230, 150));
  // A lower bound, since only the first report, the first change and the last report are checked.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().kind, GestureKind::Pinch);
  EXPECT_EQ(seen.front().state, GestureState::Began);
  EXPECT_EQ(seen.front().position, QPointF(150, 150));
  EXPECT_EQ(seen.back().state, GestureState::Ended);
  // Fingers 40 apart, then 160: four times the size.
  EXPECT_NEAR(seen.back().scale, 4.0, 1e-9);
  const auto changed = std::find_if(seen.begin(), seen.end(), [](auto& e) { return e.state == GestureState::Changed; });
  ASSERT_NE(changed, seen.end());
  EXPECT_NEAR(changed->scale, 2.0, 1e-9);
}

TEST_F(UiTouchTest, EdgeSwipeByTouchGoesBack) {
  platform::ui::SetAnimationDurationScale(0);
  auto window = std::make_unique<platform::ui::AppWindow>();
  window->resize(375, 667);
  auto root = std::make_shared<platform::ui::ViewController>();
  auto nav = std::make_shared<platform::ui::NavigationController>(root);
  window->setRootViewController(nav);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // A second controller is needed on the stack, or there would be nothing to go back from.
  nav->pushViewController(std::make_shared<platform::ui::ViewController>(), false);
  testing_support::PumpEvents();
  ASSERT_EQ(nav->viewControllers().size(), 2u);

  // A finger from the middle of the screen is no back gesture.
  QTest::touchEvent(window.get(), UiTouchScreen()).press(0, QPoint(150, 300));
  // This drag covers 150 pixels, more than the 115 of the edge drag below, so only its starting
  // point can be the reason it is refused.
  QTest::touchEvent(window.get(), UiTouchScreen()).move(0, QPoint(250, 300));
  QTest::touchEvent(window.get(), UiTouchScreen()).release(0, QPoint(300, 300));
  testing_support::PumpEvents();
  // The events were pumped first, so a pop that came slightly late would be seen here too.
  EXPECT_EQ(nav->viewControllers().size(), 2u);

  // From the left edge, rightwards: back.
  QTest::touchEvent(window.get(), UiTouchScreen()).press(0, QPoint(5, 300));
  QTest::touchEvent(window.get(), UiTouchScreen()).move(0, QPoint(60, 300));
  // The finger travels from 5 to 120, about a third of the 375 wide window, and that is enough to
  // go back.
  QTest::touchEvent(window.get(), UiTouchScreen()).release(0, QPoint(120, 300));
  // Waits for the stack to shrink to the root, as the pop need not be finished when the release
  // returns.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return nav->viewControllers().size() == 1u; }));
  platform::ui::SetAnimationDurationScale(1);
}

}  // namespace
