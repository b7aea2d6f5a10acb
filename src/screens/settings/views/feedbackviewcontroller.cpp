/*
 * Builds and runs the feedback screen: a report box with placeholder and counter, a contact field
 * and a send button in the bar. Each change of the report goes through reportChanged, which may
 * undo or cut it before refreshing the counter, placeholder and button. send creates a
 * FeedbackSender on first use and hands it both texts; the sender's listener then drives the
 * progress overlay and the closing alerts. Callbacks hold the controller weakly, so a shared
 * pointer must own it before its view loads. The landscape flag is shared by the process: the
 * page's resize writes it and the layout reads it.
 */
#include "screens/settings/views/feedbackviewcontroller.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "screens/settings/feedbackreport.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"

namespace settings::views {

namespace {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using shell::views::ColorFromHex;

// The process's landscape flag: the last size change a feedback screen saw.
bool gLandscape = false;

// How long the contact's format toast stays.
constexpr double kToastSeconds = 2.0;

constexpr double kTextFontPixels = 18;
constexpr double kCounterFontPixels = 16;
constexpr double kBarButtonFontPixels = 16;

std::string Text(const char* key) { return shell::views::Localized(key); }
QString QText(const char* key) { return QString::fromStdString(Text(key)); }

// Both string types hold UTF-16, so lengths and positions agree on either side, and a character
// outside the basic plane counts as two. Passing the size keeps the copy from stopping at an
// embedded null.
std::u16string U16(const QString& text) { return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size()); }
QString FromU16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QRect ToQRect(const FeedbackRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// The send button of the bar: its title in the tint, grey while disabled.
class BarTextButton : public QAbstractButton {
 public:
  explicit BarTextButton(const QString& title) {
    setText(title);
    setObjectName("sendBtn");
    setFont(shell::views::PixelFont(kBarButtonFontPixels));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // This comes after the text and font are set because sizeHint measures both.
    resize(sizeHint());
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 20, metrics.height() + 20};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Both states keep the tint and lower its opacity: 90 of 255 while disabled, 150 while held
    // down. Disabled is tested first, so it wins.
    QColor colour = ColorFromHex(kFeedbackTint);
    if (!isEnabled()) colour.setAlpha(90);
    else if (isDown()) colour.setAlpha(150);
    painter.setPen(colour);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

// A white panel.
class WhitePanel : public QWidget {
 public:
  WhitePanel(QWidget* parent, const char* name) : QWidget(parent) {
    setObjectName(name);
    // Without this flag a plain child widget does not paint its palette's window colour, and the
    // page's background would show through.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
  }
};

// The report's text view, its text inset 10 top, 8 left, 8 bottom, 8 right.
class ReportEdit : public QPlainTextEdit {
 public:
  explicit ReportEdit(QWidget* parent) : QPlainTextEdit(parent) { setViewportMargins(8, 10, 8, 8); }
};

// Labels draw with the WindowText role and text inputs with Text, so setting both lets one helper
// serve either kind.
void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

}  // namespace

// ---- FeedbackTextView ----

FeedbackTextView::FeedbackTextView(QWidget* parent) : QWidget(parent) {
  setObjectName("tv_feedback");
  textView = new ReportEdit(this);
  textView->setObjectName("textView");
  textView->setFrameShape(QFrame::NoFrame);
  textView->setFont(shell::views::PixelFont(kTextFontPixels));
  textView->setStyleSheet("QPlainTextEdit { background: white; color: black; }");
  textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The text's insets: 10 top, 8 left, 8 bottom, 8 right.
  textView->document()->setDocumentMargin(0);
  placeholder_lab = new shell::views::EdgeInsetsLabel({10, 12, 10, 12}, this);
  placeholder_lab->setObjectName("placeholder_lab");
  placeholder_lab->setFont(shell::views::PixelFont(kTextFontPixels));
  placeholder_lab->setWordWrap(true);
  placeholder_lab->setText(QText(kFeedbackPlaceholderKey));
  // The label is created after the text view and lies on top of it. Letting the mouse through
  // means a tap on the hint still puts the caret in the report.
  placeholder_lab->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetTextColour(placeholder_lab, QColor::fromRgb(kFeedbackHintColour));
}

void FeedbackTextView::resizeEvent(QResizeEvent*) {
  textView->setGeometry(rect());
  // Pinned to the top and both sides; as high as its text needs.
  const int height = placeholder_lab->heightForWidth(width());
  // The larger of the wrapped height and the size hint is used, and the view's own height caps it,
  // so a long hint in a low landscape box cannot reach past the box.
  placeholder_lab->setGeometry(0, 0, width(), std::min(this->height(), std::max(height, placeholder_lab->sizeHint().height())));
}

// ---- LogUpdateProgressView ----

namespace {
constexpr int kOverlayBoxWidth = 240;
constexpr int kOverlayBoxHeight = 96;
constexpr int kOverlayBarHeight = 6;
constexpr int kOverlayInset = 20;
}  // namespace

// Covers the widget it is given and watches it through an event filter to follow its size. The
// label must exist before relayout places it. Taking the focus at the end brings key presses here
// instead of to the field that had them.
LogUpdateProgressView::LogUpdateProgressView(QWidget* over) : QWidget(over) {
  setObjectName("logUpdateProgressView");
  setFocusPolicy(Qt::StrongFocus);
  label_ = new QLabel(QText(kFeedbackUploadingKey), this);
  label_->setObjectName("logUploadingLabel");
  label_->setAlignment(Qt::AlignCenter);
  label_->setFont(shell::views::PixelFont(16));
  SetTextColour(label_, QColor(0x28, 0x28, 0x2d));
  over->installEventFilter(this);
  relayout();
  show();
  raise();
  setFocus();
}

// Values outside 0 to 1 are clamped, so the filled part cannot run past the track. The change
// shows at the next paint.
void LogUpdateProgressView::setProgress(double fraction) {
  progress_ = std::clamp(fraction, 0.0, 1.0);
  update();
}

// Hides at once but is deleted only when control returns to the event loop, so it may be called
// while one of its own events is being handled. A pointer to it therefore stays non-null for a
// while after this call.
void LogUpdateProgressView::dismiss() {
  if (parentWidget()) parentWidget()->removeEventFilter(this);
  hide();
  deleteLater();
}

// The box is 240 wide and centred, and narrows to keep 20 free on each side: a width of 320 gives
// x = 40 and 240, a width of 200 gives x = 20 and 160. The outer max stops a tiny window from
// producing a negative width.
QRect LogUpdateProgressView::boxFrame() const {
  const int w = std::min(kOverlayBoxWidth, std::max(0, width() - 2 * kOverlayInset));
  return QRect((width() - w) / 2, (height() - kOverlayBoxHeight) / 2, w, kOverlayBoxHeight);
}

// Measured up from the bottom of the box: 96 - 20 - 6 puts the bar 70 below the box's top. In a
// full 240 box it is 200 wide.
QRect LogUpdateProgressView::barFrame() const {
  const QRect box = boxFrame();
  return QRect(box.x() + kOverlayInset, box.y() + box.height() - kOverlayInset - kOverlayBarHeight,
               box.width() - 2 * kOverlayInset, kOverlayBarHeight);
}

void LogUpdateProgressView::relayout() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
  const QRect box = boxFrame();
  label_->setGeometry(box.x() + 10, box.y() + 16, box.width() - 20, 30);
}

// A later child of the watched widget would be stacked above the overlay, so each addition raises
// the overlay again. The event itself is passed on to the base class, not consumed, and the
// watched widget still handles it.
bool LogUpdateProgressView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) relayout();
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) raise();
  }
  return QWidget::eventFilter(watched, event);
}

void LogUpdateProgressView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(0, 0, 0, 102));
  const QRect box = boxFrame();
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(box, 8, 8);
  const QRectF bar = barFrame();
  const double radius = bar.height() / 2;
  painter.setBrush(ColorFromHex(kLogUploadTrack));
  painter.drawRoundedRect(bar, radius, radius);
  // The fill shares the track's left edge, and its width is the fraction of the track: 0.5 of 200
  // is 100. At zero it is left out altogether.
  if (progress_ > 0) {
    QRectF done = bar;
    done.setWidth(bar.width() * progress_);
    painter.setBrush(ColorFromHex(kLogUploadBar));
    painter.drawRoundedRect(done, radius, radius);
  }
}

// The screens under it wait: no key reaches them.
void LogUpdateProgressView::keyPressEvent(QKeyEvent* event) { event->accept(); }
// An unaccepted press would travel on to the parent widget, which is the window being covered.
void LogUpdateProgressView::mousePressEvent(QMouseEvent* event) { event->accept(); }

// ---- The page ----

class FeedbackViewController::Page : public QWidget {
 public:
  // The owner is a plain pointer used by resize and tap, so neither event may reach the page once
  // the controller is gone.
  explicit Page(FeedbackViewController* owner) : owner_(owner) {
    setObjectName("FeedbackView");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(kFeedbackBackground));
    setPalette(palette);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The flag must be set before the layout call, which reads it. A page as wide as it is high
    // counts as portrait.
    gLandscape = width() > height();
    owner_->orientationChangeUI();
  }
  // A tap anywhere on the page ends the editing.
  void mousePressEvent(QMouseEvent* event) override {
    owner_->hideKeyboard();
    QWidget::mousePressEvent(event);
  }

 private:
  FeedbackViewController* owner_;
};

// ---- FeedbackViewController ----

FeedbackViewController::FeedbackViewController(FeedbackLinks links)
    : RoutableScreen(kFeedbackControllerName), links_(std::move(links)) {}

// The overlay is a child of the window, not of this screen's page, so it would stay up after the
// screen if it were not taken down here.
FeedbackViewController::~FeedbackViewController() {
  if (overlay_) overlay_->dismiss();
}

// Holds the shape of whichever feedback page was resized last, and is false until a first resize.
bool FeedbackViewController::landscape() { return gLandscape; }

QWidget* FeedbackViewController::loadView() { return new Page(this); }

void FeedbackViewController::viewDidLoad() {
  RoutableScreen::viewDidLoad();
  setTitle(Text(kFeedbackTitleKey));
  // No swipe back: a half-written report is not dropped by a stray gesture.
  popGestureEnabled = false;
  QWidget* page = view();

  auto* send = new BarTextButton(QText(kFeedbackSendKey));
  send->setEnabled(false);
  sendBtn = send;
  // The widgets belong to this screen's view, so a strong pointer in their callbacks would let the
  // screen keep itself alive. The weak one locks to null once the screen is gone, and the callback
  // then does nothing.
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  auto self = [weak] { return std::static_pointer_cast<FeedbackViewController>(weak.lock()); };
  QObject::connect(send, &QAbstractButton::clicked, send, [self] {
    if (auto screen = self()) screen->send();
  });
  setRightBarWidget(send);

  headerView = new WhitePanel(page, "headerView");
  tv_feedback = new FeedbackTextView(headerView);
  lab_len = new QLabel(QString::fromStdString(ReportCounterText(0)), headerView);
  lab_len->setObjectName("lab_len");
  lab_len->setFont(shell::views::PixelFont(kCounterFontPixels));
  lab_len->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextColour(lab_len, QColor::fromRgb(kFeedbackHintColour));
  // This signal also comes for text set by code, not just for typing, which is why reportChanged
  // needs its changingReport_ guard. The page is the context object, so the connection ends with
  // it.
  QObject::connect(tv_feedback->textView->document(), &QTextDocument::contentsChange, page,
                   [self](int position, int removed, int added) {
                     if (auto screen = self()) screen->reportChanged(position, removed, added);
                   });

  contantView = new WhitePanel(page, "contantView");
  contactTextFiled = new platform::ui::TextField(contantView);
  contactTextFiled->setObjectName("contactTextFiled");
  contactTextFiled->setFont(shell::views::PixelFont(kTextFontPixels));
  contactTextFiled->setFrame(false);
  contactTextFiled->setStyleSheet("QLineEdit { background: white; color: black; border: none; }");
  contactTextFiled->setPlaceholderText(QText(kFeedbackContactPlaceholderKey));
  contactTextFiled->setInputMethodHints(Qt::ImhDigitsOnly);
  // Judges only the inserted characters and ignores the range they replace. Length is dealt with
  // afterwards in contactEdited, once the new text is in the field.
  contactTextFiled->shouldChange = [](int, int, const QString& inserted) {
    return ContactInsertionAllowed(U16(inserted));
  };
  contactTextFiled->editingChanged = [self] {
    if (auto screen = self()) screen->contactEdited();
  };
  QWidget::setTabOrder(tv_feedback->textView, contactTextFiled);
  // Without this, Tab would type a tab character into the report instead of moving on to the
  // contact field.
  tv_feedback->textView->setTabChangesFocus(true);
  orientationChangeUI();
}

void FeedbackViewController::orientationChangeUI() {
  // A resize can arrive before viewDidLoad has made the panels. Testing headerView alone is enough
  // because all of them are created in that one pass, and viewDidLoad ends by calling this method
  // itself.
  if (headerView == nullptr) return;
  const int width = view()->width();
  const FeedbackLayout layout = FeedbackLayoutFor(width, gLandscape, shell::views::isiPhoneXDevice());
  headerView->setGeometry(ToQRect(layout.header));
  tv_feedback->setGeometry(ToQRect(layout.textBox));
  lab_len->setGeometry(ToQRect(layout.counter));
  contantView->setGeometry(ToQRect(layout.contactPanel));
  contactTextFiled->setGeometry(ToQRect(layout.contactField));
}

void FeedbackViewController::viewWillAppear(bool animated) {
  RoutableScreen::viewWillAppear(animated);
  // With this prefix the layout is computed again at every appearance, since the shared landscape
  // flag may have been changed by another feedback page in the meantime.
  if (prefix_ == "end") orientationChangeUI();
}

void FeedbackViewController::viewDidAppear(bool animated) {
  RoutableScreen::viewDidAppear(animated);
  postEvent(kFeedbackLoadEvent);
  if (tv_feedback) tv_feedback->textView->setFocus();
}

// The event goes out at every disappearance, whatever caused it, not just when the back button is
// used.
void FeedbackViewController::viewWillDisappear(bool animated) {
  RoutableScreen::viewWillDisappear(animated);
  postEvent(kFeedbackBackEvent);
}

// The event name is the prefix followed directly by the suffix, with no separator added here. With
// no sink set, events are dropped.
void FeedbackViewController::postEvent(const char* suffix) {
  if (links_.postEvent) links_.postEvent(prefix_ + suffix);
}

void FeedbackViewController::reportChanged(int position, int removed, int added) {
  // The setPlainText calls below raise the same signal while this method is still running. The
  // flag turns those inner calls away, so the outer one alone updates the counter and the button.
  if (changingReport_) return;
  QPlainTextEdit* edit = tv_feedback->textView;
  const QString text = edit->toPlainText();
  changingReport_ = true;
  if (!ReportEditAllowed(static_cast<size_t>(std::max(0, position))) && (added > 0 || removed > 0)) {
    // Refused: the text returns to what it was, the caret where it stood.
    const int caret = std::min(static_cast<int>(previousReport_.size()), position);
    edit->setPlainText(previousReport_);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(caret);
    edit->setTextCursor(cursor);
  } else if (std::optional<std::u16string> cut = CutReport(U16(text))) {
    edit->setPlainText(FromU16(*cut));
    // The caret goes to the end once the edit is over.
    QPointer<QPlainTextEdit> guard(edit);
    // A zero timer fires only after the current edit has unwound. The edit is also the timer's
    // context, so the call is dropped if the edit is destroyed first.
    QTimer::singleShot(0, edit, [guard] {
      if (!guard) return;
      QTextCursor cursor = guard->textCursor();
      cursor.movePosition(QTextCursor::End);
      guard->setTextCursor(cursor);
    });
  }
  changingReport_ = false;
  const QString now = edit->toPlainText();
  // The text is read back from the widget because either branch above may have replaced it. This
  // copy is what the next refused change returns to, so it has to be refreshed on every pass.
  previousReport_ = now;
  tv_feedback->placeholder_lab->setVisible(now.isEmpty());
  sendBtn->setEnabled(ReportCanBeSent(U16(now)));
  lab_len->setText(QString::fromStdString(ReportCounterText(static_cast<size_t>(now.size()))));
}

// The field is written only when CutContact returns a shorter text. Otherwise it is left alone,
// and with it the caret and selection.
void FeedbackViewController::contactEdited() {
  if (std::optional<std::u16string> cut = CutContact(U16(contactTextFiled->text())))
    contactTextFiled->SetTextCut(FromU16(*cut));
}

// Focus is moved to the page itself, so that clearing one field does not leave the other one
// editing. The null checks allow a call before the widgets exist.
void FeedbackViewController::hideKeyboard() {
  if (tv_feedback) tv_feedback->textView->clearFocus();
  if (contactTextFiled) contactTextFiled->clearFocus();
  if (view()) view()->setFocus();
}

// Each call makes a new overlay that removes itself when it hides. It takes no input, so the user
// can go on typing while it shows.
void FeedbackViewController::showToast(const std::string& key) {
  auto* toast = new platform::ui::ProgressOverlay(view());
  toast->setObjectName("feedbackToast");
  toast->setMode(platform::ui::ProgressOverlay::Mode::Text);
  toast->setLabelText(shell::views::Localized(key));
  toast->setTakesInput(false);
  toast->setRemoveFromSuperviewOnHide(true);
  toast->showAnimated(true);
  toast->hideAnimated(true, kToastSeconds);
}

// The sender is built once and kept, so a retry goes through the same one. The texts are read
// again on every call, which means a retry sends what the fields hold at that moment.
void FeedbackViewController::send() {
  if (!sender_) {
    FeedbackPorts ports = links_.ports ? links_.ports()
                                       : FeedbackSender::SystemPorts([] { return FeedbackReportServer(); },
                                                                     links_.postEvent);
    // A port set from links_ may come without an event sink; it then gets the screen's own, so the
    // sender's events end up in the same place.
    if (!ports.postEvent) ports.postEvent = links_.postEvent;
    sender_ = std::make_unique<FeedbackSender>(std::move(ports), prefix_);
    std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
    auto self = [weak] { return std::static_pointer_cast<FeedbackViewController>(weak.lock()); };
    // The screen owns the sender, which holds this listener, so strong pointers here would form a
    // cycle and neither would be freed.
    FeedbackListener listener;
    listener.messageBox = [self](const std::string& key) {
      if (auto screen = self()) screen->messageBox(key);
    };
    listener.toast = [self](const std::string& key) {
      if (auto screen = self()) screen->showToast(key);
    };
    listener.started = [self] {
      auto screen = self();
      if (!screen) return;
      screen->lastProgress_ = 0;
      // Disabled while the upload runs, so a second tap cannot start another. The keyboard is
      // dismissed before the overlay is made because the overlay takes the focus as it is
      // constructed, and hideKeyboard would take it away again.
      screen->sendBtn->setEnabled(false);
      screen->hideKeyboard();
      if (screen->overlay_) screen->overlay_->dismiss();
      // Placed over the whole window instead of the page, so the bar with its buttons is covered
      // too.
      QWidget* window = screen->view()->window();
      screen->overlay_ = new LogUpdateProgressView(window);
    };
    listener.progress = [self](double fraction) {
      auto screen = self();
      if (!screen) return;
      screen->lastProgress_ = fraction;
      if (screen->overlay_) screen->overlay_->setProgress(fraction);
    };
    listener.succeeded = [self] {
      if (auto screen = self()) screen->showSuccess();
    };
    listener.failed = [self] {
      if (auto screen = self()) screen->retryAlert();
    };
    sender_->setListener(std::move(listener));
  }
  const std::string report = tv_feedback->textView->toPlainText().toStdString();
  const std::string contact = contactTextFiled->text().toStdString();
  sender_->send(report, contact);
}

// dismiss leaves the object alive until the event loop runs, so the pointer is cleared here to
// stop later progress calls from reaching an overlay on its way out.
void FeedbackViewController::dismissOverlay() {
  if (overlay_) overlay_->dismiss();
  overlay_.clear();
}

void FeedbackViewController::showSuccess() {
  dismissOverlay();
  auto alert = AlertController::Create("", Text(kFeedbackSendSuccessKey));
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  alert->addAction({Text(kFeedbackOkKey), AlertActionStyle::Cancel, [weak](const AlertAction&) {
                      if (auto screen = std::static_pointer_cast<FeedbackViewController>(weak.lock()))
                        screen->popScreen();
                    }});
  AlertController::Show(alertWindowVC(), alert, true);
}

// Cancel leaves the screen, and the typed report goes with it; Retry calls send again. The
// preferred action is given by number, so it depends on the order in which the actions are added.
void FeedbackViewController::retryAlert() {
  dismissOverlay();
  auto alert = AlertController::Create("", Text(kFeedbackSendFailKey));
  std::weak_ptr<platform::ui::ViewController> weak = shared_from_this();
  auto self = [weak] { return std::static_pointer_cast<FeedbackViewController>(weak.lock()); };
  alert->addAction({Text(kFeedbackCancelKey), AlertActionStyle::Cancel, [self](const AlertAction&) {
                      if (auto screen = self()) screen->popScreen();
                    }});
  alert->addAction({Text(kFeedbackRetryKey), AlertActionStyle::Default, [self](const AlertAction&) {
                      if (auto screen = self()) screen->send();
                    }});
  alert->setPreferredAction(1);
  AlertController::Show(alertWindowVC(), alert, true);
}

// An alert can be answered after the screen has left the top of the stack. Popping then would
// remove some other screen, so nothing happens unless this one is on top.
void FeedbackViewController::popScreen() {
  platform::ui::NavigationController* navigation = navigationController();
  if (navigation == nullptr || navigation->topViewController().get() != this) return;
  navigation->popViewController(true);
}

// viewDidLoad and send call shared_from_this, which needs a controller owned by a shared pointer,
// as here.
shell::ControllerPtr MakeFeedbackViewController(FeedbackLinks links) {
  return std::make_shared<FeedbackViewController>(std::move(links));
}

// The closure keeps its own copy of the links, so the factory can make any number of screens after
// the caller's copy is gone. The view model argument is not used.
void RegisterFeedbackViewController(shell::ControllerFactories& factories, FeedbackLinks links) {
  factories.registerController(kFeedbackControllerName, [links](std::shared_ptr<shell::ViewModel>) {
    return MakeFeedbackViewController(links);
  });
}

}  // namespace settings::views
