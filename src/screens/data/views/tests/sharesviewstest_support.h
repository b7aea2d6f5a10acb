#pragma once
// The share views' widget tests: the string tables, the links posting to
// the main loop, a window at a phone's sizes, the overlays over a view,
// screenshots, pixel sampling, and a picture presented into a native view as
// a renderer does.
#include <QColor>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mainloop.h"
#include "platform/ui/progressoverlay.h"
#include "platform/video/nativeview.h"
#include "screens/data/shareviewlinks.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"

namespace shares_views_test {

inline void UseStringTables() {
  shell::LocalizedStrings::Instance().OnLanguage("en");
  shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
}
inline std::string En(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

// The links as the data area gives them, posting to the main loop; active
// tells whether the app is in front.
inline dataarea::ShareViewLinks MainLoopLinks(std::function<bool()> active) {
  dataarea::ShareViewLinks l;
  l.isAppActived = std::move(active);
  l.networkSettingReceive = [] { return true; };
  l.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
  l.postDelayedToMain = [](uint32_t ms, std::function<void()> fn) {
    platform::MainLoop::Main().PostDelayed(ms, std::move(fn));
  };
  return l;
}

// Shows view filling a new window of w x h; answers whether the window came
// on screen.
inline bool ShowInWindow(QWidget* view, int w, int h, std::unique_ptr<QWidget>* window) {
  *window = std::make_unique<QWidget>();
  (*window)->resize(w, h);
  view->setParent(window->get());
  view->setGeometry(0, 0, w, h);
  (*window)->show();
  if (!QTest::qWaitForWindowExposed(window->get())) return false;
  testing_support::PumpEvents();
  return true;
}

// The overlays over a view (the overlay class has no meta-object of its
// own, so that findChildren cannot tell it).
inline std::vector<platform::ui::ProgressOverlay*> Overlays(QWidget* view) {
  std::vector<platform::ui::ProgressOverlay*> found;
  for (QWidget* w : view->findChildren<QWidget*>())
    if (auto* o = dynamic_cast<platform::ui::ProgressOverlay*>(w)) found.push_back(o);
  return found;
}
inline bool NoOverlay(QWidget* view) { return Overlays(view).empty(); }

inline QImage Shot(QWidget* w, const std::string& name) {
  QImage img = testing_support::GrabImage(w);
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
  return img;
}

inline bool Near(const QColor& a, const QColor& b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// A picture of four quadrants (red, green, blue, white from the top left,
// clockwise) presented as a renderer presents one.
inline void PresentQuadrants(platform::video::NativeView* view, int width, int height) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y < height / 2;  // bottom-up rows
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      QColor c = !bottom ? (right ? QColor(0, 200, 0) : QColor(220, 0, 0)) : (right ? QColor(255, 255, 255) : QColor(0, 0, 230));
      p[0] = static_cast<uint8_t>(c.red());
      p[1] = static_cast<uint8_t>(c.green());
      p[2] = static_cast<uint8_t>(c.blue());
      p[3] = 255;
    }
  }
  view->layer().Present(rgba.data(), width, height);
}

}  // namespace shares_views_test
