#pragma once
// The widget tests' shared fixture: one private X server (Xvfb, 1280x800x24)
// per test program, the environment Qt reads (DISPLAY, the xcb platform, no
// session bus, a private KORVANA_HOME), one QApplication with our main loop
// pumped by Qt's, screenshots into the build's screens/ folder and pixel
// sampling. Header-only; a test program that includes it links
// korvana_platformui and Qt6::Widgets and defines KORVANA_SCREENS_DIR (the
// folder, from CMake) for its test sources.
//
// Use: derive the test fixture from testing_support::QtWidgetsTest (its
// SetUpTestSuite starts everything once per process), or call
// testing_support::QtTestApp() first thing in a test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/mainloop.h"
#include "platform/ui/libraryleaks.h"
#include "platform/ui/mainlooppump.h"
#include "testing/temphome.h"
#include "testing/xvfbserver.h"

#ifndef KORVANA_SCREENS_DIR
#define KORVANA_SCREENS_DIR "screens"
#endif

// Leaks inside Qt and the libraries under it are theirs, not ours. A weak
// definition so that every test source of a program may include this header.
extern "C" __attribute__((weak, used, visibility("default"))) const char* __lsan_default_suppressions() {
  return platform::ui::kLibraryLeakSuppressions;
}

namespace testing_support {

// Everything a widget test process shares; built by QtTestApp, torn down
// at exit in order (the application before the X server).
class QtWidgetsState {
 public:
  static QtWidgetsState& Get() {
    // The main loop is built first so that it outlives the pump at exit.
    platform::MainLoop::Main();
    static QtWidgetsState state;
    return state;
  }

  bool Start() {
    if (app_) return true;
    if (!XvfbServer::Installed()) return Fail("Xvfb is not installed");
    if (!xvfb_.Start("1280x800x24", 96)) return Fail(xvfb_.error());
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // Logical pixels are device pixels on the test screen.
    setenv("QT_SCALE_FACTOR", "1", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    unsetenv("QT_QPA_PLATFORMTHEME");
    unsetenv("QT_STYLE_OVERRIDE");
    home_ = std::make_unique<TempHome>();
    static int argc = 1;
    static char arg0[] = "korvana-tests";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle("Fusion");
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    QApplication::setFont(font);
    pump_ = std::make_unique<platform::ui::MainLoopPump>(platform::MainLoop::Main());
    return true;
  }

  // Called by the global test environment once every test has run: Qt's
  // own statics are gone by the time static destructors run.
  void Stop() {
    pump_.reset();
    if (app_) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      app_.reset();
    }
    xvfb_.Stop();
    home_.reset();
  }
  ~QtWidgetsState() { Stop(); }

  const std::string& error() const { return error_; }
  const std::string& display() const { return xvfb_.display(); }
  const std::string& home() const { return home_->path(); }

 private:
  QtWidgetsState() = default;
  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }
  XvfbServer xvfb_;
  std::unique_ptr<TempHome> home_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<platform::ui::MainLoopPump> pump_;
  std::string error_;
};

// Tears the application down before the program exits.
class QtWidgetsEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { QtWidgetsState::Get().Stop(); }
};
inline ::testing::Environment* const kQtWidgetsEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtWidgetsEnvironment);

// Starts the X server and the application once per process; answers
// whether they run (the reason in QtWidgetsState::Get().error()).
inline bool QtTestApp() { return QtWidgetsState::Get().Start(); }

// A fixture base: the whole suite shares the server and the application.
class QtWidgetsTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ASSERT_TRUE(QtTestApp()) << QtWidgetsState::Get().error(); }
};

// Runs Qt's events (and through the pump, our main loop's closures) until
// pred holds or ms milliseconds pass; answers whether pred held.
inline bool PumpUntil(const std::function<bool()>& pred, int ms = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Runs what is due now: Qt's queued events, layouts and deferred deletes.
inline void PumpEvents() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The folder screenshots go to (created on demand), ending without "/".
inline std::string ScreensDir() {
  std::filesystem::create_directories(KORVANA_SCREENS_DIR);
  return KORVANA_SCREENS_DIR;
}

// What the widget paints, children included, in logical pixels.
inline QImage GrabImage(QWidget* widget) {
  PumpEvents();
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Saves the widget's picture as <screens>/<name>.png; answers the path ("" on
// failure). Names are plain file names such as "alert_375x667".
inline std::string SaveScreenshot(QWidget* widget, const std::string& name) {
  const std::string path = ScreensDir() + "/" + name + ".png";
  return GrabImage(widget).save(QString::fromStdString(path), "PNG") ? path : std::string();
}

// The colour at (x, y) of a picture (logical pixels; invalid outside).
inline QColor PixelAt(const QImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return QColor();
  return QColor(image.pixel(x, y));
}

// Whether two colours match within tol on every channel.
inline bool ColorNear(const QColor& a, const QColor& b, int tol = 6) {
  return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tol &&
         std::abs(a.green() - b.green()) <= tol && std::abs(a.blue() - b.blue()) <= tol;
}

// "#rrggbb" for failure messages.
inline std::string ColorText(const QColor& c) { return c.isValid() ? c.name().toStdString() : "invalid"; }

}  // namespace testing_support
