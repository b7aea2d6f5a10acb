#include "shell/window/standins.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QTimer>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QStackedWidget>
#include <QKeyEvent>

#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/mainloop.h"
#include "platform/ui/videowidget.h"
#include "shell/app/urllogin.h"
#include "shell/appdelegate.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowprogram.h"
#include "shell/window/windowsignin.h"
#include "shell/views/basescreens.h"
#include "shell/router.h"

namespace shell::window {

namespace {

// A text of the string tables.
QString Text(const char* key) { return QString::fromStdString(shell::views::LocalizedText(key)); }

QFont WindowStandInFont(int px, bool bold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(px);
  font.setBold(bold);
  return font;
}

}  // namespace

bool LoginUrlItems(const std::string& url, std::map<std::string, std::string>* items, std::string* scheme) {
  items->clear();
  const app::URLParts parts = app::SplitURL(url);
  if (scheme) *scheme = parts.scheme;
  if (!parts.host) return false;
  const std::optional<std::string> text = app::PercentDecodeUTF8(*parts.host);
  if (!text) return false;
  app::URLItems parsed;
  app::getURLItemArray(*text, parsed);
  items->insert(parsed.begin(), parsed.end());
  return true;
}

std::string MaskedLoginUrl(const std::string& url) {
  std::map<std::string, std::string> items;
  std::string scheme;
  if (!LoginUrlItems(url, &items, &scheme)) return scheme.empty() ? "(no URL)" : scheme + "://(undecodable)";
  std::string out = scheme + "://";
  for (const auto& [key, value] : items) {
    out += key + "(" + (app::IsSecretKey(key) ? std::string("***") : value) + ")";
  }
  return out;
}

SignInRootStandIn::SignInRootStandIn(WindowMeeting* meeting, std::function<void()> applyLoginParam)
    : RoutableScreen(kLoginRootControllerName), meeting_(meeting), applyLoginParam_(std::move(applyLoginParam)) {
  setTitle(shell::views::LocalizedText("LoginRootTitle"));
  status_ = Text("NotSignedIn");
  if (!meeting_) return;
  WindowMeeting::Callbacks callbacks;
  // Each line names the way in it belongs to: "join" or "sign-in".
  callbacks.line = [this](const std::string& line) { AddLine(chain_ + QStringLiteral(": ") + QString::fromStdString(line)); };
  callbacks.failed = [this](const std::string& why) {
    joining_ = false;
    const bool account = chain_ == QStringLiteral("sign-in");
    status_ = account ? Text("CouldNotSignIn") : Text("CouldNotJoin");
    if (statusLabel_) statusLabel_->setText(status_);
    AddLine(chain_ + QStringLiteral(": ") + QString::fromStdString(why));
  };
  callbacks.inRoom = [this] {
    joining_ = false;
    status_ = Text("InTheMeeting");
    if (statusLabel_) statusLabel_->setText(status_);
    AddLine(chain_ + QStringLiteral(": in the room"));
    if (!shell::Router::instance().open(shell::routes::kPushMeetingMain))
      AddLine(chain_ + QStringLiteral(": the room's screen did not open"));
  };
  meeting_->SetCallbacks(std::move(callbacks));
}

QWidget* SignInRootStandIn::loadView() {
  auto* view = new QWidget;
  view->setObjectName("SignInRootStandIn");
  view->setAutoFillBackground(true);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
  view->setPalette(pal);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(16, 16, 16, 16);
  statusLabel_ = new QLabel(status_, view);
  statusLabel_->setObjectName("SignInStatus");
  statusLabel_->setWordWrap(true);
  statusLabel_->setFont(WindowStandInFont(15));
  linesList_ = new QListWidget(view);
  linesList_->setObjectName("SignInLines");
  linesList_->setFont(WindowStandInFont(13));
  linesList_->addItems(lines_);
  layout->addWidget(statusLabel_);
  layout->addWidget(linesList_, 1);
  return view;
}

QString SignInRootStandIn::status() const { return status_; }

QStringList SignInRootStandIn::lines() const { return lines_; }

void SignInRootStandIn::AddLine(const QString& line) {
  lines_ << line;
  if (linesList_) {
    linesList_->addItem(line);
    linesList_->scrollToBottom();
  }
  std::fprintf(stderr, "korvana: %s\n", line.toUtf8().constData());
}

void SignInRootStandIn::autoSignUp() {
  const auto& url = AppDelegate::Shared().url;
  if (!url) return;
  // The URL's items go into the saved login and network parameters first,
  // as the sign-in screens will read them.
  if (applyLoginParam_) applyLoginParam_();
  std::map<std::string, std::string> items;
  std::string scheme;
  auto show = [this](const QString& text) {
    status_ = text;
    if (statusLabel_) statusLabel_->setText(text);
  };
  if (!LoginUrlItems(*url, &items, &scheme) || items.empty()) {
    show(Text("LinkHoldsNoSignIn"));
    return;
  }
  auto item = [&](const char* key) {
    auto it = items.find(key);
    return it == items.end() ? QString() : QString::fromStdString(it->second);
  };
  QString who = item("userName").isEmpty() ? item("nickName") : item("userName");
  QString text = item("roomID").isEmpty() ? Text("SigningIn") : Text("JoiningRoom").arg(item("roomID"));
  if (!who.isEmpty()) text += QStringLiteral(" ") + Text("AsName").arg(who);
  if (!item("svrAddress").isEmpty()) text += QStringLiteral(" ") + Text("AtServer").arg(item("svrAddress"));
  show(text);
  AddLine(QStringLiteral("sign-in: ") + QString::fromStdString(MaskedLoginUrl(*url)));
  if (!meeting_) return;
  const SignInChoice choice = ChooseSignInChain(items);
  if (choice.chain == SignInChain::kNone) {
    AddLine(QStringLiteral("join: ") + QString::fromStdString(choice.missing));
    return;
  }
  const QString chain = choice.chain == SignInChain::kAccount ? QStringLiteral("sign-in") : QStringLiteral("join");
  if (joining_ || meeting_->inRoom()) {
    AddLine(chain + QStringLiteral(": already on the way in or in a room"));
    return;
  }
  std::string error;
  if (!meeting_->Start(&error)) {
    AddLine(QString::fromStdString(error));
    return;
  }
  joining_ = true;
  chain_ = chain;
  if (choice.chain == SignInChain::kJoinByNumber) {
    meeting_->JoinByNumber(choice.host, choice.port, choice.roomId, choice.user);
    return;
  }
  // The password is read from the items here only, handed to the sign-in
  // and never shown.
  meeting_->SignIn(choice.host, choice.port, choice.user, items["userPwd"], choice.roomId, [this] {
    joining_ = false;
    status_ = Text("SignedIn");
    if (statusLabel_) statusLabel_->setText(status_);
  });
}

RoomView::RoomView(WindowMeeting* meeting) : meeting_(meeting) {
  setObjectName("RoomView");
  // The cameras and the lists share the page: one above the other in a
  // portrait window, side by side in a landscape one, so neither is ever
  // squeezed under its smallest size.
  layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
  layout_->setContentsMargins(16, 16, 16, 16);
  auto* lists = new QVBoxLayout();
  auto* heading = new QLabel(Text("Participants"), this);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(15);
  font.setBold(true);
  heading->setFont(font);
  people_ = new QListWidget(this);
  people_->setObjectName("RoomParticipants");
  people_->setMaximumHeight(100);
  cameraArea_ = new QWidget(this);
  cameraArea_->setObjectName("RoomCameras");
  auto* cameraRow = new QHBoxLayout(cameraArea_);
  cameraRow->setContentsMargins(0, 0, 0, 0);
  cameraArea_->setMinimumHeight(150);
  cameraArea_->hide();
  auto* chatHeading = new QLabel(Text("Chat"), this);
  chatHeading->setFont(font);
  chat_ = new QListWidget(this);
  chat_->setObjectName("RoomChat");
  chat_->setWordWrap(true);
  auto* row = new QHBoxLayout();
  entry_ = new QLineEdit(this);
  entry_->setObjectName("RoomChatEntry");
  entry_->setPlaceholderText(Text("TypeALineToChat"));
  auto* send = new QPushButton(Text("Send"), this);
  send->setObjectName("RoomChatSend");
  row->addWidget(entry_, 1);
  row->addWidget(send);
  people_->setMinimumHeight(40);
  chat_->setMinimumHeight(40);
  lists->addWidget(heading);
  lists->addWidget(people_);
  lists->addWidget(chatHeading);
  lists->addWidget(chat_, 1);
  lists->addLayout(row);
  layout_->addWidget(cameraArea_, 2);
  layout_->addLayout(lists, 1);
  QObject::connect(entry_, &QLineEdit::returnPressed, this, [this] { Send(); });
  QObject::connect(send, &QPushButton::clicked, this, [this] { Send(); });
  meeting_->SetChatHandler([this](const std::string& who, const std::string& text) {
    chat_->addItem(QString::fromStdString(who + ": " + text));
    chat_->scrollToBottom();
    // Text from the room stays one line of the log.
    std::string line = who + ": " + text;
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    std::fprintf(stderr, "korvana: chat: %s\n", line.c_str());
  });
  meeting_->SetCameraHandler([this](uint32_t userId, uint32_t channel, bool on) { OnCamera(userId, channel, on); });
  entry_->setFocus();
  auto* timer = new QTimer(this);
  QObject::connect(timer, &QTimer::timeout, this, [this] { Refresh(); });
  timer->start(1000);
  Refresh();
}

void RoomView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Arrange();
}

void RoomView::Arrange() {
  const bool landscape = AppDelegate::Shared().shouldRotate && width() > height();
  layout_->setDirection(landscape ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

bool RoomView::sideBySide() const { return layout_->direction() == QBoxLayout::LeftToRight; }

void RoomView::Refresh() {
  for (const auto& [key, widget] : cameras_) {
    if (widget->picturesTaken() > 0 && !widget->property("korvanaShown").toBool()) {
      widget->setProperty("korvanaShown", true);
      std::fprintf(stderr, "korvana: camera shows: user %u, camera %u\n", key.first, key.second);
    }
  }
  QStringList names;
  for (const std::string& name : meeting_->Participants()) names << QString::fromStdString(name);
  if (names == participants()) return;
  people_->clear();
  people_->addItems(names);
  std::fprintf(stderr, "korvana: participants: %s\n", names.join(QStringLiteral(", ")).toUtf8().constData());
}

RoomView::~RoomView() {
  meeting_->SetChatHandler(nullptr);
  meeting_->SetCameraHandler(nullptr);
  // The renders stop before their widgets go.
  for (const auto& [key, widget] : cameras_) meeting_->HideCamera(key.first, key.second);
}

void RoomView::OnCamera(uint32_t userId, uint32_t channel, bool on) {
  const auto key = std::make_pair(userId, channel);
  auto it = cameras_.find(key);
  if (!on) {
    if (it == cameras_.end()) return;
    meeting_->HideCamera(userId, channel);
    it->second->deleteLater();
    cameras_.erase(it);
    cameraArea_->setVisible(!cameras_.empty());
    return;
  }
  if (it != cameras_.end()) return;
  auto* video = new platform::ui::VideoWidget(cameraArea_);
  video->setObjectName(QStringLiteral("RoomCamera_%1_%2").arg(userId).arg(channel));
  video->setMinimumSize(120, 90);
  cameraArea_->layout()->addWidget(video);
  if (!meeting_->ShowCamera(userId, channel, video->nativeView())) {
    delete video;
    std::fprintf(stderr, "korvana: camera %u of user %u cannot be shown\n", channel, userId);
    return;
  }
  cameras_[key] = video;
  cameraArea_->show();
  std::fprintf(stderr, "korvana: camera on: user %u, camera %u\n", userId, channel);
}

void RoomView::Send() {
  const QString text = entry_->text().trimmed();
  if (text.isEmpty()) return;
  entry_->clear();
  meeting_->SendChat(text.toStdString());
}

QStringList RoomView::chat() const {
  QStringList out;
  for (int i = 0; i < chat_->count(); ++i) out << chat_->item(i)->text();
  return out;
}

QStringList RoomView::participants() const {
  QStringList out;
  for (int i = 0; i < people_->count(); ++i) out << people_->item(i)->text();
  return out;
}

RoomStandIn::RoomStandIn(WindowMeeting* meeting) : RoutableScreen(kMeetingMainControllerName), meeting_(meeting) {
  setTitle(shell::views::LocalizedText("MeetingMainTitle"));
}

QWidget* RoomStandIn::loadView() { return new RoomView(meeting_); }

RoomView* RoomStandIn::roomView() { return static_cast<RoomView*>(view()); }

void RoomStandIn::viewWillAppear(bool animated) {
  RoutableScreen::viewWillAppear(animated);
  AppDelegate::Shared().shouldRotate = true;
  roomView()->Arrange();
}

void RoomStandIn::viewDidDisappear(bool animated) {
  RoutableScreen::viewDidDisappear(animated);
  AppDelegate::Shared().shouldRotate = false;
}

NotBuiltStandIn::NotBuiltStandIn(const std::string& className) : RoutableScreen(className) { setTitle(className); }

QWidget* NotBuiltStandIn::loadView() {
  auto* view = new QWidget;
  view->setObjectName("NotBuiltStandIn");
  view->setAutoFillBackground(true);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
  view->setPalette(pal);
  auto* layout = new QVBoxLayout(view);
  auto* label = new QLabel(Text("NotBuiltYet"), view);
  label->setObjectName("NotBuiltText");
  label->setAlignment(Qt::AlignCenter);
  label->setFont(WindowStandInFont(15));
  layout->addWidget(label);
  return view;
}

GuideStandIn::GuideStandIn(app::GuideModel model) : model_(std::move(model)) {
  shouldNavigationBarHidden = true;
}

QWidget* GuideStandIn::loadView() {
  auto* view = new QWidget;
  view->setObjectName("GuideStandIn");
  view->setAutoFillBackground(true);
  QPalette pal = view->palette();
  pal.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
  view->setPalette(pal);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(24, 48, 24, 32);
  pages_ = new QStackedWidget(view);
  for (size_t i = 0; i < model_.pages.size(); ++i) {
    auto* title = new QLabel(QString::fromStdString(model_.pages[i].title), pages_);
    title->setObjectName(QStringLiteral("GuidePage%1").arg(i));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    title->setFont(WindowStandInFont(20, true));
    pages_->addWidget(title);
  }
  next_ = new QPushButton(Text("Next"), view);
  next_->setObjectName("GuideNext");
  start_ = new QPushButton(QString::fromStdString(model_.buttonTitle), view);
  start_->setObjectName("GuideStart");
  start_->setFont(WindowStandInFont(16, true));
  layout->addWidget(pages_, 1);
  layout->addWidget(next_);
  layout->addWidget(start_);
  QObject::connect(next_, &QPushButton::clicked, view, [this] { next(); });
  QObject::connect(start_, &QPushButton::clicked, view, [this] {
    if (model_.buttonBlock) model_.buttonBlock();
  });
  const bool last = pages_->count() <= 1;
  next_->setVisible(!last);
  start_->setVisible(last);
  return view;
}

int GuideStandIn::page() const { return pages_ ? pages_->currentIndex() : 0; }

void GuideStandIn::next() {
  view();
  if (pages_->currentIndex() + 1 >= pages_->count()) return;
  pages_->setCurrentIndex(pages_->currentIndex() + 1);
  const bool last = pages_->currentIndex() + 1 >= pages_->count();
  next_->setVisible(!last);
  start_->setVisible(last);
  (last ? static_cast<QWidget*>(start_) : next_)->setFocus();
}

}  // namespace shell::window
