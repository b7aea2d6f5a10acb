// The page view and its canvas with links of the test's own: the zoom fit
// and centring at the page's numbers, Ctrl+wheel zoom dropping a stroke in
// progress, the pen's writing area, the page background from the picture
// cache, objects painted in order; screenshots at 375x667 and 667x375.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "bridge/wbconvert.h"
#include "platform/mainloop.h"
#include "screens/data/views/wbpageinneruiview.h"
#include "screens/data/views/wbpageuiview.h"
#include "services/dataareaservice.h"
#include "services/peripheralservice.h"
#include "testing/qtwidgets.h"

namespace {

using dataarea::views::WBPageUIView;
using testing_support::ColorNear;
using testing_support::ColorText;
using testing_support::PixelAt;

class WBPageViewTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    pen_ = std::make_shared<services::PeripheralServiceStandIn>();
    services::PeripheralService::setInstance(pen_);
  }
  void TearDown() override { services::PeripheralService::setInstance(nullptr); }

  dataarea::WBPageCanvasLinks Links() {
    dataarea::WBPageCanvasLinks l;
    l.addObject = [this](uint32_t, int32_t, bridge::WBGraphicsObj* obj) {
      // Ids start at 50, clear of the 1 to 3 used by SamplePage(), so a drawn stroke does not
      // share an id with a sample object.
      obj->m_id = nextId_++;
      ++sent_;
    };
    l.delObject = [](uint32_t, int32_t, int32_t) {};
    l.markTool = [this] { return markTool_; };
    l.currentPenColor = [] { return bridge::Color{1, 0, 0, 1}; };
    l.isInMaringVc = [] { return false; };
    l.activeDataBlockId = [this] { return active_; };
    l.pictureIndex = [this] { return index_; };
    l.rootFolder = [this] { return root_; };
    // Layers are built on a queue here, not in place, so tests have to wait with Rendered() before
    // they look at pixels.
    l.renderOnQueue = [this](std::function<void()> op) { queue_.addOperation(std::move(op)); };
    l.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
    l.makeLayer = [](const bridge::WBGraphicsObj& o) {
      return dataarea::MakeWBDrawLayer(o, dataarea::MakeWBDrawContext(1, 1280, 800));
    };
    l.localUserId = [] { return std::optional<int64_t>(1); };
    l.layoutShowsData = [] { return true; };
    l.videoFullScreen = [] { return false; };
    l.localMayMark = [] { return true; };
    l.isCanMark = [] { return true; };
    // exchange hands back the old value and leaves false, so the first call answers true and later
    // ones false. That is what limits the hint to one.
    l.takeFirstCanNotMark = [this] { return std::exchange(firstCanNotMark_, false); };
    l.sendCanNotMark = [this] { ++canNotMark_; };
    return l;
  }

  // The list order is the paint order. The places do not overlap, so each can be probed alone: the
  // rectangle covers y 100 to 400, the 20 wide stroke y 590 to 610, and the text starts at y 700.
  static std::shared_ptr<bridge::WBPageData> SamplePage() {
    auto page = std::make_shared<bridge::WBPageData>();
    page->m_page_size = {750, 1000};
    auto rect = std::make_shared<bridge::WBRectGraphics>();
    rect->m_id = 1;
    rect->m_obj_type = 5;
    rect->m_point = {bridge::PointText({100, 100}), bridge::PointText({500, 400})};
    rect->m_point_width = 4;
    rect->m_point_color = bridge::Color{0, 0, 0, 1};
    rect->m_fill_mode = 1;
    rect->m_brush_color = bridge::Color{0, 0, 1, 1};
    auto stroke = std::make_shared<bridge::WBPencilGraphics>();
    stroke->m_id = 2;
    stroke->m_obj_type = 3;
    stroke->m_point = {bridge::PointText({50, 600}), bridge::PointText({700, 600})};
    stroke->m_point_width = 20;
    stroke->m_point_color = bridge::Color{1, 0, 0, 1};
    auto text = std::make_shared<bridge::WBTextGraphics>();
    text->m_id = 3;
    text->m_obj_type = 8;
    text->m_point = {bridge::PointText({100, 700}), bridge::PointText({700, 900})};
    text->m_text = "Hello from Bob";
    text->fontHeight = -96;
    text->m_text_color = bridge::Color{0, 0.5, 0, 1};
    page->m_graphicsobj_list = {rect, stroke, text};
    return page;
  }

  // Sets a page view up as the document view does.
  void Configure(WBPageUIView& view, const std::shared_ptr<bridge::WBPageData>& page,
                 bridge::WBSizeValue size = {750, 1000}) {
    // The id 7 equals the default of active_, so the page belongs to the active block and its size
    // goes to the pen.
    view.setWbid(7);
    view.setPageIndex(0);
    view.setPageSize(size);
    view.setWbPageData(page);
  }

  bool Rendered(WBPageUIView& view, size_t layers) {
    // Waits for the exact number of layers and gives false when the wait runs out, so a page with
    // more layers than expected fails too.
    return testing_support::PumpUntil([&] { return view.innerView()->canvas().sublayers().size() == layers; });
  }

  static void CtrlWheel(QWidget* w, QPoint at, int notches) {
    // Qt counts 120 units of angle for one wheel notch; positive turns zoom in. sendEvent delivers
    // before it returns, so the new zoom can be read straight after.
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                  Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  }

  std::shared_ptr<services::PeripheralServiceStandIn> pen_;
  services::WBRenderingQueue queue_;
  uint32_t markTool_ = 0;
  uint32_t nextId_ = 50;
  int sent_ = 0;
  std::optional<uint64_t> active_ = 7;
  platform::Value::Dictionary index_;
  std::string root_;
  bool firstCanNotMark_ = true;
  int canNotMark_ = 0;
};

TEST_F(WBPageViewTest, PageOpensFittedToTheWidthAndCentred) {
  // The opening zoom is width over page width, at most 2.0: 1024 / 800 gives 1.28, while 600 / 200
  // = 3 is held at 2.0. The minimum is the smaller of the width and height fits, at most 1.0: for
  // 1024x300 that is 300 / 600 = 0.5. A canvas smaller than the view is centred, as 400x200 in
  // 600x600 at (100, 200); a taller one starts at the top.
  const struct {
    int bw, bh;
    bridge::WBSizeValue page;
    double minimum, current;
    QRect canvas;
  } cases[] = {
      {375, 600, {750, 1000}, 0.5, 0.5, QRect(0, 50, 375, 500)},
      {1024, 768, {800, 600}, 1.0, 1.28, QRect(0, 0, 1024, 768)},
      {1024, 300, {800, 600}, 0.5, 1.28, QRect(0, 0, 1024, 768)},
      {600, 600, {200, 100}, 1.0, 2.0, QRect(100, 200, 400, 200)},
  };
  for (const auto& c : cases) {
    WBPageUIView view(Links(), nullptr);
    view.resize(c.bw, c.bh);
    view.setPageSize(c.page);
    EXPECT_DOUBLE_EQ(view.minimumZoomScale(), c.minimum) << c.bw << "x" << c.bh;
    EXPECT_DOUBLE_EQ(view.maximumZoomScale(), 2.0) << c.bw << "x" << c.bh;
    EXPECT_DOUBLE_EQ(view.zoomScale(), c.current) << c.bw << "x" << c.bh;
    EXPECT_EQ(view.innerView()->geometry(), c.canvas) << c.bw << "x" << c.bh;
    EXPECT_EQ(view.innerView()->pageSize(), QSizeF(c.page.width, c.page.height));
  }
}

// A view without a size has nothing to fit to, so it keeps zoom 1.0 and sends the pen no area. The
// first real geometry then does both, with 375 / 750 = 0.5, without the page size being set again.
TEST_F(WBPageViewTest, ZeroBoundsKeepZoomOneUntilTheFirstSize) {
  QWidget holder;
  holder.resize(400, 700);
  WBPageUIView view(Links(), &holder);
  view.setGeometry(0, 0, 0, 0);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  view.setWbid(7);
  view.setPageSize({750, 1000});
  EXPECT_DOUBLE_EQ(view.zoomScale(), 1.0);
  EXPECT_EQ(pen_->areaSize(), (services::PenAreaSize{0, 0}));
  view.setGeometry(0, 0, 375, 600);
  EXPECT_DOUBLE_EQ(view.zoomScale(), 0.5);
  EXPECT_EQ(pen_->areaSize(), (services::PenAreaSize{750, 1000}));
  // The same width with another height is taken.
  view.setPageSize({750, 1200});
  EXPECT_EQ(view.innerView()->pageSize(), QSizeF(750, 1200));
  EXPECT_EQ(pen_->areaSize(), (services::PenAreaSize{750, 1200}));
}

TEST_F(WBPageViewTest, OnlyTheActiveBlocksPageSetsThePensArea) {
  // The view below shows whiteboard 7, so it is not the active one and the pen's area stays at
  // zero.
  active_ = 8;
  WBPageUIView view(Links(), nullptr);
  view.resize(375, 600);
  view.setWbid(7);
  view.setPageSize({750, 1000});
  EXPECT_EQ(pen_->areaSize(), (services::PenAreaSize{0, 0}));
}

TEST_F(WBPageViewTest, CtrlWheelZoomsWithinTheBoundsAndDropsTheStroke) {
  WBPageUIView view(Links(), nullptr);
  view.resize(375, 600);
  Configure(view, std::make_shared<bridge::WBPageData>());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // From here the mouse draws; the canvas asks for the tool when the press comes.
  markTool_ = 1;
  auto* canvas = view.innerView();
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(canvas, QPoint(150, 150));
  ASSERT_TRUE(canvas->canvas().pencilGraphics());
  // Each notch multiplies the zoom by 1.1, so two give 0.5 * 1.21 = 0.605 and a canvas 454 wide.
  // The points so far were taken at the old zoom, and the open stroke goes with its layer.
  CtrlWheel(&view, QPoint(187, 300), 2);
  EXPECT_NEAR(view.zoomScale(), 0.5 * 1.21, 1e-9);
  EXPECT_EQ(canvas->width(), qRound(750 * 0.605));
  EXPECT_FALSE(canvas->canvas().pencilGraphics());
  EXPECT_TRUE(canvas->canvas().sublayers().empty());
  // The release belongs to a stroke that is already dropped, so it must not send one.
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(150, 150));
  EXPECT_EQ(sent_, 0);
  // Thirty notches would pass 10 and are held at 2.0; sixty back would fall below 0.01 and stop at
  // the fitted 0.5.
  CtrlWheel(&view, QPoint(187, 300), 30);
  EXPECT_DOUBLE_EQ(view.zoomScale(), 2.0);
  CtrlWheel(&view, QPoint(187, 300), -60);
  EXPECT_DOUBLE_EQ(view.zoomScale(), 0.5);

  // A stroke drawn while zoomed keeps the page's coordinates.
  view.setZoomScale(1.0, QPoint(0, 0));
  view.setContentOffset(QPointF(0, 0));
  // At zoom 1.0 a canvas point is the same page point. A press and release without a move still
  // make a stroke, of one point.
  QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(20, 30));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(20, 30));
  EXPECT_EQ(sent_, 1);
  const auto& list = canvas->wbPageData()->m_graphicsobj_list;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(static_cast<bridge::WBPencilGraphics&>(*list[0]).m_point, (std::vector<std::string>{"{20, 30}"}));
}

TEST_F(WBPageViewTest, TheBackgroundComesFromThePictureCacheInsideTheWhiteboardFolder) {
  const std::string root = testing_support::QtWidgetsState::Get().home() + "/wbroot";
  std::filesystem::create_directories(root + "/{A-B}");
  QImage green(40, 40, QImage::Format_RGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(green.save(QString::fromStdString(root + "/{A-B}/page.png")));
  QImage outside(40, 40, QImage::Format_RGB32);
  outside.fill(QColor(200, 0, 200));
  ASSERT_TRUE(outside.save(QString::fromStdString(root + "/../outside.png")));
  using platform::Value;
  // Each entry names whiteboard 7 and file index 0, so by those two values all of them fit the
  // page under test.
  auto entry = [](std::string guid, std::string name) {
    Value::Dictionary e;
    e["dwWBID"] = Value(int64_t{7});
    e["fileIndex"] = Value(int64_t{0});
    e["fileGuid"] = Value(guid);
    e["fileName"] = Value(name);
    return Value(e);
  };
  // The second entry leaves the folder through its guid and the third through its file name; both
  // lead to the magenta picture beside the root. The fourth names a file that does not exist. Only
  // the first can turn the page green.
  index_["7"] = Value(Value::List{entry("{A-B}", "page.png"), entry("..", "outside.png"),
                                  entry("{A-B}", "../../outside.png"), entry("{A-B}", "missing.png")});
  root_ = root;
  WBPageUIView view(Links(), nullptr);
  view.resize(375, 600);
  Configure(view, std::make_shared<bridge::WBPageData>());
  view.innerView()->drawPicture();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  testing_support::PumpEvents();
  const QImage shot = testing_support::GrabImage(&view);
  // The fitted page covers y 50 to 550 of the view, so its middle pixel shows the picture and not
  // the margin.
  EXPECT_TRUE(ColorNear(PixelAt(shot, 187, 300), QColor(0, 200, 0))) << ColorText(PixelAt(shot, 187, 300));
}

TEST_F(WBPageViewTest, ObjectsArePaintedInOrderAtTheirPagePlaces) {
  for (const QSize size : {QSize(375, 667), QSize(667, 375)}) {
    WBPageUIView view(Links(), nullptr);
    view.resize(size);
    auto page = SamplePage();
    Configure(view, page);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(Rendered(view, 3));
    testing_support::PumpEvents();
    // Fitted to the width: 375 / 750 and 667 / 750.
    const double z = view.zoomScale();
    EXPECT_DOUBLE_EQ(z, size.width() / 750.0);
    // Turns a page point into a view pixel. The canvas position is read and the view grabbed anew
    // at each call, so the same page point still holds after scrolling.
    auto px = [&](double x, double y) {
      const QPoint at = view.innerView()->geometry().topLeft();
      return PixelAt(testing_support::GrabImage(&view), at.x() + qRound(x * z), at.y() + qRound(y * z));
    };
    // The three points are the rectangle's middle, its left edge and a bare spot above and to the
    // right of it. The border is 4 page units, about 2 pixels at zoom 0.5, so its blended edge
    // needs the wider tolerance of 60.
    EXPECT_TRUE(ColorNear(px(300, 250), QColor(0, 0, 255), 20)) << ColorText(px(300, 250));   // fill
    EXPECT_TRUE(ColorNear(px(100, 250), QColor(0, 0, 0), 60)) << ColorText(px(100, 250));      // border
    EXPECT_TRUE(ColorNear(px(600, 50), QColor(255, 255, 255), 4)) << ColorText(px(600, 50));  // page
    const std::string name = "wbpage_" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    EXPECT_FALSE(testing_support::SaveScreenshot(&view, name).empty());
    // In landscape the page is taller than the view: the wheel scrolls it
    // down to the stroke, and no further than the page's end.
    if (view.innerView()->height() > view.height()) {
      EXPECT_EQ(view.innerView()->y(), 0);
      // Ten notches down ask for more than the distance left, so the scroll has to stop at the
      // page's end. QRect's bottom() is the last row inside, hence the 1 added below.
      QWheelEvent e(QPointF(300, 200), QPointF(view.mapToGlobal(QPoint(300, 200))), QPoint(), QPoint(0, -1200),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(&view, &e);
      EXPECT_EQ(view.innerView()->geometry().bottom() + 1, view.height());
      testing_support::PumpEvents();
      EXPECT_FALSE(testing_support::SaveScreenshot(&view, name + "_scrolled").empty());
    }
    // Checked after the scroll because in landscape y 600 falls at about 534, below the 375 high
    // view.
    EXPECT_TRUE(ColorNear(px(400, 600), QColor(255, 0, 0), 20)) << ColorText(px(400, 600));  // stroke
    // The saved page is the page at its own size.
    const QImage saved = view.innerView()->pageImage();
    EXPECT_EQ(saved.size(), QSize(750, 1000));
    EXPECT_TRUE(ColorNear(saved.pixelColor(400, 600), QColor(255, 0, 0), 20));
    // At a pixel ratio of 2 the same page has twice the pixels each way.
    const QImage fine = view.innerView()->pageImage(2);
    // Page points double here: (800, 1200) is the stroke's (400, 600) and (600, 500) the
    // rectangle's (300, 250).
    EXPECT_EQ(fine.size(), QSize(1500, 2000));
    EXPECT_TRUE(ColorNear(fine.pixelColor(800, 1200), QColor(255, 0, 0), 20));
    EXPECT_TRUE(ColorNear(fine.pixelColor(600, 500), QColor(0, 0, 255), 20));
  }
}

// The pen needs no marking tool: markTool_ stays 0 throughout. Its points are already page points,
// so (10, 20) arrives unchanged although the zoom is 0.5.
TEST_F(WBPageViewTest, PenPointsFromThePensThreadDrawOnTheMainThread) {
  WBPageUIView view(Links(), nullptr);
  view.resize(375, 600);
  Configure(view, std::make_shared<bridge::WBPageData>());
  // Of the four reports the first and third give the stroke its points. The one at (0, 0) adds
  // nothing, and the last ends the stroke without repeating (30, 40).
  std::thread kit([this] {
    for (const services::PenPoint& p : {services::PenPoint{10, 20, 1}, services::PenPoint{0, 0, 4},
                                        services::PenPoint{30, 40, 2}, services::PenPoint{30, 40, 3}})
      pen_->reportPenPoint(p);
  });
  // Joining shows that the reports were made, not that they were drawn; the stroke appears once
  // the main loop runs what was posted to it.
  kit.join();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return sent_ == 1; }));
  const auto& list = view.innerView()->wbPageData()->m_graphicsobj_list;
  ASSERT_EQ(list.size(), 1u);
  const auto& stroke = static_cast<bridge::WBPencilGraphics&>(*list[0]);
  EXPECT_EQ(stroke.m_point, (std::vector<std::string>{"{10, 20}", "{30, 40}"}));
  EXPECT_EQ(stroke.m_point_width, 3);

  // On a turned page the hint goes once and nothing is drawn.
  view.innerView()->setAngle(90);
  pen_->reportPenPoint({10, 20, 1});
  pen_->reportPenPoint({10, 20, 3});
  pen_->reportPenPoint({10, 20, 1});
  // Nothing is expected to be drawn, so there is no stroke to wait for; the test waits until the
  // main loop has no work left. Two strokes were begun, yet one hint is counted.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return platform::MainLoop::Main().Pending() == 0; }));
  testing_support::PumpEvents();
  EXPECT_EQ(canNotMark_, 1);
  EXPECT_EQ(sent_, 1);
}

TEST_F(WBPageViewTest, AnotherPresenterOrALostMarkingRightDropsTheOpenStroke) {
  WBPageUIView view(Links(), nullptr);
  view.resize(375, 600);
  Configure(view, std::make_shared<bridge::WBPageData>());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  markTool_ = 1;
  auto* canvas = view.innerView();
  const auto& hub = bridge::MeetingInsideManager::instance();
  // The links give the local user as 1. The first event names user 2, and the second names user 1
  // with the mark value 0.
  const struct {
    std::function<void()> send;
    const char* what;
  } events[] = {
      {[&] { hub->signalUserDataState.OnNext({2, 2}); }, "another user presents"},
      {[&] { hub->signalUserWBMarkState.OnNext({1, 0}); }, "the local user may no longer mark"},
  };
  for (const auto& e : events) {
    // Each round opens a new stroke, so the second one also shows that the canvas draws again
    // after a drop.
    QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(canvas, QPoint(150, 150));
    ASSERT_TRUE(canvas->canvas().pencilGraphics()) << e.what;
    e.send();
    // The test waits here, since the drop need not have happened when OnNext returns. The release
    // after it must find no stroke to send.
    EXPECT_TRUE(testing_support::PumpUntil([&] { return !canvas->canvas().pencilGraphics(); })) << e.what;
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(sent_, 0) << e.what;
    EXPECT_TRUE(canvas->canvas().sublayers().empty()) << e.what;
  }
}

TEST_F(WBPageViewTest, TouchesDrawLikeTheMouse) {
  WBPageUIView view(Links(), nullptr);
  view.resize(375, 600);
  Configure(view, std::make_shared<bridge::WBPageData>());
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  markTool_ = 1;
  auto* screen = QTest::createTouchDevice();
  auto* canvas = view.innerView();
  // Each touch sequence is sent when its temporary ends with the statement, so these are three
  // separate events. At zoom 0.5 (50, 50) is the page's (100, 100), and the release at the last
  // place adds no point.
  QTest::touchEvent(canvas, screen).press(0, QPoint(50, 50), canvas);
  QTest::touchEvent(canvas, screen).move(0, QPoint(100, 75), canvas);
  QTest::touchEvent(canvas, screen).release(0, QPoint(100, 75), canvas);
  ASSERT_EQ(sent_, 1);
  const auto& stroke = static_cast<bridge::WBPencilGraphics&>(*canvas->wbPageData()->m_graphicsobj_list.at(0));
  EXPECT_EQ(stroke.m_point, (std::vector<std::string>{"{100, 100}", "{200, 150}"}));
}

TEST_F(WBPageViewTest, ATurnedPageIsFittedAsItShowsAndInputIsTurnedBack) {
  WBPageUIView view(Links(), nullptr);
  view.resize(600, 375);
  Configure(view, SamplePage(), {750, 1000});
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_TRUE(Rendered(view, 3));
  // The turn comes after the layers are built, so the view has to fit again with the page's sides
  // swapped.
  view.setRotationAngle(90);
  // Shown 1000 wide and 750 high: fitted to 600 / 1000.
  EXPECT_DOUBLE_EQ(view.zoomScale(), 0.6);
  EXPECT_EQ(view.innerView()->size(), QSize(600, 450));
  testing_support::PumpEvents();
  EXPECT_FALSE(testing_support::SaveScreenshot(&view, "wbpage_turned_600x375").empty());
  // A quarter turn clockwise puts the page's (400, 600) at (1000 - 600, 400).
  const QImage shot = testing_support::GrabImage(&view);
  const QPoint top = view.innerView()->geometry().topLeft();
  EXPECT_TRUE(ColorNear(PixelAt(shot, top.x() + qRound(400 * 0.6), top.y() + qRound(400 * 0.6)), QColor(255, 0, 0), 20));
  markTool_ = 1;
  // Divided by 0.6 the mouse is at (400, 100) on the turned page. Turning back takes x from the
  // shown y, 100, and y from 1000 - 400 = 600.
  QTest::mousePress(view.innerView(), Qt::LeftButton, {}, QPoint(240, 60));
  QTest::mouseRelease(view.innerView(), Qt::LeftButton, {}, QPoint(240, 60));
  ASSERT_EQ(sent_, 1);
  const auto& list = view.innerView()->wbPageData()->m_graphicsobj_list;
  // The sample's three objects come first in the list, so the new stroke is the last one.
  EXPECT_EQ(static_cast<bridge::WBPencilGraphics&>(*list.back()).m_point, (std::vector<std::string>{"{100, 600}"}));
}

}  // namespace
