/*
 * Shows one shared waiting card, with a spinner, a message and a Cancel button, over a host widget
 * that it dims. Starts and stops are queued to the main thread, where they put the single view
 * into the host or take it out again. The running spinner is the state that says whether loading
 * is on. A Cancel click goes out through a static subject and then queues the stop. The second
 * class forwards to the same view, so both names share one card and one state.
 */
#include "screens/room/views/meetingroomloadingview.h"

#include <QBrush>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <utility>

#include "platform/ui/uikit.h"
#include "shell/views/basescreens.h"
#include "shell/views/imagedrawing.h"
#include "shell/views/loadingviews.h"
#include "shell/views/viewhelpers.h"

namespace room::views {

namespace {

// The card's inside, in its own coordinates.
constexpr int kSpinnerTop = 18;
// The message ends at 63 + 40 = 103, three pixels above the separator at 106; Cancel starts at
// 107, right under that one-pixel line.
constexpr QRect kMessageFrame{15, 63, 240, 40};
constexpr int kSeparatorY = 106;
constexpr int kCancelTop = 107;
constexpr const char* kMessageHex = "ffffff";
constexpr const char* kSeparatorHex = "3D5174";
constexpr const char* kCancelHex = "19c576";
constexpr const char* kCancelOffHex = "5b6a85";

QString Text(const char* key) { return QString::fromStdString(shell::views::LocalizedText(key)); }

// Runs fn on the main thread after what was asked there before; nothing
// without an application.
void PostToMain(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // Queued even for a caller already on the main thread: the view changes only when the event loop
  // runs, so isLoading() asked right after a first start still says false.
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// The guarded pointer turns null when a host destroys the view along with its other children, and
// instance() then makes a new one.
QPointer<MeetingRoomLoadingView>& Slot() {
  static QPointer<MeetingRoomLoadingView> view;
  return view;
}

// A view whose background is a picture repeated from its corner.
class PatternView : public QWidget {
 public:
  PatternView(const QPixmap& pattern, QWidget* parent) : QWidget(parent), pattern_(pattern) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    // Without a picture the card stays clear and only its children show.
    if (pattern_.isNull()) return;
    QPainter p(this);
    p.fillRect(rect(), QBrush(pattern_));
  }

 private:
  QPixmap pattern_;
};

}  // namespace

// Builds widgets when the slot is empty, so it has to be called on the main thread.
MeetingRoomLoadingView* MeetingRoomLoadingView::instance() {
  QPointer<MeetingRoomLoadingView>& slot = Slot();
  if (slot.isNull()) slot = new MeetingRoomLoadingView();
  return slot.data();
}

// Kept apart from the view, so subscriptions outlast a view that was destroyed and made again.
platform::reactive::Subject<platform::reactive::Unit>& MeetingRoomLoadingView::onCancelSubject() {
  static platform::reactive::Subject<platform::reactive::Unit> subject;
  return subject;
}

MeetingRoomLoadingView::MeetingRoomLoadingView() {
  setObjectName("meetingRoomLoadingView");
  // Covers the screen: clicks stop here and do not reach the host.
  setAttribute(Qt::WA_NoMousePropagation);
  const QSize screen = shell::views::ScreenSize();
  // Qt holds back the resize event of a hidden widget until it is shown, so resizeEvent() does not
  // run before alertView_ exists.
  setGeometry(0, 0, screen.width(), screen.height());

  alertView_ = new PatternView(platform::ui::NamedImage(kCardImage), this);
  alertView_->setObjectName("alertView");
  alertView_->resize(kCardWidth, kCardHeight);

  activity_ = new shell::views::ActivityIndicatorView(0, alertView_);
  activity_->setObjectName("activity");
  activity_->move((kCardWidth - activity_->width()) / 2, kSpinnerTop);

  contentMessage_ = new QLabel(alertView_);
  contentMessage_->setObjectName("contentMessage");
  contentMessage_->setGeometry(kMessageFrame);
  contentMessage_->setAlignment(Qt::AlignCenter);
  contentMessage_->setWordWrap(true);
  contentMessage_->setFont(shell::views::PixelFont(15));
  QPalette palette = contentMessage_->palette();
  palette.setColor(QPalette::WindowText, shell::views::RgbByHexString(kMessageHex));
  contentMessage_->setPalette(palette);

  auto* separator = new QWidget(alertView_);
  separator->setObjectName("separator");
  separator->setGeometry(0, kSeparatorY, kCardWidth, 1);
  separator->setAutoFillBackground(true);
  QPalette line = separator->palette();
  line.setColor(QPalette::Window, shell::views::RgbByHexString(kSeparatorHex));
  separator->setPalette(line);

  cancelBtn_ = new QPushButton(alertView_);
  cancelBtn_->setObjectName("cancelBtn");
  // Takes all of the card that is left below the separator.
  cancelBtn_->setGeometry(0, kCancelTop, kCardWidth, kCardHeight - kCancelTop);
  cancelBtn_->setFlat(true);
  cancelBtn_->setFont(shell::views::PixelFont(17));
  cancelBtn_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: #%1; }"
                                           "QPushButton:disabled { color: #%2; }")
                                .arg(QLatin1String(kCancelHex), QLatin1String(kCancelOffHex)));
  cancelBtn_->setText(Text("Cancel"));
  QObject::connect(cancelBtn_, &QPushButton::clicked, this, [this] { cancelBtnClicked(); });
  hide();
}

void MeetingRoomLoadingView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Black at 128 of 255, about half. Children paint after their parent, so the card itself is not
  // dimmed.
  p.fillRect(rect(), QColor(0, 0, 0, 128));
}

void MeetingRoomLoadingView::resizeEvent(QResizeEvent*) {
  alertView_->move((width() - kCardWidth) / 2, (height() - kCardHeight) / 2);
}

void MeetingRoomLoadingView::startLoadingwithContent(const QString& content, QWidget* inView) {
  // The host may be destroyed before the queued call runs; the guarded pointer then gives null
  // instead of a dangling address.
  QPointer<QWidget> host(inView);
  PostToMain([content, host] { instance()->startOnMain(content, host.data()); });
}

void MeetingRoomLoadingView::stopLoading() {
  PostToMain([] {
    // Reads the slot and not instance(), so a stop with no view does not build one.
    if (MeetingRoomLoadingView* view = Slot().data()) view->stopOnMain();
  });
}

bool MeetingRoomLoadingView::isLoading() {
  MeetingRoomLoadingView* view = Slot().data();
  return view != nullptr && view->activity_->isAnimating();
}

// Acts at once, not through the queue, and makes the view if there is none. The next fresh start,
// or a stop, enables the button again.
void MeetingRoomLoadingView::disableCancelBtn() { instance()->cancelBtn_->setEnabled(false); }

void MeetingRoomLoadingView::startOnMain(const QString& content, QWidget* inView) {
  // With the card already up in a host, a new start changes only the message: the card stays in
  // its first host and Cancel stays as it was.
  if (!(activity_->isAnimating() && parentWidget() != nullptr)) {
    // A host that went away before this ran: nothing to show over.
    if (inView == nullptr) return;
    cancelBtn_->setEnabled(true);
    activity_->startAnimating();
    const QSize screen = shell::views::ScreenSize();
    // Qt hides a widget when its parent changes, so show() must come after this; raise() then puts
    // the card above the host's other children.
    setParent(inView);
    setGeometry(0, 0, screen.width(), screen.height());
    show();
    raise();
  }
  contentMessage_->setText(content);
}

void MeetingRoomLoadingView::stopOnMain() {
  cancelBtn_->setEnabled(true);
  activity_->stopAnimating();
  // Out of its host, so that the host's end does not take it along.
  hide();
  setParent(nullptr);
}

void MeetingRoomLoadingView::cancelBtnClicked() {
  onCancelSubject().OnNext(platform::reactive::Unit{});
  // The stop is only queued, so the card is still up when this method returns.
  stopLoading();
}

void MeetingRoomEnterLoadingView::startLoading(const std::string& content, QWidget* inView) {
  MeetingRoomLoadingView::startLoadingwithContent(QString::fromStdString(content), inView);
}

void MeetingRoomEnterLoadingView::stopLoading() { MeetingRoomLoadingView::stopLoading(); }

void MeetingRoomEnterLoadingView::disableCancel() { MeetingRoomLoadingView::disableCancelBtn(); }

platform::reactive::Subject<platform::reactive::Unit>& MeetingRoomEnterLoadingView::onCancel() {
  return MeetingRoomLoadingView::onCancelSubject();
}

// Returns true only if a click was made. Asking isLoading() first keeps instance() from building a
// view just to look at it. The click takes the same path as the user's, so subscribers hear of it
// and the stop follows.
bool MeetingRoomEnterLoadingView::cancelIfShowing() {
  if (!MeetingRoomLoadingView::isLoading()) return false;
  QPushButton* cancel = MeetingRoomLoadingView::instance()->cancelBtn();
  if (!cancel || !cancel->isVisible() || !cancel->isEnabled()) return false;
  cancel->click();
  return true;
}

}  // namespace room::views
