/*
 * Gives the sign-in screens their common look: a button painted from stretchable pictures and a
 * style for text fields. StretchButton loads a normal and a pressed picture, and paintEvent()
 * picks one and draws the title and focus line over it. MakePrimaryButton() is the short way to
 * such a button with the login pictures.
 */
#include "screens/signin/views/signinlook.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QStyleOptionButton>
#include <algorithm>

#include "platform/ui/textfield.h"
#include "platform/ui/uikit.h"
#include "shell/views/viewhelpers.h"

namespace signin::views {

namespace {

// Caps at half of an even-sized picture leave no middle to stretch (the
// button's middle would stay empty): one column and one row stay between
// them.
shell::views::StretchableImage WithMiddle(shell::views::StretchableImage image) {
  const int w = image.image.width();
  const int h = image.image.height();
  // A picture 40 wide with caps of 20 and 20 gets a right cap of 19, which leaves one column to
  // stretch. A left cap as wide as the picture brings the right one to 0, and a null picture, of
  // width 0, is left alone.
  if (w > 0 && image.caps.left() + image.caps.right() >= w) image.caps.setRight(std::max(0, w - image.caps.left() - 1));
  if (h > 0 && image.caps.top() + image.caps.bottom() >= h) image.caps.setBottom(std::max(0, h - image.caps.top() - 1));
  return image;
}

}  // namespace

StretchButton::StretchButton(const std::string& normal, const std::string& pressed, QWidget* parent)
    : QPushButton(parent),
      normal_(WithMiddle(shell::views::ResizableImageWithName(normal))),
      pressed_(WithMiddle(shell::views::ResizableImageWithName(pressed))) {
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
  c.setAlphaF(0.44f);
  shadow->setColor(c);
  // The widget takes ownership and deletes the effect it had before, so a later call replaces the
  // shadow.
  setGraphicsEffect(shadow);
}

QColor StretchButton::titleColour() const { return isEnabled() ? title_ : titleDisabled_; }

void StretchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A disabled button keeps the normal picture; only its title colour changes.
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
    // Half the height of the inset frame, so its ends are half circles: a height of 40 gives a
    // frame of 34 and a radius of 17.
    const double r = height() / 2.0 - 3;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), r, r);
  }
}

StretchButton* MakePrimaryButton(const QString& title, QWidget* parent) {
  auto* button = new StretchButton("login_btn", "login_btn_pressed", parent);
  button->setText(title);
  return button;
}

void StyleSignInField(platform::ui::TextField* field, const QString& placeholder, const QColor& background) {
  field->setPlaceholderText(placeholder);
  // An invalid background becomes fully transparent. The text colour is read from the palette now,
  // so a caller must set it before this call.
  field->SetInsetLook(kFieldInset, kFieldRadius, background.isValid() ? background : QColor(0, 0, 0, 0),
                      shell::views::ColorFromHex(kPlaceholderColour), field->palette().color(QPalette::Text));
}

}  // namespace signin::views
