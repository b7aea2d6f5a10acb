// The floating whiteboard button: its build per screen class, opening and
// closing the bar, the tools' messages, and mouse drags inside the limits
// with the slide back to the home column.
#include "screens/room/views/draggablebutton.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QPalette>
#include <QPointingDevice>
#include <QPushButton>
#include <QTest>
#include <QTouchEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "testing/qtwidgets.h"

namespace {

using room::views::DraggableButtonHandler;
using room::views::DraggableButtonWithToolBar;
using testing_support::ColorNear;
using testing_support::PixelAt;

// Place paints the data area with the first colour. The other two are expected in the pictures the
// button draws for itself, so a probed pixel tells whether area, bar or button is on top there.
const QColor kDragArea("#344563");
const QColor kDragBar("#263042");
const QColor kDragGreen("#19c576");

// Records the tools' messages, and whether the bar was closed when each came.
class DragRecorder : public room::views::DraggableButtonDelegate {
 public:
  // The handler is kept as a plain pointer and read during each message, so it has to be alive
  // whenever a tool is clicked.
  explicit DragRecorder(DraggableButtonHandler* handler) : handler_(handler) {}
  void clickedMarkButton(QAbstractButton* b) override { note("mark", b); }
  void clickedCreateWbButton(QAbstractButton* b) override { note("createWb", b); }
  void clickedFileButton(QAbstractButton* b) override { note("file", b); }
  void clickedPictureButton(QAbstractButton* b) override { note("picture", b); }
  void clickedPhotoButton(QAbstractButton* b) override { note("photo", b); }
  void clickedSwithButton(QAbstractButton* b) override { note("switch", b); }
  // The three lists grow together in note(): entry i of each belongs to the same message. A test
  // that reads entry 0 clears all three first.
  std::vector<std::string> calls;
  std::vector<QAbstractButton*> buttons;
  std::vector<bool> foldedAtCall;

 private:
  void note(const char* what, QAbstractButton* b) {
    calls.push_back(what);
    buttons.push_back(b);
    // Read inside the callback, because after the click it can no longer be told whether the bar
    // closed before or after the message was sent.
    foldedAtCall.push_back(handler_->draggableBtn()->isFolded());
  }
  DraggableButtonHandler* handler_;
};

// Tests call Place first, then drive the button with mouse events through Drag and OpenBar. Those
// that build a handler of their own do without Place.
class RoomDraggableButtonTest : public testing_support::QtWidgetsTest {
 protected:
  // The duration scale outlives a test, so one that set it to 0 would otherwise switch off the
  // spring that later tests wait for.
  void TearDown() override { platform::ui::SetAnimationDurationScale(1.0); }

  // A data area of the size, shown, with the handler placed as the main
  // screen places it: position (6, height), range (6, 0, width, height).
  void Place(int w, int h, double screenWidth) {
    area_ = std::make_unique<QWidget>();
    QPalette pal = area_->palette();
    pal.setColor(QPalette::Window, kDragArea);
    area_->setPalette(pal);
    area_->setAutoFillBackground(true);
    area_->resize(w, h);
    handler_ = std::make_unique<DraggableButtonHandler>(screenWidth);
    recorder_ = std::make_shared<DragRecorder>(handler_.get());
    handler_->setDelegate(recorder_);
    handler_->setDraggableBtnSuperView(area_.get());
    handler_->setDraggableBtnPosition(QPointF(6, h));
    // The four numbers act as left, top, right and bottom limits. The view narrows them by 40 at
    // the top and 30 at the bottom: a 375 x 600 area gives {6, 40, 375, 570}.
    handler_->setDraggableBtnMoveRange({6, 0, static_cast<double>(w), static_cast<double>(h)});
    area_->show();
    // A failed ASSERT in a helper leaves only the helper; the test that called it runs on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(area_.get()));
  }
  DraggableButtonWithToolBar* view() const { return handler_->draggableBtn(); }
  QAbstractButton* first() const { return view()->firstBtn(); }

  // Presses the first button and drags the finger through the points
  // (in the data area), then lifts it there unless told not to.
  void Drag(const std::vector<QPoint>& path, bool release = true) {
    // Start and path are in the area's coordinates, which stay fixed while the button moves under
    // the finger.
    const QPoint start = first()->mapTo(area_.get(), first()->rect().center());
    QTest::mousePress(first(), Qt::LeftButton, {}, first()->mapFrom(area_.get(), start));
    // Each point is mapped just before its move is sent. The button may have followed the previous
    // move, and a local position worked out beforehand would then be off by that distance.
    for (const QPoint& p : path) QTest::mouseMove(first(), first()->mapFrom(area_.get(), p));
    // The finger lifts at the last path point, so a drag that releases needs at least one point.
    if (release) QTest::mouseRelease(first(), Qt::LeftButton, {}, first()->mapFrom(area_.get(), path.back()));
  }
  void OpenBar() {
    // The click toggles, so the bar must be closed on entry: on an open bar it would close it, and
    // the wait would run its full 5 seconds and fail. The view counts as open only after the
    // spring, hence the wait.
    QTest::mouseClick(first(), Qt::LeftButton);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !view()->isFolded(); }, 5000));
  }

  // Members are destroyed in reverse order: the recorder goes first, then the handler it points
  // to, and the area that holds the button last.
  std::unique_ptr<QWidget> area_;
  std::unique_ptr<DraggableButtonHandler> handler_;
  std::shared_ptr<DragRecorder> recorder_;
};

TEST_F(RoomDraggableButtonTest, BuiltPerScreenClass) {
  struct Case {
    double screenWidth;
    // The strip is six 42-wide tools and five gaps: 6 * 42 + 5 * 8 = 292, and 6 * 42 = 252 without
    // gaps on the 320 screen.
    int viewWidth, stripX, stripWidth, toolGap;
  } cases[] = {{375, 368, 57, 292, 8}, {667, 368, 57, 292, 8}, {320, 313, 49, 252, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenWidth);
    DraggableButtonHandler handler(c.screenWidth);
    DraggableButtonWithToolBar* v = handler.draggableBtn();
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isFolded());
    EXPECT_EQ(v->viewWidth(), c.viewWidth) << "as wide as its background picture";
    EXPECT_EQ(v->geometry(), QRect(0, -42, 42, 42)) << "start point (0, 0): bottom edge there";
    EXPECT_EQ(v->firstBtn(), handler.toolBtn());
    // Closed, the strip is shifted left by the whole view width: 57 - 368 = -311. It then ends at
    // -311 + 292 = -19, left of the view's edge.
    EXPECT_EQ(v->toolBarButtonView()->geometry(), QRect(c.stripX - c.viewWidth, 0, c.stripWidth, 42))
        << "moved out of sight to the left";
    EXPECT_EQ(v->stripShift(), -c.viewWidth);
    const std::vector<QPushButton*> tools = {handler.markBtn(), handler.createWbBtn(), handler.fileBtn(),
                                             handler.pictureBtn(), handler.photoBtn(), handler.switchBtn()};
    for (size_t i = 0; i < tools.size(); ++i) {
      EXPECT_EQ(tools[i]->parentWidget(), v->toolBarButtonView());
      // With a gap of 8 the last tool starts at 5 * 50 = 250 and ends at 292, exactly the strip's
      // width.
      EXPECT_EQ(tools[i]->geometry(), QRect(static_cast<int>(i) * (42 + c.toolGap), 0, 42, 42)) << i;
      EXPECT_FALSE(tools[i]->icon().isNull()) << i;
    }
    EXPECT_EQ(handler.toolBtn()->size(), QSize(42, 42));
    EXPECT_EQ(handler.markBtn()->property("tag").toInt(), 10001);
    EXPECT_EQ(v->firstBtnImageArray(), (std::vector<std::string>{"wb_toolBtn_normal", "wb_toolBtn_normal_focus",
                                                                 "wb_toolBtn_selected", "wb_toolBtn_selected_focus"}));
    EXPECT_EQ(v->moveRange(), (room::LayoutRect{})) << "no drag view yet";
  }
}

TEST_F(RoomDraggableButtonTest, PlacedAsTheMainScreenPlacesIt) {
  Place(375, 600, 375);
  EXPECT_EQ(view()->parentWidget(), area_.get());
  EXPECT_EQ(view()->dragInView(), area_.get());
  // The button's bottom edge rests 30 above the given height: 600 - 30 - 42 = 528. The tests below
  // use the same 72 as the distance from the area's bottom to the button's top.
  EXPECT_EQ(view()->geometry(), QRect(6, 528, 42, 42));
  EXPECT_EQ(view()->buttonOriginX(), 6);
  EXPECT_EQ(view()->moveRange(), (room::LayoutRect{6, 40, 375, 570}));
  EXPECT_FALSE(handler_->needResetPosition());
  // A zero-sized range is ignored.
  view()->setButtonMoveRange({0, 0, 0, 0});
  EXPECT_EQ(view()->moveRange(), (room::LayoutRect{6, 40, 375, 570}));
  // Its distance to the bottom stays when the area grows.
  area_->resize(375, 650);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return view()->y() == 578; }, 5000)) << view()->y();
  handler_->isHiddenDraggableBtn(true);
  EXPECT_TRUE(view()->isHidden());
  handler_->isHiddenDraggableBtn(false);
  EXPECT_FALSE(view()->isHidden());
  // This place is off the home column and left of the limit 6, though its height lies between 40
  // and 570.
  view()->move(0, 100);
  EXPECT_TRUE(handler_->needResetPosition());
}

// The room places the button while its data area is not yet laid out (0
// high, not shown); the area then gets its size at once as it shows. The
// button keeps its distance to the bottom: it does not stay above the top.
TEST_F(RoomDraggableButtonTest, PlacedBeforeTheAreaHasItsSizeItKeepsItsDistanceToTheBottom) {
  const struct {
    QSize before;
    const char* what;
  } cases[] = {{{375, 0}, "a 0-high area"}, {{100, 30}, "an area of Qt's first size"}};
  for (const auto& c : cases) {
    auto area = std::make_unique<QWidget>();
    area->resize(c.before);
    // Declared after the area, so it is destroyed before it, in the same order as the fixture's
    // members. No range is set here: keeping the distance to the bottom does not depend on one.
    DraggableButtonHandler handler(375);
    handler.setDraggableBtnSuperView(area.get());
    handler.setDraggableBtnPosition(QPointF(6, c.before.height()));
    EXPECT_EQ(handler.draggableBtn()->y(), c.before.height() - 72) << c.what;
    // Qt holds back the resize event of a hidden widget until it is shown, so the button learns
    // the new height only with show(). The later resize to 400 reaches a visible area.
    area->resize(375, 568);
    area->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(area.get())) << c.what;
    ASSERT_TRUE(testing_support::PumpUntil([&] { return handler.draggableBtn()->y() == 568 - 72; }, 5000))
        << c.what << ": " << handler.draggableBtn()->y();
    area->resize(375, 400);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return handler.draggableBtn()->y() == 400 - 72; }, 5000))
        << c.what << ": " << handler.draggableBtn()->y();
  }
}

TEST_F(RoomDraggableButtonTest, TouchOpensTheBarWithASpringAndTouchAgainClosesIt) {
  for (QSize shape : {QSize(375, 667), QSize(667, 375)}) {
    const std::string tag = std::to_string(shape.width()) + "x" + std::to_string(shape.height());
    SCOPED_TRACE(tag);
    Place(shape.width(), shape.height(), shape.width());
    const QImage closed = testing_support::GrabImage(area_.get());
    closed.save(QString::fromStdString(testing_support::ScreensDir() + "/floating_button_closed_" + tag + ".png"));
    // All probes below are measured from the closed button's corner, which holds as long as
    // opening widens the view to the right only. Row 21 is half the button's height.
    const QPoint b = view()->geometry().topLeft();
    EXPECT_TRUE(ColorNear(PixelAt(closed, b.x() + 8, b.y() + 21), kDragGreen)) << "the round green button";
    EXPECT_TRUE(ColorNear(PixelAt(closed, b.x() + 60, b.y() + 21), kDragArea)) << "no bar while closed";

    QTest::mouseClick(first(), Qt::LeftButton);
    // Widened at once; marked open only once the spring has ended.
    EXPECT_EQ(view()->width(), 368);
    EXPECT_TRUE(view()->isFolded());
    EXPECT_TRUE(view()->showsBackground());
    EXPECT_TRUE(first()->icon().isNull()) << "the bar's picture shows the button";
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !view()->isFolded(); }, 5000));
    EXPECT_TRUE(view()->firstBtnSelected());
    EXPECT_EQ(view()->stripShift(), 0);
    EXPECT_EQ(view()->toolBarButtonView()->x(), 57);
    const QImage open = testing_support::GrabImage(area_.get());
    open.save(QString::fromStdString(testing_support::ScreensDir() + "/floating_button_open_" + tag + ".png"));
    // Column 49 lies between the button's end at 42 and the strip's start at 57; column 362 lies
    // between the strip's end at 349 and the picture's end at 368. No tool icon can cover either.
    EXPECT_TRUE(ColorNear(PixelAt(open, b.x() + 49, b.y() + 21), kDragBar)) << "the bar between button and tools";
    EXPECT_TRUE(ColorNear(PixelAt(open, b.x() + 362, b.y() + 21), kDragBar)) << "the bar's right end";
    EXPECT_TRUE(ColorNear(PixelAt(open, b.x() + 8, b.y() + 21), kDragGreen)) << "the bar's own button";
    // With the view at x 6 this is column 374, the last one of the 375-wide area.
    EXPECT_TRUE(ColorNear(PixelAt(open, b.x() + 368, b.y() + 21), kDragArea)) << "nothing past the picture";

    QTest::mouseClick(first(), Qt::LeftButton);
    // Closing has no spring to wait for: state, width and strip are checked straight after the
    // click.
    EXPECT_TRUE(view()->isFolded());
    EXPECT_FALSE(view()->firstBtnSelected());
    EXPECT_EQ(view()->width(), 42);
    EXPECT_EQ(view()->stripShift(), -368);
    EXPECT_FALSE(view()->showsBackground());
    EXPECT_FALSE(first()->icon().isNull());
    const QImage again = testing_support::GrabImage(area_.get());
    EXPECT_TRUE(ColorNear(PixelAt(again, b.x() + 60, b.y() + 21), kDragArea));
  }
}

TEST_F(RoomDraggableButtonTest, ClosingWhileTheSpringRunsKeepsTheBarClosed) {
  Place(375, 600, 375);
  // The duration scale stays at 1 here, as the bar has to be closed while the spring is still
  // running.
  QTest::mouseClick(first(), Qt::LeftButton);
  EXPECT_TRUE(view()->isFolded());
  handler_->hideToolButtonView();
  EXPECT_EQ(view()->width(), 42);
  // The condition is never met, so this just runs the event loop for 800 ms and its result is of
  // no interest. An end-of-spring step that still fired would mark the bar open in that time.
  testing_support::PumpUntil([] { return false; }, 800);  // past the spring's end
  EXPECT_TRUE(view()->isFolded());
  EXPECT_FALSE(view()->firstBtnSelected());
  EXPECT_LE(view()->toolBarButtonView()->geometry().right(), 0) << "the strip stays out of sight";
  OpenBar();  // and opens normally afterwards
  EXPECT_EQ(view()->stripShift(), 0);
}

TEST_F(RoomDraggableButtonTest, ToolsTellTheDelegateAndTheSwitchClosesFirst) {
  platform::ui::SetAnimationDurationScale(0);
  Place(375, 600, 375);
  OpenBar();
  struct Case {
    QPushButton* button;
    const char* call;
    bool foldedAtCall;
  } cases[] = {
      {handler_->markBtn(), "mark", false},      {handler_->createWbBtn(), "createWb", false},
      {handler_->fileBtn(), "file", false},      {handler_->pictureBtn(), "picture", false},
      {handler_->photoBtn(), "photo", false},    {handler_->switchBtn(), "switch", true},
  };
  for (const Case& c : cases) {
    recorder_->calls.clear();
    recorder_->buttons.clear();
    recorder_->foldedAtCall.clear();
    // The tools other than the switch leave the bar open, and OpenBar on an open bar would close
    // it.
    if (view()->isFolded()) OpenBar();
    QTest::mouseClick(c.button, Qt::LeftButton);
    // This has to be an ASSERT: entry 0 of the other lists is read next, and they are empty if no
    // message came.
    ASSERT_EQ(recorder_->calls, std::vector<std::string>{c.call});
    EXPECT_EQ(recorder_->buttons[0], c.button);
    EXPECT_EQ(recorder_->foldedAtCall[0], c.foldedAtCall) << c.call;
  }
  // Without a delegate (or once it is gone) the touches go nowhere.
  recorder_.reset();
  // The switch came last in the table and closed the bar, so the click in OpenBar opens it.
  // Another tool in last place would break this.
  OpenBar();
  QTest::mouseClick(handler_->markBtn(), Qt::LeftButton);
  EXPECT_FALSE(view()->isFolded());
}

TEST_F(RoomDraggableButtonTest, DragFollowsInsideTheLimitsAndSlidesBack) {
  platform::ui::SetAnimationDurationScale(0);
  Place(375, 600, 375);
  // From the button's centre (26, 548): 30 right and 100 up in steps.
  const QPoint c = first()->mapTo(area_.get(), first()->rect().center());
  // The centre of a 42-wide QRect is 20, not 21, as its right edge is 41: 6 + 20 = 26 and 528 + 20
  // = 548.
  ASSERT_EQ(c, QPoint(26, 548));
  Drag({c + QPoint(15, -20), c + QPoint(30, -60), c + QPoint(30, -100)}, false);
  EXPECT_EQ(view()->pos(), QPoint(36, 428)) << "follows the finger from where it went down";
  EXPECT_TRUE(view()->isFolded());
  // A step past the top limit (y 40) leaves it; the next one is measured
  // from where the finger then is.
  QTest::mouseMove(first(), first()->mapFrom(area_.get(), c + QPoint(30, -500)));
  // The step of -400 would put the top at 428 - 400 = 28, above 40, so it is refused whole rather
  // than cut to the limit.
  EXPECT_EQ(view()->pos(), QPoint(36, 428));
  QTest::mouseMove(first(), first()->mapFrom(area_.get(), c + QPoint(20, -490)));
  // Counted from the refused point (30, -500), the step is (-10, +10): from (36, 428) to (26,
  // 438).
  EXPECT_EQ(view()->pos(), QPoint(26, 438));
  QTest::mouseMove(first(), first()->mapFrom(area_.get(), c + QPoint(-200, -490)));
  // The step of -220 would lead to x -194, below the left limit 6.
  EXPECT_EQ(view()->pos(), QPoint(26, 438)) << "past the left edge";
  QTest::mouseRelease(first(), Qt::LeftButton, {}, first()->mapFrom(area_.get(), c + QPoint(-200, -490)));
  // At scale 0 the slide is over at once, so the place can be read without waiting.
  EXPECT_EQ(view()->pos(), QPoint(6, 438)) << "back to its column at the height let go";
  EXPECT_TRUE(view()->isFolded()) << "a drag is no touch: the bar stays closed";
  EXPECT_EQ(view()->width(), 42);
  const QImage img = testing_support::GrabImage(area_.get());
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/floating_button_dragged_375x600.png"));
  EXPECT_TRUE(ColorNear(PixelAt(img, 6 + 8, 438 + 21), kDragGreen));
}

TEST_F(RoomDraggableButtonTest, TheButtonStaysInsideTheDataArea) {
  platform::ui::SetAnimationDurationScale(0);
  Place(667, 300, 667);
  // Far beyond the right edge, then beyond the top, in small steps: it
  // stops at the limits (right edge at most 667, top at least 40).
  const QPoint c = first()->mapTo(area_.get(), first()->rect().center());
  std::vector<QPoint> path;
  // One long step would be refused whole and leave the button at its start. In steps of 15 it
  // reaches 6 + 41 * 15 = 621, right edge 663; the next would end at 678, past 667.
  for (int i = 1; i <= 45; ++i) path.push_back(c + QPoint(i * 15, 0));
  // The finger stays far right of the button, but each step is counted from the finger's last
  // point, so these are purely upward: 228 - 18 * 10 = 48, and the next would give 38.
  for (int j = 1; j <= 25; ++j) path.push_back(c + QPoint(45 * 15, -j * 10));
  Drag(path, false);
  EXPECT_EQ(view()->x(), 621) << "the last 15-point step that keeps the right edge inside";
  EXPECT_EQ(view()->y(), 48) << "the last 10-point step that keeps the top at 40 or below";
  QTest::mouseRelease(first(), Qt::LeftButton, {}, first()->mapFrom(area_.get(), path.back()));
  EXPECT_EQ(view()->pos(), QPoint(6, 48));
  // And down to the bottom limit: top at most 300 - 30 - 42.
  const QPoint c2 = first()->mapTo(area_.get(), first()->rect().center());
  path.clear();
  for (int i = 1; i <= 40; ++i) path.push_back(c2 + QPoint(0, i * 10));
  Drag(path);
  // Eighteen steps of 10 lead from 48 to 228, exactly the limit; the rest are refused.
  EXPECT_EQ(view()->pos(), QPoint(6, 228));
}

TEST_F(RoomDraggableButtonTest, NoDragWhileOpenNorBeforeARangeIsSet) {
  platform::ui::SetAnimationDurationScale(0);
  Place(375, 600, 375);
  OpenBar();
  const QPoint before = view()->pos();
  const QPoint c = first()->mapTo(area_.get(), first()->rect().center());
  Drag({c + QPoint(20, -30), c + QPoint(40, -60)});
  EXPECT_EQ(view()->pos(), before);
  EXPECT_FALSE(view()->isFolded()) << "a drag does not close the bar either";

  // A handler whose range was never set refuses every step.
  DraggableButtonHandler loose(375);
  loose.setDraggableBtnSuperView(area_.get());
  loose.setDraggableBtnPosition(QPointF(100, 300));
  QAbstractButton* b = loose.toolBtn();
  const QPoint at = loose.draggableBtn()->pos();
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(21, 21));
  // Fixed local points will do here, since the button is expected not to move between the events.
  QTest::mouseMove(b, QPoint(41, 1));
  QTest::mouseMove(b, QPoint(51, -9));
  EXPECT_EQ(loose.draggableBtn()->pos(), at);
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(51, -9));
  // The x of 100 given as position is not the column to slide back to, whereas in Place, where a
  // range is set too, the column is 6.
  EXPECT_EQ(loose.draggableBtn()->pos(), QPoint(0, at.y())) << "lifting slides to its column, 0 by default";
}

TEST_F(RoomDraggableButtonTest, ACutOffDragLeavesTheButtonWhereItWas) {
  platform::ui::SetAnimationDurationScale(0);
  Place(375, 600, 375);
  const QPoint c = first()->mapTo(area_.get(), first()->rect().center());
  Drag({c + QPoint(15, -20), c + QPoint(60, -80)}, false);
  ASSERT_EQ(view()->pos(), QPoint(66, 448));
  // The system cuts the gesture off.
  QPointingDevice device("cut-off touch", 99, QInputDevice::DeviceType::TouchScreen,
                         QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 0);
  QTouchEvent cancel(QEvent::TouchCancel, &device);
  QCoreApplication::sendEvent(first(), &cancel);
  // The finger is over the moved button's centre, so this late release would count as a touch or
  // start the slide to column 6 if the cancel had not ended the gesture.
  QTest::mouseRelease(first(), Qt::LeftButton, {}, first()->mapFrom(area_.get(), c + QPoint(60, -80)));
  EXPECT_EQ(view()->pos(), QPoint(66, 448)) << "no slide back";
  EXPECT_TRUE(view()->isFolded()) << "and no touch";
}

}  // namespace
