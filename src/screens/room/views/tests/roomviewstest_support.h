#pragma once
// Helpers of the room screens' widget tests over the shared widget fixture
// (testing/qtwidgets.h): screenshots, clicks where a user clicks, and the
// tool bar's watched values as subjects.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>

#include <string>

#include "platform/reactive/behaviorsubject.h"
#include "testing/roomtoolbarfakes.h"
#include "screens/room/toolbarmodel.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"

namespace room_views_test {

using RoomWidgetTest = testing_support::QtWidgetsTest;

inline QImage SaveScreen(QWidget* w, const std::string& name) {
  QImage img = testing_support::GrabImage(w);
  img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
  return img;
}

inline QWidget* ClickAt(QWidget* window, QPoint p) {
  QWidget* target = window->childAt(p);
  if (target == nullptr) target = window;
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, p));
  return target;
}

// The screens' texts from the bundled English table (the tests' default is
// a stand-in that answers the keys).
inline void UseStringTables() {
  shell::LocalizedStrings::Instance().OnLanguage("en");
  shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
}

inline bool Near(const QColor& a, const QColor& b, int tolerance = 6) {
  return testing_support::ColorNear(a, b, tolerance);
}

// Whether some pixel of the rectangle has the colour.
inline bool HasColour(const QImage& img, const QRect& r, const QColor& c, int tolerance = 12) {
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (Near(testing_support::PixelAt(img, x, y), c, tolerance)) return true;
  return false;
}

using FakeToolBarRoom = room_test::FakeToolBarRoom;


}  // namespace room_views_test
