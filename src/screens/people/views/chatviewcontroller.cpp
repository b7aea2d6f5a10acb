/*
 * Runs the chat screen: a message table above an input bar, with an emoticon panel that can open
 * below the bar. Edits in the box go to the view model, and text it publishes is written back into
 * the box. The view model's message list becomes reused cells in reloadData. The parts are placed
 * in viewDidLayoutSubviews from barHeight_ and emoticonShown_, so code that changes either one
 * must lay out again afterwards.
 */
#include "screens/people/views/chatviewcontroller.h"

#include <QEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "platform/ui/viewcontroller.h"
#include "screens/people/emoticonkeyboard.h"
#include "screens/people/views/chatinputbox.h"
#include "screens/people/views/chatmessagecell.h"
#include "screens/people/views/chattextdocument.h"
#include "screens/people/views/emoticonviewcontroller.h"
#include "services/networkuse.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"

namespace people::views {

using shell::views::ColorFromHex;

namespace {

constexpr int kChatToolSide = 15;
constexpr int kChatEmoticonButtonSize = 30;
constexpr int kChatSendWidth = 56;
constexpr int kChatSendHeight = 30;
constexpr int kChatToolGap = 10;
constexpr char kChatPageColour[] = "F0F2F6";
constexpr char kChatLineColour[] = "DDDEE1";

shell::RgbaColour ChatRgba(const char* hex) { return shell::RgbByHexString(hex); }

}  // namespace

// The screen's view: lays its parts out for whatever size it has.
class ChatViewController::Page : public QWidget {
 public:
  explicit Page(ChatViewController* owner) : owner_(owner) {
    setObjectName("ChatViewController");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, ColorFromHex(kChatPageColour));
    setPalette(p);
  }

 protected:
  // A resize can come before setupUI has made the parts. The methods called here therefore return
  // early or use the one-line bar height while the parts are null.
  void resizeEvent(QResizeEvent*) override {
    owner_->autoUpdateTextViewHeight();
    owner_->updateBottomViewConstraint(owner_->input_ && (owner_->input_->hasFocus() || owner_->emoticonShown_));
    owner_->viewDidLayoutSubviews();
    owner_->scrollMessageContentViewToBottom();
  }

 private:
  ChatViewController* owner_;
};

// The message table: a tap on it, while the box has the focus or the panel
// is up, puts both away; a drag of it does the same.
class ChatViewController::Table : public QScrollArea {
 public:
  explicit Table(ChatViewController* owner) : owner_(owner) {
    setObjectName("ChatMessageTable");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // reloadData sizes the content to the sum of its rows; a resizable widget would have its size
    // set by the scroll area instead.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QScrollArea { background: transparent; }");
  }

 protected:
  // The event is passed on after the box and panel are put away, so the same press or wheel turn
  // still reaches the table.
  bool viewportEvent(QEvent* e) override {
    // A tap, or the start of a scroll of the table (not of the box).
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel) {
      if ((owner_->input_ && owner_->input_->hasFocus()) || owner_->emoticonShown_) owner_->onTapGestureHandle();
    }
    return QScrollArea::viewportEvent(e);
  }
  // Each scroll refreshes isScrollToBottom_, which later decides whether new messages pull the
  // table down.
  void scrollContentsBy(int dx, int dy) override {
    QScrollArea::scrollContentsBy(dx, dy);
    owner_->checkBottom();
  }

 private:
  ChatViewController* owner_;
};

// Empty links for the sources, the network check and the emoticon panel get defaults here.
// makeParticipantList and isLandscape may stay empty and are tested where they are used.
ChatViewController::ChatViewController(ChatScreenLinks links) : links_(std::move(links)) {
  viewModel_ = shell::ViewModel::Create<ChatViewModel>(links_.sources ? links_.sources() : ServiceChatSources());
  if (!links_.isEnableInterNet) links_.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  if (!links_.makeEmoticonPanel)
    links_.makeEmoticonPanel = [](std::function<void(const Emoticon&)> onKey) {
      return std::make_shared<EmoticonViewController>(std::move(onKey));
    };
}

// The subscriptions capture this, so they are cut before the members they use are destroyed.
ChatViewController::~ChatViewController() { bindings_.Dispose(); }

QWidget* ChatViewController::loadView() { return new Page(this); }

// Null until the panel has been made and its view loaded. Asking for it here never creates the
// panel; emoticonVC() does that.
QWidget* ChatViewController::emoticonView() const {
  return emoticonVC_ && emoticonVC_->isViewLoaded() ? emoticonVC_->view() : nullptr;
}

// The callbacks set in bindViewModel use the box, the placeholder and the buttons, so setupUI has
// to run first.
void ChatViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setupUI();
  bindViewModel();
  configWaterMark();
}

void ChatViewController::setupUI() {
  QWidget* page = view();
  setTitle(shell::views::LocalizedText(kChatTitleKey));
  shouldBarLineHidden = false;
  auto* back = shell::views::createTintedBackArrow(ColorFromHex(kTypingColour), [this] { backToSuperViewContoller(); });
  setLeftBarWidget(back);

  table_ = new Table(this);
  table_->setParent(page);
  tableContent_ = new QWidget;
  tableContent_->setObjectName("ChatMessageRows");
  for (QWidget* w : {static_cast<QWidget*>(tableContent_), table_->viewport()}) {
    w->setAutoFillBackground(true);
    QPalette tp = w->palette();
    tp.setColor(QPalette::Window, ColorFromHex(kChatPageColour));
    w->setPalette(tp);
  }
  table_->setWidget(tableContent_);

  bottom_ = new QWidget(page);
  bottom_->setObjectName("ChatInputBar");
  bottom_->setAutoFillBackground(true);
  QPalette bp = bottom_->palette();
  bp.setColor(QPalette::Window, Qt::white);
  bottom_->setPalette(bp);
  bottomLine_ = new QWidget(bottom_);
  bottomLine_->setAutoFillBackground(true);
  QPalette lp = bottomLine_->palette();
  lp.setColor(QPalette::Window, ColorFromHex(kChatLineColour));
  bottomLine_->setPalette(lp);

  auto* emoticon = new QToolButton(bottom_);
  emoticon->setObjectName("emoticonButton");
  emoticon->setAutoRaise(true);
  // A click on the button must not take the focus from the box; showOrHideEmoticonView decides
  // when the focus goes.
  emoticon->setFocusPolicy(Qt::NoFocus);
  emoticon->setCheckable(true);
  emoticon->setIcon(QIcon(shell::views::ImageNamed("emoticon")));
  emoticon->setIconSize(QSize(kChatEmoticonButtonSize, kChatEmoticonButtonSize));
  emoticon->setStyleSheet("QToolButton { border: none; background: transparent; }");
  emoticon->setChecked(false);
  emoticonButton_ = emoticon;

  inputBackground_ = new QWidget(bottom_);
  inputBackground_->setObjectName("ChatInputBackground");
  inputBackground_->setStyleSheet(QString("background: #%1; border-radius: 6px;").arg(kChatPageColour));

  input_ = new InputBoxTextView(bottom_);
  input_->setStyleSheet("QTextEdit { background: transparent; }");
  input_->setMaxNumberOfLines(6);
  input_->setDelegate({[this](CharRange r, const AttributedText& t) { return shouldChangeText(r, t); },
                       [this] { textViewDidChange(); }});
  struct FocusTap : QObject {
    ChatViewController* owner;
    explicit FocusTap(ChatViewController* o, QObject* parent) : QObject(parent), owner(o) {}
    // Returning false lets the press go on to the box, which can then take the focus and set the
    // caret.
    bool eventFilter(QObject*, QEvent* e) override {
      // Touching the box brings the typing back in place of the panel.
      if (e->type() == QEvent::MouseButtonPress && owner->emoticonShown_) owner->showOrHideEmoticonView(false);
      return false;
    }
  };
  // Mouse presses on a text edit arrive at its viewport, so the filter sits there. The box owns
  // the filter and frees it.
  input_->viewport()->installEventFilter(new FocusTap(this, input_));

  // Over the whole box, its text where typed text starts.
  placeholder_ = new shell::views::EdgeInsetsLabel(shell::views::EdgeInsets{0, 0, 0, 0}, input_->viewport());
  placeholder_->setObjectName("placeholderLabel");
  placeholder_->setFont(ChatFont(15));
  placeholder_->setWordWrap(true);
  QPalette pp = placeholder_->palette();
  pp.setColor(QPalette::All, QPalette::WindowText, QColor(199, 204, 209));
  placeholder_->setPalette(pp);
  // The label covers the box's viewport, so without this it would catch the clicks meant for the
  // box.
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);

  send_ = new QPushButton(bottom_);
  send_->setObjectName("sendButton");
  // The box keeps the focus after a click on send, so typing can go on at once.
  send_->setFocusPolicy(Qt::NoFocus);
  send_->setText(QString::fromStdString(shell::views::LocalizedText(kChatSendKey)));
  send_->setFont(ChatFont(15));
  QObject::connect(send_, &QPushButton::clicked, send_, [this] { sendAction(); });
  // A click on a checkable button flips its checked state by itself. emoticonShown_ is what
  // counts, and showOrHideEmoticonView sets the button to match it.
  QObject::connect(emoticon, &QToolButton::clicked, emoticon, [this] { showOrHideEmoticonView(!emoticonShown_); });

  setSendButtonColor(false);
  // This first layout comes last because viewDidLayoutSubviews places all the parts made above and
  // tests only some of them for null.
  updateBottomViewConstraint(false);
}

// The panel is made on first use, then kept. It returns null when there is no factory or the
// factory gives nothing, and callers must handle that.
std::shared_ptr<platform::ui::ViewController> ChatViewController::emoticonVC() {
  if (emoticonVC_ || !links_.makeEmoticonPanel) return emoticonVC_;
  QPointer<InputBoxTextView> box = input_;
  // The panel holds this callback and may outlive the box, so the box is held by a guarded pointer
  // that turns null when it is deleted.
  emoticonVC_ = links_.makeEmoticonPanel([box](const Emoticon& e) {
    if (box) box->insertEmoticon(e);
  });
  if (!emoticonVC_) return nullptr;
  addChild(emoticonVC_);
  QWidget* panel = emoticonVC_->view();
  panel->setParent(view());
  panel->hide();
  return emoticonVC_;
}

void ChatViewController::bindViewModel() {
  std::weak_ptr<ChatViewModel> weakVm = viewModel_;
  // Send state: the latest validity with the latest permission.
  auto state = std::make_shared<std::pair<int, bool>>(0, false);
  // Sending is on only when the validity is exactly 1 and chatting is allowed: (1, false) and (0,
  // true) both leave it off. Both subscriptions share the pair, so each applies its new value with
  // the other's latest, starting from (0, false).
  auto applyState = [this, state] {
    const bool x = state->first == 1 && state->second;
    setSendButtonColor(x);
    placeholder_->setHidden(x);
  };
  bindings_ += viewModel_->validSendSignal().Subscribe([state, applyState](const int& v) {
    state->first = v;
    applyState();
  });
  bindings_ += viewModel_->isCanChat.Signal().Subscribe([this, state, applyState](const bool& c) {
    state->second = c;
    applyState();
    // Permission.
    placeholder_->setHidden(c);
    // With permission the text is emptied, so when applyState shows the label again for a validity
    // other than 1, it has nothing to draw.
    placeholder_->setText(c ? QString() : QString::fromStdString(shell::views::LocalizedText(kHostDoesntAllowToChatKey)));
    input_->setEnabled(c);
    emoticonButton_->setEnabled(c);
    // Losing the permission ends any typing under way: the focus, the panel and the text typed so
    // far all go.
    if (!c) {
      if (input_->hasFocus()) input_->clearFocus();
      if (emoticonShown_) showOrHideEmoticonView(false);
      input_->setAttributedText(AttributedText());
    }
  });
  bindings_ += viewModel_->dataSource.Signal().Skip(1).Subscribe([this](const ChatViewModel::MessageList& list) {
    // Lists that arrive while the chat is not on screen are not drawn here; viewWillAppear reads
    // the current list when it returns.
    if (list.empty() || !viewModel_->isAppearChatView()) return;
    reloadData();
    // The flag dates from the last scroll, before the new rows made the content taller. A reader
    // who was at the end follows the new messages, and one who had scrolled up stays in place.
    if (isScrollToBottom_) scrollMessageContentViewToBottom();
  });
  bindings_ += viewModel_->attributedText.Subscribe([this](const ChatViewModel::PublishedText& p) {
    setAttributedStringForegroundColor(p);
    if (viewModel_->chatToUserID() == 0) autoUpdateTextViewHeight();
  });
}

void ChatViewController::setSendButtonColor(bool enabled) {
  sendEnabled_ = enabled;
  const char* bg = enabled ? kSendEnabledColour : kSendDisabledColour;
  const char* fg = enabled ? kSendEnabledTitleColour : kSendDisabledTitleColour;
  // Half the button height, 30 / 2 = 15, as the radius makes both ends half circles.
  send_->setStyleSheet(
      QString("QPushButton { background: #%1; color: #%2; border: none; border-radius: %3px; }")
          .arg(bg, fg)
          .arg(kChatSendHeight / 2));
  // Touches follow the flag; the look stays the enabled-or-not colours.
  send_->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

// The mention colour goes on a copy, and only when a user is chosen and the range is not empty. A
// range at 0 with length 5 colours the first five units.
void ChatViewController::setAttributedStringForegroundColor(const ChatViewModel::PublishedText& p) {
  AttributedText copy = p.text;
  const CharRange r = viewModel_->privateChatCharRange();
  if (viewModel_->chatToUserID() != 0 && r.length != 0)
    copy.setColour(TextRange{static_cast<size_t>(r.location), static_cast<size_t>(r.length)}, ChatRgba(kMentionColour));
  // The caret is held to the text's length, so a position past the end lands at the end.
  input_->setAttributedText(copy, std::min(p.caret, copy.length()));
  // The view model gets back what the box now holds, so its content carries the mention colour
  // too.
  viewModel_->setContent(input_->attributedText());
}

// While chatting is allowed the view model decides on the edit. Otherwise the edit is refused, and
// the focus and the panel are put away as well.
bool ChatViewController::shouldChangeText(CharRange range, const AttributedText& replacement) {
  if (viewModel_->isCanChat.Get()) return viewModel_->changeTextInRange(range, replacement);
  if (input_->hasFocus()) input_->clearFocus();
  if (emoticonShown_) showOrHideEmoticonView(false);
  return false;
}

void ChatViewController::textViewDidChange() {
  viewModel_->setContent(input_->attributedText());
  // An insertIndex of -1 means no request for the participant list. It is reset before the list is
  // pushed, so the next edit does not act on the same request again.
  if (viewModel_->insertIndex.Get() != -1) {
    viewModel_->setInsertIndex(-1);
    // participantVC_ does not keep the list alive: while a list exists no second one is pushed,
    // and once it is gone a new one can be.
    if (!participantVC_.lock() && links_.makeParticipantList) {
      std::shared_ptr<platform::ui::ViewController> list = links_.makeParticipantList(viewModel_);
      if (list && navigationController()) {
        navigationController()->pushViewController(list, true);
        participantVC_ = list;
      }
    }
  }
  autoUpdateTextViewHeight();
}

void ChatViewController::sendAction() {
  if (!sendEnabled_) return;
  // Without a network the method returns before the box is cleared, so the typed text is kept.
  if (links_.isEnableInterNet && !links_.isEnableInterNet()) {
    messageBox(shell::views::LocalizedText(kNetworkNoExistKey));
    return;
  }
  input_->setAttributedText(AttributedText());
  // The box is now empty, so bottonViewHeight gives 44 and a bar that had grown shrinks back to
  // one line.
  updateBottomViewConstraint(input_->hasFocus() || emoticonShown_);
  viewModel_->send();
  viewDidLayoutSubviews();
}

// The 24 added to the text height is the 12 above and 12 below the box in viewDidLayoutSubviews. A
// text height of 57 gives a bar of 81, and heights above the box's maximum are held at that
// maximum. An empty box or a height below 25 gives 44.
double ChatViewController::bottonViewHeight() const {
  if (!input_ || input_->document()->isEmpty()) return 44;
  const double h = input_->fittingHeight();
  const double m = input_->maxHeight();
  if (h > m) return m + 24;
  if (h < 25) return 44;
  return h + 24;
}

void ChatViewController::updateBottomViewConstraint(bool) {
  // No notched phone on the desktop: the bar is its text's height.
  barHeight_ = bottonViewHeight();
  toolBottom_ = 6;
  viewDidLayoutSubviews();
}

// The bar follows the text until the box has reached its maximum. With a maximum of 120, a text of
// 57 gives a bar of 81. A text of 150 in a box of 100 gives 144, and in a box already at 120 it
// changes nothing.
void ChatViewController::autoUpdateTextViewHeight() {
  if (!input_) return;
  const double h = input_->fittingHeight();
  const double m = input_->maxHeight();
  const double box = input_->height();
  // It scrolls once past its height, without a scroll indicator.
  if (h > 25 && (h < m || (h >= m && box < m))) {
    barHeight_ = 24 + ((box < m && h > m) ? m : h);
    viewDidLayoutSubviews();
    scrollMessageContentViewToBottom();
  }
  if (h < 25) {
    barHeight_ = 44;
    viewDidLayoutSubviews();
  }
  // At the maximum height the box scrolls inside, so the caret's line has to be brought back into
  // sight.
  input_->ensureCursorVisible();
}

// The link's answer comes first; without it a page wider than tall counts as landscape. The test
// for a loaded view comes before view() is asked for its size, so the answer is false until then.
bool ChatViewController::landscape() const {
  if (links_.isLandscape) return links_.isLandscape();
  return isViewLoaded() && const_cast<ChatViewController*>(this)->view()->width() >
                               const_cast<ChatViewController*>(this)->view()->height();
}

double ChatViewController::emoticonViewHeight() const { return EmoticonPanelHeight(landscape()); }

void ChatViewController::showOrHideEmoticonView(bool show) {
  auto* button = static_cast<QToolButton*>(emoticonButton_);
  button->setIcon(QIcon(shell::views::ImageNamed(show ? "emoticon_selected" : "emoticon")));
  button->setChecked(show);
  if (show) {
    // When no panel can be made, the button goes back to its unselected look and neither the focus
    // nor the layout changes.
    if (!emoticonVC()) {
      button->setChecked(false);
      button->setIcon(QIcon(shell::views::ImageNamed("emoticon")));
      return;
    }
    // The flag is set before the layout below, which reads it to lift the bar above the panel.
    emoticonShown_ = true;
    emoticonView()->show();
    emoticonView()->raise();
    if (input_->hasFocus()) input_->clearFocus();
    updateBottomViewConstraint(true);
  } else {
    // The flag is cleared before the layout, so the bar is already back at the page's bottom when
    // the panel is hidden.
    emoticonShown_ = false;
    updateBottomViewConstraint(false);
    if (QWidget* panel = emoticonView()) panel->hide();
  }
  viewDidLayoutSubviews();
  scrollMessageContentViewToBottom();
}

void ChatViewController::viewDidLayoutSubviews() {
  if (!isViewLoaded() || !bottom_) return;
  QWidget* page = view();
  const int w = page->width();
  const int h = page->height();
  const double e = emoticonViewHeight();
  // The orientation is passed on only when it differs, so ordinary layouts leave the keyboard
  // alone. Another kind of panel only gets its geometry.
  if (auto* keyboard = dynamic_cast<EmoticonViewController*>(emoticonVC_.get()))
    if (keyboard->isLandscape() != landscape()) keyboard->setIsLandscape(landscape());
  if (QWidget* panel = emoticonView()) {
    panel->setGeometry(0, static_cast<int>(h - e), w, static_cast<int>(e));
  }
  // With a page of 600, a panel of 200 and a bar of 44, the bar starts at 356 while the panel is
  // shown and at 556 otherwise. The table takes the space above it.
  barBottom_ = emoticonShown_ ? -e : 0;
  const int barH = static_cast<int>(std::lround(barHeight_));
  const int barTop = static_cast<int>(std::lround(h + barBottom_ - barH));
  bottom_->setGeometry(0, barTop, w, barH);
  bottomLine_->setGeometry(0, 0, w, 1);
  const int rowTop = 6;
  // The buttons are placed from the bar's bottom, so they stay on the last line while the box
  // grows upwards.
  const int rowBottom = barH - static_cast<int>(toolBottom_);
  emoticonButton_->setGeometry(kChatToolSide, rowBottom - kChatEmoticonButtonSize - 1, kChatEmoticonButtonSize,
                               kChatEmoticonButtonSize);
  send_->setGeometry(w - kChatToolSide - kChatSendWidth, rowBottom - kChatSendHeight - 1, kChatSendWidth, kChatSendHeight);
  // On a page 375 wide the box runs from 63 to 286. Its background reaches 8 further on each side,
  // 55 to 294, which leaves gaps of 10 to the buttons.
  const int boxLeft = kChatToolSide + kChatEmoticonButtonSize + kChatToolGap + 8;
  const int boxRight = w - kChatToolSide - kChatSendWidth - kChatToolGap - 8;
  inputBackground_->setGeometry(boxLeft - 8, rowTop, std::max(0, boxRight - boxLeft + 16), rowBottom - rowTop);
  input_->setGeometry(boxLeft, 12, std::max(0, boxRight - boxLeft), std::max(0, barH - 24));
  placeholder_->setGeometry(0, 0, input_->width(), std::max(21, input_->height()));
  table_->setGeometry(0, 0, w, std::max(0, barTop));
  // Row heights and bubble widths depend on the page's size, so the rows are measured again after
  // each layout.
  reloadData();
}

// Cells are reused by position: surplus ones are deleted from the end, missing ones are added, and
// rows are stacked from the top by their measured heights.
void ChatViewController::reloadData() {
  if (!table_) return;
  const ChatViewModel::MessageList list = viewModel_->dataSource.Get();
  const int tableWidth = table_->viewport()->width() > 0 ? table_->viewport()->width() : table_->width();
  const double vw = view()->width();
  const double vh = view()->height();
  while (cells_.size() > list.size()) {
    delete cells_.back();
    cells_.pop_back();
  }
  int y = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const bool own = list[i]->type != 1;
    // A cell's side is fixed at construction, so one on the wrong side is replaced, not bound
    // again.
    if (i < cells_.size() && cells_[i]->isOwn() != own) {
      delete cells_[i];
      cells_[i] = nullptr;
    }
    if (i >= cells_.size()) cells_.push_back(nullptr);
    if (!cells_[i]) {
      cells_[i] = own ? static_cast<ChatMessageCell*>(new ChatMessageISendCell(tableContent_))
                      : static_cast<ChatMessageCell*>(new ChatMessageSendToMeCell(tableContent_));
      // A child added to a parent that is already visible stays hidden until it is shown.
      cells_[i]->show();
    }
    ChatMessageCell* cell = cells_[i];
    cell->setScreenWidth(vw);
    // A cell that already has this message keeps its subscriptions; binding again would only set
    // the same texts anew.
    if (cell->viewModel() != list[i]) cell->bindViewModel(list[i]);
    // Measured after binding: the constant of this orientation, written now,
    // reaches the cell last.
    const ChatRowGeometry g = MeasureChatRow(*list[i], tableWidth, vw, vh, MeasureChatText);
    // Rounding up keeps a fraction from cutting the text: 90.2 gives a row of 91.
    const int rowHeight = static_cast<int>(std::ceil(g.rowHeight));
    cell->setGeometry(0, y, tableWidth, rowHeight);
    y += rowHeight;
  }
  tableContent_->resize(tableWidth, y);
}

// The table counts as at its end when no more than kFollowEndSlack of the content remains below
// the visible part.
void ChatViewController::checkBottom() {
  if (!table_) return;
  const double contentHeight = tableContent_->height();
  const double offset = table_->verticalScrollBar()->value();
  isScrollToBottom_ = contentHeight - (offset + kFollowEndSlack) <= table_->viewport()->height();
}

void ChatViewController::scrollMessageContentViewToBottom() {
  if (!table_) return;
  QPointer<QScrollArea> table = table_;
  // The scroll waits for the next turn of the event loop, so layout changes made after this call
  // still count. The offset is the content height less the visible height, 1000 - 400 = 600;
  // content that fits is not scrolled.
  QTimer::singleShot(0, table_, [table] {
    if (!table) return;
    const int d = table->widget()->height() - table->viewport()->height();
    if (d > 0) table->verticalScrollBar()->setValue(d);
  });
}

void ChatViewController::onTapGestureHandle() {
  if (input_->hasFocus()) input_->clearFocus();
  if (emoticonShown_) showOrHideEmoticonView(false);
}

void ChatViewController::backToSuperViewContoller() {
  if (auto* nav = navigationController()) nav->popViewController(true);
}

void ChatViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  shouldBarLineHidden = true;
  viewModel_->willAppearSignal()->OnNext({});
  // This draws messages that came in while the chat was away and that the dataSource subscription
  // passed over.
  reloadData();
  if (viewModel_->chatToUserID() != 0) {
    // A request for the list left over from before is dropped, so the first edit does not open the
    // participant list again.
    viewModel_->setInsertIndex(-1);
    input_->setFocus();
  }
  reloadData();
  scrollMessageContentViewToBottom();
}

void ChatViewController::viewWillDisappear(bool animated) {
  BaseViewController::viewWillDisappear(animated);
  viewModel_->willDisappearSignal()->OnNext({});
  // The panel is closed on leaving, so the screen comes back with the bar at the bottom.
  if (emoticonShown_) showOrHideEmoticonView(false);
}

}  // namespace people::views
