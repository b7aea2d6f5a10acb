/*
 * Shows a picture with a line of text beneath it, placed by hand instead of by a layout. Each
 * setter and each resize therefore ends in the same placement step, which works from the stored
 * image and the label's current size hint.
 */
#include "screens/data/views/emptytipview.h"

#include <QLabel>
#include <QPixmap>
#include <QResizeEvent>

#include "platform/ui/uikit.h"
#include "shell/views/imagedrawing.h"

namespace dataarea::views {

EmptyTipView::EmptyTipView(QWidget* parent) : QWidget(parent) {
  setObjectName("EmptyTipView");
  imageView_ = new QLabel(this);
  imageView_->setObjectName("tipImage");
  textLabel_ = new QLabel(this);
  textLabel_->setObjectName("tipText");
  // Peer names may end up here: shown as plain text.
  textLabel_->setTextFormat(Qt::PlainText);
  textLabel_->setFont(platform::ui::SystemFontPx(12));
  QPalette pal = textLabel_->palette();
  pal.setColor(QPalette::WindowText, shell::views::RgbByHexString("ADB0B5"));
  textLabel_->setPalette(pal);
  place();
}

EmptyTipView::~EmptyTipView() = default;

void EmptyTipView::setTipImage(const QImage& image) {
  tipImage_ = image;
  imageView_->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
  place();
}

void EmptyTipView::setTipStr(const std::string& text) {
  tipStr_ = text;
  textLabel_->setText(QString::fromStdString(text));
  place();
}

void EmptyTipView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void EmptyTipView::place() {
  // The picture's centre 40 above the middle; the line 6 under it.
  const double dpr = tipImage_.isNull() ? 1.0 : tipImage_.devicePixelRatio();
  // The image size is in device pixels, so it is divided by the ratio first. A 200x160 image at
  // ratio 2 counts as 100x80; in a 400x300 view it sits at (150, 70), its bottom() is 149 and the
  // text starts at 156. A null image leaves an empty rectangle, so the text still has an anchor.
  const QSize img = tipImage_.isNull() ? QSize(0, 0) : (QSizeF(tipImage_.size()) / dpr).toSize();
  const int cx = width() / 2;
  const int cy = height() / 2 - 40;
  imageView_->setGeometry(cx - img.width() / 2, cy - img.height() / 2, img.width(), img.height());
  const QSize text = textLabel_->sizeHint();
  textLabel_->setGeometry(cx - text.width() / 2, imageView_->geometry().bottom() + 1 + 6, text.width(), text.height());
}

}  // namespace dataarea::views
