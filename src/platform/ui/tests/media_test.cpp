// The video widget, gestures, images, fonts and text metrics, links,
// bindings and the screen saver's activity call.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QApplication>
#include <QLabel>
#include <QWheelEvent>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/reactive/subject.h"
#include "platform/ui/binding.h"
#include "platform/ui/gestures.h"
#include "platform/ui/uikit.h"
#include "platform/ui/videowidget.h"
#include "platform/video/nativeview.h"
#include "platform/video/windowsystem.h"
#include "testing/privatebus.h"
#include "testing/qtwidgets.h"

namespace {

using platform::ui::GestureEvent;
using platform::ui::GestureKind;
using platform::ui::GestureRecognizer;

class UiMediaTest : public testing_support::QtWidgetsTest {};

// A solid picture of w x h in one colour, bottom row first as GL gives it.
std::vector<uint8_t> UiMediaPicture(int w, int h, QColor c) {
  // Four bytes per pixel, so 160 x 90 takes 57600 bytes. The cast comes first so that the whole
  // product is computed in size_t.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(c.red());
    px[i + 1] = static_cast<uint8_t>(c.green());
    px[i + 2] = static_cast<uint8_t>(c.blue());
    px[i + 3] = 255;
  }
  return px;
}

TEST_F(UiMediaTest, VideoWidgetPaintsTheNewestPresentedPicture) {
  platform::ui::VideoWidget video;
  video.resize(320, 180);
  video.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&video));
  auto view = video.nativeView();
  EXPECT_EQ(view->nativeWindow(), 0u);  // no X window of its own
  EXPECT_EQ(view->bounds().width, 320);
  // A renderer thread presents three pictures in a row; the widget takes
  // the newest, never a queue of them.
  std::thread renderer([view] {
    auto& layer = view->layer();
    layer.StorageAllocated(160, 90);
    for (QColor c : {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)}) {
      auto px = UiMediaPicture(160, 90, c);
      layer.Present(px.data(), 160, 90);
    }
  });
  renderer.join();
  // The count of the last picture reaches 3 even if the widget skipped the first two, so it marks
  // the moment the newest has arrived. How many were really taken depends on thread timing, hence
  // only an upper bound on the next line.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return video.lastPictureCount() == 3; }));
  EXPECT_LE(video.picturesTaken(), 3u);
  const QImage image = testing_support::GrabImage(&video);
  testing_support::SaveScreenshot(&video, "ui_video_320x180");
  // The 160 x 90 picture is stretched over a 320 x 180 widget, so this point is the widget's
  // centre, not the picture's corner.
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 160, 90), QColor(0, 0, 255), 2));
  // An overlay child is painted over the video in the same picture.
  auto* badge = new QLabel("overlay", &video);
  badge->setAutoFillBackground(true);
  badge->setStyleSheet("background:#ffffff");
  // The badge covers x 0 to 59 and y 0 to 19. The sample at (58, 2) lies just inside its right
  // edge, away from the letters, and (160, 90) lies well outside it, where the video must still
  // show.
  badge->setGeometry(0, 0, 60, 20);
  badge->show();
  const QImage withOverlay = testing_support::GrabImage(&video);
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(withOverlay, 58, 2), QColor(255, 255, 255), 2));
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(withOverlay, 160, 90), QColor(0, 0, 255), 2));
}

// The engine's renders draw into a view they add inside the widget's view:
// the widget paints the topmost shown one, upright, and its own picture
// again once that view is hidden.
TEST_F(UiMediaTest, VideoWidgetPaintsARendersViewInsideItsOwn) {
  platform::ui::VideoWidget video;
  video.resize(160, 120);
  video.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&video));
  auto view = video.nativeView();
  auto own = UiMediaPicture(16, 12, QColor(255, 0, 0));
  view->layer().StorageAllocated(16, 12);
  view->layer().Present(own.data(), 16, 12);
  // The widget's own picture has to be taken before the inner view is added, so that the totals 2
  // and 3 further down each stand for exactly one later step.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return video.picturesTaken() == 1; }));

  auto inner = platform::video::NativeView::Create(platform::video::Rect{0, 0, 160, 120},
                                                   platform::video::WindowSystem::Headless());
  view->addSubview(inner);
  // Bottom row first: the top half green, the bottom half blue on screen.
  std::vector<uint8_t> px = UiMediaPicture(16, 12, QColor(0, 0, 255));
  // The buffer has 16 * 12 * 4 = 768 bytes, so the loop starts at byte 384, the first pixel of row
  // 6. Rows count from the bottom, so rows 6 to 11 are the upper half on screen. A picture painted
  // upside down would swap the two colours and fail both samples below.
  for (size_t i = px.size() / 2; i < px.size(); i += 4) {
    px[i] = 0;
    px[i + 1] = 255;
    px[i + 2] = 0;
  }
  inner->layer().StorageAllocated(16, 12);
  inner->layer().Present(px.data(), 16, 12);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return video.picturesTaken() == 2; }));
  QImage image = testing_support::GrabImage(&video);
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 80, 20), QColor(0, 255, 0), 2));
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 80, 100), QColor(0, 0, 255), 2));

  inner->setHidden(true);
  // Nothing is presented between hiding the view and this wait: the change of visibility alone
  // must make the widget take its own picture again.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return video.picturesTaken() == 3; }));
  image = testing_support::GrabImage(&video);
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 80, 60), QColor(255, 0, 0), 2));
}

TEST_F(UiMediaTest, VideoWidgetGoesWhileARendererStillPresents) {
  std::atomic<bool> stop{false};
  // Held outside the inner block because the renderer thread goes on using the view after the
  // widget is destroyed; this reference keeps it alive until the thread is joined.
  std::shared_ptr<platform::video::NativeView> view;
  std::thread renderer;
  {
    platform::ui::VideoWidget video;
    video.resize(64, 64);
    view = video.nativeView();
    view->layer().StorageAllocated(8, 8);
    renderer = std::thread([&] {
      auto px = UiMediaPicture(8, 8, QColor(10, 20, 30));
      while (!stop) view->layer().Present(px.data(), 8, 8);
    });
    // Waiting for a first picture makes sure the thread is already presenting when the widget goes
    // at the end of the block.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return video.picturesTaken() > 0; }));
  }
  // Posts still queued for the gone widget find nothing to paint.
  testing_support::PumpEvents();
  platform::MainLoop::Main().RunOnce();
  // The thread is stopped only after the loop has been pumped, so it can also present while no
  // widget is there to take the picture.
  stop = true;
  renderer.join();
}

TEST_F(UiMediaTest, GesturesFromTheMouse) {
  QWidget w;
  w.resize(300, 300);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  std::vector<GestureEvent> seen;
  // All four recognizers report into one list, so its order also shows how they follow each other
  // during a single mouse movement.
  auto record = [&](const GestureEvent& e) { seen.push_back(e); };
  new GestureRecognizer(&w, GestureKind::Tap, record);
  auto* swipe = new GestureRecognizer(&w, GestureKind::Swipe, record);
  swipe->setDirections(static_cast<int>(platform::ui::SwipeDirection::Left));
  auto* pan = new GestureRecognizer(&w, GestureKind::Pan, record);
  auto* press = new GestureRecognizer(&w, GestureKind::LongPress, record);
  // Short enough to keep the test quick; the clicks and drags sent without a pause are not held
  // that long.
  press->setMinimumPressMs(100);

  QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, GestureKind::Tap);

  seen.clear();
  // The drag runs from x 250 over 180 to 120. The move gives one Pan event and the release a
  // second one in state Ended, with a translation of 120 - 250 = -130; the Swipe is reported after
  // both, because it can only be judged at the release.
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(250, 100));
  QTest::mouseMove(&w, QPoint(180, 102));
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(120, 104));
  std::vector<GestureKind> kinds;
  for (auto& e : seen) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<GestureKind>{GestureKind::Pan, GestureKind::Pan, GestureKind::Swipe}));
  EXPECT_EQ(seen.back().direction, platform::ui::SwipeDirection::Left);
  EXPECT_EQ(seen[1].state, platform::ui::GestureState::Ended);
  EXPECT_DOUBLE_EQ(seen[1].translation.x(), -130);

  // A rightward swipe is not one of its directions.
  seen.clear();
  // A Pan may still be reported for this drag, so only Swipe events are ruled out.
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 200));
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
  for (auto& e : seen) EXPECT_NE(e.kind, GestureKind::Swipe);

  // A press held in place is a long press, which ends with the release.
  seen.clear();
  QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  // No further mouse event follows the press. The long press comes from time passing, so the event
  // loop has to run for it to be noticed.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0].kind, GestureKind::LongPress);
  QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                         [](const GestureEvent& e) {
                           return e.kind == GestureKind::LongPress && e.state == platform::ui::GestureState::Ended;
                         }),
            seen.end());
  // The press held was no click.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const GestureEvent& e) { return e.kind == GestureKind::Tap; }),
            0);
}

TEST_F(UiMediaTest, PinchFromCtrlWheelAndTwoFingers) {
  QWidget w;
  w.resize(300, 300);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  std::vector<GestureEvent> seen;
  new GestureRecognizer(&w, GestureKind::Pinch, [&](const GestureEvent& e) { seen.push_back(e); });
  // Two notches with Ctrl: 1.1 squared; without Ctrl nothing.
  QWheelEvent plain(QPointF(100, 100), w.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&w, &plain);
  EXPECT_TRUE(seen.empty());
  QWheelEvent zoom(QPointF(100, 100), w.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 240), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
  // sendEvent delivers before it returns, so no pumping is needed. A wheel has no release to end
  // the gesture, so one turn must yield both events, the second already in state Ended.
  QApplication::sendEvent(&w, &zoom);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].state, platform::ui::GestureState::Ended);
  EXPECT_NEAR(seen[1].scale, 1.21, 1e-9);

  seen.clear();
  QPointingDevice* touch = QTest::createTouchDevice();
  // Each of these statements sends one touch event when its temporary object is destroyed, with
  // both fingers in it. The fingers start 100 pixels apart and end 200 apart, which gives the
  // scale of 2.0 expected below.
  QTest::touchEvent(&w, touch).press(0, QPoint(100, 150)).press(1, QPoint(200, 150));
  QTest::touchEvent(&w, touch).move(0, QPoint(50, 150)).move(1, QPoint(250, 150));
  QTest::touchEvent(&w, touch).release(0, QPoint(50, 150)).release(1, QPoint(250, 150));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().state, platform::ui::GestureState::Began);
  EXPECT_EQ(seen.back().state, platform::ui::GestureState::Ended);
  EXPECT_NEAR(seen.back().scale, 2.0, 1e-9);
}

TEST_F(UiMediaTest, NamedImagesFontsAndTextSizes) {
  EXPECT_FALSE(platform::ui::NamedImage("AppIcon").isNull());
  EXPECT_EQ(platform::ui::NamedImage("AppIcon").size(), QSize(256, 256));
  // Only bare names of known images may give a picture: names with a path in them, an empty name
  // and an unknown one must all give a null image, even where the path ends in a valid name.
  for (const char* bad : {"", "../images/AppIcon", "/etc/passwd", "images/AppIcon", "NoSuchImage"}) {
    EXPECT_TRUE(platform::ui::NamedImage(bad).isNull()) << bad;
  }
  const QFont helvetica = platform::ui::FontPx("Helvetica", 18);
  // The requested families are expected to be replaced by the DejaVu ones, with the pixel size
  // kept and a "-Bold" suffix turned into the font's bold flag.
  EXPECT_EQ(helvetica.family().toStdString(), "DejaVu Sans");
  EXPECT_EQ(helvetica.pixelSize(), 18);
  EXPECT_EQ(platform::ui::FontPx("Menlo", 12).family().toStdString(), "DejaVu Sans Mono");
  EXPECT_TRUE(platform::ui::FontPx("Helvetica-Bold", 12).bold());
  const QFont f = platform::ui::SystemFontPx(14);
  const QSize one = platform::ui::TextSize("a few words of text", f);
  // Half of the one-line width forces at least one break, so the height must be about two lines;
  // the 2 pixels subtracted below allow for rounding and line spacing.
  const QSize wrapped = platform::ui::TextSize("a few words of text", f, one.width() / 2);
  EXPECT_GT(one.width(), 0);
  EXPECT_LE(wrapped.width(), one.width() / 2);
  EXPECT_GE(wrapped.height(), 2 * one.height() - 2);
}

TEST_F(UiMediaTest, LinksThatAreNoAbsoluteUrlAreNotOpened) {
  // The first three have no scheme. The last has one, but its host opens a bracket that is never
  // closed, so it does not parse as a URL.
  for (const char* bad : {"", "not a url", "relative/path", "http://[broken"}) {
    EXPECT_FALSE(platform::ui::OpenLink(bad)) << bad;
  }
}

TEST_F(UiMediaTest, BindingEndsWithTheWidget) {
  platform::reactive::Subject<std::string> names;
  auto* label = new QLabel;
  int applied = 0;
  // The subject is wrapped by hand: each value is passed on to the subscriber, and the inner
  // subscription is handed to AddCleanup so that it ends together with the outer one. The label
  // comes first because its lifetime limits the binding.
  platform::ui::Bind<std::string>(label, platform::reactive::Observable<std::string>::Create(
                                             [&names](const platform::reactive::SubscriberPtr<std::string>& s) {
                                               s->AddCleanup(
                                                   names.Subscribe([s](const std::string& v) { s->SendNext(v); }));
                                             }),
                                  [&applied, label](const std::string& v) {
                                    ++applied;
                                    label->setText(QString::fromStdString(v));
                                  });
  names.OnNext("Ann");
  ASSERT_TRUE(testing_support::PumpUntil([&] { return applied == 1; }));
  EXPECT_EQ(label->text().toStdString(), "Ann");
  // From here on the callback would write to a deleted label. Both Qt's events and the main loop
  // are run after the next value, so that a late delivery would show up in the count.
  delete label;
  names.OnNext("Bob");
  testing_support::PumpEvents();
  platform::MainLoop::Main().RunOnce();
  EXPECT_EQ(applied, 1);
}

// The screen saver on a private session bus, answered by a virtual object.
class UiScreenSaverFake : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    calls.push_back(message.interface().toStdString() + "." + message.member().toStdString());
    // The reply lets the caller's pending call finish, and returning true tells Qt that the
    // message was handled, so it sends no error of its own.
    connection.send(message.createReply());
    return true;
  }
  std::vector<std::string> calls;
};

TEST_F(UiMediaTest, IdleTickTellsTheScreenSaverOnTheSessionBus) {
  // The fixture's process has no session bus: nothing is sent.
  EXPECT_FALSE(platform::ui::SimulateUserActivity());
  testing_support::PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << bus.error();
  const QString address = QString::fromStdString(bus.address());
  // Service and client get separate connections, so the call really crosses the bus. Qt keeps
  // connections by name for the whole process, which is why both names are dropped at the end.
  QDBusConnection service = QDBusConnection::connectToBus(address, "ui-screensaver-service");
  QDBusConnection client = QDBusConnection::connectToBus(address, "ui-screensaver-client");
  ASSERT_TRUE(service.isConnected());
  ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));
  UiScreenSaverFake fake;
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/ScreenSaver", &fake));
  EXPECT_TRUE(platform::ui::SimulateUserActivity(client));
  // The fake lives on this same thread, so the call reaches it only while events are pumped.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !fake.calls.empty(); }));
  EXPECT_EQ(fake.calls[0], "org.freedesktop.ScreenSaver.SimulateUserActivity");
  // The fake is a local object, so it is taken off the connection before it is destroyed.
  service.unregisterObject("/org/freedesktop/ScreenSaver");
  QDBusConnection::disconnectFromBus("ui-screensaver-service");
  QDBusConnection::disconnectFromBus("ui-screensaver-client");
}

}  // namespace
