/*
 * Shows a table row with a title on the left and a right-aligned value that may take several
 * lines. The value label measures and paints through one shared layout routine, so its height fits
 * the lines it draws. The cell places both labels by hand and does so again whenever its size, its
 * value or the window's shape may have changed.
 */
#include "screens/home/views/meetinginfocell.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "shell/globalmethods.h"
#include "shell/views/viewhelpers.h"

namespace home::views {

namespace {

constexpr char kTitleColor[] = "28282D";
constexpr char kValueColor[] = "ADB0B5";
constexpr double kTextPixels = 16;

// Lays the text out in lines of the width, breaking between any two
// characters; answers the height.
int CharWrapLayout(QTextLayout& layout, int width) {
  QTextOption option(Qt::AlignRight);
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  QFontMetricsF fm(layout.font());
  double y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The cell may ask for a width of 0 when the title fills the row; lines are laid out at 1 or
    // more.
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  // At least one line of the font, and rounded up so that the last line is not cut: 37.2 becomes
  // 38.
  return static_cast<int>(std::ceil(std::max(y, fm.height())));
}

}  // namespace

CharWrapLabel::CharWrapLabel(QWidget* parent) : QWidget(parent) {
  setFont(shell::views::PixelFont(kTextPixels));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a Qt layout would not ask heightForWidth.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void CharWrapLabel::setText(const QString& text) {
  text_ = text;
  updateGeometry();
  update();
}

void CharWrapLabel::setColor(const QColor& color) {
  color_ = color;
  update();
}

int CharWrapLabel::heightForWidth(int width) const {
  QTextLayout layout(text_, font());
  return CharWrapLayout(layout, width);
}

void CharWrapLabel::paintEvent(QPaintEvent*) {
  QTextLayout layout(text_, font());
  CharWrapLayout(layout, width());
  QPainter p(this);
  p.setPen(color_);
  layout.draw(&p, QPointF(0, 0));
}

MeetingInfoCell::MeetingInfoCell(int /*style*/, std::string reuseIdentifier, QWidget* parent)
    : QWidget(parent), reuseIdentifier_(std::move(reuseIdentifier)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  title_ = new QLabel(this);
  title_->setObjectName("MeetingInfoTitle");
  title_->setFont(shell::views::PixelFont(kTextPixels));
  title_->setStyleSheet(QString("color: #%1; background: transparent").arg(kTitleColor));
}

CharWrapLabel* MeetingInfoCell::valueLabel() {
  // Made on first use, so a row that never gets a value has only its title. A child added to a
  // visible parent stays hidden until shown, hence the show().
  if (value_label_ == nullptr) {
    value_label_ = new CharWrapLabel(this);
    value_label_->setObjectName("MeetingInfoValue");
    value_label_->setColor(shell::views::ColorFromHex(kValueColor));
    value_label_->show();
    layoutTexts();
  }
  return value_label_;
}

void MeetingInfoCell::setValue(std::optional<std::string> value) {
  // Keeps "no value" apart from an empty string, though both are drawn as empty text.
  value_ = std::move(value);
  valueLabel()->setText(QString::fromStdString(value_.value_or("")));
  layoutTexts();
}

int MeetingInfoCell::sideMargin() const {
  const QWidget* top = window();
  // The window's shape decides, not the row's, which is nearly always wider than tall. A square
  // window counts as portrait.
  const bool landscape = top != nullptr && top->width() > top->height();
  return landscape && shell::GlobalMethods::Shared().isiPhoneX() ? kNotchedLandscapeMargin : kSideMargin;
}

void MeetingInfoCell::resizeEvent(QResizeEvent*) { layoutTexts(); }

bool MeetingInfoCell::event(QEvent* e) {
  // The window may turn without this row changing size.
  if (e->type() == QEvent::Show || e->type() == QEvent::LayoutRequest) layoutTexts();
  return QWidget::event(e);
}

void MeetingInfoCell::layoutTexts() {
  const int side = sideMargin();
  const QSize t = title_->sizeHint();
  title_->setGeometry(side, (height() - t.height()) / 2, t.width(), t.height());
  if (value_label_ == nullptr) return;
  // QRect::right() is the last pixel inside, hence the 1: a title at 15 and 60 wide has right()
  // 74, and the gap starts at 75.
  const int x = title_->geometry().right() + 1 + kGap;
  const int w = std::max(0, width() - side - x);
  const int h = value_label_->heightForWidth(w);
  const int centre = title_->geometry().center().y();
  // Centred on the title's middle: with the centre at 24 and a height of 40, the value starts at
  // 4.
  value_label_->setGeometry(x, centre - h / 2, w, h);
}

}  // namespace home::views
