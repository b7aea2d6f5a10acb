// Whiteboard pages inside the document view: while the marking screen is
// open the paging view stands still and a mouse drag on the page draws a
// stroke that is sent; while it is closed the same drag swipes and draws
// nothing.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "screens/data/views/wbpageinneruiview.h"
#include "screens/data/views/wbpageuiview.h"
#include "screens/data/views/wbuiview.h"
#include "services/dataareaservice.h"
#include "testing/qtwidgets.h"

namespace {

using dataarea::views::WBPageUIView;
using dataarea::views::WBUIView;

// The document view makes its pages through a shared hook, so the fixture installs one whose pages
// get Links(). A finished stroke comes back through addObject and lands in sent_, which the tests
// read. The installed lambdas hold this, so TearDown has to put the saved hooks and links back
// before the fixture goes.
class WBPageDocumentTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    savedHooks_ = dataarea::views::WBPageHooksForTesting();
    savedLinks_ = dataarea::views::WBDocumentLinksForTesting();
    dataarea::views::WBPageHooksForTesting().make = [this] { return new WBPageUIView(Links(), nullptr); };
    auto& l = dataarea::views::WBDocumentLinksForTesting();
    l.isPresenter = [] { return true; };
    // Answers from the field at each call, so a test may still change marking_ between SetUp and
    // Open().
    l.isMarking = [this] { return marking_; };
    l.localUserId = [] { return uint64_t{501}; };
    l.setCurPage = [](uint32_t, int32_t) {};
    service_ = services::DataAreaService::instance();
  }
  void TearDown() override {
    // The window goes first, since its pages hold links whose lambdas point into this fixture.
    window_.reset();
    if (auto s = services::DataAreaService::current()) s->destroy();
    dataarea::views::WBPageHooksForTesting() = savedHooks_;
    dataarea::views::WBDocumentLinksForTesting() = savedLinks_;
  }
  dataarea::WBPageCanvasLinks Links() {
    dataarea::WBPageCanvasLinks l;
    l.addObject = [this](uint32_t wb, int32_t page, bridge::WBGraphicsObj* obj) {
      // The size is taken before the push, so the first object gets id 70 and the next 71. The
      // cast below relies on markTool answering 1, with which the page makes pencil objects.
      obj->m_id = 70 + static_cast<uint32_t>(sent_.size());
      sent_.push_back({wb, page, static_cast<bridge::WBPencilGraphics*>(obj)->m_point});
    };
    l.markTool = [] { return 1u; };
    l.currentPenColor = [] { return bridge::Color{1, 0, 0, 1}; };
    // Runs the work in place, on the caller's thread; what goes through postToMain still waits for
    // the main loop.
    l.renderOnQueue = [](std::function<void()> op) { op(); };
    l.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
    l.makeLayer = [](const bridge::WBGraphicsObj& o) {
      return dataarea::MakeWBDrawLayer(o, dataarea::MakeWBDrawContext(1, 1280, 800));
    };
    return l;
  }
  // The returned view is a child of window_ and lives until TearDown resets it.
  WBUIView* Open() {
    window_ = std::make_unique<QWidget>();
    window_->resize(375, 667);
    auto* view = new WBUIView(window_.get());
    view->setGeometry(0, 0, 375, 667);
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    bridge::WBData data;
    data.m_status.m_name = "Plan";
    data.m_status.m_page = 1;
    // A second page gives the drag somewhere to swipe to; with one page an unchanged index would
    // prove nothing.
    data.m_document.m_page_count = 2;
    data.m_document.m_page_size = {750, 1000};
    for (int32_t i = 0; i < 2; ++i) {
      auto page = std::make_shared<bridge::WBPageData>();
      page->m_page_index = i;
      data.m_document.m_page_vector.push_back(page);
    }
    view->setUp(9, data);
    view->updataScrollAvailable();
    testing_support::PumpEvents();
    return view;
  }
  void DragOn(QWidget* target) {
    // The press and five moves, x from 120 to 200, make six points; the release repeats the last
    // place and adds none. At zoom 0.5 they span page x 200 to 400.
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(100, 100));
    for (int k = 1; k <= 5; ++k) QTest::mouseMove(target, QPoint(100 + 20 * k, 100));
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(200, 100));
  }

  struct Sent {
    uint32_t wb;
    int32_t page;
    std::vector<std::string> points;
  };
  dataarea::views::WBPageHooks savedHooks_;
  dataarea::views::WBDocumentLinks savedLinks_;
  std::shared_ptr<services::DataAreaService> service_;
  std::unique_ptr<QWidget> window_;
  bool marking_ = true;
  std::vector<Sent> sent_;
};

TEST_F(WBPageDocumentTest, WhileMarkingADragOnThePageIsAStroke) {
  WBUIView* view = Open();
  auto* page = dynamic_cast<WBPageUIView*>(view->currentPage());
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(view->isScrollEnabled());
  // The document's page size, fitted to the width.
  EXPECT_DOUBLE_EQ(page->zoomScale(), 0.5);
  DragOn(page->innerView());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].wb, 9u);
  // The page number sent counts from 1, while currentPageIndex() counts from 0.
  EXPECT_EQ(sent_[0].page, 1);
  ASSERT_EQ(sent_[0].points.size(), 6u);
  EXPECT_EQ(sent_[0].points.front(), "{200, 200}");
  EXPECT_EQ(sent_[0].points.back(), "{400, 200}");
  EXPECT_EQ(view->currentPageIndex(), 0);
}

TEST_F(WBPageDocumentTest, WithoutMarkingTheDragDrawsNothing) {
  // Set before Open(), so the view is built and its scrolling settled with marking off.
  marking_ = false;
  WBUIView* view = Open();
  auto* page = dynamic_cast<WBPageUIView*>(view->currentPage());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(view->isScrollEnabled());
  DragOn(page->innerView());
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(page->innerView()->canvas().sublayers().empty());
}

}  // namespace
