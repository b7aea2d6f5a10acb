// The video strip under a private X server: tiles placed as a row and as a
// column (also contracted to one tile), the tiles out of view paused, a
// drag and the wheel coming to rest on a whole tile, the late snap after
// the window turns, and tiles that stay the owner's.
#include "screens/room/views/customscrollview.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QScroller>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QWheelEvent>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "screens/room/stripgeometry.h"
#include "screens/room/videoareageometry.h"
#include "shell/views/viewhelpers.h"
#include "testing/qtwidgets.h"

namespace customscrollview_test {

using room::views::CustomScrollView;
using room::views::StripTile;
using testing_support::ColorNear;
using testing_support::ColorText;
using testing_support::PixelAt;

const QColor kStripColour("#3D5174");
const QColor kLargeColour("#344563");
const QColor kPausedColour("#808080");
const QColor kTileColours[] = {QColor("#e53935"), QColor("#43a047"), QColor("#fdd835"), QColor("#8e24aa"),
                               QColor("#fb8c00")};

// A tile that paints its colour (grey while paused or stopped) and records
// what the strip told it.
class FakeTile : public StripTile {
 public:
  explicit FakeTile(QColor colour) : colour_(colour) {}
  void showView() override {
    calls.push_back("show");
    paused_ = false;
    update();
  }
  void hideView(bool remove) override {
    calls.push_back(remove ? "stop" : "pause");
    paused_ = true;
    update();
  }
  std::string last() const { return calls.empty() ? std::string() : calls.back(); }
  std::vector<std::string> calls;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), paused_ ? kPausedColour : colour_);
  }

 private:
  QColor colour_;
  bool paused_ = false;
};

// A wheel turn as the window system delivers it: spontaneous, so that it
// travels up from the widget under the pointer (Qt does not pass on wheel
// events sent by code).
void TurnWheel(QWidget* target, QPoint angle, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const QPointF at = QRectF(target->rect()).center();
  QWheelEvent e(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&e);
  qApp->notify(target, &e);
}

QRect Pixels(const room::LayoutRect& r) {
  const room::PixelRect p = room::ToPixels(r);
  return QRect(p.x, p.y, p.width, p.height);
}

QWidget* Filled(QWidget* parent, const QColor& colour, const QRect& frame) {
  auto* w = new QWidget(parent);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colour);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
  w->setGeometry(frame);
  w->show();
  return w;
}

class RoomStripTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // Snaps land at once unless a test lets them run.
    platform::ui::SetAnimationDurationScale(0);
  }
  void TearDown() override {
    window_.reset();
    tiles_.clear();
    shell::views::SetAppWindowProvider(nullptr);
    platform::ui::SetAnimationDurationScale(1);
  }

  // A window of w x h standing for the client area (the screen of the
  // geometry); white like a video area without an active data block.
  void Open(int w, int h) {
    window_ = std::make_unique<QWidget>();
    window_->setObjectName("window");
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window_->setPalette(pal);
    window_->setAutoFillBackground(true);
    window_->resize(w, h);
    shell::views::SetAppWindowProvider([this] { return window_.get(); });
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // The video area as the room screen lays it out: the container at its
  // place on the screen, the large view (videos only) and the strip in it.
  CustomScrollView* OpenArea(int w, int h, int64_t mode, bool contracted) {
    Open(w, h);
    const bool landscape = w > h;
    QRect container(0, 0, w, h);
    if (mode != room::kVideoOnlyLayout) {
      container = Pixels(room::ArrangeMainScreen(w, h, mode, 0, landscape, 0).videoArea);
    }
    QWidget* area = Filled(window_.get(), Qt::white, container);
    area->setObjectName("videoArea");
    room::VideoAreaInput in;
    in.screenWidth = w;
    in.screenHeight = h;
    in.areaWidth = container.width();
    in.areaHeight = container.height();
    in.mainViewLayout = mode;
    in.landscape = landscape;
    in.contracted = contracted;
    // Beside the data area the container is as long as the screen's side
    // and as deep as the strip: the logical size, not the rounded one.
    if (mode != room::kVideoOnlyLayout) {
      const auto exact = room::ArrangeMainScreen(w, h, mode, 0, landscape, 0).videoArea;
      in.areaWidth = exact.width;
      in.areaHeight = exact.height;
    }
    layout_ = room::LayoutVideoArea(in);
    if (layout_.largeViewSet) Filled(area, kLargeColour, Pixels(layout_.largeView))->setObjectName("largeView");
    auto* strip = new CustomScrollView(area);
    QPalette pal = strip->palette();
    pal.setColor(QPalette::Window, kStripColour);
    strip->setPalette(pal);
    strip->setAutoFillBackground(true);
    strip->setGeometry(Pixels(layout_.strip));
    strip->setIsLandscape(landscape);
    strip->setScrollCount(contracted ? room::kContractedStripTilesPerPage : room::kStripTilesPerPage);
    strip->show();
    return strip;
  }

  std::vector<StripTile*> MakeTiles(size_t n) {
    std::vector<StripTile*> list;
    for (size_t i = 0; i < n; ++i) {
      tiles_.push_back(std::make_unique<FakeTile>(kTileColours[i % 5]));
      list.push_back(tiles_.back().get());
    }
    return list;
  }
  FakeTile* tile(size_t i) { return tiles_[i].get(); }

  // Waits for the strip to rest: no drag, no deceleration, no snap.
  static bool Rests(CustomScrollView* strip) {
    return testing_support::PumpUntil(
        [strip] { return strip->scroller()->state() == QScroller::Inactive && !strip->isAnimatingScroll(); });
  }

  // Tiles [first, first + count) receive, the others are paused.
  void ExpectInSight(int64_t first, int64_t count) {
    for (size_t i = 0; i < tiles_.size(); ++i) {
      const auto k = static_cast<int64_t>(i);
      const bool inSight = k >= first && k < first + count;
      EXPECT_EQ(tile(i)->last(), inSight ? "show" : "pause") << "tile " << i;
    }
  }

  // The colour at a point of the window, checked against a wanted one.
  void ExpectColour(const QImage& img, QPoint p, const QColor& want, const char* what) {
    const QColor got = PixelAt(img, p.x(), p.y());
    EXPECT_TRUE(ColorNear(got, want)) << what << " at (" << p.x() << ", " << p.y() << "): " << ColorText(got)
                                      << ", wanted " << ColorText(want);
  }

  // The first tile slot of the strip, in window coordinates.
  QPoint FirstSlotCentre(CustomScrollView* strip) {
    const QRect t = Pixels(room::StripTileFrame(0, window_->width(), window_->height(), strip->isLandscape()));
    return strip->mapTo(window_.get(), t.center());
  }

  std::unique_ptr<QWidget> window_;
  std::vector<std::unique_ptr<FakeTile>> tiles_;
  room::VideoAreaLayout layout_;
};

TEST_F(RoomStripTest, RowUnderTheLargeViewInPortrait) {
  CustomScrollView* strip = OpenArea(375, 667, room::kVideoOnlyLayout, false);
  EXPECT_EQ(strip->geometry(), QRect(0, 568, 375, 99));
  EXPECT_EQ(strip->scrollCount(), 3);
  EXPECT_EQ(strip->scrollIndex(), 0);
  strip->setVideoSubviews(MakeTiles(5));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));

  EXPECT_NEAR(strip->contentSize().width(), 621.67, 0.005);
  EXPECT_NEAR(strip->contentSize().height(), 88.75, 0.005);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tile(i)->geometry(), Pixels(room::StripTileFrame(static_cast<int64_t>(i), 375, 667, false))) << i;
    EXPECT_TRUE(tile(i)->isVisible()) << i;
  }
  EXPECT_EQ(tile(0)->geometry(), QRect(5, 5, 118, 89));
  EXPECT_EQ(tile(1)->geometry(), QRect(128, 5, 119, 89));
  ExpectInSight(0, 3);
  EXPECT_EQ(strip->contentOffset(), QPointF(0, 0));

  const std::string path = testing_support::SaveScreenshot(window_.get(), "strip_row_375x667");
  ASSERT_FALSE(path.empty());
  const QImage img = testing_support::GrabImage(window_.get());
  ExpectColour(img, {187, 300}, kLargeColour, "large view");
  ExpectColour(img, {2, 617}, kStripColour, "strip's left margin");
  ExpectColour(img, {125, 617}, kStripColour, "gap between tiles 0 and 1");
  ExpectColour(img, {64, 570}, kStripColour, "strip's top margin");
  ExpectColour(img, {64, 664}, kStripColour, "strip's bottom margin");
  ExpectColour(img, {64, 617}, kTileColours[0], "tile 0");
  ExpectColour(img, {187, 617}, kTileColours[1], "tile 1");
  ExpectColour(img, {310, 617}, kTileColours[2], "tile 2");
  ExpectColour(img, {372, 617}, kStripColour, "strip's right margin");
}

TEST_F(RoomStripTest, ColumnRightOfTheLargeViewInLandscape) {
  CustomScrollView* strip = OpenArea(667, 375, room::kVideoOnlyLayout, false);
  EXPECT_EQ(strip->geometry(), QRect(499, 0, 168, 375));
  EXPECT_TRUE(strip->isLandscape());
  strip->setVideoSubviews(MakeTiles(5));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));

  EXPECT_NEAR(strip->contentSize().width(), 157.78, 0.005);
  EXPECT_NEAR(strip->contentSize().height(), 621.67, 0.005);
  EXPECT_EQ(tile(0)->geometry(), QRect(5, 5, 158, 118));
  EXPECT_EQ(tile(1)->geometry(), QRect(5, 128, 158, 119));
  ExpectInSight(0, 3);

  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "strip_column_667x375").empty());
  const QImage img = testing_support::GrabImage(window_.get());
  ExpectColour(img, {250, 187}, kLargeColour, "large view");
  ExpectColour(img, {501, 64}, kStripColour, "column's left margin");
  ExpectColour(img, {665, 64}, kStripColour, "column's right margin");
  ExpectColour(img, {583, 125}, kStripColour, "gap between tiles 0 and 1");
  ExpectColour(img, {583, 64}, kTileColours[0], "tile 0");
  ExpectColour(img, {583, 187}, kTileColours[1], "tile 1");
  ExpectColour(img, {583, 310}, kTileColours[2], "tile 2");
  ExpectColour(img, {583, 373}, kStripColour, "column's bottom margin");
}

TEST_F(RoomStripTest, ContractedRowPagesOneTile) {
  CustomScrollView* strip = OpenArea(375, 667, room::kDataAreaLayout, true);
  // A box one tile long at the bottom left of the container, which stands
  // under the data area.
  EXPECT_EQ(strip->geometry(), QRect(0, 0, 128, 99));
  EXPECT_EQ(strip->parentWidget()->geometry(), QRect(0, 568, 375, 99));
  EXPECT_EQ(strip->scrollCount(), 1);
  strip->setVideoSubviews(MakeTiles(5));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  ExpectInSight(0, 1);

  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "strip_row_contracted_375x667").empty());
  QImage img = testing_support::GrabImage(window_.get());
  ExpectColour(img, {187, 300}, Qt::white, "data area stand-in");
  ExpectColour(img, {64, 617}, kTileColours[0], "tile 0");
  ExpectColour(img, {125, 617}, kStripColour, "strip's right margin");
  ExpectColour(img, {200, 617}, Qt::white, "container beside the strip");

  // Three notches on: tile 3 alone receives.
  TurnWheel(tile(0), QPoint(0, -360));
  ASSERT_TRUE(Rests(strip));
  EXPECT_EQ(strip->scrollIndex(), 3);
  EXPECT_EQ(strip->contentOffset(), QPointF(370, 0));
  ExpectInSight(3, 1);
  img = testing_support::GrabImage(window_.get());
  ExpectColour(img, FirstSlotCentre(strip), kTileColours[3], "tile 3 in the only slot");
}

TEST_F(RoomStripTest, ContractedColumnPagesOneTile) {
  CustomScrollView* strip = OpenArea(667, 375, room::kDataAreaLayout, true);
  EXPECT_EQ(strip->parentWidget()->geometry(), QRect(499, 0, 168, 375));
  EXPECT_EQ(strip->geometry(), QRect(0, 0, 168, 128));
  strip->setVideoSubviews(MakeTiles(5));
  strip->setScrollIndex(2);
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  // The kept first tile decides the offset: the whole part of 2u.
  EXPECT_EQ(strip->scrollIndex(), 2);
  EXPECT_EQ(strip->contentOffset(), QPointF(0, 246));
  ExpectInSight(2, 1);

  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "strip_column_contracted_667x375").empty());
  const QImage img = testing_support::GrabImage(window_.get());
  ExpectColour(img, {250, 187}, Qt::white, "data area stand-in");
  ExpectColour(img, FirstSlotCentre(strip), kTileColours[2], "tile 2 in the only slot");
  ExpectColour(img, {583, 126}, kStripColour, "column's bottom margin");
  ExpectColour(img, {583, 200}, Qt::white, "container under the column");
}

TEST_F(RoomStripTest, DragComesToRestOnAWholeTile) {
  platform::ui::SetAnimationDurationScale(1);
  CustomScrollView* strip = OpenArea(375, 667, room::kVideoOnlyLayout, false);
  strip->setVideoSubviews(MakeTiles(5));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));

  // A finger (the left button) pressed on tile 2 and pulled 200 to the
  // left: the moves go to the pressed tile, as the pointer is grabbed.
  FakeTile* pressed = tile(2);
  const QPoint start = pressed->mapToGlobal(pressed->rect().center());
  QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->mapFromGlobal(start));
  bool dragged = false;
  for (int k = 1; k <= 10; ++k) {
    QTest::qWait(16);
    QTest::mouseMove(pressed, pressed->mapFromGlobal(start - QPoint(20 * k, 0)));
    dragged = dragged || strip->scroller()->state() == QScroller::Dragging;
  }
  EXPECT_TRUE(dragged);
  EXPECT_GT(strip->contentOffset().x(), 0);
  QTest::qWait(16);
  QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->mapFromGlobal(start - QPoint(200, 0)));
  ASSERT_TRUE(Rests(strip));

  // At rest on a whole tile past the first, the tiles in sight receiving.
  const double u = room::StripStep(375, 667, false);
  EXPECT_GE(strip->scrollIndex(), 1);
  EXPECT_LE(strip->scrollIndex(), 2);
  EXPECT_EQ(strip->contentOffset(), QPointF(room::SnapOffset(strip->scrollIndex(), u), 0));
  ExpectInSight(strip->scrollIndex(), 3);

  ASSERT_FALSE(testing_support::SaveScreenshot(window_.get(), "strip_row_dragged_375x667").empty());
  const QImage img = testing_support::GrabImage(window_.get());
  ExpectColour(img, FirstSlotCentre(strip), kTileColours[strip->scrollIndex()], "first tile in sight");
  ExpectColour(img, {2, 617}, kStripColour, "strip's left margin");
}

TEST_F(RoomStripTest, DragEndingAt200RestsOnTile2) {
  CustomScrollView* strip = OpenArea(375, 667, room::kVideoOnlyLayout, false);
  strip->setVideoSubviews(MakeTiles(5));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  strip->setContentOffset(QPointF(200, 0));
  strip->scrollViewDidEndDragging(true);
  // Still decelerating: nothing yet.
  EXPECT_EQ(strip->contentOffset(), QPointF(200, 0));
  EXPECT_EQ(strip->scrollIndex(), 0);
  strip->scrollViewDidEndDragging(false);
  ASSERT_TRUE(Rests(strip));
  EXPECT_EQ(strip->scrollIndex(), 2);
  EXPECT_EQ(strip->contentOffset(), QPointF(246, 0));
  ExpectInSight(2, 3);
  // The same after a deceleration.
  strip->setContentOffset(QPointF(130, 0));
  strip->scrollViewDidEndDecelerating();
  ASSERT_TRUE(Rests(strip));
  EXPECT_EQ(strip->scrollIndex(), 1);
  EXPECT_EQ(strip->contentOffset(), QPointF(123, 0));
  ExpectInSight(1, 3);
}

TEST_F(RoomStripTest, AClickDuringTheSnapStillRestsOnATile) {
  platform::ui::SetAnimationDurationScale(1);
  CustomScrollView* strip = OpenArea(375, 667, room::kVideoOnlyLayout, false);
  strip->setVideoSubviews(MakeTiles(5));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  strip->setContentOffset(QPointF(200, 0));
  strip->scrollViewDidEndDragging(false);
  ASSERT_TRUE(strip->isAnimatingScroll());
  // The press takes the strip from its own snap; the release lets go.
  QTest::mouseClick(tile(1), Qt::LeftButton);
  ASSERT_TRUE(Rests(strip));
  EXPECT_EQ(strip->scrollIndex(), 2);
  EXPECT_EQ(strip->contentOffset(), QPointF(246, 0));
  ExpectInSight(2, 3);
}

TEST_F(RoomStripTest, WheelMovesOneTileANotchAndRests) {
  CustomScrollView* strip = OpenArea(375, 667, room::kVideoOnlyLayout, false);
  strip->setVideoSubviews(MakeTiles(5));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  auto turn = [&](QPoint angle, Qt::KeyboardModifiers mods) {
    TurnWheel(tile(1), angle, mods);
    return Rests(strip);
  };
  struct Step {
    const char* what;
    QPoint angle;
    Qt::KeyboardModifiers mods;
    int64_t index;
    double offset;
  } steps[] = {
      {"one notch down", {0, -120}, Qt::NoModifier, 1, 123},
      {"half a notch waits", {0, -60}, Qt::NoModifier, 1, 123},
      {"the other half moves", {0, -60}, Qt::NoModifier, 2, 246},
      {"past the end stays on the last page", {0, -600}, Qt::NoModifier, 2, 246},
      {"one notch up", {0, 120}, Qt::NoModifier, 1, 123},
      {"Ctrl with the wheel is a pinch", {0, -120}, Qt::ControlModifier, 1, 123},
      {"a sideways wheel, to the left", {120, 0}, Qt::NoModifier, 0, 0},
      {"before the start stays on the first", {0, 240}, Qt::NoModifier, 0, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(turn(s.angle, s.mods));
    EXPECT_EQ(strip->scrollIndex(), s.index);
    EXPECT_EQ(strip->contentOffset(), QPointF(s.offset, 0));
    ExpectInSight(s.index, 3);
  }
}

TEST_F(RoomStripTest, TurningTheWindowSnapsAgainLater) {
  CustomScrollView* strip = OpenArea(375, 667, room::kVideoOnlyLayout, false);
  strip->setVideoSubviews(MakeTiles(5));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  strip->setContentOffset(QPointF(200, 0));
  for (size_t i = 0; i < 5; ++i) tile(i)->calls.clear();

  // A resize that keeps the shape does not count.
  window_->resize(380, 667);
  QTest::qWait(CustomScrollView::kOrientationSnapDelayMs + 200);
  EXPECT_EQ(strip->contentOffset(), QPointF(200, 0));

  // Turned: nothing at once, a snap 0.3 s later. The content still holds
  // five tiles of the portrait step; on the wider screen the step is
  // (667 - 20) / 3 + 5, so the content's length holds two steps and the
  // snap lands on the first tile.
  window_->resize(667, 375);
  testing_support::PumpEvents();
  EXPECT_EQ(strip->contentOffset(), QPointF(200, 0));
  ASSERT_TRUE(testing_support::PumpUntil([strip] { return strip->contentOffset() != QPointF(200, 0); }));
  ASSERT_TRUE(Rests(strip));
  EXPECT_EQ(strip->scrollIndex(), 0);
  EXPECT_EQ(strip->contentOffset(), QPointF(0, 0));
  // No tile was shown or hidden: the owner's next arrangement does that.
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(tile(i)->calls.empty()) << i;
}

TEST_F(RoomStripTest, PagesClampToTheList) {
  CustomScrollView* strip = OpenArea(375, 667, room::kVideoOnlyLayout, false);
  // Five tiles, index 4: the last full page, 2.
  strip->setVideoSubviews(MakeTiles(5));
  strip->setScrollIndex(4);
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  EXPECT_EQ(strip->scrollIndex(), 2);
  EXPECT_EQ(strip->contentOffset(), QPointF(246, 0));
  ExpectInSight(2, 3);
  EXPECT_EQ(strip->scrollTotalIndex(5, 4), 2);
  EXPECT_EQ(strip->scrollTotalIndex(2, 1), 0);

  // Two tiles of the five remain: both shown from index 0; the others left
  // the strip and were not deleted.
  std::vector<StripTile*> two = {tile(3), tile(4)};
  strip->setVideoSubviews(two);
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  EXPECT_EQ(strip->scrollIndex(), 0);
  EXPECT_EQ(strip->contentOffset(), QPointF(0, 0));
  EXPECT_EQ(tile(3)->last(), "show");
  EXPECT_EQ(tile(4)->last(), "show");
  EXPECT_EQ(tile(3)->geometry(), QRect(5, 5, 118, 89));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(tile(i)->parentWidget(), nullptr) << i;

  // Stopping: the tiles out of sight are stopped rather than paused.
  strip->setVideoSubviews({tile(0), tile(1), tile(2), tile(3)});
  strip->setScrollCount(1);
  strip->arrangeScrollView();
  strip->displayScrollerView(true);
  EXPECT_EQ(tile(0)->last(), "show");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(tile(i)->last(), "stop") << i;
}

TEST_F(RoomStripTest, TilesStayTheOwners) {
  CustomScrollView* strip = OpenArea(375, 667, room::kVideoOnlyLayout, false);
  strip->setVideoSubviews(MakeTiles(4));
  strip->arrangeScrollView();
  ASSERT_TRUE(Rests(strip));
  // A tile the owner deletes drops out of the list.
  tiles_[1].reset();
  EXPECT_EQ(strip->videoSubviews().size(), 3u);
  strip->arrangeScrollView();
  EXPECT_EQ(tile(2)->geometry(), Pixels(room::StripTileFrame(1, 375, 667, false)));
  EXPECT_NEAR(strip->contentSize().width(), room::StripContentSize(3, 375, 667, false).width, 0.005);
  // The strip goes, saying so in the release line; the tiles it held live
  // on without a parent.
  ::testing::internal::CaptureStderr();
  delete strip;
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("customscrollview.cpp | line:"), std::string::npos) << printed;
  EXPECT_NE(printed.find("> Print: CustomScrollView dealloc\n\n\n"), std::string::npos) << printed;
  for (size_t i : {0u, 2u, 3u}) {
    ASSERT_NE(tile(i), nullptr);
    EXPECT_EQ(tile(i)->parentWidget(), nullptr) << i;
  }
}

}  // namespace customscrollview_test
