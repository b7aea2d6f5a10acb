// The calling screen, the service placeholder, the file layer of the vCard
// phone book and the links of the telephone screens.
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <mutex>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/msgwriteradaptor.h"
#include "platform/mainloop.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/uikit.h"
#include "screens/calls/views/phonecallviews.h"
#include "services/networkuse.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace calls::views {

namespace {

// Puts up the screen of a running call, a page with a tip and a dialable hot line, and a file
// chooser laid inside the window. The two screens build their widgets in viewDidLoad and place
// them by hand in layoutParts, which a small QWidget subclass calls on resize. The call itself is
// run by PhoneCallingModel: the screen passes it the hang-up click and a tick a second, and the
// model acts through ports, one of which closes the screen. Outside services are reached through
// one process-wide set of functions, kept behind a mutex and filled with defaults where nothing
// was set.
std::mutex& PhoneCallLinksMutex() {
  static std::mutex mu;
  return mu;
}

// Built on the first call, so it does not depend on the order in which other statics are
// initialised. Until something is stored its functions are empty, which PhoneCallLinks takes as
// the sign to fill in the defaults.
PhoneCallScreenLinks& PhoneCallLinksSlot() {
  static PhoneCallScreenLinks links;
  return links;
}

// The singletons are looked up inside the lambdas, at the time of each call, so the links can be
// set up before the container has a writer or a meeting exists.
PhoneCallScreenLinks PhoneCallDefaults() {
  PhoneCallScreenLinks l;
  l.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  l.writeCallInvitation = [](const std::vector<bridge::CallUserInfoObj>& list) {
    // With no writer in the container the list is not sent and the caller gets no sign of it;
    // writeHangup behaves the same way.
    if (auto* w = bridge::ConfDataContainerAdaptor::getInstance()->msgWriter.get()) w->writeCallInvitation(list);
  };
  l.writeHangup = [](const std::vector<bridge::CallUserInfoObj>& list) {
    if (auto* w = bridge::ConfDataContainerAdaptor::getInstance()->msgWriter.get()) w->writeHangup(list);
  };
  l.hub = [] { return bridge::MeetingInsideManager::instance(); };
  l.openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  l.showTip = [](const std::string& tip) { shell::views::AppAdditions::showHUDAddTo(nullptr, tip); };
  return l;
}

QString PhoneQ(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// A caller may set just the links it wants to replace. Empty ones are filled here, so whatever is
// stored is complete and can be called without a test; the mutex is held for the final assignment
// alone.
void SetPhoneCallScreenLinks(PhoneCallScreenLinks links) {
  const PhoneCallScreenLinks d = PhoneCallDefaults();
  if (!links.isEnableInterNet) links.isEnableInterNet = d.isEnableInterNet;
  if (!links.writeCallInvitation) links.writeCallInvitation = d.writeCallInvitation;
  if (!links.writeHangup) links.writeHangup = d.writeHangup;
  if (!links.hub) links.hub = d.hub;
  if (!links.openUrl) links.openUrl = d.openUrl;
  if (!links.showTip) links.showTip = d.showTip;
  std::lock_guard<std::mutex> g(PhoneCallLinksMutex());
  PhoneCallLinksSlot() = std::move(links);
}

const PhoneCallScreenLinks& PhoneCallLinks() {
  std::lock_guard<std::mutex> g(PhoneCallLinksMutex());
  PhoneCallScreenLinks& l = PhoneCallLinksSlot();
  // One field stands for the whole set: SetPhoneCallScreenLinks fills all the fields, so an empty
  // isEnableInterNet means that nothing has been stored yet.
  if (!l.isEnableInterNet) l = PhoneCallDefaults();
  return l;
}

QWidget* PhoneCallBarButton(const std::string& title, const QColor& colour, std::function<void()> action,
                            QAbstractButton** button) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  QAbstractButton* b = shell::views::itemWithTitle(PhoneQ(title), colour, std::move(action), holder);
  // Freezes the size the factory gave the button; otherwise the layout would be free to stretch or
  // shrink it with the holder.
  b->setFixedSize(b->size());
  layout->addWidget(b);
  // The out parameter may be null when the caller needs nothing but the holder.
  if (button) *button = b;
  return holder;
}

// ---------------------------------------------------------------- file layer

PhoneCallFileLayerViewController::PhoneCallFileLayerViewController(std::function<void(std::optional<std::string>)> done)
    : done_(std::move(done)) {}

// Both ways out of the dialog, a chosen file and a rejection, end in finish(), which turns them
// into a path or an empty optional.
QWidget* PhoneCallFileLayerViewController::loadView() {
  auto* root = new QWidget;
  root->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* dialog = new QFileDialog(root, PhoneQ(shell::views::LocalizedText("phoneCallSyncLocal")));
  // A QFileDialog is a top-level window by default; as a plain widget it can sit in the layout of
  // this layer.
  dialog->setWindowFlags(Qt::Widget);
  // A native dialog would be a window of the platform's own and could not be embedded.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setDirectory(QDir::homePath());
  // The first filter is the one in force at the start; the second lets the user reach a vCard file
  // with another ending.
  dialog->setNameFilters({"vCard (*.vcf *.vcard *.VCF)", "*"});
  dialog->setObjectName("PhoneBookFileDialog");
  QObject::connect(dialog, &QFileDialog::fileSelected,
                   [this](const QString& file) { finish(file.toStdString()); });
  QObject::connect(dialog, &QFileDialog::rejected, [this] { finish(std::nullopt); });
  layout->addWidget(dialog);
  dialog->show();
  dialog_ = dialog;
  return root;
}

// Gives the answer once. The callback is taken out of done_ first, so a second call finds it empty
// and returns.
void PhoneCallFileLayerViewController::finish(std::optional<std::string> path) {
  auto done = std::move(done_);
  // A moved-from std::function has an unspecified state, so it is emptied explicitly for the test
  // to hold on the next call.
  done_ = nullptr;
  if (!done) return;
  // The dialog is still inside its accept or reject: the layer (and the
  // dialog with it) goes once that has returned.
  std::weak_ptr<ViewController> weak = shared_from_this();
  platform::MainLoop::Main().Post([weak, done, path] {
    auto self = weak.lock();
    // If the layer is already gone there is nothing to dismiss, but the phone book still gets its
    // answer.
    if (!self) return done(path);
    // The answer is given as the completion of the dismissal, and the captured self keeps the
    // controller alive until that has run.
    self->dismissViewController(false, [self, done, path] { done(path); });
  });
}

platform::VCardPhoneBook::Chooser PhoneCallFileLayerChooser() {
  return [](std::function<void(std::optional<std::string>)> answer) {
    // Posted because the chooser may be asked from another thread, while finding the current
    // screen and building the layer are work for the main one.
    platform::MainLoop::Main().Post([answer = std::move(answer)] {
      platform::ui::ViewController* from = shell::views::AppAdditions::alertWindowVC();
      // Without a screen to present on, the request counts as cancelled, so the asker is not left
      // waiting.
      if (!from) return answer(std::nullopt);
      auto layer = std::make_shared<PhoneCallFileLayerViewController>(answer);
      from->presentViewController(layer, false);
    });
  };
}

// ---------------------------------------------------------------- calling

class PhoneCallingView : public QWidget {
 public:
  explicit PhoneCallingView(PhoneCallingViewController* owner) : owner_(owner) {}

 protected:
  // Can run before viewDidLoad has made the labels; layoutParts returns early in that case.
  void resizeEvent(QResizeEvent*) override { owner_->layoutParts(); }

 private:
  PhoneCallingViewController* owner_;
};

// The ports look the links up on each call instead of copying them, so links replaced later also
// apply to a screen that already exists.
PhoneCallingViewController::PhoneCallingViewController() {
  std::weak_ptr<bool> alive = alive_;
  PhoneCallingPorts ports;
  ports.writeCallInvitation = [](const std::vector<bridge::CallUserInfoObj>& l) { PhoneCallLinks().writeCallInvitation(l); };
  ports.writeHangup = [](const std::vector<bridge::CallUserInfoObj>& l) { PhoneCallLinks().writeHangup(l); };
  ports.isEnableInterNet = [] { return PhoneCallLinks().isEnableInterNet(); };
  ports.showTip = [](const std::string& t) { PhoneCallLinks().showTip(t); };
  // Closes the screen at the model's request. It is the one port that touches the controller, so
  // it tests the alive flag first, and timer_ may still be null if the view was never loaded.
  ports.dismiss = [this, alive](std::optional<std::string> tip) {
    if (alive.expired()) return;
    if (timer_) timer_->stop();
    auto show = [tip] {
      if (tip) PhoneCallLinks().showTip(*tip);
    };
    // The tip waits for the dismissal to finish; a screen that was not presented has nothing to
    // close and shows it at once.
    if (presentingViewController())
      dismissViewController(false, show);
    else
      show();
  };
  model_ = std::make_unique<PhoneCallingModel>(std::move(ports), shell::views::LocalizedText);
}

// Expires the flag before the members are destroyed, so a dismiss request arriving during teardown
// does nothing.
PhoneCallingViewController::~PhoneCallingViewController() { alive_.reset(); }

// Has to be called before the view loads: viewDidLoad reads the icon, the name and its font size
// from the model once and then starts it.
void PhoneCallingViewController::setModels(std::vector<PhoneCallModel> models) { model_->setModels(std::move(models)); }

QWidget* PhoneCallingViewController::loadView() { return new PhoneCallingView(this); }

void PhoneCallingViewController::viewDidLoad() {
  QWidget* v = view();
  v->setAutoFillBackground(true);
  QPalette p = v->palette();
  p.setColor(QPalette::Window, QColor(68, 82, 107));
  v->setPalette(p);
  icon_ = new QLabel(v);
  icon_->setObjectName("iconView");
  icon_->setPixmap(platform::ui::NamedImage(model_->iconImage()).scaled(68, 68, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  name_ = new QLabel(v);
  name_->setObjectName("nameLabel");
  name_->setAlignment(Qt::AlignCenter);
  name_->setWordWrap(true);
  name_->setFont(platform::ui::SystemFontPx(model_->nameFontSize()));
  name_->setStyleSheet("color: white;");
  name_->setText(PhoneQ(model_->nameText()));
  time_ = new QLabel(v);
  time_->setObjectName("timeLabel");
  time_->setAlignment(Qt::AlignCenter);
  time_->setFont(platform::ui::SystemFontPx(15));
  time_->setStyleSheet("color: rgb(157,169,191);");
  time_->setText(PhoneQ(model_->waitingText()));
  hangupLabel_ = new QLabel(v);
  hangupLabel_->setObjectName("hangupLabel");
  hangupLabel_->setAlignment(Qt::AlignCenter);
  hangupLabel_->setFont(platform::ui::SystemFontPx(15));
  hangupLabel_->setStyleSheet("color: white;");
  hangupLabel_->setText(PhoneQ(shell::views::LocalizedText("Cancel")));
  auto* hangup = new QPushButton(v);
  hangup->setObjectName("hangupBtn");
  hangup->setFlat(true);
  hangup->setFixedSize(60, 60);
  hangup->setIcon(QIcon(platform::ui::NamedImage("callbtn_refuse")));
  hangup->setIconSize(QSize(60, 60));
  hangup->setStyleSheet("QPushButton { border: none; background: transparent; }");
  // The style sheet leaves the button no pressed look of its own, so the icon is swapped by hand.
  // Restoring it on released, not on clicked, also covers a press that slides off the button.
  QObject::connect(hangup, &QPushButton::pressed, [hangup] {
    hangup->setIcon(QIcon(platform::ui::NamedImage("callbtn_refuse_press")));
  });
  QObject::connect(hangup, &QPushButton::released, [hangup] {
    hangup->setIcon(QIcon(platform::ui::NamedImage("callbtn_refuse")));
  });
  QObject::connect(hangup, &QPushButton::clicked, [this] { model_->hangup(); });
  hangup_ = hangup;
  layoutParts();
  // Made before the model starts, because the dismiss port stops this timer if the model closes
  // during start().
  timer_ = new QTimer(v);
  timer_->setInterval(1000);
  QObject::connect(timer_, &QTimer::timeout, [this] { model_->countDown(); });
  if (auto hub = PhoneCallLinks().hub()) model_->start(*hub);
  // A model that has closed already must not be ticked, so the timer stays off then.
  if (!model_->closed()) timer_->start();
}

// Places icon, name and time downwards from the top, and caption and button upwards from the
// bottom. QRect::bottom() is the last row inside the rectangle, hence the + 1: an icon at 100 ends
// at 167, and the name starts at 167 + 1 + 20 = 188.
void PhoneCallingViewController::layoutParts() {
  if (!icon_) return;
  QWidget* v = view();
  const int w = v->width();
  const bool landscape = v->width() > v->height();
  icon_->setGeometry((w - 68) / 2, PhoneCallingModel::IconTop(landscape), 68, 68);
  const int nameWidth = std::max(0, w - 120);
  // The name wraps in the width left between margins of 60 and gets two lines at the most. The
  // size hint steps in when the label reports no height for that width.
  const int nameHeight = std::min(name_->heightForWidth(nameWidth) > 0 ? name_->heightForWidth(nameWidth)
                                                                       : name_->sizeHint().height(),
                                  QFontMetrics(name_->font()).lineSpacing() * 2);
  name_->setGeometry(60, icon_->geometry().bottom() + 1 + 20, nameWidth, nameHeight);
  const int timeHeight = time_->sizeHint().height();
  time_->setGeometry(0, name_->geometry().bottom() + 1 + 10, w, timeHeight);
  const int captionHeight = hangupLabel_->sizeHint().height();
  // For a view 640 high and a caption of 18, the caption starts at 640 - 42 - 18 = 580 and the
  // button at 580 - 10 - 60 = 510.
  hangupLabel_->setGeometry(0, v->height() - 42 - captionHeight, w, captionHeight);
  hangup_->setGeometry((w - 60) / 2, hangupLabel_->geometry().top() - 10 - 60, 60, 60);
}

// ---------------------------------------------------------------- placeholder

std::string PhoneCallPlaceholderHtml(const std::string& contactAdmin, const std::string& purchase) {
  // The two texts go into markup, so an ampersand or angle bracket in a translation has to be
  // escaped to appear as itself.
  auto escape = [](const std::string& s) { return QString::fromStdString(s).toHtmlEscaped().toStdString(); };
  return "<p align=\"center\"><span style=\"color:#999999;font-size:16px;\">" + escape(contactAdmin) +
         "</span><a href=\"https://korvana.invalid/service\" style=\"color:#3290f6;text-decoration:none;font-size:16px;\"> " +
         std::string(kPhoneCallHotLine) + " </a><span style=\"color:#999999;font-size:16px;\">" + escape(purchase) +
         "</span></p>";
}

class PhoneCallPlaceholderView : public QWidget {
 public:
  explicit PhoneCallPlaceholderView(PhoneCallPlaceholderViewController* owner) : owner_(owner) {}
  PhoneCallPlaceholderViewController* owner_;

 protected:
  void resizeEvent(QResizeEvent*) override { owner_->layoutParts(); }
};

PhoneCallPlaceholderViewController::PhoneCallPlaceholderViewController() {
  setTitle(shell::views::LocalizedText("phoneCallMeeting"));
}

void PhoneCallPlaceholderViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  // The content is a widget of its own inside the base screen's view, so that its resize events
  // can be caught and passed to layoutParts.
  auto* content = new PhoneCallPlaceholderView(this);
  auto* layout = new QVBoxLayout(view());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  content->setAutoFillBackground(true);
  QPalette p = content->palette();
  p.setColor(QPalette::Window, Qt::white);
  content->setPalette(p);
  icon_ = new QLabel(content);
  icon_->setObjectName("iconView");
  icon_->setPixmap(platform::ui::NamedImage("icon_open_service").scaled(140, 140, Qt::IgnoreAspectRatio,
                                                                        Qt::SmoothTransformation));
  tips_ = new QLabel(content);
  tips_->setObjectName("tipsLabel");
  tips_->setAlignment(Qt::AlignCenter);
  tips_->setFont(platform::ui::SystemFontPx(16));
  tips_->setStyleSheet("color: rgb(153,153,153);");
  tips_->setText(PhoneQ(shell::views::LocalizedText("phoneCallExpied")));
  text_ = new QTextBrowser(content);
  text_->setObjectName("textLabel");
  text_->setReadOnly(true);
  // With this off, QTextBrowser reports a click through anchorClicked and keeps its text;
  // otherwise it would try to load the target in place of the paragraph.
  text_->setOpenLinks(false);
  text_->setOpenExternalLinks(false);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  text_->setHtml(PhoneQ(PhoneCallPlaceholderHtml(shell::views::LocalizedText("phoneCallContactAdmin"),
                                                shell::views::LocalizedText("phoneCallPurchase"))));
  // The link's own target is never followed: the hot line is dialled.
  QObject::connect(text_, &QTextBrowser::anchorClicked, [this](const QUrl&) { openHotLine(); });
  layoutParts();
}

// Keeps the digits of the shown number and drops the rest: 400-000-1234 is opened as
// tel:4000001234.
void PhoneCallPlaceholderViewController::openHotLine() {
  std::string digits;
  for (char c : std::string(kPhoneCallHotLine))
    if (c >= '0' && c <= '9') digits += c;
  PhoneCallLinks().openUrl("tel:" + digits);
}

void PhoneCallPlaceholderViewController::layoutParts() {
  if (!icon_) return;
  QWidget* v = icon_->parentWidget();
  const int w = v->width();
  // The lower edge of the icon lies on the middle of the page: at a height of 600 it spans 160 to
  // 300 and the tip starts at 310. The text browser takes what is left below the tip, or nothing
  // when there is no room.
  icon_->setGeometry((w - 140) / 2, v->height() / 2 - 140, 140, 140);
  const int tipsHeight = tips_->sizeHint().height();
  tips_->setGeometry(0, icon_->geometry().bottom() + 1 + 10, w, tipsHeight);
  const int top = tips_->geometry().bottom() + 1;
  text_->setGeometry(0, top, w, std::max(0, v->height() - top));
}

}  // namespace calls::views
