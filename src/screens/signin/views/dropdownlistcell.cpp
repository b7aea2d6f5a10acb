/*
 * Draws one row of a drop-down list: a title cut to fit and a delete button. The list sets the
 * title and tag, and a click on the button passes that tag to the row's deleteHandle. The full
 * title is kept apart from the label's text, so each resize can cut it afresh.
 */
#include "screens/signin/views/dropdownlistcell.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <functional>

#include "shell/views/viewhelpers.h"

namespace signin::views {

namespace {
constexpr int kTitleLeft = 10;
constexpr int kButtonSide = 36;
constexpr int kButtonRightInset = 10;
// The row the keyboard is on.
constexpr QRgb kCurrentRowColour = 0xffd9d9d9;
}  // namespace

DropDownListCell::DropDownListCell(QWidget* parent) : DropDownListRow(parent) {
  setObjectName("DropDownListCellIdentifier");
  titleLab = new QLabel(this);
  titleLab->setObjectName("titleLab");
  titleLab->setFont(shell::views::PixelFont(17));
  QPalette palette = titleLab->palette();
  palette.setColor(QPalette::WindowText, shell::views::ColorFromHex(kDropDownTitleColour));
  titleLab->setPalette(palette);
  // Clicks on the title pass through to the row, so the label does not swallow them.
  titleLab->setAttribute(Qt::WA_TransparentForMouseEvents);
  deleteBtn = new shell::views::DropDownDeleteButton(this);
  deleteBtn->resize(kButtonSide, kButtonSide);
  QObject::connect(deleteBtn, &QAbstractButton::clicked, this, [this] { didClickDeleteBtn(deleteBtn); });
}

void DropDownListCell::didClickDeleteBtn(shell::views::DropDownDeleteButton* sender) {
  if (!deleteHandle || sender == nullptr) return;
  // The list rebuilds its rows when one goes: this row may not outlive the
  // call, so the handler runs from a copy.
  std::function<void(int)> handle = deleteHandle;
  // The tag is read before the handler runs, and no member is touched after it.
  handle(sender->tag);
}

void DropDownListCell::setTitle(const QString& title) {
  title_ = title;
  showTitle();
}

// Cuts from title_, not from the label's text, so a row that grows wider gets its missing letters
// back.
void DropDownListCell::showTitle() {
  titleLab->setText(titleLab->fontMetrics().elidedText(title_, Qt::ElideRight, titleLab->width()));
}

// The number is stored only on the button, where didClickDeleteBtn reads it.
void DropDownListCell::setTag(int tag) { deleteBtn->tag = tag; }

void DropDownListCell::resizeEvent(QResizeEvent*) {
  const int buttonX = width() - kButtonRightInset - kButtonSide;
  const int titleHeight = titleLab->sizeHint().height();
  const int titleY = (height() - titleHeight) / 2;
  // The label gets its new width before showTitle, which measures against it. In a row 300 by 44
  // with a title 20 high, the button is at x = 254 and y = 12 + 10 - 18 = 4, and the title is 244
  // wide.
  titleLab->setGeometry(kTitleLeft, titleY, std::max(0, buttonX - kTitleLeft), titleHeight);
  showTitle();
  // Centred on the title.
  deleteBtn->move(buttonX, titleY + titleHeight / 2 - kButtonSide / 2);
}

void DropDownListCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), isCurrent() ? QColor::fromRgb(kCurrentRowColour) : QColor(Qt::white));
}

void InstallDropDownListCell() {
  shell::views::SetDropDownRowFactory([](QWidget* parent) { return new DropDownListCell(parent); });
}

}  // namespace signin::views
