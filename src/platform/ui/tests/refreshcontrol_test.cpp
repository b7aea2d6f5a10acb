// The pull-to-refresh header and load-more footer over a scrolling list:
// a mouse drag, a touch pan or the wheel past the list's edge pulls, the
// state titles follow the pull, letting go far enough refreshes once, and
// a footer with no more data ignores pulls until it is reset.
#include "platform/ui/refreshcontrol.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointingDevice>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "testing/qtwidgets.h"

namespace {

using platform::ui::RefreshControl;
using platform::ui::RefreshState;

QPointingDevice* RefreshCtlTouchScreen() {
  static QPointingDevice* device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
  return device;
}

class RefreshCtlTest : public testing_support::QtWidgetsTest {
 protected:
  // A list of `rows` rows 40 high, the header first and the footer last.
  void Build(int rows) {
    window = std::make_unique<QWidget>();
    window->resize(300, 400);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    area = new QScrollArea(window.get());
    area->setWidgetResizable(true);
    layout->addWidget(area);
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    header = new RefreshControl(RefreshControl::Edge::Top, area, content);
    col->addWidget(header);
    for (int i = 0; i < rows; ++i) {
      auto* row = new QLabel(QString("row %1").arg(i), content);
      row->setFixedHeight(40);
      col->addWidget(row);
    }
    footer = new RefreshControl(RefreshControl::Edge::Bottom, area, content);
    col->addWidget(footer);
    col->addStretch(1);
    area->setWidget(content);
    for (auto* c : {header, footer}) {
      c->setTitle("idle", RefreshState::Idle);
      c->setTitle("pulling", RefreshState::Pulling);
      c->setTitle("refreshing", RefreshState::Refreshing);
      c->setTitle("will", RefreshState::WillRefresh);
      c->setTitle("none", RefreshState::NoMoreData);
    }
    header->setRefreshingHandler([this] { ++headerRuns; });
    footer->setRefreshingHandler([this] { ++footerRuns; });
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing_support::PumpEvents();
  }
  // A drag over the viewport by dy, stopping before the release.
  void DragBy(QWidget* on, int dy, bool release = true) {
    const QPoint start(150, 150);
    QTest::mousePress(on, Qt::LeftButton, Qt::NoModifier, start);
    for (int step = 1; step <= 5; ++step) {
      QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), start.y() + dy * step / 5),
                       on->mapToGlobal(QPointF(start.x(), start.y() + dy * step / 5)), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(on, &move);
    }
    if (release) QTest::mouseRelease(on, Qt::LeftButton, Qt::NoModifier, QPoint(start.x(), start.y() + dy));
    testing_support::PumpEvents();
  }
  void Wheel(int notches) {
    QWidget* vp = area->viewport();
    const QPointF at(150, 150);
    QWheelEvent e(at, vp->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &e);
  }

  std::unique_ptr<QWidget> window;
  QScrollArea* area = nullptr;
  RefreshControl* header = nullptr;
  RefreshControl* footer = nullptr;
  int headerRuns = 0, footerRuns = 0;
};

TEST_F(RefreshCtlTest, DraggingDownAtTheTopFollowsThePullAndRefreshesOnceWhenLetGoFarEnough) {
  Build(20);
  EXPECT_EQ(header->height(), 0);
  EXPECT_EQ(header->stateLabel()->text(), "idle");
  // Too short a pull goes back without refreshing.
  DragBy(area->viewport(), 30);
  EXPECT_EQ(headerRuns, 0);
  EXPECT_EQ(header->state(), RefreshState::Idle);
  EXPECT_EQ(header->height(), 0);
  // Far enough: "pulling" while held, refreshing once let go.
  DragBy(area->viewport(), 90, false);
  EXPECT_EQ(header->state(), RefreshState::Pulling);
  EXPECT_EQ(header->stateLabel()->text(), "pulling");
  EXPECT_EQ(header->height(), RefreshControl::kTriggerDistance);
  QTest::mouseRelease(area->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 240));
  testing_support::PumpEvents();
  EXPECT_EQ(headerRuns, 1);
  EXPECT_EQ(header->state(), RefreshState::Refreshing);
  EXPECT_EQ(header->stateLabel()->text(), "refreshing");
  // A pull while refreshing does not start another.
  DragBy(area->viewport(), 90);
  EXPECT_EQ(headerRuns, 1);
  header->endRefreshing();
  EXPECT_EQ(header->state(), RefreshState::Idle);
  EXPECT_EQ(header->stateLabel()->text(), "idle");
  // It stays open a moment with its idle title, then closes.
  EXPECT_EQ(header->height(), RefreshControl::kTriggerDistance);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return header->height() == 0; }, 5000));
  // The footer stayed out of it.
  EXPECT_EQ(footerRuns, 0);
}

TEST_F(RefreshCtlTest, APullOnARowInsideTheListCountsAndAListScrolledAwayFromTheTopDoesNot) {
  Build(20);
  QWidget* row = area->widget()->findChildren<QLabel*>().at(3);
  DragBy(row, 90);
  EXPECT_EQ(headerRuns, 1);
  header->endRefreshing();
  area->verticalScrollBar()->setValue(100);
  DragBy(area->viewport(), 90);
  EXPECT_EQ(headerRuns, 1);
}

TEST_F(RefreshCtlTest, TheWheelPastTheEdgePullsAndTheFooterLoadsAtTheBottom) {
  Build(20);
  // Two notches (40) are short of the trigger; a third reaches it.
  Wheel(2);
  EXPECT_EQ(headerRuns, 0);
  EXPECT_EQ(header->pullDistance(), 2 * RefreshControl::kWheelNotchDistance);
  Wheel(1);
  EXPECT_EQ(headerRuns, 1);
  header->endRefreshing();
  // At the bottom, turning on downwards loads more.
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  Wheel(-3);
  EXPECT_EQ(footerRuns, 1);
  EXPECT_EQ(footer->stateLabel()->text(), "refreshing");
  EXPECT_EQ(footer->height(), RefreshControl::kFooterHeight);
}

TEST_F(RefreshCtlTest, ATouchPanPulls) {
  Build(20);
  QWidget* vp = area->viewport();
  QTest::touchEvent(vp, RefreshCtlTouchScreen()).press(0, QPoint(150, 100));
  for (int y = 110; y <= 200; y += 10) QTest::touchEvent(vp, RefreshCtlTouchScreen()).move(0, QPoint(150, y));
  QTest::touchEvent(vp, RefreshCtlTouchScreen()).release(0, QPoint(150, 200));
  testing_support::PumpEvents();
  EXPECT_EQ(headerRuns, 1);
}

TEST_F(RefreshCtlTest, AFooterWithNoMoreDataShowsItsTitleAndIgnoresPullsUntilReset) {
  Build(2);  // everything fits: the list is at both edges
  DragBy(area->viewport(), -90);
  ASSERT_EQ(footerRuns, 1);
  footer->setTitle("all loaded", RefreshState::NoMoreData);
  footer->endRefreshingWithNoMoreData();
  EXPECT_EQ(footer->state(), RefreshState::NoMoreData);
  EXPECT_EQ(footer->stateLabel()->text(), "all loaded");
  DragBy(area->viewport(), -90);
  EXPECT_EQ(footerRuns, 1);
  // endRefreshing leaves the no-more state alone; the reset ends it.
  footer->endRefreshing();
  EXPECT_EQ(footer->state(), RefreshState::NoMoreData);
  footer->setTitle("", RefreshState::Idle);
  footer->resetNoMoreData();
  EXPECT_EQ(footer->state(), RefreshState::Idle);
  EXPECT_EQ(footer->stateLabel()->text(), "");
  DragBy(area->viewport(), -90);
  EXPECT_EQ(footerRuns, 2);
  // A header has no no-more state.
  header->endRefreshingWithNoMoreData();
  EXPECT_EQ(header->state(), RefreshState::Idle);
}

}  // namespace
