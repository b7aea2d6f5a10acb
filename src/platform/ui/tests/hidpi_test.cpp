// The UI layer at a device pixel ratio of 2: frames stay in logical
// pixels, pictures come out at twice the size with every colour at the
// doubled place, and text is drawn at the screen's resolution, not scaled
// up. A program of its own: the scale factor is read once, when the
// application starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/videowidget.h"
#include "platform/ui/viewcontroller.h"
#include "platform/video/nativeview.h"
#include "testing/qtwidgets.h"

namespace {

// One X server and one application at twice the density for the program.
class UiHiDpiEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::MainLoop::Main();
    ASSERT_TRUE(xvfb_.Start("1280x800x24", 96)) << xvfb_.error();
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_QPA_PLATFORMTHEME");
    unsetenv("QT_STYLE_OVERRIDE");
    home_ = std::make_unique<testing_support::TempHome>();
    static int argc = 1;
    static char arg0[] = "korvana-hidpi-tests";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle("Fusion");
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    QApplication::setFont(font);
    pump_ = std::make_unique<platform::ui::MainLoopPump>(platform::MainLoop::Main());
  }
  void TearDown() override {
    pump_.reset();
    app_.reset();
    xvfb_.Stop();
  }

 private:
  testing_support::XvfbServer xvfb_;
  std::unique_ptr<testing_support::TempHome> home_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<platform::ui::MainLoopPump> pump_;
};
const auto* const kUiHiDpiEnv = ::testing::AddGlobalTestEnvironment(new UiHiDpiEnv);

// Waits (bounded) for an outcome while Qt's loop, which pumps ours, runs.
bool UiHiDpiPumpUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

// The full picture of a widget in device pixels.
QImage UiHiDpiGrab(QWidget* w, const char* name) {
  QCoreApplication::processEvents();
  QPixmap px = w->grab();
  px.save(QString::fromStdString(testing_support::ScreensDir()) + "/" + name + "_hidpi.png", "PNG");
  return px.toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(UiHiDpiTest, AlertLayerFramesAreLogicalAndItsPictureIsDoubled) {
  ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 2.0);
  platform::ui::SetAnimationDurationScale(0);
  platform::ui::AppWindow window;
  window.resize(375, 667);
  auto root = std::make_shared<platform::ui::ViewController>();
  window.setRootViewController(root);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.size(), QSize(375, 667));
  auto alert = platform::ui::AlertController::Create("Title", "A message that explains", platform::ui::AlertStyle::Alert);
  alert->addAction({"Cancel", platform::ui::AlertActionStyle::Cancel, nullptr});
  alert->addAction({"OK", platform::ui::AlertActionStyle::Default, nullptr});
  platform::ui::AlertController::Show(root.get(), alert, false);
  const QRect box = alert->box()->geometry();
  EXPECT_EQ(box.width(), platform::ui::AlertController::kAlertWidth);
  EXPECT_NEAR(box.left() + box.width() / 2.0, 375 / 2.0, 1);
  EXPECT_NEAR(box.top() + box.height() / 2.0, 667 / 2.0, 1);
  const QImage image = UiHiDpiGrab(&window, "ui_alert_375x667");
  ASSERT_EQ(image.size(), QSize(750, 1334));
  // White inside the box at its doubled place, the dimmed screen beside it.
  EXPECT_TRUE(testing_support::ColorNear(image.pixelColor(2 * (box.left() + 4), 2 * box.center().y()), Qt::white, 3));
  EXPECT_LT(image.pixelColor(10, 10).lightness(), 200);

  // Text: drawn at the screen's resolution its strokes have solid cores;
  // a 1x drawing scaled up would be mostly grey edges. Of the pixels with
  // any ink, at least a quarter are near black.
  QWidget paper;
  paper.setStyleSheet("background: white");
  paper.resize(200, 40);
  auto* label = new QLabel("Meeting 123", &paper);
  label->setStyleSheet("color: black; font-size: 20px");
  label->move(4, 4);
  paper.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&paper));
  const QImage text = UiHiDpiGrab(&paper, "ui_text");
  ASSERT_EQ(text.size(), QSize(400, 80));
  int ink = 0, solid = 0;
  for (int y = 0; y < text.height(); ++y)
    for (int x = 0; x < text.width(); ++x) {
      const int l = text.pixelColor(x, y).lightness();
      if (l < 230) ++ink;
      if (l < 60) ++solid;
    }
  EXPECT_GT(ink, 100);
  EXPECT_GE(solid * 4, ink) << solid << " of " << ink;
  platform::ui::SetAnimationDurationScale(1);
}

TEST(UiHiDpiTest, VideoPictureFillsTheDoubledFrame) {
  platform::ui::VideoWidget video;
  video.resize(320, 180);
  video.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&video));
  auto view = video.nativeView();
  EXPECT_EQ(view->bounds().width, 320);
  // A picture whose left half is red and right half blue.
  std::vector<uint8_t> px(160 * 90 * 4);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) {
      uint8_t* p = &px[(y * 160 + x) * 4];
      p[0] = x < 80 ? 255 : 0;
      p[1] = 0;
      p[2] = x < 80 ? 0 : 255;
      p[3] = 255;
    }
  view->layer().StorageAllocated(160, 90);
  view->layer().Present(px.data(), 160, 90);
  ASSERT_TRUE(UiHiDpiPumpUntil([&] { return video.lastPictureCount() == 1; }));
  const QImage image = UiHiDpiGrab(&video, "ui_video_320x180");
  ASSERT_EQ(image.size(), QSize(640, 360));
  struct Sample {
    int x, y;
    QColor c;
  } samples[] = {{40, 45, QColor(255, 0, 0)}, {280, 135, QColor(0, 0, 255)}, {150, 90, QColor(255, 0, 0)},
                 {170, 90, QColor(0, 0, 255)}};
  for (const Sample& s : samples)
    EXPECT_TRUE(testing_support::ColorNear(image.pixelColor(2 * s.x, 2 * s.y), s.c, 2))
        << s.x << "," << s.y << " " << image.pixelColor(2 * s.x, 2 * s.y).name().toStdString();
}

}  // namespace
