/*
 * Draws one question of a vote: number, title, tappable options and, when asked for, the result
 * bars. The layout arrives ready made; setItemFrame takes it in, rounds its rectangles to whole
 * pixels and passes them down to the option list and its rows. A tap goes from the area over a row
 * to the list, which works out the new ticks for the whole question and writes them back through
 * setSelected into the shared option objects. needShowVoteResult_ has to be set before
 * setItemFrame, since the results are built there.
 */
#include "screens/people/views/voteitemviews.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <cmath>

#include "bridge/voteconvert.h"
#include "platform/ui/uikit.h"
#include "screens/people/votetexts.h"

namespace people::views {
namespace {

const QColor kVoteOptionText(161, 163, 168);
const QColor kVoteSeparator(236, 237, 238);
// A label's font when none is given.
constexpr double kVoteDefaultLabelFont = 17;
// The fixed heading of the result block.
const char* const kVoteResultHeading = "投票结果:";

QRect VoteWhole(const people::VoteRect& r) {
  const int x0 = static_cast<int>(std::lround(r.x));
  const int y0 = static_cast<int>(std::lround(r.y));
  return QRect(x0, y0, static_cast<int>(std::lround(r.x + r.width)) - x0,
               static_cast<int>(std::lround(r.y + r.height)) - y0);
}

QLabel* VotePlainLabel(QWidget* parent, double pixels, const QColor& colour) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(platform::ui::SystemFontPx(pixels));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  return label;
}

// The tap area: a press and release inside it is one tap.
class VoteTapArea : public QWidget {
 public:
  VoteTapArea(QWidget* parent, std::function<void()> onTap) : QWidget(parent), onTap_(std::move(onTap)) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    pressed_ = e->button() == Qt::LeftButton;
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A release outside the area cancels the tap; Qt still delivers it here because the pressed
    // widget keeps the mouse.
    const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    pressed_ = false;
    e->accept();
    if (tap && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
  bool pressed_ = false;
};

}  // namespace

// ---- VoteTextLabel

VoteTextLabel::VoteTextLabel(QWidget* parent, double fontPixels, const QColor& colour)
    : QWidget(parent), font_(platform::ui::SystemFontPx(fontPixels)), colour_(colour) {
  setAttribute(Qt::WA_NoSystemBackground);
}

void VoteTextLabel::setText(const QString& text) {
  text_ = text;
  update();
}

// The range counts QChar units of text_. It is kept when the text changes, so a caller that sets a
// new text must set or clear it too; length 0 clears it.
void VoteTextLabel::setTintedRange(int start, int length, const QColor& colour) {
  tintStart_ = start;
  tintLength_ = length;
  tint_ = colour;
  update();
}

void VoteTextLabel::paintEvent(QPaintEvent*) {
  if (text_.isEmpty() || width() <= 0) return;
  QTextDocument doc;
  doc.setDocumentMargin(0);
  doc.setDefaultFont(font_);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  doc.setDefaultTextOption(option);
  doc.setPlainText(text_);
  doc.setTextWidth(width());
  QTextCursor all(&doc);
  all.select(QTextCursor::Document);
  QTextCharFormat base;
  base.setForeground(colour_);
  // The base colour covers the whole document first; the tinted range is merged after it and would
  // be overwritten in the other order.
  all.mergeCharFormat(base);
  // A range that does not fit is ignored as a whole: for 5 characters, start 3 and length 3 colour
  // nothing.
  if (tintLength_ > 0 && tintStart_ >= 0 && tintStart_ + tintLength_ <= text_.size()) {
    QTextCursor tinted(&doc);
    tinted.setPosition(tintStart_);
    tinted.setPosition(tintStart_ + tintLength_, QTextCursor::KeepAnchor);
    QTextCharFormat grey;
    grey.setForeground(tint_);
    tinted.mergeCharFormat(grey);
  }
  QPainter p(this);
  p.setClipRect(rect());
  doc.drawContents(&p);
}

// ---- VoteItemBtn

VoteItemBtn::VoteItemBtn(QWidget* parent) : QWidget(parent) { config(); }

void VoteItemBtn::config() {
  iconView_ = new QLabel(this);
  iconView_->setScaledContents(true);
  contentLabel_ = new VoteTextLabel(this, 15, kVoteOptionText);
  actionView_ = new VoteTapArea(this, [this] { didTapItem(); });
  // The tap area must lie above the picture and the text to receive the presses.
  actionView_->raise();
}

void VoteItemBtn::showTick() {
  iconView_->setPixmap(platform::ui::NamedImage(selected_ ? "check_on" : "check_off"));
  iconView_->setProperty("checkImage", selected_ ? "check_on" : "check_off");
}

void VoteItemBtn::setOption(std::shared_ptr<bridge::VoteOptionObj> option) {
  option_ = std::move(option);
  // The tick comes from the option, so a reused row shows the choice of its new option and not
  // that of the previous one.
  selected_ = option_ && option_->bLocalSel;
  showTick();
  const std::string text = option_ ? option_->strText : std::string();
  contentLabel_->setText(text.empty() ? QStringLiteral(" ") : QString::fromStdString(text));
}

void VoteItemBtn::setSelected(bool selected) {
  selected_ = selected;
  // Written to the shared option as well, so the choice survives when setOption runs again.
  if (option_) option_->bLocalSel = selected;
  showTick();
}

void VoteItemBtn::addTarget(QObject* target, std::function<void(VoteItemBtn*)> action) {
  target_ = target;
  action_ = std::move(action);
}

void VoteItemBtn::didTapItem() {
  if (target_.isNull() || !action_) return;
  action_(this);
}

// ---- VoteItemOptionListView

VoteItemOptionListView::VoteItemOptionListView(QWidget* parent) : QWidget(parent) {}

void VoteItemOptionListView::setOptionFrames(const people::VoteOptionFrames& frames) {
  optionFrames_ = frames;
  for (size_t i = 0; i < optionFrames_.size(); ++i) {
    VoteItemBtn* row = nullptr;
    if (i < voteItemBtnArray_.size()) {
      row = voteItemBtnArray_[i];
    } else {
      row = new VoteItemBtn(this);
      voteItemBtnArray_.push_back(row);
      row->addTarget(this, [this](VoteItemBtn* b) { didSelectItem(b); });
      // A child created after its parent is visible stays hidden until it is shown.
      row->show();
    }
    const people::VoteOptionFrame& f = *optionFrames_[i];
    row->setGeometry(VoteWhole(f.optionFrame()));
    row->setOption(f.option());
    row->iconView()->setGeometry(VoteWhole(f.checkBoxFrame()));
    row->contentLabel()->setGeometry(VoteWhole(f.contentFrame()));
    row->actionView()->setGeometry(VoteWhole(f.triggerFrame()));
  }
  // Rows left over from a longer question are shrunk to nothing and kept for reuse, so the array
  // can be longer than optionFrames_.
  for (size_t i = optionFrames_.size(); i < voteItemBtnArray_.size(); ++i) {
    VoteItemBtn* row = voteItemBtnArray_[i];
    row->setGeometry(QRect());
    row->iconView()->setGeometry(QRect());
    row->contentLabel()->setGeometry(QRect());
    row->actionView()->setGeometry(QRect());
  }
}

void VoteItemOptionListView::setNeedStop(bool needStop) {
  needStop_ = needStop;
  // Locked rows ignore the mouse (the view and its rows stay drawn as
  // they are, not greyed).
  setAttribute(Qt::WA_TransparentForMouseEvents, needStop);
}

void VoteItemOptionListView::didSelectItem(VoteItemBtn* button) {
  // The flag is tested here too, as the mouse attribute does not stop a direct call.
  if (button == nullptr || needStop_) return;
  // Starts out of range, so a button that is unknown or left over fails the check below.
  size_t index = voteItemBtnArray_.size();
  std::vector<bool> ticks;
  const size_t count = std::min(optionFrames_.size(), voteItemBtnArray_.size());
  for (size_t i = 0; i < count; ++i) {
    ticks.push_back(voteItemBtnArray_[i]->isSelected());
    if (voteItemBtnArray_[i] == button) index = i;
  }
  if (index >= count) return;
  const std::vector<bool> next = people::VoteTapTicks(ticks, index, isSingle_);
  for (size_t i = 0; i < count; ++i) {
    if (next[i] != ticks[i]) voteItemBtnArray_[i]->setSelected(next[i]);
  }
}

// ---- VoteProgressView

void VoteProgressView::setProgress(float progress) {
  // Clamping alone would let NaN through, so anything not finite becomes 0; 1.3 becomes 1 and -0.2
  // becomes 0.
  progress_ = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
  update();
}

void VoteProgressView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF track = rect();
  const double r = track.height() / 2;
  p.setBrush(QColor(0xE4, 0xE6, 0xEA));
  p.drawRoundedRect(track, r, r);
  if (progress_ > 0) {
    QRectF fill = track;
    fill.setWidth(track.width() * progress_);
    p.setBrush(QColor(0x32, 0x90, 0xF6));
    p.drawRoundedRect(fill, r, r);
  }
}

// ---- VoteItemCell

VoteItemCell::VoteItemCell(QWidget* parent, MarkText multiChoiceMark)
    : QWidget(parent), mark_(std::move(multiChoiceMark)) {
  if (!mark_) mark_ = [] { return bridge::VoteText("voteMulti-Choice"); };
  configCell();
}

void VoteItemCell::configCell() {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  numberLabel_ = VotePlainLabel(this, 16, Qt::black);
  numberLabel_->setObjectName("VoteItemNumber");
  titleLabel_ = new VoteTextLabel(this, 16, Qt::black);
  titleLabel_->setObjectName("VoteItemTitle");
  listView_ = new VoteItemOptionListView(this);
  voteResultView_ = new voteItemOptionResultView(this);
  voteResultView_->setAutoFillBackground(true);
  voteResultView_->setPalette(pal);
  voteResultLabel_ = VotePlainLabel(voteResultView_, 16, Qt::black);
  voteResultLabel_->setText(QString::fromUtf8(kVoteResultHeading));
  // Empty until buildResults gives it a frame, so nothing of it shows while only the options are
  // wanted.
  voteResultView_->setGeometry(QRect());
  separator_ = new QWidget(this);
  separator_->setAutoFillBackground(true);
  QPalette line = separator_->palette();
  line.setColor(QPalette::Window, kVoteSeparator);
  separator_->setPalette(line);
}

void VoteItemCell::resizeEvent(QResizeEvent*) { separator_->setGeometry(0, height() - 1, width(), 1); }

void VoteItemCell::setNumber(unsigned number) {
  number_ = number;
  numberLabel_->setText(QString::asprintf("%02u", number));
}

void VoteItemCell::setVoteItem(std::shared_ptr<bridge::VoteItemObj> item) {
  voteItem_ = std::move(item);
  const QString title = voteItem_ ? QString::fromStdString(voteItem_->strContent) : QString();
  titleLabel_->setText(title);
  const bool single = voteItem_ && voteItem_->nType == 1;
  listView_->setIsSingle(single);
  // Clears the tint of the previous question before a new one may be set.
  titleLabel_->setTintedRange(0, 0, kVoteOptionText);
  if (voteItem_ && !single) {
    // The data layer appended the mark in parentheses to a multiple-choice
    // question: the mark and its parentheses are grey.
    const int marked = static_cast<int>(QString::fromStdString(mark_()).size()) + 2;
    // marked counts the mark plus its two parentheses. A mark of 5 characters makes 7, so in a
    // title of 20 characters the tint starts at 13. A title shorter than marked stays black.
    if (title.size() >= marked)
      titleLabel_->setTintedRange(static_cast<int>(title.size()) - marked, marked, kVoteOptionText);
  }
}

void VoteItemCell::setNeedStopVote(bool needStopVote) {
  needStopVote_ = needStopVote;
  listView_->setNeedStop(needStopVote);
}

void VoteItemCell::setItemFrame(std::shared_ptr<people::VoteInfoItemFrame> frame) {
  itemFrame_ = std::move(frame);
  if (!itemFrame_) return;
  // This comes first to set single or multiple choice before the rows appear, and buildResults
  // comes last because it reads the list's new geometry. A null frame leaves the cell drawn as it
  // was.
  setVoteItem(itemFrame_->voteItem());
  numberLabel_->setGeometry(VoteWhole(itemFrame_->numFrame()));
  titleLabel_->setGeometry(VoteWhole(itemFrame_->titleFrame()));
  listView_->setGeometry(VoteWhole(itemFrame_->listFrame()));
  listView_->setOptionFrames(itemFrame_->optionFrames());
  if (needShowVoteResult_) buildResults();
}

void VoteItemCell::buildResults() {
  voteResultView_->setGeometry(VoteWhole(itemFrame_->resultListFrame()));
  const int width = voteResultView_->width();
  // The heading sits 10 below the option list, which is where the block
  // begins.
  const int headingTop = listView_->geometry().bottom() + 1 + 10 - voteResultView_->y();
  // QRect::bottom() is the last pixel row inside the list, hence the + 1 in headingTop, and
  // subtracting y() turns cell coordinates into those of the result view. A list at 60 with height
  // 100 gives 159 + 1 + 10 = 170; in a result view at 160 the heading is at 10.
  voteResultLabel_->setGeometry(15, headingTop, 150, 17);
  const people::VoteOptionFrames& frames = itemFrame_->optionFrames();
  // Summed in 64 bits, so that adding 32-bit counts does not overflow. A null option adds nothing
  // and gets a line with no letter and a count of 0.
  int64_t total = 0;
  for (const auto& f : frames)
    if (f->option()) total += f->option()->nVotedCount;
  const QFont plain = platform::ui::SystemFontPx(kVoteDefaultLabelFont);
  for (size_t i = 0; i < frames.size(); ++i) {
    const bridge::VoteOptionObj* option = frames[i]->option().get();
    const int32_t count = option ? option->nVotedCount : 0;
    // Lines follow at a pitch of 25: with the heading at 10 they start at 32, 57 and 82.
    const int top = headingTop + 17 + 25 * static_cast<int>(i) + 5;
    auto* letter = VotePlainLabel(voteResultView_, kVoteDefaultLabelFont, Qt::black);
    letter->setFont(plain);
    letter->setText(QString::fromStdString(option ? option->voteStrText : std::string()));
    letter->setGeometry(15, top, 20, 17);
    auto* bar = new VoteProgressView(voteResultView_);
    const float progress = people::VoteOptionProgress(count, total);
    bar->setProgress(progress);
    const int barLeft = 15 + 20 + 5;
    // The right-hand 150 is kept free for the count: in a view 320 wide the bar runs from 40 to
    // 170 and the count from 200 to 300.
    bar->setGeometry(barLeft, top + 1, std::max(0, width - 150 - barLeft), 15);
    auto* countLabel = VotePlainLabel(voteResultView_, kVoteDefaultLabelFont, Qt::black);
    countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countLabel->setText(QString::fromStdString(people::VoteResultCountText(count, progress)));
    countLabel->setGeometry(width - 20 - 100, top, 100, 17);
    letter->show();
    bar->show();
    countLabel->show();
    resultLines_.push_back({letter, bar, countLabel});
  }
}

}  // namespace people::views
