#pragma once
// The shared views' test set-up: a private Xvfb and one QApplication for the
// whole test program (a GoogleTest environment, so each ctest process starts
// and stops its own server), and screenshots saved into the build folder's
// screens/ for a look by eye. Stands until the UI layer's shared widget
// fixture replaces it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <string>

#include "testing/xvfbserver.h"

namespace shell_views_test {

class ViewsQtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QApplication::instance() != nullptr) return;
    ASSERT_TRUE(testing_support::XvfbServer::Installed()) << "Xvfb is missing (package xvfb)";
    ASSERT_TRUE(xvfb_.Start("1280x800x24")) << xvfb_.error();
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    static int argc = 1;
    static char name[] = "korvana_shell_views_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setFont(QFont("DejaVu Sans", 12));
  }
  void TearDown() override {
    if (app_) {
      for (QWidget* w : QApplication::topLevelWidgets()) delete w;
      app_.reset();
    }
    xvfb_.Stop();
  }

 private:
  testing_support::XvfbServer xvfb_;
  std::unique_ptr<QApplication> app_;
};

inline const bool kViewsQtEnvironmentRegistered =
    (::testing::AddGlobalTestEnvironment(new ViewsQtEnvironment), true);

// The build folder's screens/ (the folder holding CMakeCache.txt above the
// test program).
inline QString ScreensFolder() {
  QDir dir(QApplication::applicationDirPath());
  while (!dir.exists("CMakeCache.txt") && dir.cdUp()) {
  }
  dir.mkpath("screens");
  return dir.filePath("screens");
}

// Grabs the widget (children included), saves it as <name>.png and answers
// the picture for sampling.
inline QImage SaveScreen(QWidget* w, const QString& name) {
  QApplication::processEvents();
  QImage img = w->grab().toImage();
  img.save(ScreensFolder() + "/" + name + ".png");
  return img;
}

// A click where a user would click: on the topmost widget under the point
// of the window (QTest hands events to the widget it is given).
inline QWidget* ClickAt(QWidget* window, QPoint p) {
  QWidget* target = window->childAt(p);
  if (target == nullptr) target = window;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, p));
  return target;
}

// Colour distance small enough for antialiasing and alpha rounding.
inline bool Near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// A colour c drawn at alpha a over a background.
inline QColor Over(const QColor& c, double a, const QColor& bg) {
  return QColor(static_cast<int>(c.red() * a + bg.red() * (1 - a) + 0.5),
                static_cast<int>(c.green() * a + bg.green() * (1 - a) + 0.5),
                static_cast<int>(c.blue() * a + bg.blue() * (1 - a) + 0.5));
}

}  // namespace shell_views_test
