/*
 * Builds the pieces of a form page: a button painted from stretched pictures, a page that arranges
 * itself on resize, a scroll area around such a page and a rounded look for text fields. Positions
 * are left to callbacks handed in by the caller. They run from the page's own resize and from that
 * of the scroll area's viewport, so whatever they capture has to live as long as these widgets.
 * The button chooses its picture and title colour from its state at each paint.
 */
#include "shell/views/formlook.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <algorithm>

#include "platform/ui/textfield.h"
#include "platform/ui/uikit.h"
#include "shell/views/viewhelpers.h"

namespace shell::views {

namespace {

// Caps of half the picture each way leave no middle to stretch when a side
// is even: the middle row and column are then the one pixel after the
// leading cap, as a stretchable picture of caps of half its size has it.
shell::views::StretchableImage WithStretchableMiddle(shell::views::StretchableImage image) {
  const QSize size = image.image.size();
  QMargins& caps = image.caps;
  // A 90 px wide picture comes with caps of 45 and 45; the right one becomes 90 - 45 - 1 = 44,
  // which leaves one column to stretch. At 91 px the caps already leave one column and stay. A
  // null picture has size 0, and max keeps its caps at 0.
  if (caps.left() + caps.right() >= size.width()) caps.setRight(std::max(0, size.width() - caps.left() - 1));
  if (caps.top() + caps.bottom() >= size.height()) caps.setBottom(std::max(0, size.height() - caps.top() - 1));
  return image;
}

}  // namespace

StretchButton::StretchButton(const std::string& normal, const std::string& pressed, QWidget* parent)
    : QPushButton(parent),
      normal_(WithStretchableMiddle(shell::views::ResizableImageWithName(normal))),
      pressed_(WithStretchableMiddle(shell::views::ResizableImageWithName(pressed))) {
  SetTitleColours(kTitleColour, kTitleDisabledColour);
  SetShadowColour(kShadowColour);
  setFont(platform::ui::SystemFontPx(16));
  setCursor(Qt::PointingHandCursor);
}

void StretchButton::SetTitleColours(const char* normal, const char* disabled) {
  title_ = shell::views::ColorFromHex(normal);
  titleDisabled_ = shell::views::ColorFromHex(disabled);
  update();
}

void StretchButton::SetShadowColour(const char* colour) {
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setOffset(0, 7);
  shadow->setBlurRadius(8);
  QColor c = shell::views::ColorFromHex(colour);
  // Replaces whatever alpha the colour had, so the shadow is equally strong for every colour.
  c.setAlphaF(0.44f);
  shadow->setColor(c);
  // The button owns one effect at a time: setting a new one deletes the previous shadow.
  setGraphicsEffect(shadow);
}

QColor StretchButton::titleColour() const { return isEnabled() ? title_ : titleDisabled_; }

// QPushButton's own painting is not called, so an icon or style sheet set on the button does not
// show here.
void StretchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const bool down = isDown() && isEnabled();
  // A missing picture paints nothing.
  const shell::views::StretchableImage& image = down ? pressed_ : normal_;
  if (!image.image.isNull()) shell::views::DrawStretchable(painter, rect(), image);
  painter.setFont(font());
  painter.setPen(titleColour());
  painter.drawText(rect(), Qt::AlignCenter, text());
  if (hasFocus()) {
    // The keyboard's place: a thin line inside the rounded edge.
    QPen pen(QColor(255, 255, 255, 200));
    pen.setWidth(1);
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // At a height of 44 r is 19, half the 38 px left after the 3 px inset, so the line ends in
    // half circles.
    const double r = height() / 2.0 - 3;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), r, r);
  }
}

LayoutPage::LayoutPage(const QColor& background, std::function<void()> layout, std::function<bool(QKeyEvent*)> keys)
    : layout_(std::move(layout)), keys_(std::move(keys)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, background);
  setPalette(pal);
}

void LayoutPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (layout_) layout_();
}

void LayoutPage::keyPressEvent(QKeyEvent* event) {
  // The handler sees the key first and returns true to keep it; otherwise QWidget's handling lets
  // it travel on to the parent.
  if (keys_ && keys_(event)) return;
  QWidget::keyPressEvent(event);
}

QScrollArea* MakeFormScrollArea(QWidget* page, const QString& objectName, std::function<void()> relayout) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(objectName);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area will not resize the page, so relayout has to do it.
  scroll->setWidgetResizable(false);
  QPalette pal = scroll->palette();
  pal.setColor(QPalette::Window, Qt::white);
  scroll->setPalette(pal);
  scroll->setWidget(page);
  // The page follows the viewport's size (taller when the content needs it).
  struct Follow : QObject {
    std::function<void()> relayout;
    Follow(std::function<void()> r, QObject* parent) : QObject(parent), relayout(std::move(r)) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Resize && relayout) relayout();
      // False lets the viewport handle the resize as usual; the filter only listens.
      return false;
    }
  };
  scroll->viewport()->installEventFilter(new Follow(std::move(relayout), scroll));
  return scroll;
}

StretchButton* MakePrimaryButton(const QString& title, QWidget* parent) {
  auto* button = new StretchButton("login_btn", "login_btn_pressed", parent);
  button->setText(title);
  return button;
}

void StyleRoundField(platform::ui::TextField* field, const QString& placeholder, const QColor& background) {
  field->setPlaceholderText(placeholder);
  // An invalid background colour stands for none and becomes fully transparent. The text colour is
  // read from the palette now, so a palette change has to come before this call.
  field->SetInsetLook(kFieldInset, kFieldRadius, background.isValid() ? background : QColor(0, 0, 0, 0),
                      shell::views::ColorFromHex(kPlaceholderColour), field->palette().color(QPalette::Text));
}

}  // namespace shell::views
