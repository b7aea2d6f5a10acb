/*
 * Shows the user's name or id at a random spot on a screen and keeps it up to date. A name source
 * supplies the text and the manager's display subject shows or hides the label, which gets a new
 * place each time it is shown. RoomWatermark holds both subscriptions and is a child of the view,
 * so they end when the view goes. Changes reach the label through the GUI thread, behind guarded
 * pointers.
 */
#include "shell/views/watermarkview.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "services/usersservice.h"
#include "shell/globalmethods.h"
#include "shell/watermark.h"
#include "shell/views/basescreens.h"
#include "shell/views/smallviews.h"
#include "shell/views/viewhelpers.h"

namespace shell::views {

QString WatermarkText(const WatermarkUser& user) {
  return QString::fromStdString(shell::WatermarkText(user.nickName, user.userName, user.userId));
}

// ---- Name source over the users service ----

namespace {
// No user gives an empty WatermarkUser, so callers need no null check of their own.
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
  // Without a service there is nothing to watch; the caller gets an empty subscription that it can
  // hold and dispose of like any other.
  if (!users_) return platform::reactive::Disposable();
  // The handler captures onChange and not this object, so the name source may be destroyed while
  // the subscription lives on. InstallRoomWatermark() relies on that with its local names.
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
  setFont(PixelFont(shell::kWatermarkFontPixels));
  // The label lies above the screen's controls, so clicks have to pass through to them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setStyleSheet("color: rgba(153, 153, 153, 90); background: transparent");
  hide();
}

// The uncut text is kept apart from the shown one, because placeIn() has to measure and shorten
// the whole text again.
void WatermarkLabel::setFullText(const QString& text) {
  full_ = text;
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, static_cast<int>(shell::kWatermarkMaxWidth)));
}

void WatermarkLabel::placeIn(int screenWidth, int screenHeight, bool notched, const std::function<uint32_t()>& random) {
  // Measures full_ and not text(), which may already be cut; the text is then shortened to the
  // width the placement grants.
  QSize measured = fontMetrics().size(0, full_);
  shell::LayoutRect p = shell::PlaceWatermark(measured.width(), measured.height(), screenWidth, screenHeight, notched, random);
  int w = static_cast<int>(p.width);
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, w));
  setGeometry(static_cast<int>(p.x), static_cast<int>(p.y), w, static_cast<int>(p.height));
  // Widgets added to the screen since the last placement would otherwise cover the label.
  raise();
  show();
}

// ---- The screen's watermark ----

RoomWatermark* RoomWatermark::configWaterMark(QWidget* view, WatermarkNameSource& names, WaterMarkManager& manager,
                                              Random random, NotchCheck notched, const WatermarkLabelMaker& makeLabel) {
  if (view == nullptr) return nullptr;
  auto* w = new RoomWatermark(view, std::move(random), std::move(notched), makeLabel);
  // The handlers hold a guarded pointer, as a change may arrive after the view has deleted this
  // object.
  QPointer<RoomWatermark> self(w);
  // Changes are handled on the GUI thread (at once when they come from it).
  auto onName = [self](const WatermarkUser& user) {
    QString text = WatermarkText(user);
    if (self.isNull()) return;
    // Qt runs the call on the object's own thread. When it is queued, the object may be gone by
    // then, hence the second check inside.
    QMetaObject::invokeMethod(self.data(), [self, text] {
      if (!self.isNull()) self->label_->setFullText(text);
    });
  };
  // Set before the display state is sent below, so the first placement already measures the real
  // name.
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

RoomWatermark::RoomWatermark(QWidget* view, Random random, NotchCheck notched, const WatermarkLabelMaker& makeLabel)
    : QObject(view), view_(view), random_(std::move(random)), notched_(std::move(notched)) {
  setObjectName("roomWatermark");
  if (!random_) random_ = shell::WatermarkRandom;
  if (!notched_) notched_ = [] { return shell::GlobalMethods::Shared().isiPhoneX(); };
  if (makeLabel) label_ = makeLabel(view);
  if (label_ == nullptr) label_ = new WatermarkLabel(view);
  // A maker may return a label with another parent; the label has to be a child of the view, since
  // its position is in the view's coordinates.
  if (label_->parentWidget() != view) label_->setParent(view);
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
  // Size and notch are read at each showing, so a resized screen is taken into account at the next
  // one.
  label_->placeIn(view_->width(), view_->height(), notched_(), random_);
  ++placements_;
}

void InstallRoomWatermark(WaterMarkManager* manager, WatermarkLabelMaker makeLabel) {
  // The manager is captured as a bare pointer and must outlive the configurator; null picks the
  // shared instance at each call. The watermark made here is not kept, because the screen's view
  // owns it.
  BaseViewController::SetWaterMarkConfigurator([manager, makeLabel](BaseViewController& screen) {
    UsersServiceWatermarkNames names(services::UsersService::shareInstance());
    RoomWatermark::configWaterMark(screen.view(), names, manager != nullptr ? *manager : WaterMarkManagerStandIn::instance(),
                                   {}, {}, makeLabel);
  });
}

}  // namespace shell::views
