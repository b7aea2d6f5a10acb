/*
 * Builds two ready-made groups of widgets: a notice text between two lines, added to an existing
 * view, and a login panel with two titled fields. Both measure their texts first, let a layout
 * function turn the widths into fractional frames, then round these to whole pixels and create the
 * widgets there. Frames are computed once from the sizes at the time of the call, so a later
 * resize moves nothing.
 */
#include "shell/views/globalviews.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "platform/ui/uikit.h"
#include "shell/globalmethods.h"

namespace shell::views {

namespace {

// Widgets sit on whole pixels: a half-point line is one pixel high, on the
// row its top falls in.
QRect PixelRect(const LayoutRect& r) {
  const int x = static_cast<int>(std::lround(r.x));
  const int w = std::max(0, static_cast<int>(std::lround(r.width)));
  // A line at y 43.5 with height 0.25 would round to no height at all; here it becomes row 43, one
  // pixel high. A height of 0 also gives one pixel.
  if (r.height < 1) return QRect(x, static_cast<int>(std::floor(r.y)), w, 1);
  return QRect(x, static_cast<int>(std::lround(r.y)), w, static_cast<int>(std::lround(r.height)));
}

void PlaceField(QLineEdit* field, QWidget* panel, const QFont& font, const LayoutRect& r) {
  if (field == nullptr) return;
  // The panel takes ownership of the field. setParent also moves it to (0, 0) and hides it, so the
  // geometry has to be set afterwards.
  field->setParent(panel);
  field->setFont(font);
  field->setGeometry(PixelRect(r));
}

QFrame* Line(QWidget* parent, const LayoutRect& r, const QColor& colour) {
  auto* line = new QFrame(parent);
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, colour);
  line->setPalette(p);
  line->setGeometry(PixelRect(r));
  return line;
}

QLabel* TitleLabel(QWidget* parent, const std::string& text, const LayoutRect& r) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setFont(platform::ui::SystemFontPx(16));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(54, 66, 78));
  label->setPalette(p);
  label->setGeometry(PixelRect(r));
  return label;
}

}  // namespace

// The view needs its final width before this call. Each call adds another label and pair of lines;
// nothing from an earlier call is removed.
void noticeView(QWidget* view, const std::string& text) {
  if (view == nullptr) return;
  const QFont font = platform::ui::SystemFontPx(15);
  const NoticeViewLayout l = LayoutNoticeView(view->width(), platform::ui::TextSize(text, font, 250).width());
  auto* label = new QLabel(QString::fromStdString(text), view);
  label->setObjectName("NoticeViewLabel");
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(199, 204, 209));
  label->setPalette(p);
  label->setGeometry(PixelRect(l.label));
  // Shrinks to fit: the text's pixel size falls until it fits the label.
  QFont fitted = font;
  // Starts at 15 px and stops at 6 at the latest, even if the text is still too wide then.
  while (fitted.pixelSize() > 6 && platform::ui::TextSize(text, fitted).width() > label->width())
    fitted.setPixelSize(fitted.pixelSize() - 1);
  label->setFont(fitted);
  Line(view, l.leftLine, QColor(221, 217, 222))->setObjectName("NoticeViewLeftLine");
  Line(view, l.rightLine, QColor(221, 217, 222))->setObjectName("NoticeViewRightLine");
  // Children added to a view that is already visible stay hidden until shown. The loop covers
  // every direct child widget, so one hidden on purpose before the call appears too.
  for (QObject* child : view->children())
    if (auto* w = qobject_cast<QWidget*>(child)) w->show();
}

// The panel is returned without a parent, so the caller has to place and own it. A null field just
// leaves its row empty.
QWidget* CommonLoginPanel(const LayoutRect& frame, const std::string& title, const std::string& subTitle,
                          QLineEdit* user, QLineEdit* pwd) {
  const QFont font = platform::ui::SystemFontPx(16);
  const LoginPanelLayout l = LayoutLoginPanel(frame, platform::ui::TextSize(title, font, 200).width(),
                                              platform::ui::TextSize(subTitle, font, 200).width());
  auto* panel = new QWidget;
  panel->setObjectName("CommonLoginPanel");
  panel->setAutoFillBackground(true);
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
  panel->setPalette(p);
  panel->setGeometry(PixelRect(l.panel));
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(0, 0, panel->width(), panel->height()), 6, 6);
  // The mask cuts the corners off, clicks included. It is made for the current size and has to be
  // rebuilt if the panel is resized.
  panel->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
  // Stacked in this order: separator, title, user, subtitle, password.
  Line(panel, l.separator, QColor(227, 229, 233))->setObjectName("CommonLoginPanelSeparator");
  TitleLabel(panel, title, l.titleLabel)->setObjectName("CommonLoginPanelTitle");
  PlaceField(user, panel, font, l.userField);
  TitleLabel(panel, subTitle, l.subTitleLabel)->setObjectName("CommonLoginPanelSubTitle");
  PlaceField(pwd, panel, font, l.passwordField);
  return panel;
}

}  // namespace shell::views
