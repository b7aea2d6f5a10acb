/*
 * Provides two kinds of settings row, one that acts as a button with a title, detail text and
 * arrow, and one that holds a switch. Both share the label and background helpers and compute
 * their layout by hand from the row's current size. Setting a text updates what is shown and what
 * accessibility tools read; user input leaves the button row as a click and the switch row through
 * its callback.
 */
#include "screens/settings/views/settingscells.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "settingslook.h"
#include "shell/views/viewhelpers.h"

namespace settings::views {

namespace {

constexpr int kCellInset = 15;
constexpr int kArrowWidth = 6, kArrowHeight = 10;
constexpr int kDetailGap = 10;
constexpr int kSwitchGap = 10;
const QColor kCellTitleColor(40, 40, 45);
const QColor kCellDetailColor(173, 176, 181);

QLabel* CellLabel(QWidget* parent, const QColor& color) {
  auto* label = new QLabel(parent);
  label->setFont(shell::views::PixelFont(16));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  // The colour stays when the row moves into its table.
  label->setStyleSheet(QString("color:%1;background:transparent;").arg(color.name()));
  // Lets presses on the text fall through to the row, so the whole row reacts as one button.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

void PaintCellRow(QWidget* row, bool down) {
  QPainter p(row);
  p.fillRect(row->rect(), down ? QColor(0xd9, 0xd9, 0xd9) : QColor(Qt::white));
  // The separators run flush to the edges.
  p.fillRect(QRect(0, row->height() - 1, row->width(), 1), shell::views::ColorFromHex(look::kSeparatorHex));
}

// A missing text and an empty one look the same on screen; only the stored optional keeps them
// apart.
QString CellShown(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }

}  // namespace

SettingsCell::SettingsCell(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  title_ = CellLabel(this, kCellTitleColor);
  title_->setObjectName("SettingsCellTitle");
  detail_ = CellLabel(this, kCellDetailColor);
  detail_->setObjectName("SettingsCellDetail");
  detail_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  arrow_ = new QLabel(this);
  arrow_->setObjectName("SettingsCellArrow");
  arrow_->setPixmap(shell::views::ImageNamed("IndicatorArrow"));
  arrow_->setScaledContents(true);
  arrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(sizeHint());
}

void SettingsCell::setTextStr(std::optional<std::string> text) {
  textStr_ = std::move(text);
  title_->setText(CellShown(textStr_));
  setAccessibleName(title_->text());
  // The detail label starts where the title ends, so a new title moves both.
  layoutLabels();
}

void SettingsCell::setDetailTextStr(std::optional<std::string> text) {
  detailTextStr_ = std::move(text);
  detail_->setText(CellShown(detailTextStr_));
  setAccessibleDescription(detail_->text());
  layoutLabels();
}

// The title takes its natural width, capped by the insets, and the detail gets what is left before
// the arrow. At width 375 with a title 80 wide, the title spans 15 to 95, the arrow sits at 354
// and the detail is 354 - 10 - 95 = 249 wide.
void SettingsCell::layoutLabels() {
  const int h = height();
  const int titleWidth = std::min(title_->sizeHint().width(), std::max(0, width() - 2 * kCellInset));
  const int labelHeight = title_->sizeHint().height();
  title_->setGeometry(kCellInset, (h - labelHeight) / 2, titleWidth, labelHeight);
  const int arrowX = width() - kCellInset - kArrowWidth;
  arrow_->setGeometry(arrowX, (h - kArrowHeight) / 2, kArrowWidth, kArrowHeight);
  const int detailX = title_->geometry().right() + 1;
  detail_->setGeometry(detailX, (h - labelHeight) / 2, std::max(0, arrowX - kDetailGap - detailX), labelHeight);
}

void SettingsCell::resizeEvent(QResizeEvent*) { layoutLabels(); }

void SettingsCell::paintEvent(QPaintEvent*) {
  PaintCellRow(this, isDown());
  if (hasFocus()) {
    QPainter p(this);
    QPen pen(QColor(0x32, 0x90, 0xf6));
    pen.setWidth(2);
    p.setPen(pen);
    // The pen is 2 wide and centred on the outline, so the rectangle is pulled in to keep the
    // focus frame from being clipped at the edges.
    p.drawRect(rect().adjusted(1, 1, -2, -2));
  }
}

// QAbstractButton handles Space itself; this adds both Enter keys and passes every other key on.
void SettingsCell::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

SettingSwitchCell::SettingSwitchCell(QWidget* parent) : QWidget(parent) {
  title_ = CellLabel(this, kCellTitleColor);
  title_->setObjectName("SettingSwitchCellTitle");
  switch_ = new shell::views::RoomFormSwitch(this);
  switch_->setObjectName("SettingSwitchCellSwitch");
  // clicked() comes only from the user (a click, Space, a tap).
  QObject::connect(switch_, &QAbstractButton::clicked, this, [this] { switchDidChange(); });
  resize(sizeHint());
}

void SettingSwitchCell::setTextStr(std::optional<std::string> text) {
  textStr_ = std::move(text);
  title_->setText(CellShown(textStr_));
  switch_->setAccessibleName(title_->text());
}

void SettingSwitchCell::switchDidChange() {
  // The switch has already changed when this runs, so the callback receives the new state. Without
  // a callback nothing is reported.
  if (block_) block_(*this, switch_->isChecked());
}

// The switch keeps its preferred size at the right and the title fills the rest. At width 375 with
// a switch 50 wide, the switch starts at 315 and the title is 290 wide.
void SettingSwitchCell::layoutViews() {
  const QSize s = switch_->sizeHint();
  const int switchX = width() - kSwitchGap - s.width();
  switch_->setGeometry(switchX, (height() - s.height()) / 2, s.width(), s.height());
  const int labelHeight = title_->sizeHint().height();
  title_->setGeometry(kCellInset, (height() - labelHeight) / 2, std::max(0, switchX - kSwitchGap - kCellInset),
                      labelHeight);
}

void SettingSwitchCell::resizeEvent(QResizeEvent*) { layoutViews(); }

// Never drawn as pressed, since only the switch inside reacts to clicks.
void SettingSwitchCell::paintEvent(QPaintEvent*) { PaintCellRow(this, false); }

}  // namespace settings::views
