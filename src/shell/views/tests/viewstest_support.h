#pragma once
// Small helpers of the shared views' widget tests over the shared widget
// fixture (testing/qtwidgets.h: the private X server, the application and
// the screens folder).
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdlib>

#include "testing/qtwidgets.h"

namespace shell_views_test {

using ViewsWidgetTest = testing_support::QtWidgetsTest;

// Saves the widget's picture as <screens>/<name>.png and answers it for
// sampling.
inline QImage SaveScreen(QWidget* w, const QString& name) {
  QImage img = testing_support::GrabImage(w);
  img.save(QString::fromStdString(testing_support::ScreensDir()) + "/" + name + ".png", "PNG");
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
  return testing_support::ColorNear(a, b, tolerance);
}

// A colour c drawn at alpha a over a background.
inline QColor Over(const QColor& c, double a, const QColor& bg) {
  return QColor(static_cast<int>(c.red() * a + bg.red() * (1 - a) + 0.5),
                static_cast<int>(c.green() * a + bg.green() * (1 - a) + 0.5),
                static_cast<int>(c.blue() * a + bg.blue() * (1 - a) + 0.5));
}

}  // namespace shell_views_test
