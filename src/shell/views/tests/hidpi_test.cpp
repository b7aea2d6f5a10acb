// A base screen with the styled bar at a device pixel ratio of 2: the
// frames stay the 375 x 667 numbers in logical pixels and the picture is
// twice the size with the bar's colours at the doubled places. A program
// of its own: the scale factor is read once, when the application starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"

namespace {

// One X server and one application at twice the density for the program.
class ViewsHiDpiEnv : public ::testing::Environment {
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
    static char arg0[] = "korvana-views-hidpi-tests";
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
const auto* const kViewsHiDpiEnv = ::testing::AddGlobalTestEnvironment(new ViewsHiDpiEnv);

// Waits (bounded) for an outcome while Qt's loop, which pumps ours, runs.
bool ViewsHiDpiPumpUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

// The full picture of a widget in device pixels.
QImage ViewsHiDpiGrab(QWidget* w, const char* name) {
  QCoreApplication::processEvents();
  QPixmap px = w->grab();
  px.save(QString::fromStdString(testing_support::ScreensDir()) + "/" + name + "_hidpi.png", "PNG");
  return px.toImage().convertToFormat(QImage::Format_RGB32);
}

class ViewsHiDpiScreen : public shell::views::BaseViewController {};

TEST(ViewsHiDpiTest, StyledBarFramesAreLogicalAndItsPictureIsDoubled) {
  ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 2.0);
  platform::ui::SetAnimationDurationScale(0);
  auto window = std::make_unique<platform::ui::AppWindow>();
  window->resize(375, 667);
  auto screen = std::make_shared<ViewsHiDpiScreen>();
  screen->setTitle("Meetings");
  auto nav = std::make_shared<shell::views::StyledNavigationController>(screen);
  window->setRootViewController(nav);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  auto next = std::make_shared<ViewsHiDpiScreen>();
  next->setTitle("Details");
  next->shouldBarLineHidden = false;
  nav->pushViewController(next, false);
  ASSERT_TRUE(ViewsHiDpiPumpUntil([&] { return next->view()->isVisible(); }));
  EXPECT_EQ(nav->navigationBar()->widget()->geometry(), QRect(0, 0, 375, 44));
  EXPECT_EQ(next->view()->geometry(), QRect(0, 0, 375, 667 - 44));
  const QImage image = ViewsHiDpiGrab(window.get(), "views_navbar_375x667");
  ASSERT_EQ(image.size(), QSize(750, 1334));
  // The bar white, its bottom line "DDDEE1" on logical row 43: device rows
  // 86 and 87.
  EXPECT_TRUE(testing_support::ColorNear(image.pixelColor(2 * 372, 2 * 3), QColor("#ffffff"), 2));
  for (int y : {86, 87})
    EXPECT_TRUE(testing_support::ColorNear(image.pixelColor(375, y), QColor("#dddee1"), 3))
        << y << " " << image.pixelColor(375, y).name().toStdString();
  // The title's ink in "28282d" inside the bar's doubled middle.
  bool titleInk = false;
  for (int x = 2 * (187 - 30); x < 2 * (187 + 30) && !titleInk; ++x)
    for (int y = 20; y < 68 && !titleInk; ++y)
      titleInk = testing_support::ColorNear(image.pixelColor(x, y), QColor("#28282d"), 12);
  EXPECT_TRUE(titleInk);
  window.reset();
  shell::views::BaseViewController::ClearTopVC();
  platform::ui::SetAnimationDurationScale(1);
}

}  // namespace
