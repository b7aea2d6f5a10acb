#include "shell/views/watermarkview.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "services/usersservice.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"

namespace shell::views {

QString WatermarkText(const WatermarkUser& user) {
  if (!user.nickName.empty()) return QString::fromStdString(user.nickName);
  if (!user.userName.empty()) return QString::fromStdString(user.userName);
  return QString::number(user.userId);
}

WatermarkPlacement PlaceWatermark(int textWidth, int textHeight, int screenWidth, int screenHeight, int topInset,
                                  uint32_t r1, uint32_t r2) {
  WatermarkPlacement p;
  p.width = std::min(textWidth, kWatermarkMaxWidth);
  p.height = textHeight;
  // A label exactly as wide (or high) as the room has one place: modulo 0
  // would have no answer.
  uint32_t mx = static_cast<uint32_t>(std::abs(screenWidth - p.width));
  uint32_t my = static_cast<uint32_t>(std::abs(screenHeight - p.height - topInset));
  p.x = mx == 0 ? 0 : static_cast<int>(r1 % mx);
  p.y = topInset + (my == 0 ? 0 : static_cast<int>(r2 % my));
  return p;
}

// ---- Name source over the users service ----

namespace {
WatermarkUser UserOf(const std::shared_ptr<services::BaseUser>& user) {
  WatermarkUser u;
  if (!user) return u;
  u.nickName = user->userInfo.strNickName;
  u.userName = user->userInfo.strUserName;
  u.userId = user->userInfo.dwUserID;
  return u;
}
}  // namespace

UsersServiceWatermarkNames::UsersServiceWatermarkNames(std::shared_ptr<services::UsersService> users)
    : users_(std::move(users)) {}

WatermarkUser UsersServiceWatermarkNames::current() { return users_ ? UserOf(users_->localUser()) : WatermarkUser{}; }

platform::reactive::Disposable UsersServiceWatermarkNames::subscribe(std::function<void(const WatermarkUser&)> onChange) {
  if (!users_) return platform::reactive::Disposable();
  return users_->localUserChanged().Subscribe(
      [onChange](const std::shared_ptr<services::BaseUser>& user) { onChange(UserOf(user)); });
}

WaterMarkManagerStandIn& WaterMarkManagerStandIn::instance() {
  static WaterMarkManagerStandIn manager;
  return manager;
}

// ---- Label ----

WatermarkLabel::WatermarkLabel(QWidget* parent) : QLabel(parent) {
  setObjectName("waterMarkLabel");
  setFont(PixelFont(21));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setStyleSheet("color: rgba(153, 153, 153, 90); background: transparent");
  hide();
}

void WatermarkLabel::setFullText(const QString& text) {
  full_ = text;
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, kWatermarkMaxWidth));
}

void WatermarkLabel::placeIn(int screenWidth, int screenHeight, int topInset, uint32_t r1, uint32_t r2) {
  QSize measured = fontMetrics().size(0, full_);
  WatermarkPlacement p = PlaceWatermark(measured.width(), measured.height(), screenWidth, screenHeight, topInset, r1, r2);
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, p.width));
  setGeometry(p.x, p.y, p.width, p.height);
  raise();
  show();
}

// ---- The screen's watermark ----

RoomWatermark* RoomWatermark::configWaterMark(QWidget* view, WatermarkNameSource& names, WaterMarkManager& manager,
                                              Random random, NotchCheck notched) {
  if (view == nullptr) return nullptr;
  auto* w = new RoomWatermark(view, std::move(random), std::move(notched));
  QPointer<RoomWatermark> self(w);
  // Changes are handled on the GUI thread (at once when they come from it).
  auto onName = [self](const WatermarkUser& user) {
    QString text = WatermarkText(user);
    if (self.isNull()) return;
    QMetaObject::invokeMethod(self.data(), [self, text] {
      if (!self.isNull()) self->label_->setFullText(text);
    });
  };
  w->label_->setFullText(WatermarkText(names.current()));
  w->nameSub_ = names.subscribe(onName);
  w->displaySub_ = manager.displaySubject().Subscribe([self](const bool& shown) {
    if (self.isNull()) return;
    QMetaObject::invokeMethod(self.data(), [self, shown] {
      if (!self.isNull()) self->show(shown);
    });
  });
  // The new screen starts in the timer's current state.
  manager.displaySubject().OnNext(manager.isDisplayed());
  return w;
}

RoomWatermark::RoomWatermark(QWidget* view, Random random, NotchCheck notched)
    : QObject(view), view_(view), random_(std::move(random)), notched_(std::move(notched)) {
  setObjectName("roomWatermark");
  if (!random_) {
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    random_ = [engine] { return static_cast<uint32_t>((*engine)()); };
  }
  if (!notched_) notched_ = [] { return isiPhoneXDevice(); };
  label_ = new WatermarkLabel(view);
}

RoomWatermark::~RoomWatermark() {
  nameSub_.Dispose();
  displaySub_.Dispose();
}

void RoomWatermark::show(bool displayed) {
  if (!displayed) {
    label_->hide();
    return;
  }
  int top = notched_() ? 24 : 0;
  uint32_t r1 = random_();
  uint32_t r2 = random_();
  label_->placeIn(view_->width(), view_->height(), top, r1, r2);
  ++placements_;
}

void InstallRoomWatermark(WaterMarkManager* manager) {
  BaseViewController::SetWaterMarkConfigurator([manager](BaseViewController& screen) {
    UsersServiceWatermarkNames names(services::UsersService::shareInstance());
    RoomWatermark::configWaterMark(screen.view(), names, manager != nullptr ? *manager : WaterMarkManagerStandIn::instance());
  });
}

}  // namespace shell::views
