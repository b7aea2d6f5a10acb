// The screen-share view under Xvfb with a viewer that draws a desktop as
// the engine's does: its own titled overlay until the first drawn update,
// the untitled one after another viewer event, the screen zoomed up to 3,
// the placeholder after a stop, and the screen lent to a tile and brought
// back by the next start.
#include "screens/data/views/vncviewcontroller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>

#include "platform/mainloop.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/videowidget.h"
#include "screens/data/views/sharezoomview.h"
#include "shell/views/windowhelpers.h"
#include "sharesviewstest_support.h"

namespace {

using dataarea::ScreenShareViewer;
using dataarea::ShareViewLinks;
using dataarea::views::VncViewController;
using shares_views_test::Near;
using shares_views_test::Shot;

// Draws a four-colour desktop into its parent view and notifies as the
// engine's viewer does (a drawn update, or another event).
class DrawingViewer : public ScreenShareViewer {
 public:
  void makeCurrent() override {}
  // Keeps the native view to draw into and the receiver to notify, but draws and reports nothing
  // yet. A test can therefore look at the waiting state for as long as it likes before calling
  // Draw.
  bool startView(uint64_t userId, const bridge::VNCViewConfigObj& config,
                 std::weak_ptr<bridge::VNCViewDelegate> receiver) override {
    ++starts;
    parent = config.hWndParent;
    receiver_ = std::move(receiver);
    return true;
  }
  // With parent cleared, Draw and getConfig answer false until the next start.
  int64_t stopView() override {
    parent = nullptr;
    return 0;
  }
  // Tells whether the viewer is started; the config is left unfilled.
  bool getConfig(bridge::VNCViewConfigObj* config) override { return parent != nullptr; }
  // Counted so that a test can see that a resize reached the viewer.
  int64_t setConfig(const bridge::VNCViewConfigObj& config) override {
    ++reconfigured;
    return 0;
  }
  int64_t setUserAudioState(int64_t, uint8_t) override { return 0; }
  // The picture is presented before the notification is posted, so it is already there when the
  // receiver hears of the update.
  bool Draw() {
    if (parent == nullptr) return false;
    shares_views_test::PresentQuadrants(parent, 320, 200);
    Notify(true);
    return true;
  }
  // The callback runs later, when the test pumps the main loop. It captures the weak receiver
  // instead of this, so a notification still queued after teardown finds no receiver and does not
  // touch the destroyed viewer.
  void Notify(bool drawn) {
    platform::MainLoop::Main().Post([r = receiver_, drawn] {
      if (auto d = r.lock()) d->onVNCCallBack({320, 200}, {320, 200}, drawn);
    });
  }
  int starts = 0;
  int reconfigured = 0;
  bridge::NativeViewHandle* parent = nullptr;

 private:
  std::weak_ptr<bridge::VNCViewDelegate> receiver_;
};

ShareViewLinks VncLinks() {
  return shares_views_test::MainLoopLinks([] { return true; });
}

class VncViewTest : public testing_support::QtWidgetsTest {
 protected:
  void Open(int w, int h) {
    shares_views_test::UseStringTables();
    auto viewer = std::make_unique<DrawingViewer>();
    // The controller takes the viewer over below; this pointer is borrowed and must not be used
    // once screen_ is reset.
    viewer_ = viewer.get();
    screen_ = std::make_shared<VncViewController>(VncLinks(), std::move(viewer));
    ASSERT_TRUE(shares_views_test::ShowInWindow(screen_->view(), w, h, &window_));
  }
  // The controller goes before the window that holds its view. The pump then runs what is still
  // posted, so nothing leaks into the next window or test.
  void TearDown() override {
    screen_.reset();
    window_.reset();
    testing_support::PumpEvents();
  }

  DrawingViewer* viewer_ = nullptr;
  std::shared_ptr<VncViewController> screen_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(VncViewTest, TheSharedScreenShowsAfterItsOwnOverlayAndZoomsToThree) {
  const QSize sizes[] = {{375, 667}, {667, 375}};
  for (const QSize& size : sizes) {
    Open(size.width(), size.height());
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    screen_->setDwVncHostUserId(7);
    screen_->startVncView();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->hud() != nullptr; }));
    EXPECT_EQ(screen_->hud()->labelText(), shares_views_test::En("screensharing"));
    // Not the shell's shared overlay.
    EXPECT_NE(screen_->hud(), shell::views::AppAdditions::hud());
    // The viewer must be given the native view of the very widget whose pixels are checked below.
    EXPECT_EQ(viewer_->parent, screen_->vncView()->nativeView().get());
    Shot(window_.get(), "vncview_waiting_" + name);

    ASSERT_TRUE(viewer_->Draw());
    // The state, the overlay and the picture may change on different turns of the loop. Waiting
    // for all three keeps the screenshot from catching an overlay or an empty widget.
    ASSERT_TRUE(testing_support::PumpUntil([&] {
      return screen_->screenSharing() && screen_->hud() == nullptr && screen_->vncView()->picturesTaken() > 0;
    }));
    QImage img = Shot(window_.get(), "vncview_showing_" + name);
    platform::ui::VideoWidget* v = screen_->vncView();
    // The desktop is fitted with its aspect kept and centred, so the samples start from the bars'
    // inner corner. In a widget of 375 x 667 it would be 375 x 234 with 216 rows above it. A
    // quarter and three quarters across, a quarter down, are the middles of the red and green
    // quadrants.
    const QSize fit = QSize(320, 200).scaled(v->size(), Qt::KeepAspectRatio);
    const QPoint o((v->width() - fit.width()) / 2, (v->height() - fit.height()) / 2);
    EXPECT_TRUE(Near(img.pixelColor(v->mapTo(window_.get(), o + QPoint(fit.width() / 4, fit.height() / 4))), QColor(220, 0, 0)));
    EXPECT_TRUE(Near(img.pixelColor(v->mapTo(window_.get(), o + QPoint(fit.width() * 3 / 4, fit.height() / 4))), QColor(0, 200, 0)));

    QWidget* zoom = screen_->contentView();
    const QPointF centre(zoom->width() / 2.0, zoom->height() / 2.0);
    // More notches than the zoom needs, so the exact 3.0 below shows that the scale stops at its
    // upper limit.
    for (int i = 0; i < 20; ++i) {
      QWheelEvent wheel(centre, zoom->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::ControlModifier, Qt::NoScrollPhase, false);
      QCoreApplication::sendEvent(zoom, &wheel);
    }
    EXPECT_DOUBLE_EQ(screen_->model().zoom().scale(), 3.0);
    EXPECT_EQ(v->size(), zoom->size() * 3);
    // The widget is now three times as large, so the viewer draws again before the pixels are
    // compared.
    ASSERT_TRUE(viewer_->Draw());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return v->lastPictureCount() >= 2 && shares_views_test::NoOverlay(screen_->view()); }));
    img = Shot(window_.get(), "vncview_zoomed_" + name);
    // Zooming about the centre keeps the point where the four quadrants meet in the middle of the
    // view: up and left of it is red, down and right is white.
    const QPoint mid(zoom->width() / 2, zoom->height() / 2);
    EXPECT_TRUE(Near(img.pixelColor(zoom->mapTo(window_.get(), mid + QPoint(-20, -70))), QColor(220, 0, 0)));
    EXPECT_TRUE(Near(img.pixelColor(zoom->mapTo(window_.get(), mid + QPoint(20, 70))), QColor(255, 255, 255)));
    // A drag pans the zoomed screen with the pointer.
    const dataarea::ZoomPoint offsetBefore = screen_->model().zoom().offset();
    const QPoint from(zoom->width() / 2, zoom->height() / 2);
    // Follows Qt's rule for mouse events: a move names no button of its own and lists the held
    // ones in buttons, while a release names the left button with none held any more.
    auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
      QMouseEvent e(type, at, zoom->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(zoom, &e);
    };
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Ten moves of 6 left and 4 up make 60 and 40 in all. The offset grows by as much, because it
    // counts how far the view has gone right and down into the picture; the widget's position is
    // its negative, rounded.
    for (int step = 1; step <= 10; ++step) mouse(QEvent::MouseMove, from - QPoint(step * 6, step * 4), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from - QPoint(60, 40), Qt::NoButton);
    EXPECT_NEAR(screen_->model().zoom().offset().x, offsetBefore.x + 60, 1.0);
    EXPECT_NEAR(screen_->model().zoom().offset().y, offsetBefore.y + 40, 1.0);
    EXPECT_EQ(v->pos(), QPoint(-static_cast<int>(std::lround(screen_->model().zoom().offset().x)),
                               -static_cast<int>(std::lround(screen_->model().zoom().offset().y))));
    // A resize ends unzoomed, the viewer reconfigured.
    const int before = viewer_->reconfigured;
    // Ten pixels less each way is enough to count as a resize. The number of reconfigurations is
    // left open, so the check asks for at least one more.
    screen_->view()->resize(size.width() - 10, size.height() - 10);
    testing_support::PumpEvents();
    EXPECT_DOUBLE_EQ(screen_->model().zoom().scale(), 1.0);
    EXPECT_GT(viewer_->reconfigured, before);

    // Stopped: the placeholder picture.
    screen_->stopVncView();
    testing_support::PumpEvents();
    EXPECT_TRUE(screen_->noVideoView()->isVisible());
    Shot(window_.get(), "vncview_stopped_" + name);
    // Called by hand so that the next size starts with a new controller and window. The fixture's
    // own call afterwards finds both already empty.
    TearDown();
  }
}

TEST_F(VncViewTest, AnotherViewerEventShowsTheUntitledOverlayUntilAnUpdate) {
  Open(375, 667);
  screen_->setDwVncHostUserId(7);
  screen_->startVncView();
  viewer_->Notify(false);
  // The start's titled overlay may still be up, so waiting for any overlay would not do; the empty
  // label marks the one meant here.
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return screen_->hud() != nullptr && screen_->hud()->labelText().empty(); }));
  EXPECT_EQ(screen_->hud()->parentWidget(), screen_->view());
  // The shell's overlay stopping leaves this one.
  shell::views::AppAdditions::stopBusyHUD(false);
  // Gives an overlay that was wrongly told to stop the time to go before the check.
  testing_support::PumpEvents();
  EXPECT_NE(screen_->hud(), nullptr);
  ASSERT_TRUE(viewer_->Draw());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->hud() == nullptr; }));
}

TEST_F(VncViewTest, TheScreenLentToATileComesBackAtTheNextStart) {
  Open(375, 667);
  screen_->setDwVncHostUserId(7);
  screen_->startVncView();
  // Draw succeeds only with a parent set, so this also shows that startVncView reached the viewer
  // before returning.
  ASSERT_TRUE(viewer_->Draw());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return screen_->screenSharing(); }));
  // The tile is destroyed at the end of the test with whatever children it has, so the lent widget
  // must have left it by then.
  auto tile = std::make_unique<QWidget>();
  platform::ui::VideoWidget* lent = screen_->lendShareView();
  ASSERT_NE(lent, nullptr);
  lent->setParent(tile.get());
  screen_->stopVncView();
  screen_->startVncView();
  // The same widget has to come back, not a new one in its place, and it must be fitted to the
  // content view again. The two starts are the first one and the one after the stop.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return lent->parentWidget() == screen_->contentView(); }));
  EXPECT_EQ(lent->size(), screen_->contentView()->size());
  EXPECT_EQ(viewer_->starts, 2);
}

}  // namespace
