/*
 * A button whose picture and caption are two child labels laid over an otherwise unpainted
 * QAbstractButton. The owner supplies a frame for each label, and layoutSubviews turns both into
 * real positions whenever a frame or the button's size changes. Pressing, releasing, enabling and
 * renaming an image all lead to refreshImage, which picks the picture for the current state.
 */
#include "shell/views/customtoolbarbutton.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <cmath>

#include "shell/views/viewhelpers.h"

namespace shell::views {

namespace {

QRect Centred(const QRectF& frame, double buttonWidth) {
  // The frame's centre moved to half the button's width, its vertical place
  // kept; whole pixels.
  const double x = buttonWidth / 2 - frame.width() / 2;
  // The frame's own x is ignored: a frame 24 wide in a button 60 wide lands at 30 - 12 = 18.
  return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(frame.y())),
               static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
}

}  // namespace

CustomToolBarButton::CustomToolBarButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName("CustomToolBarButton");
  image_ = new QLabel(this);
  image_->setObjectName("imageView");
  image_->setAlignment(Qt::AlignCenter);
  image_->setAttribute(Qt::WA_TransparentForMouseEvents);
  image_->setStyleSheet("background: transparent");
  title_ = new QLabel(this);
  title_->setObjectName("titleLabel");
  title_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_->setFont(shell::views::PixelFont(10));
  setTitleColor(Qt::white);
  connect(this, &QAbstractButton::pressed, this, [this] { refreshImage(); });
  connect(this, &QAbstractButton::released, this, [this] { refreshImage(); });
}

void CustomToolBarButton::setImageViewFrame(const QRectF& frame) {
  imageViewFrame = frame;
  layoutSubviews();
}

void CustomToolBarButton::setTitleViewFrame(const QRectF& frame) {
  titleViewFrame = frame;
  layoutSubviews();
}

void CustomToolBarButton::setImageName(State state, const QString& name) {
  names_[static_cast<int>(state)] = name;
  refreshImage();
}

QString CustomToolBarButton::imageName(State state) const { return names_[static_cast<int>(state)]; }

void CustomToolBarButton::setTitle(const QString& title) {
  // The base class keeps the text too, so text() agrees with the label; it is not drawn twice
  // because paintEvent is empty.
  setText(title);
  title_->setText(title);
}

void CustomToolBarButton::setTitleColor(const QColor& color) {
  title_->setStyleSheet(QString("color: %1; background: transparent").arg(color.name()));
}

void CustomToolBarButton::setTitleFontPixels(double pixels) { title_->setFont(shell::views::PixelFont(pixels)); }

void CustomToolBarButton::refreshImage() {
  QString name = names_[0];
  // Slot 0 is the normal image and the fallback, 1 is pressed and 2 is disabled. A disabled button
  // with no image of its own keeps the normal one.
  if (!isEnabled() && !names_[2].isEmpty())
    name = names_[2];
  else if (isEnabled() && isDown() && !names_[1].isEmpty())
    name = names_[1];
  // Skips reloading an image already on show. If the last lookup gave no pixmap, the same name is
  // looked up again on the next refresh.
  if (name == shown_ && !image_->pixmap().isNull()) return;
  shown_ = name;
  QPixmap p = name.isEmpty() ? QPixmap() : shell::views::ImageNamed(name);
  image_->setPixmap(p);
  image_->setScaledContents(true);
}

void CustomToolBarButton::layoutSubviews() {
  title_->setGeometry(Centred(titleViewFrame, width()));
  image_->setGeometry(Centred(imageViewFrame, width()));
}

void CustomToolBarButton::paintEvent(QPaintEvent*) {
  // The image and the title are the button's children; the button itself
  // draws nothing (the bar's colour shows through).
}

void CustomToolBarButton::resizeEvent(QResizeEvent*) { layoutSubviews(); }

void CustomToolBarButton::changeEvent(QEvent* e) {
  // Enabling and disabling emit neither pressed nor released, so the image has to be refreshed
  // here.
  if (e->type() == QEvent::EnabledChange) refreshImage();
  QAbstractButton::changeEvent(e);
}

}  // namespace shell::views
