// The whiteboard document view: the presenter's page at rest reaches the
// engine once (pages from 1, never outside the document nor the engine's own
// page back), only the presenter swipes and nobody while marking, and the
// board's signals (page count, colour, rotation, arrived files) are
// followed for this board only.
#include "screens/data/views/wbuiview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScroller>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <memory>
#include <utility>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "platform/ui/animation.h"
#include "screens/data/datablocktypes.h"
#include "screens/data/views/datablockview.h"
#include "screens/data/views/wbpageinneruiview.h"
#include "services/dataareaservice.h"
#include "testing/qtwidgets.h"

namespace dataarea::views {
namespace {

// A page that records what the document view asks of it.
class DocPageFake : public PageView {
 public:
  int32_t index = -1;
  uint32_t wbid = 0;
  std::optional<bridge::Color> background;
  QColor setColour;
  int pictures = 0;
  int strokes = 0;
  int removed = 0;
};

std::shared_ptr<bridge::WBData> DocData(int32_t pages, int32_t present, int32_t current) {
  auto data = std::make_shared<bridge::WBData>();
  data->m_status.m_name = "Plan";
  data->m_status.m_page = current;
  data->m_document.m_page_count = pages;
  data->m_document.m_page_size = {800, 600};
  for (int32_t i = 0; i < present; ++i) {
    auto page = std::make_shared<bridge::WBPageData>();
    page->m_page_index = i;
    data->m_document.m_page_vector.push_back(page);
  }
  return data;
}

// Overlays under the view (the overlay class has no meta-object of its own,
// so findChildren cannot tell it from other widgets).
size_t Overlays(QWidget* v) {
  size_t n = 0;
  for (QWidget* w : v->findChildren<QWidget*>()) {
    if (dynamic_cast<platform::ui::ProgressOverlay*>(w) != nullptr) ++n;
  }
  return n;
}

class WBUIViewTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    savedHooks_ = WBPageHooksForTesting();
    savedLinks_ = WBDocumentLinksForTesting();
    WBPageHooks& h = WBPageHooksForTesting();
    h.make = [this] {
      ++made_;
      return new DocPageFake();
    };
    h.configure = [](PageView* v, uint32_t wbid, int32_t index, const bridge::WBSizeValue&,
                     const std::shared_ptr<bridge::WBPageData>&, const std::optional<bridge::Color>& bg, int32_t angle) {
      auto* p = static_cast<DocPageFake*>(v);
      p->wbid = wbid;
      p->index = index;
      p->background = bg;
      p->setRotationAngle(angle);
    };
    h.setBackground = [](PageView* v, const QColor& c) { static_cast<DocPageFake*>(v)->setColour = c; };
    h.drawPicture = [](PageView* v) { ++static_cast<DocPageFake*>(v)->pictures; };
    h.drawStrokes = [](PageView* v) { ++static_cast<DocPageFake*>(v)->strokes; };
    h.removeCurrentDraw = [](PageView* v) { ++static_cast<DocPageFake*>(v)->removed; };
    WBDocumentLinks& l = WBDocumentLinksForTesting();
    l.isPresenter = [this] { return presenter_; };
    l.isMarking = [this] { return marking_; };
    l.localUserId = [] { return uint64_t{501}; };
    l.setCurPage = [this](uint32_t wbid, int32_t page) { sent_.emplace_back(wbid, page); };
    service_ = services::DataAreaService::instance();
  }
  void TearDown() override {
    window_.reset();
    if (auto s = services::DataAreaService::current()) s->destroy();
    WBPageHooksForTesting() = savedHooks_;
    WBDocumentLinksForTesting() = savedLinks_;
  }

  WBUIView* Open(int32_t pages, int32_t present, int32_t current, int w = 375, int h = 667) {
    window_ = std::make_unique<QWidget>();
    window_->resize(w, h);
    auto* view = new WBUIView(window_.get());
    view->setGeometry(0, 0, w, h);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    view->setUp(9, *DocData(pages, present, current));
    view->updataScrollAvailable();
    testing_support::PumpEvents();
    return view;
  }
  bool Rests(WBUIView* v) {
    return testing_support::PumpUntil([v] { return v->scroller()->state() == QScroller::Inactive; });
  }
  void Drag(WBUIView* v, int dx) {
    QWidget* target = v->scrollView();
    const QPoint start = target->mapToGlobal(target->rect().center());
    QTest::mousePress(target, Qt::LeftButton, {}, target->mapFromGlobal(start));
    for (int k = 1; k <= 10; ++k) {
      QTest::qWait(16);  // paces the moves as a hand does; waits for nothing
      QTest::mouseMove(target, target->mapFromGlobal(start + QPoint(dx * k / 10, 0)));
      movesSent_.push_back(sent_.size());
    }
    QTest::qWait(16);
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFromGlobal(start + QPoint(dx, 0)));
  }
  DocPageFake* Current(WBUIView* v) { return dynamic_cast<DocPageFake*>(v->currentPage()); }

  WBPageHooks savedHooks_;
  WBDocumentLinks savedLinks_;
  std::shared_ptr<services::DataAreaService> service_;
  std::unique_ptr<QWidget> window_;
  bool presenter_ = true;
  bool marking_ = false;
  int made_ = 0;
  std::vector<std::pair<uint32_t, int32_t>> sent_;
  std::vector<size_t> movesSent_;
};

TEST_F(WBUIViewTest, PresenterSwipeFromPage2To3SendsPage3OnceAtRest) {
  WBUIView* v = Open(5, 5, 2);
  // Creation shows the engine's page and sends nothing back: neither the
  // empty reload's index -1 nor the board's own page.
  EXPECT_TRUE(sent_.empty());
  ASSERT_EQ(v->currentPageIndex(), 1);
  ASSERT_NE(Current(v), nullptr);
  EXPECT_EQ(Current(v)->index, 1);
  EXPECT_EQ(Current(v)->wbid, 9u);
  EXPECT_EQ(v->current_Page(), 2);
  Drag(v, -260);
  ASSERT_TRUE(Rests(v));
  for (size_t n : movesSent_) EXPECT_EQ(n, 0u) << "sent while the finger moved";
  EXPECT_EQ(sent_, (std::vector<std::pair<uint32_t, int32_t>>{{9, 3}}));
  EXPECT_EQ(v->current_Page(), 3);
  EXPECT_EQ(Current(v)->index, 2);
}

TEST_F(WBUIViewTest, OthersCannotSwipeAndNobodyWhileMarking) {
  presenter_ = false;
  WBUIView* v = Open(5, 5, 1);
  EXPECT_FALSE(v->isScrollEnabled());
  EXPECT_TRUE(Current(v)->isScrollEnabled());
  Drag(v, -260);
  ASSERT_TRUE(Rests(v));
  EXPECT_EQ(v->currentPageIndex(), 0);
  EXPECT_TRUE(sent_.empty());

  // Becoming the presenter (the room's data-state event for the local user).
  presenter_ = true;
  bridge::MeetingInsideManager::instance()->signalUserDataState.OnNext({502, 2});
  EXPECT_FALSE(v->isScrollEnabled());  // another user's event
  bridge::MeetingInsideManager::instance()->signalUserDataState.OnNext({501, 2});
  EXPECT_TRUE(v->isScrollEnabled());

  // The marking screen opened without telling: a swipe still cannot start.
  marking_ = true;
  Drag(v, -260);
  ASSERT_TRUE(Rests(v));
  EXPECT_EQ(v->currentPageIndex(), 0);
  EXPECT_TRUE(sent_.empty());
  v->updataScrollAvailable();
  EXPECT_FALSE(v->isScrollEnabled());
  EXPECT_FALSE(Current(v)->isScrollEnabled());
  marking_ = false;
  v->updataScrollAvailable();
  EXPECT_TRUE(v->isScrollEnabled());
  EXPECT_TRUE(Current(v)->isScrollEnabled());
  // Closed without telling: the next swipe turns the page.
  marking_ = true;
  v->updataScrollAvailable();
  marking_ = false;
  Drag(v, -260);
  ASSERT_TRUE(Rests(v));
  EXPECT_EQ(v->currentPageIndex(), 1);
  EXPECT_EQ(sent_, (std::vector<std::pair<uint32_t, int32_t>>{{9, 2}}));
}

TEST_F(WBUIViewTest, EnginePageIsShownAndNotSentBack) {
  WBUIView* v = Open(6, 6, 1);
  v->showEnginePage(5);
  EXPECT_EQ(v->currentPageIndex(), 4);
  EXPECT_EQ(v->current_Page(), 5);
  EXPECT_EQ(Current(v)->index, 4);
  EXPECT_TRUE(sent_.empty());
  // A page outside the document is shown as nothing and not sent.
  v->showEnginePage(9);
  EXPECT_TRUE(sent_.empty());
  // The presenter's own swipe afterwards goes out.
  v->showEnginePage(5);
  Drag(v, 260);
  ASSERT_TRUE(Rests(v));
  EXPECT_EQ(sent_, (std::vector<std::pair<uint32_t, int32_t>>{{9, 4}}));
}

TEST_F(WBUIViewTest, PageCountSignalForThisBoardOnlyAndPagesNotYetArrivedHaveNoView) {
  WBUIView* v = Open(3, 3, 1);
  service_->signalSetTotalPage.OnNext({8, 7});
  EXPECT_EQ(v->totalPage(), 3);
  service_->signalSetTotalPage.OnNext({9, 5});
  EXPECT_EQ(v->totalPage(), 5);
  EXPECT_EQ(v->numberOfPages(), 5);
  v->setCurrentPageIndex(4);
  EXPECT_EQ(v->currentPageIndex(), 4);
  EXPECT_EQ(v->currentPage(), nullptr);
}

TEST_F(WBUIViewTest, OneWaitingOverlayUntilTheDocumentOpened) {
  platform::ui::SetAnimationDurationScale(0);  // the fade lands at once
  WBUIView* v = Open(2, 2, 1);
  v->waitingForOpeningDocument();
  v->waitingForOpeningDocument();
  testing_support::PumpEvents();
  EXPECT_EQ(Overlays(v), 1u);
  ASSERT_NE(v->hud(), nullptr);
  EXPECT_EQ(v->hud()->labelText(), "Opening the document...");
  EXPECT_TRUE(v->hud()->isVisible());
  EXPECT_EQ(v->hud()->geometry(), v->rect());
  const QImage img = testing_support::GrabImage(window_.get());
  const QRect box = v->hud()->bezelFrame();
  EXPECT_FALSE(testing_support::ColorNear(testing_support::PixelAt(img, box.left() + 3, box.top() + 3), Qt::white, 40));
  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "wbdocument_opening_375x667").empty());
  v->endOpenDocument();
  EXPECT_FALSE(v->downloadIndicatorHasShown());
  ASSERT_TRUE(testing_support::PumpUntil([v] { return Overlays(v) == 0; }));
  v->waitingForOpeningDocument();
  testing_support::PumpEvents();
  EXPECT_EQ(Overlays(v), 1u);
  platform::ui::SetAnimationDurationScale(1);
}

TEST_F(WBUIViewTest, RotationBackgroundAndArrivedFilesReachTheCurrentPage) {
  WBUIView* v = Open(4, 4, 2);
  service_->signalSetRotateAngle.OnNext({8, 180});
  EXPECT_EQ(Current(v)->rotationAngle(), 0);
  const int before = made_;
  service_->signalSetRotateAngle.OnNext({9, 90});
  EXPECT_EQ(v->currentPageIndex(), 1);
  EXPECT_EQ(Current(v)->rotationAngle(), 90);
  EXPECT_GT(made_, before);  // rebuilt
  const int rebuilt = made_;
  service_->signalSetRotateAngle.OnNext({9, 90});  // repeated: dropped
  EXPECT_EQ(made_, rebuilt);

  // The colour fades in over a second, then is kept for later pages.
  const bridge::Color red{1, 0, 0, 1};
  service_->signalSetWBBkColor.OnNext({9, red, red});
  EXPECT_FALSE(v->wbData().m_status.m_bkcolor_obj.has_value());
  ASSERT_TRUE(testing_support::PumpUntil([v] { return v->wbData().m_status.m_bkcolor_obj.has_value(); }));
  EXPECT_EQ(Current(v)->setColour, QColor(255, 0, 0));
  EXPECT_EQ(v->wbData().m_status.m_bkcolor_obj->red, 1);

  const int pictures = Current(v)->pictures;
  service_->signalRecvSubFileComplete.OnNext({9, "guid", 1, nullptr});
  EXPECT_EQ(Current(v)->pictures, pictures + 1);
  service_->signalRecvFileComplete.OnNext({8, "guid", "pdf"});
  EXPECT_EQ(Current(v)->pictures, pictures + 1);
  service_->signalRecvFileComplete.OnNext({9, "guid", "pdf"});
  EXPECT_EQ(Current(v)->pictures, pictures + 2);
  EXPECT_EQ(Current(v)->strokes, 1);

  // Pages loaded later carry the turn and the colour.
  v->showEnginePage(3);
  EXPECT_EQ(Current(v)->rotationAngle(), 90);
  ASSERT_TRUE(Current(v)->background.has_value());
  EXPECT_EQ(Current(v)->background->red, 1);
  v->setNeedsRemoveCurrentDraw();
  EXPECT_EQ(Current(v)->removed, 1);
}

TEST_F(WBUIViewTest, SignalsFromTheWhiteboardThreadArriveOnTheMainThread) {
  WBUIView* v = Open(3, 3, 1);
  std::thread t([this] { service_->signalSetTotalPage.OnNext({9, 6}); });
  t.join();
  EXPECT_EQ(v->totalPage(), 3);  // not yet: queued for the main thread
  ASSERT_TRUE(testing_support::PumpUntil([v] { return v->totalPage() == 6; }));
}

}  // namespace
}  // namespace dataarea::views

namespace dataarea::views {
namespace {

// With the product's whiteboard page views: a drag that starts on the page
// itself (its canvas under the pointer) turns the page for the presenter.
class WBUIViewPagesTest : public WBUIViewTest {
 protected:
  void SetUp() override {
    WBUIViewTest::SetUp();
    WBPageHooksForTesting() = savedHooks_;
  }
};

TEST_F(WBUIViewPagesTest, DragOnTheCanvasTurnsThePresentersPage) {
  WBUIView* v = Open(3, 3, 1);
  QWidget* page = v->currentPage();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(dynamic_cast<PageView*>(page), nullptr);
  const QPoint start = page->mapToGlobal(page->rect().center());
  QWidget* under = QApplication::widgetAt(start);
  ASSERT_NE(under, nullptr);
  QPointer<QWidget> target(under);
  QTest::mousePress(under, Qt::LeftButton, {}, under->mapFromGlobal(start));
  for (int k = 1; k <= 10; ++k) {
    QTest::qWait(16);  // paces the moves as a hand does; waits for nothing
    QWidget* to = target ? target.data() : v->scrollView();
    QTest::mouseMove(to, to->mapFromGlobal(start - QPoint(26 * k, 0)));
  }
  QTest::qWait(16);
  QWidget* to = target ? target.data() : v->scrollView();
  QTest::mouseRelease(to, Qt::LeftButton, {}, to->mapFromGlobal(start - QPoint(260, 0)));
  ASSERT_TRUE(Rests(v));
  EXPECT_EQ(v->currentPageIndex(), 1);
  EXPECT_EQ(sent_, (std::vector<std::pair<uint32_t, int32_t>>{{9, 2}}));
  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "wbdocument_page2_375x667").empty());
}

// The pointer as the window system delivers it (through the window, as a
// mouse in the running program): pressed on the page's canvas, dragged to
// the left in steps of 40 pixels, released. The pages snap to the next one,
// whose number goes to the engine; a wheel notch afterwards turns again.
TEST_F(WBUIViewPagesTest, WindowDragOnTheCanvasSnapsAndTheWheelTurnsOnAfterwards) {
  // The board in its block view, as the data area holds it: the title is
  // the block's name and page.
  window_ = std::make_unique<QWidget>();
  window_->resize(375, 667);
  auto* v = new WBUIView();
  auto* block = new DataBlockView(v, kBlockWhiteboard, window_.get());
  block->setGeometry(0, 0, 375, 667);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  v->setUp(9, *DocData(3, 3, 1));
  v->updataScrollAvailable();
  testing_support::PumpEvents();
  EXPECT_EQ(block->nameAndPage(), "Plan(1/3)");
  // The room's floating buttons lie over the left of the data area, as in
  // the room screen; the drag ends over them.
  auto* buttons = new QWidget(window_.get());
  buttons->setGeometry(0, 200, 80, 300);
  buttons->show();
  buttons->raise();
  QWidget* page = v->currentPage();
  ASSERT_NE(page, nullptr);
  QWindow* window = window_->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint start(300, 333);
  ASSERT_NE(dynamic_cast<WBPageInnerUIView*>(window_->childAt(start)), nullptr) << "the canvas is under the pointer";
  QTest::mousePress(window, Qt::LeftButton, {}, start);
  for (int k = 1; k <= 6; ++k) {
    QTest::mouseMove(window, start - QPoint(40 * k, 0));
    // The pages follow the pointer before it moves on (past the middle by
    // the last step, where the next page becomes the current one).
    ASSERT_TRUE(testing_support::PumpUntil([v, k] { return v->contentOffset() >= 40.0 * k - 40; })) << k;
  }
  EXPECT_EQ(v->currentPageIndex(), 1);
  ASSERT_EQ(window_->childAt(start - QPoint(240, 0)), buttons);
  QTest::mouseRelease(window, Qt::LeftButton, {}, start - QPoint(240, 0));
  ASSERT_TRUE(Rests(v)) << "scroller state " << v->scroller()->state();
  EXPECT_EQ(v->currentPageIndex(), 1);
  EXPECT_EQ(v->contentOffset(), v->scrollView()->width());
  EXPECT_EQ(block->nameAndPage(), "Plan(2/3)");
  EXPECT_EQ(sent_, (std::vector<std::pair<uint32_t, int32_t>>{{9, 2}}));
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << "the pointer is let go with the release";

  // One notch down over the page's canvas, delivered as the window system
  // does (to the widget under the pointer, passed up while ignored).
  QWidget* under = window_->childAt(start);
  ASSERT_NE(dynamic_cast<WBPageInnerUIView*>(under), nullptr);
  const QPoint global = window_->mapToGlobal(start);
  QWheelEvent wheel(under->mapFromGlobal(global), global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  qApp->notify(under, &wheel);
  ASSERT_TRUE(testing_support::PumpUntil([v] { return v->currentPageIndex() == 2; }));
  ASSERT_TRUE(Rests(v));
  EXPECT_EQ(v->contentOffset(), 2.0 * v->scrollView()->width());
  EXPECT_EQ(block->nameAndPage(), "Plan(3/3)");
  EXPECT_EQ(sent_, (std::vector<std::pair<uint32_t, int32_t>>{{9, 2}, {9, 3}}));
}

}  // namespace
}  // namespace dataarea::views
