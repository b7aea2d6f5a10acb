// The paging view on screen: pages load on demand and snap to whole pages
// by drag and wheel; a program call reports at once, a swipe at rest; a
// resize across orientations and the named notification stop scroll-driven
// changes until the next drag.
#include "screens/data/views/paginatorview.h"

#include <gtest/gtest.h>

#include <QScroller>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/notificationcenter.h"
#include "testing/qtwidgets.h"

namespace dataarea::views {
namespace {

// Five well-separated colours, so that one pixel sampled from the window tells which page is on
// screen. With the default five pages no two indexes share a colour; a sixth page would repeat the
// first.
const QColor kPagingColours[] = {QColor(200, 40, 40), QColor(40, 160, 40), QColor(40, 40, 200), QColor(200, 160, 0),
                                 QColor(120, 0, 160)};

// Data source and delegate in one object, so that a single log keeps the order of the calls. Tests
// clear log or rests after Open, which leaves out whatever opening the view reported.
class PagingSourceFake : public PaginatorViewDataSource, public PaginatorViewDelegate {
 public:
  int64_t numberOfPagesForPaginatorView(PaginatorView*) override { return pages; }
  // Asks for a used page before making one. The identifier set on a new page must equal the one
  // asked for here, or it could not be found again. The colour is set on both paths because a
  // reused page still has the palette of its former index, and the palette shows as a background
  // only with autoFillBackground on.
  QWidget* paginatorViewViewForPageAtIndex(PaginatorView* p, int64_t index) override {
    PageView* page = p->dequeueReusablePageWithIdentifier("page");
    if (page == nullptr) {
      page = new PageView();
      page->setReuseIdentifier("page");
      page->setAutoFillBackground(true);
      ++made;
    }
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, kPagingColours[index % 5]);
    page->setPalette(pal);
    return page;
  }
  void paginatorViewDidBeginPaging(PaginatorView*) override { log.push_back("begin"); }
  // A null view adds " none" to the entry, so a test that expects exactly "display 2" also proves
  // that a view was handed over.
  void paginatorViewWillDisplayView(PaginatorView*, QWidget* view, int64_t index) override {
    log.push_back("display " + std::to_string(index) + (view ? "" : " none"));
  }
  void paginatorViewDidScrollToPageAtIndex(PaginatorView*, int64_t index) override {
    log.push_back("rest " + std::to_string(index));
    rests.push_back(index);
  }
  int64_t pages = 5;
  int made = 0;
  std::vector<std::string> log;
  std::vector<int64_t> rests;
};

// Delivers one wheel event straight to target, past the window system. It is marked spontaneous so
// that it passes for real input. The pixel delta stays empty, leaving the angle to steer: 120 is
// one notch, negative towards higher pages.
void PagingTurnWheel(QWidget* target, QPoint angle) {
  const QPointF at = QRectF(target->rect()).center();
  QWheelEvent e(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&e);
  qApp->notify(target, &e);
}

class PaginatorViewTest : public testing_support::QtWidgetsTest {
 protected:
  // Both roles are set before the window is shown, and the wait for the scroller at the end lets a
  // test start from a view at rest.
  void Open(int w, int h) {
    window_ = std::make_unique<QWidget>();
    window_->resize(w, h);
    paging_ = new PaginatorView(window_.get());
    paging_->setGeometry(0, 0, w, h);
    paging_->setDelegate(&source_);
    paging_->setDataSource(&source_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(Rests());
  }
  // The window owns paging_ as its child, so the raw pointer is valid until the reset below. The
  // fake is detached first, so the view makes no calls to it while being destroyed.
  void TearDown() override {
    if (paging_) {
      paging_->setDelegate(nullptr);
      paging_->setDataSource(nullptr);
    }
    window_.reset();
  }
  bool Rests() {
    return testing_support::PumpUntil([this] { return paging_->scroller()->state() == QScroller::Inactive; });
  }
  // A finger pulled dx along the pages in ten paced steps, then let go.
  // The events go to the paging viewport: the page under the finger is
  // dropped when the page changes half-way.
  void Drag(int dx) {
    QWidget* target = paging_->scrollView();
    // The path is fixed in global coordinates and mapped back for each event, so the finger keeps
    // its course on screen even if the target were to move under it.
    const QPoint start = target->mapToGlobal(target->rect().center());
    QTest::mousePress(target, Qt::LeftButton, {}, target->mapFromGlobal(start));
    for (int k = 1; k <= 10; ++k) {
      QTest::qWait(16);  // paces the moves as a hand does; waits for nothing
      QTest::mouseMove(target, target->mapFromGlobal(start + QPoint(dx * k / 10, 0)));
    }
    QTest::qWait(16);
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(start + QPoint(dx, 0)));
  }
  QColor Centre() {
    const QImage img = testing_support::GrabImage(window_.get());
    return testing_support::PixelAt(img, img.width() / 2, img.height() / 2);
  }

  std::unique_ptr<QWidget> window_;
  PaginatorView* paging_ = nullptr;
  PagingSourceFake source_;
};

TEST_F(PaginatorViewTest, ProgramCallShowsThePageAndReportsAtOnce) {
  Open(375, 667);
  source_.log.clear();
  paging_->setCurrentPageIndex(2);
  EXPECT_EQ(source_.log, (std::vector<std::string>{"begin", "display 2", "rest 2"}));
  // Two pages of 375 each: 2 * 375 = 750.
  EXPECT_EQ(paging_->contentOffset(), 750);
  ASSERT_NE(paging_->currentPage(), nullptr);
  EXPECT_EQ(paging_->currentPage()->geometry(), QRect(750, 0, 375, 667));
  EXPECT_EQ(paging_->loadedPages().size(), 1u);
  // A program call leaves the flag raised; the tests that need it lowered drag first.
  EXPECT_TRUE(paging_->isPageControlUsed());
  EXPECT_TRUE(testing_support::ColorNear(Centre(), kPagingColours[2])) << testing_support::ColorText(Centre());
  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "paging_page3_375x667").empty());
}

TEST_F(PaginatorViewTest, DragPastTheMiddleRestsOnTheNextPageAndReportsOnlyThen) {
  Open(375, 667);
  source_.rests.clear();
  // 260 of 375 is past the half page of 187.5, so letting go carries on to page 1 instead of
  // falling back. A negative dx pulls the pages left, towards higher indexes.
  Drag(-260);
  // While the finger moved, nothing was reported at rest.
  EXPECT_TRUE(source_.rests.empty());
  ASSERT_TRUE(Rests());
  EXPECT_EQ(paging_->currentPageIndex(), 1);
  EXPECT_EQ(paging_->contentOffset(), 375);
  EXPECT_EQ(source_.rests, (std::vector<int64_t>{1}));
  EXPECT_EQ(paging_->loadedPages().size(), 1u);
  EXPECT_TRUE(testing_support::ColorNear(Centre(), kPagingColours[1])) << testing_support::ColorText(Centre());
}

TEST_F(PaginatorViewTest, WheelTurnsOnePagePerNotchAndCannotPassTheEnds) {
  Open(667, 375);
  source_.rests.clear();
  PagingTurnWheel(paging_->scrollView(), QPoint(0, -120));
  ASSERT_TRUE(Rests());
  EXPECT_EQ(paging_->currentPageIndex(), 1);
  EXPECT_EQ(paging_->contentOffset(), 667);
  EXPECT_EQ(source_.rests.back(), 1);
  PagingTurnWheel(paging_->scrollView(), QPoint(0, 120));
  ASSERT_TRUE(Rests());
  EXPECT_EQ(paging_->currentPageIndex(), 0);
  // The view is at page 0 here. The count is kept to show that a further turn backwards adds no
  // report, not even a repeated one for page 0.
  const size_t before = source_.rests.size();
  PagingTurnWheel(paging_->scrollView(), QPoint(0, 120));
  ASSERT_TRUE(Rests());
  EXPECT_EQ(paging_->currentPageIndex(), 0);
  EXPECT_EQ(source_.rests.size(), before);
}

TEST_F(PaginatorViewTest, SwipingSwitchedOffLeavesThePageAlone) {
  Open(375, 667);
  paging_->setScrollEnabled(false);
  source_.rests.clear();
  // Both ways of scrolling are tried. Either would leave page 0 if swiping were on: 300 is past
  // the half of 375, and the wheel turns a full notch.
  Drag(-300);
  PagingTurnWheel(paging_->scrollView(), QPoint(0, -120));
  ASSERT_TRUE(Rests());
  EXPECT_EQ(paging_->currentPageIndex(), 0);
  EXPECT_EQ(paging_->contentOffset(), 0);
  EXPECT_TRUE(source_.rests.empty());
}

TEST_F(PaginatorViewTest, TurningTheWindowKeepsThePageAndRaisesTheSuppressionFlag) {
  Open(375, 667);
  Drag(-260);
  ASSERT_TRUE(Rests());
  ASSERT_EQ(paging_->currentPageIndex(), 1);
  ASSERT_FALSE(paging_->isPageControlUsed());
  source_.rests.clear();
  window_->resize(667, 375);
  // No layout ties the view to its window, so the new size has to be given to both. Page 1 then
  // starts at 667 instead of 375, and the offset must follow for the same page to stay in view.
  paging_->setGeometry(0, 0, 667, 375);
  EXPECT_TRUE(paging_->isPageControlUsed());
  EXPECT_EQ(paging_->currentPageIndex(), 1);
  EXPECT_EQ(paging_->contentOffset(), 667);
  // The layout pass re-reports the page.
  EXPECT_EQ(source_.rests, (std::vector<int64_t>{1}));
  EXPECT_TRUE(testing_support::ColorNear(Centre(), kPagingColours[1])) << testing_support::ColorText(Centre());
  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "paging_turned_667x375").empty());
}

TEST_F(PaginatorViewTest, NamedNotificationRaisesTheFlagUntilTheNextDrag) {
  Open(375, 667);
  Drag(-260);
  ASSERT_TRUE(Rests());
  ASSERT_FALSE(paging_->isPageControlUsed());
  platform::NotificationCenter::Default().Post(PaginatorView::kSetPageCtlUsedNotification);
  // Checked without running the event loop: the flag must be up by the time Post returns.
  EXPECT_TRUE(paging_->isPageControlUsed());
  Drag(-260);
  ASSERT_TRUE(Rests());
  EXPECT_FALSE(paging_->isPageControlUsed());
  EXPECT_EQ(paging_->currentPageIndex(), 2);
}

TEST_F(PaginatorViewTest, GapWidensTheViewportAndInsetsThePages) {
  Open(375, 667);
  paging_->setPageGapWidth(10);
  // The viewport grows by the gap, 375 + 10 = 385, and moves left by half of it. Pages lie 385
  // apart and start half a gap in, so page 1 begins at 385 + 5 = 390 while the offset is 385.
  EXPECT_EQ(paging_->scrollView()->geometry(), QRect(-5, 0, 385, 667));
  paging_->setCurrentPageIndex(1);
  EXPECT_EQ(paging_->frameForPageAtIndex(1), QRectF(390, 0, 375, 667));
  ASSERT_NE(paging_->currentPage(), nullptr);
  EXPECT_EQ(paging_->currentPage()->geometry(), QRect(390, 0, 375, 667));
  EXPECT_EQ(paging_->contentOffset(), 385);
}

}  // namespace
}  // namespace dataarea::views

namespace dataarea::views {
namespace {

TEST_F(PaginatorViewTest, AnimatedProgramMoveHoldsItsTargetAndReportsOnce) {
  Open(375, 667);
  source_.rests.clear();
  paging_->setCurrentPageIndex(3, true);
  // Index and report are due before the animation has moved anything.
  EXPECT_EQ(paging_->currentPageIndex(), 3);
  EXPECT_EQ(source_.rests, (std::vector<int64_t>{3}));
  bool held = true;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    // Sampled at each poll, so that pages 1 and 2 passing by on the way to 3 cannot take over the
    // index unnoticed.
    held = held && paging_->currentPageIndex() == 3;
    return paging_->scroller()->state() == QScroller::Inactive;
  }));
  EXPECT_TRUE(held);
  EXPECT_EQ(paging_->contentOffset(), 1125);
  EXPECT_EQ(source_.rests, (std::vector<int64_t>{3}));
}

TEST_F(PaginatorViewTest, VerticalPagingTurnsByTheWheel) {
  Open(375, 667);
  paging_->setPaginationDirection(1);
  source_.rests.clear();
  // Two notches in one event turn two pages. With direction 1 the pages are stacked by height, so
  // page 2 starts at 2 * 667 = 1334.
  PagingTurnWheel(paging_->scrollView(), QPoint(0, -240));
  ASSERT_TRUE(Rests());
  EXPECT_EQ(paging_->currentPageIndex(), 2);
  EXPECT_EQ(paging_->contentOffset(), 2 * 667);
  ASSERT_NE(paging_->currentPage(), nullptr);
  EXPECT_EQ(paging_->currentPage()->geometry(), QRect(0, 1334, 375, 667));
  EXPECT_EQ(source_.rests.back(), 2);
}

TEST_F(PaginatorViewTest, PressesOutsideTheSwipeableRectDoNotSwipe) {
  Open(375, 667);
  paging_->setSwipeableRect(QRect(0, 0, 375, 100));
  // Drag presses at the viewport's centre, (187, 333), which lies below the 100 rows allowed here.
  EXPECT_FALSE(paging_->pointInside(QPoint(187, 333)));
  EXPECT_TRUE(paging_->pointInside(QPoint(187, 50)));
  Drag(-260);  // from the middle
  ASSERT_TRUE(Rests());
  EXPECT_EQ(paging_->currentPageIndex(), 0);
  // A null rectangle lifts the limit, and the same drag now turns the page.
  paging_->setSwipeableRect(QRect());
  Drag(-260);
  ASSERT_TRUE(Rests());
  EXPECT_EQ(paging_->currentPageIndex(), 1);
}

TEST_F(PaginatorViewTest, LeavingItsParentKeepsOnlyTheCurrentPage) {
  Open(375, 667);
  // One page is kept ready on either side: at rest on page 3 of 0 to 4, that makes pages 2, 3 and
  // 4.
  paging_->setNumberOfPagesToPreload(1);
  paging_->setCurrentPageIndex(2);
  Drag(-260);
  ASSERT_TRUE(Rests());
  ASSERT_EQ(paging_->currentPageIndex(), 3);
  EXPECT_EQ(paging_->loadedPages().size(), 3u);  // the rest preloads the neighbours
  paging_->setParent(nullptr);
  EXPECT_EQ(paging_->loadedPages().size(), 1u);
  EXPECT_EQ(paging_->loadedPages()[0], paging_->currentPage());
  // Given back to the window, which deletes it in TearDown; without a parent nothing would own it.
  paging_->setParent(window_.get());
}

}  // namespace
}  // namespace dataarea::views
