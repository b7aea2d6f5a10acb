#include "shell/window/standins.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/mainloop.h"
#include "platform/ui/videowidget.h"
#include "shell/app/urllogin.h"
#include "shell/appdelegate.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowprogram.h"
#include "shell/window/shellwindow.h"

namespace shell::window {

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
    std::string lower = key;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool secret = lower.find("pwd") != std::string::npos;
    out += key + "(" + (secret ? std::string("***") : value) + ")";
  }
  return out;
}

SignInRootStandIn::SignInRootStandIn(WindowMeeting* meeting, ShellWindow* window)
    : meeting_(meeting), window_(window) {
  setObjectName("SignInRootStandIn");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  status_ = new QLabel(QStringLiteral("Not signed in"), this);
  status_->setObjectName("SignInStatus");
  status_->setWordWrap(true);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(15);
  status_->setFont(font);
  lines_ = new QListWidget(this);
  lines_->setObjectName("SignInLines");
  lines_->setFont(font);
  layout->addWidget(status_);
  layout->addWidget(lines_, 1);
  if (!meeting_ || !window_) return;
  WindowMeeting::Callbacks callbacks;
  callbacks.line = [this](const std::string& line) { AddLine(QStringLiteral("join: ") + QString::fromStdString(line)); };
  callbacks.failed = [this](const std::string& why) {
    joining_ = false;
    status_->setText(QStringLiteral("Could not join"));
    AddLine(QStringLiteral("join: ") + QString::fromStdString(why));
  };
  callbacks.inRoom = [this] {
    joining_ = false;
    status_->setText(QStringLiteral("In the meeting"));
    AddLine(QStringLiteral("join: in the room"));
    window_->PushPage(new RoomStandIn(meeting_), QStringLiteral("Meeting"));
  };
  meeting_->SetCallbacks(std::move(callbacks));
}

QString SignInRootStandIn::status() const { return status_->text(); }

QStringList SignInRootStandIn::lines() const {
  QStringList out;
  for (int i = 0; i < lines_->count(); ++i) out << lines_->item(i)->text();
  return out;
}

void SignInRootStandIn::AddLine(const QString& line) {
  lines_->addItem(line);
  lines_->scrollToBottom();
  std::fprintf(stderr, "korvana: %s\n", line.toUtf8().constData());
}

RoomStandIn::RoomStandIn(WindowMeeting* meeting) : meeting_(meeting) {
  setObjectName("RoomStandIn");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* heading = new QLabel(QStringLiteral("Participants"), this);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(15);
  font.setBold(true);
  heading->setFont(font);
  people_ = new QListWidget(this);
  people_->setObjectName("RoomParticipants");
  people_->setMaximumHeight(160);
  people_->setMaximumHeight(100);
  cameraArea_ = new QWidget(this);
  cameraArea_->setObjectName("RoomCameras");
  auto* cameraRow = new QHBoxLayout(cameraArea_);
  cameraRow->setContentsMargins(0, 0, 0, 0);
  cameraArea_->setMinimumHeight(150);
  cameraArea_->hide();
  auto* chatHeading = new QLabel(QStringLiteral("Chat"), this);
  chatHeading->setFont(font);
  chat_ = new QListWidget(this);
  chat_->setObjectName("RoomChat");
  chat_->setWordWrap(true);
  auto* row = new QHBoxLayout();
  entry_ = new QLineEdit(this);
  entry_->setObjectName("RoomChatEntry");
  entry_->setPlaceholderText(QStringLiteral("Type a line to chat"));
  auto* send = new QPushButton(QStringLiteral("Send"), this);
  send->setObjectName("RoomChatSend");
  row->addWidget(entry_, 1);
  row->addWidget(send);
  layout->addWidget(heading);
  layout->addWidget(people_);
  layout->addWidget(cameraArea_, 2);
  layout->addWidget(chatHeading);
  layout->addWidget(chat_, 1);
  layout->addLayout(row);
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

void RoomStandIn::Refresh() {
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

RoomStandIn::~RoomStandIn() {
  meeting_->SetChatHandler(nullptr);
  meeting_->SetCameraHandler(nullptr);
  // The renders stop before their widgets go.
  for (const auto& [key, widget] : cameras_) meeting_->HideCamera(key.first, key.second);
}

void RoomStandIn::OnCamera(uint32_t userId, uint32_t channel, bool on) {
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

void RoomStandIn::Send() {
  const QString text = entry_->text().trimmed();
  if (text.isEmpty()) return;
  entry_->clear();
  meeting_->SendChat(text.toStdString());
}

QStringList RoomStandIn::chat() const {
  QStringList out;
  for (int i = 0; i < chat_->count(); ++i) out << chat_->item(i)->text();
  return out;
}

QStringList RoomStandIn::participants() const {
  QStringList out;
  for (int i = 0; i < people_->count(); ++i) out << people_->item(i)->text();
  return out;
}

void SignInRootStandIn::autoSignUp() {
  const auto& url = AppDelegate::Shared().url;
  if (!url) return;
  std::map<std::string, std::string> items;
  std::string scheme;
  if (!LoginUrlItems(*url, &items, &scheme) || items.empty()) {
    status_->setText(QStringLiteral("The link holds no sign-in"));
    return;
  }
  auto item = [&](const char* key) {
    auto it = items.find(key);
    return it == items.end() ? QString() : QString::fromStdString(it->second);
  };
  QString who = item("userName").isEmpty() ? item("nickName") : item("userName");
  QString text = item("roomID").isEmpty() ? QStringLiteral("Signing in") : QStringLiteral("Joining room ") + item("roomID");
  if (!who.isEmpty()) text += QStringLiteral(" as ") + who;
  if (!item("svrAddress").isEmpty()) text += QStringLiteral(" at ") + item("svrAddress");
  status_->setText(text);
  lines_->addItem(QString::fromStdString(MaskedLoginUrl(*url)));
  if (!meeting_ || !window_) return;
  // The stand-in joins by number only; an account's sign-in waits for the
  // sign-in screens.
  if (item("svrAddress").isEmpty() || item("roomID").isEmpty() || item("userType") != QStringLiteral("2")) {
    AddLine(QStringLiteral("join: needs svrAddress, roomID and userType(2)"));
    return;
  }
  if (joining_ || meeting_->inRoom()) {
    AddLine(QStringLiteral("join: already on the way in or in a room"));
    return;
  }
  std::string error;
  if (!meeting_->Start(&error)) {
    AddLine(QString::fromStdString(error));
    return;
  }
  joining_ = true;
  std::string host = item("svrAddress").section(',', 0, 0).toStdString();
  std::string port = item("svrPort").section(',', 0, 0).toStdString();
  if (port.empty()) port = "1089";
  meeting_->JoinByNumber(host, port, item("roomID").toStdString(), item("nickName").toStdString());
}

void UrlLoginStandIn::handleurl2Login(const std::string& url) {
  std::fprintf(stderr, "korvana: link %s\n", MaskedLoginUrl(url).c_str());
  AppDelegate& delegate = AppDelegate::Shared();
  delegate.cleanedDataBeforeURLLogin = false;
  delegate.url = url;
  delegate.isOnMeetingRoom = false;
  delegate.shouldRotate = false;
  platform::MainLoop::Main().Post([] { AppDelegate::Shared().cleanedDataBeforeURLLogin = true; });
  window_->PopToRoot();
  window_->Raise();
  if (window_->topPage() == root_) root_->autoSignUp();
}

}  // namespace shell::window
