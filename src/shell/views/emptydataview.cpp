/*
 * A placeholder that stacks an optional image, text and button in the middle of the view.
 * setContent stores the content, hides the parts that have nothing to show and ends in
 * layoutContent, which also runs on every resize. Clicks on the button go to the callback in the
 * stored content.
 */
#include "shell/views/emptydataview.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "platform/ui/uikit.h"
#include "shell/views/viewhelpers.h"

namespace shell::views {

namespace {
constexpr int kSpacing = 11;
constexpr int kSideMargin = 20;
}  // namespace

EmptyDataView::EmptyDataView(QWidget* parent) : QWidget(parent) {
  image_ = new QLabel(this);
  image_->setAlignment(Qt::AlignCenter);
  text_ = new QLabel(this);
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  text_->setTextFormat(Qt::PlainText);
  button_ = new QPushButton(this);
  button_->setFlat(true);
  button_->setCursor(Qt::PointingHandCursor);
  QObject::connect(button_, &QPushButton::clicked, this, [this] {
    // Looked up at click time, so the callback is that of the latest content; an empty one is
    // skipped.
    if (content_.onButton) content_.onButton();
  });
  setContent({});
}

bool EmptyDataView::hasContent() const {
  return !content_.imageName.empty() || !content_.description.empty() || !content_.buttonTitle.empty();
}

void EmptyDataView::setContent(EmptyDataContent content) {
  content_ = std::move(content);
  const QPixmap pix = content_.imageName.empty() ? QPixmap() : ImageNamed(QString::fromStdString(content_.imageName));
  image_->setPixmap(pix);
  image_->setVisible(!pix.isNull());
  text_->setText(QString::fromStdString(content_.description));
  text_->setFont(content_.descriptionFont);
  QPalette p = text_->palette();
  const QColor textColour = content_.descriptionColour.isValid() ? content_.descriptionColour : QColor(Qt::gray);
  p.setColor(QPalette::WindowText, textColour);
  p.setColor(QPalette::Text, textColour);
  text_->setPalette(p);
  text_->setVisible(!content_.description.empty());
  button_->setText(QString::fromStdString(content_.buttonTitle));
  button_->setFont(content_.buttonFont);
  const QString bg = QString::fromStdString(content_.buttonBackgroundImage);
  QString style = QString("QPushButton { color: %1; border: none;").arg(content_.buttonTitleColour.name());
  // A background image that loads is given to the style sheet by its path. A name that does not
  // load gets a plain blue fill, and no name leaves the background unset.
  if (!bg.isEmpty() && !ImageNamed(bg).isNull()) {
    style += QString(" border-image: url(%1);").arg(QString::fromStdString(platform::ui::ImagesFolder()) + bg + ".png");
  } else if (!bg.isEmpty()) {
    style += " background: #3290F6; border-radius: 4px;";
  }
  style += " }";
  button_->setStyleSheet(style);
  button_->setVisible(!content_.buttonTitle.empty());
  button_->setFixedSize(content_.buttonSize);
  // Must come last, as it reads the pixmap, the hidden flags and the button size set above.
  layoutContent();
}

void EmptyDataView::layoutContent() {
  const int w = width();
  const int textW = std::max(0, w - 2 * kSideMargin);
  int total = 0;
  int parts = 0;
  // isHidden reports the explicit setting even before the view itself is on screen, when isVisible
  // would be false for every part.
  const QSize imgSize = !image_->isHidden() ? image_->pixmap().deviceIndependentSize().toSize() : QSize();
  if (!image_->isHidden()) total += imgSize.height(), ++parts;
  int textH = 0;
  if (!text_->isHidden()) {
    textH = text_->heightForWidth(textW);
    if (textH < 0) textH = text_->sizeHint().height();
    total += textH, ++parts;
  }
  if (!button_->isHidden()) total += button_->height(), ++parts;
  // Gaps count only between shown parts. Heights of 80, 20 and 40 make 140 + 22 = 162; in a view
  // 300 high they start at y 69, 160 and 191.
  total += std::max(0, parts - 1) * kSpacing;
  // Content taller than the view starts at the top and runs over the bottom.
  int y = std::max(0, (height() - total) / 2);
  if (!image_->isHidden()) {
    image_->setGeometry((w - imgSize.width()) / 2, y, imgSize.width(), imgSize.height());
    y += imgSize.height() + kSpacing;
  }
  if (!text_->isHidden()) {
    text_->setGeometry(kSideMargin, y, textW, textH);
    y += textH + kSpacing;
  }
  if (!button_->isHidden()) button_->move((w - button_->width()) / 2, y);
}

void EmptyDataView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutContent();
}

void EmptyDataView::paintEvent(QPaintEvent*) {}

}  // namespace shell::views
