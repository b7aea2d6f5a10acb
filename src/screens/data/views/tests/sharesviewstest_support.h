#pragma once
// The share views' widget tests: the string tables, a window at a phone's
// sizes, screenshots, pixel sampling, and a picture presented into a native
// view as a renderer does.
#include <QColor>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/video/nativeview.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"

namespace shares_views_test {

inline void UseStringTables() {
  shell::LocalizedStrings::Instance().OnLanguage("en");
  shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
}
inline std::string En(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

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
