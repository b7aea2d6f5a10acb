/*
 * Shows one vote as a titled, scrolling table of items with a button in its footer. setVoteInfo
 * copies the items, computeFrames measures them for the table's width, and reloadData builds the
 * rows and footer from those frames. The footer starts or stops the countdown; the countdown
 * running out, submit and giveup each end in setNeedStopVote(true), which rebuilds the table with
 * the ended button. The reading position is kept in lastOffset_, and needStoreOffset_ is off while
 * a vote is loaded or the width changes, so that swapping the content does not overwrite it. The
 * callbacks in the links replace the app's own services where they are set.
 */
#include "screens/people/views/voteviewcontroller.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "bridge/confdatacontaineradaptor.h"
#include "diaglog/logmanager.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/uikit.h"
#include "screens/people/views/qttextmeasurer.h"
#include "screens/people/views/voteitemviews.h"
#include "screens/people/votetexts.h"
#include "services/usersservice.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"
#include "shell/views/windowhelpers.h"

namespace people::views {
namespace {

const QColor kVoteTitleBackground(240, 242, 246);
// The fixed text of a vote its initiator stopped.
const char* const kVoteStoppedText = "已结束";
// The notched phone's status area above the title.
constexpr int kVoteNotchedTop = 34;

// Shared by the screens whose links bring no measurer of their own; static, so the reference stays
// valid after the call.
const people::TextMeasurer& VoteWindowMeasurer() {
  static const QtTextMeasurer measurer;
  return measurer;
}

// The view: a change of its size places the title and the table at once
// and asks for a layout pass, which runs once the event that changed it is
// over (as a window system's pass comes after the turn that asked for it),
// so that a host may still set the screen up before its first pass.
class VoteRootView : public QWidget {
 public:
  VoteRootView(std::function<void()> onResize, std::function<void()> onLayout)
      : onResize_(std::move(onResize)), onLayout_(std::move(onLayout)) {}
  void setNeedsLayout() {
    // Several resizes within one event share a single queued pass.
    if (pending_) return;
    pending_ = true;
    // The widget is the context of the queued call, so a pass still waiting when the widget is
    // destroyed is dropped. The flag is cleared before the callback runs, so a layout asked for
    // during the pass is queued as a new one.
    QMetaObject::invokeMethod(
        this,
        [this] {
          pending_ = false;
          if (onLayout_) onLayout_();
        },
        Qt::QueuedConnection);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize_) onResize_();
    setNeedsLayout();
  }

 private:
  std::function<void()> onResize_;
  std::function<void()> onLayout_;
  bool pending_ = false;
};

// One line, cut in the middle when it does not fit.
class VoteTitleCutLabel : public QLabel {
 public:
  // Plain text, so that a title with characters that look like markup is shown as typed.
  explicit VoteTitleCutLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }
  void setFullText(const QString& text) {
    // QLabel's own text holds only the shortened title, so the whole one is kept here; each cut
    // starts from it, and a wider label gets its lost characters back.
    full_ = text;
    cut();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    cut();
  }

 private:
  void cut() { setText(QFontMetrics(font()).elidedText(full_, Qt::ElideMiddle, std::max(0, width()))); }
  QString full_;
};

// A button drawn as its named background picture, stretched, with its
// title centred in white.
class VoteButton : public QAbstractButton {
 public:
  VoteButton(QWidget* parent, const std::string& image) : QAbstractButton(parent), image_(image) {
    setFont(platform::ui::SystemFontPx(14));
    setCursor(Qt::PointingHandCursor);
    setProperty("backgroundImage", QString::fromStdString(image));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap picture = platform::ui::NamedImage(image_);
    // Without a picture only the white title is drawn.
    if (!picture.isNull()) p.drawPixmap(rect(), picture);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
  QSize sizeHint() const override { return size(); }

 private:
  std::string image_;
};

std::string VoteScreenText(const char* key) { return shell::views::LocalizedText(key); }

}  // namespace

// The measurer is read from links_, not from the parameter, which has been moved from by then;
// links_ must therefore stay declared before voteItemFrames_. self_ is a shared box around the raw
// pointer: timer callbacks hold it weakly and look into it before calling the screen.
VoteViewController::VoteViewController(VoteScreenLinks links)
    : links_(std::move(links)),
      voteItemFrames_(links_.measurer ? *links_.measurer : VoteWindowMeasurer()),
      self_(std::make_shared<VoteViewController*>(this)) {}

// The box is emptied first, so a tick that has already locked it finds null and does nothing; then
// the timer is taken off its source.
VoteViewController::~VoteViewController() {
  *self_ = nullptr;
  stopCountdown();
}

std::shared_ptr<VoteViewController> VoteViewController::initWithVoteInfo(std::shared_ptr<bridge::CVoteInfoObj> info,
                                                                         VoteScreenLinks links) {
  auto screen = std::make_shared<VoteViewController>(std::move(links));
  screen->setVoteInfo(std::move(info));
  return screen;
}

// viewDidLoad casts the root back to VoteRootView, so the two must agree on the type.
QWidget* VoteViewController::loadView() {
  return new VoteRootView([this] { placeSubviews(); }, [this] { layoutSubviews(); });
}

void VoteViewController::viewDidLoad() {
  QWidget* root = view();
  root->setObjectName("VoteViewController");
  root->setAutoFillBackground(true);
  QPalette white = root->palette();
  white.setColor(QPalette::Window, Qt::white);
  root->setPalette(white);

  titleView_ = new QWidget(root);
  titleView_->setObjectName("VoteTitleView");
  titleView_->setAutoFillBackground(true);
  QPalette grey = titleView_->palette();
  grey.setColor(QPalette::Window, kVoteTitleBackground);
  titleView_->setPalette(grey);

  // A sibling of the title view rather than its child: created later, it lies on top, and
  // placeSubviews places it in the root's coordinates.
  auto* label = new VoteTitleCutLabel(root);
  label->setObjectName("VoteTitleLabel");
  label->setFont(platform::ui::SystemFontPx(16));
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  QPalette labelPal = grey;
  labelPal.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(labelPal);
  titleLabel_ = label;

  tableView_ = new QScrollArea(root);
  tableView_->setObjectName("VoteTable");
  tableView_->setFrameShape(QFrame::NoFrame);
  tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The hidden bar still holds the scroll offset; restoring the position and showing the ended
  // button both go through it.
  tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // reloadData sizes the content itself, from the row heights and the footer.
  tableView_->setWidgetResizable(false);
  tableView_->setAutoFillBackground(true);
  tableView_->setPalette(white);
  tableView_->viewport()->setAutoFillBackground(true);
  tableView_->viewport()->setPalette(white);
  // Every scroll while recording is the reading position.
  QObject::connect(tableView_->verticalScrollBar(), &QScrollBar::valueChanged, tableView_, [this](int value) {
    // While needStoreOffset_ is off the bar moves because the content is being replaced, and that
    // must not count as reading.
    if (needStoreOffset_) lastOffset_ = value;
  });
  placeSubviews();
  // Asks for a first pass even if the root is never resized after loading.
  static_cast<VoteRootView*>(root)->setNeedsLayout();
}

// The geometry comes first, because viewDidLayoutSubviews decides by the table's new width whether
// to measure again.
void VoteViewController::layoutSubviews() {
  placeSubviews();
  viewDidLayoutSubviews();
}

void VoteViewController::placeSubviews() {
  QWidget* root = isViewLoaded() ? view() : nullptr;
  if (root == nullptr || !titleView_ || !tableView_) return;
  const int top = shell::views::isiPhoneXDevice() ? kVoteNotchedTop : 0;
  const int w = root->width();
  titleView_->setGeometry(0, top, w, titleViewHeight_);
  const int titleBottom = top + titleViewHeight_;
  // The label sits on the title view's lower edge with 20 free at each side: a root 320 wide gives
  // it 280.
  titleLabel_->setGeometry(20, titleBottom - titleHeight_, std::max(0, w - 40), titleHeight_);
  tableView_->setGeometry(0, titleBottom, w, std::max(0, root->height() - titleBottom));
}

// Rows are measured and rebuilt only when the table's width has changed; a change of height alone
// leaves them as they are. The old offset must survive until computeFrames has turned it into one
// for the new width, hence recording stays off until restoreOffset is done.
void VoteViewController::viewDidLayoutSubviews() {
  showTitle();
  const double width = tableWidth();
  if (width == lastTableViewWidth_) return;
  needStoreOffset_ = false;
  lastTableViewWidth_ = width;
  computeFrames(width);
  reloadData();
  restoreOffset();
  needStoreOffset_ = true;
}

void VoteViewController::showTitle() {
  // The desktop has no safe area above the view: the title is always 30.
  titleViewHeight_ = kTitleHeight;
  titleHeight_ = kTitleHeight;
  if (titleLabel_) static_cast<VoteTitleCutLabel*>(titleLabel_.data())->setFullText(QString::fromStdString(voteTitle_));
  // Needed when the title comes back after hiddenTitle set its height to 0; at an unchanged height
  // the geometry is left alone.
  if (titleView_ && isViewLoaded() && titleView_->height() != titleViewHeight_) placeSubviews();
}

void VoteViewController::hiddenTitle() {
  titleViewHeight_ = 0;
  titleHeight_ = 0;
  if (titleLabel_) static_cast<VoteTitleCutLabel*>(titleLabel_.data())->setFullText(QString());
  if (isViewLoaded() && titleView_ && tableView_) {
    const int top = shell::views::isiPhoneXDevice() ? kVoteNotchedTop : 0;
    titleView_->setGeometry(0, top, view()->width(), 0);
    titleLabel_->setGeometry(20, top, std::max(0, view()->width() - 40), 0);
    tableView_->setGeometry(0, top, view()->width(), std::max(0, view()->height() - top));
  }
}

double VoteViewController::tableWidth() const { return tableView_ ? tableView_->viewport()->width() : 0; }

// Passes the last reading position along with the width and keeps the offset that comes back for
// restoreOffset, where 0 or less means no scrolling.
void VoteViewController::computeFrames(double width) {
  needScrollOffset_ = voteItemFrames_.compute(voteItemList_, width, needShowVoteResult_, lastOffset_);
}

void VoteViewController::restoreOffset() {
  if (needScrollOffset_ <= 0 || !tableView_) return;
  // Recording is off at this point, so the new position has to be stored by hand.
  lastOffset_ = needScrollOffset_;
  tableView_->verticalScrollBar()->setValue(static_cast<int>(std::lround(needScrollOffset_)));
}

// Replaces the vote; null leaves an empty title and no rows. Before the view is loaded the width
// is 0 and reloadData returns at once, so the rows first appear with a later layout pass.
void VoteViewController::setVoteInfo(std::shared_ptr<bridge::CVoteInfoObj> info) {
  voteInfo_ = std::move(info);
  voteTitle_.clear();
  if (voteInfo_) voteInfo_->getName(&voteTitle_);
  showTitle();
  // The screen keeps its own copy of the items: the rows tick these, and the
  // answer reads them.
  std::vector<bridge::VoteItemObj> items;
  if (voteInfo_) voteInfo_->getVoteItemList(&items);
  voteItemList_.clear();
  for (bridge::VoteItemObj& item : items)
    voteItemList_.push_back(std::make_shared<bridge::VoteItemObj>(std::move(item)));
  voteItemFrames_.clear();
  needStoreOffset_ = false;
  // Reset before computeFrames reads it, so that the new vote does not inherit the old one's
  // position.
  lastOffset_ = 0;
  computeFrames(tableWidth());
  reloadData();
  needStoreOffset_ = true;
  if (!voteItemList_.empty() && tableView_) tableView_->verticalScrollBar()->setValue(0);
}

void VoteViewController::setNeedStopVote(bool needStopVote) {
  // Only the rows and footer are rebuilt; the frames stay, since computeFrames does not take this
  // flag.
  needStopVote_ = needStopVote;
  reloadData();
  if (needStopVote && !voteItemList_.empty() && tableView_) {
    // The ended button comes into view: the end of the content, or nothing
    // to scroll when it all fits.
    QScrollBar* bar = tableView_->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
}

// Builds the content anew: one cell for each frame, then the footer. The frames must already match
// the current width.
void VoteViewController::reloadData() {
  if (!tableView_) return;
  // The rows and footer of the last reload go once the event that reloaded
  // (a tap on the footer's button among them) is over.
  if (QWidget* old = tableView_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  // These pointers belong to the old content and must not outlive it.
  cells_.clear();
  submitBtn_ = nullptr;
  footerButton_ = nullptr;
  const int width = static_cast<int>(std::lround(tableWidth()));
  auto* content = new QWidget;
  content->setObjectName("VoteTableContent");
  content->setAutoFillBackground(true);
  QPalette white = content->palette();
  white.setColor(QPalette::Window, Qt::white);
  content->setPalette(white);
  // The section header is empty and practically 0 high.
  double y = 0.001;
  const auto& frames = voteItemFrames_.frames();
  // Frames and items are read by the same index, so the shorter list sets the count.
  const size_t rows = std::min(frames.size(), voteItemList_.size());
  for (size_t i = 0; i < rows; ++i) {
    auto* cell = new VoteItemCell(content);
    cell->setObjectName("VoteItemCell");
    cell->setNumber(static_cast<unsigned>(i + 1));
    cell->setNeedShowVoteResult(needShowVoteResult_);
    cell->setItemFrame(frames[i]);
    cell->setNeedStopVote(needStopVote_);
    const int top = static_cast<int>(std::lround(y));
    // The sum stays fractional and only the edges are rounded, so rows meet without gaps or drift.
    // Two rows of 40.4 end at 40.401 and 80.801: the first takes 0 to 40, the second 40 to 81.
    // Rounding each height alone would end at 80.
    y += frames[i]->maxHeight();
    cell->setGeometry(0, top, width, static_cast<int>(std::lround(y)) - top);
    cells_.push_back(cell);
  }
  const int footerTop = static_cast<int>(std::lround(y));
  content->resize(width, footerTop + kFooterHeight);
  content_ = content;
  tableView_->setWidget(content);
  // A widget put into a scroll area that is already visible stays hidden until it is shown
  // explicitly.
  content->show();
  // Must come last: the footer starts the countdown, whose first tick may find the vote over and
  // enter reloadData again. The nested call then finds this content in the table and replaces it.
  buildFooter(content, footerTop, width);
}

void VoteViewController::buildFooter(QWidget* content, int top, int width) {
  auto* footer = new QWidget(content);
  footer->setObjectName("VoteFooter");
  footer->setAutoFillBackground(true);
  QPalette white = footer->palette();
  white.setColor(QPalette::Window, Qt::white);
  footer->setPalette(white);
  footer->setGeometry(0, top, width, kFooterHeight);
  if (needStopVote_) {
    auto* button = new VoteButton(footer, "vote_over_btn");
    button->setObjectName("VoteEndedButton");
    // A vote stopped by its initiator gets the fixed text, one that ended otherwise the localized
    // one.
    button->setText(QString::fromStdString(stop_ ? std::string(kVoteStoppedText) : VoteScreenText("voteEnded")));
    button->setGeometry(width / 2 - 80, (kFooterHeight - 36) / 2, 160, 36);
    // No click handler is connected here, so the hand cursor is taken back.
    button->setCursor(Qt::ArrowCursor);
    footerButton_ = button;
    footer->show();
    stopCountdown();
    return;
  }
  auto* button = new VoteButton(footer, "vote_btn");
  button->setObjectName("VoteSubmitButton");
  button->setText(QString::fromStdString(VoteScreenText("voteVoting")));
  // Its trailing edge 15 left of the footer's centre.
  button->setGeometry(width / 2 - 15 - 100, (kFooterHeight - 36) / 2, 100, 36);
  QObject::connect(button, &QAbstractButton::clicked, button, [this] { submit(); });
  // Set before startCountdown, whose first tick already writes the remaining time into this
  // button.
  submitBtn_ = button;
  footerButton_ = button;
  footer->show();
  startCountdown();
}

void VoteViewController::startCountdown() {
  // Each rebuild of the footer comes through here, so the former timer goes first and one at most
  // is running.
  stopCountdown();
  // Nothing to count down before a vote is loaded (the first layout may
  // come first).
  if (!voteInfo_) return;
  shell::TickSource& ticks = links_.ticks ? *links_.ticks : shell::MainLoopTickSource::Main();
  std::weak_ptr<VoteViewController*> weak = self_;
  // The id has to be stored before the direct call below: if that tick ends the vote,
  // stopCountdown needs it to stop the timer.
  timer_ = ticks.StartRepeating(1000, [weak] {
    auto self = weak.lock();
    if (self && *self) (*self)->voteCountdown();
  });
  // The first tick comes at once.
  voteCountdown();
}

void VoteViewController::stopCountdown() {
  if (timer_ == 0) return;
  // Chosen as in startCountdown, since an id means something only to the source that gave it out.
  shell::TickSource& ticks = links_.ticks ? *links_.ticks : shell::MainLoopTickSource::Main();
  ticks.Stop(timer_);
  timer_ = 0;
}

// Without a vote the answer is 0, which voteCountdown takes for over; startCountdown therefore
// returns before its first tick when there is no vote.
int64_t VoteViewController::remainSeconds() const {
  if (!voteInfo_) return 0;
  return links_.remainSeconds ? links_.remainSeconds(*voteInfo_) : voteInfo_->getVoteRemainSecond();
}

void VoteViewController::voteCountdown() {
  const int64_t remain = remainSeconds();
  KV_APP_LOG_DEBUG("remain=%ld", static_cast<long>(remain));
  if (remain <= 0) {
    // Over locally: nothing is sent.
    setNeedStopVote(true);
    return;
  }
  if (submitBtn_)
    submitBtn_->setText(QString::fromStdString(people::VoteCountdownTitle(VoteScreenText("voteVoting"), remain)));
}

bridge::ConfMsgWriterAdaptor* VoteViewController::msgWriter() const {
  // The link's answer is final, even when it is null; callers check the pointer before writing.
  if (links_.msgWriter) return links_.msgWriter();
  return bridge::ConfDataContainerAdaptor::getInstance()->msgWriter.get();
}

// 0 stands for no known local user.
uint64_t VoteViewController::localUserID() const {
  if (links_.localUserID) return links_.localUserID();
  const auto users = services::UsersService::shareInstance();
  const auto local = users ? users->localUser() : nullptr;
  return local ? local->userInfo.dwUserID : 0;
}

void VoteViewController::postEvent(const std::string& name) {
  if (links_.postEvent) links_.postEvent(name);
}

void VoteViewController::submit() {
  // Posted before the choice is checked, so a tap with nothing ticked is reported too.
  postEvent("end_share_vote_ok");
  bool anyTicked = false;
  const std::vector<bridge::VoteItemResultObj> answers = people::VoteAnswers(voteItemList_, &anyTicked);
  if (!anyTicked || !voteInfo_) {
    presentNoChoiceAlert();
    return;
  }
  if (bridge::ConfMsgWriterAdaptor* writer = msgWriter()) {
    // The false marks a real answer; giveup passes true with an empty list instead.
    writer->writeVoteWithResult(answers, false, localUserID(), voteInfo_->dwSrcUserID(), voteInfo_->getVoteID());
  }
  setNeedStopVote(true);
}

// Abstains: unlike submit it needs no ticked item and shows no alert.
void VoteViewController::giveup() {
  postEvent("end_share_vote_abstention");
  if (voteInfo_) {
    if (bridge::ConfMsgWriterAdaptor* writer = msgWriter()) {
      writer->writeVoteWithResult({}, true, localUserID(), voteInfo_->dwSrcUserID(), voteInfo_->getVoteID());
    }
  }
  setNeedStopVote(true);
}

void VoteViewController::presentNoChoiceAlert() {
  auto alert = platform::ui::AlertController::Create("", VoteScreenText("voteValidChoice"));
  alert->addAction({"OK", platform::ui::AlertActionStyle::Cancel, nullptr});
  if (links_.presentAlert) {
    links_.presentAlert(alert);
    return;
  }
  const auto top = shell::views::AppAdditions::currentViewController();
  // The alert is left out when the current screen is already presenting something.
  if (top && !top->presentedViewController()) platform::ui::AlertController::Show(top.get(), alert, true);
}

// Renders the table as it is scrolled now, without the title; an empty pixmap before the view is
// loaded.
QPixmap VoteViewController::getCurrentThumbnail() {
  if (!tableView_) return QPixmap();
  return tableView_->grab();
}

}  // namespace people::views
