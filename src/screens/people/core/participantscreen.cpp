/*
 * Holds the participant screen's logic that needs no widget: when to reload, which users to list
 * and under what title, which sheet actions to offer, and how the screen reaches the room. Reload
 * requests pass through a throttle whose last request time is shared between throttles on the same
 * timer, so one screen's request can delay another's reload. The list, filter, title and sheet
 * functions work on their arguments alone, while RoomParticipantScreenSources wraps the live
 * services in callbacks.
 */
#include "screens/people/participantscreen.h"

#include <utility>

#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/configclient.h"
#include "platform/notificationcenter.h"
#include "services/frontservice.h"
#include "services/roomservice.h"
#include "services/roomservices.h"

namespace people {

namespace {

// The last reload request, shared by the screens on one timer.
struct LastReloadRequest {
  // Weak, so the shared record does not keep a timer alive. Once that timer is gone lock() gives
  // null, and the next Request drops the recorded time.
  std::weak_ptr<services::RoomTimer> timer;
  double ms = 0;
};

LastReloadRequest& SharedLastRequest() {
  static LastReloadRequest last;
  return last;
}

}  // namespace

ReloadThrottle::ReloadThrottle(std::shared_ptr<services::RoomTimer> timer, std::function<void()> reload)
    : timer_(timer ? std::move(timer) : services::CurrentRoomTimer()), reload_(std::move(reload)) {}

ReloadThrottle::~ReloadThrottle() {
  *alive_ = false;
  if (pending_ != 0) timer_->Cancel(pending_);
}

void ReloadThrottle::Request() {
  LastReloadRequest& last = SharedLastRequest();
  const double now = timer_->NowMs();
  // A last request on another timer is of another clock: forgotten.
  if (last.timer.lock() != timer_) {
    last.timer = timer_;
    last.ms = 0;
  }
  const bool inWindow = last.ms != 0 && now - last.ms < kReloadWindowMs;
  // Refreshed even inside the window, so a steady stream of requests stays in it. In a quick burst
  // with canReloadData_ true, the first request reloads at once, the second posts the timer and a
  // third just updates the time.
  last.ms = now;
  if (inWindow) {
    if (canReloadData_) {
      // The callback holds a plain this, so it checks alive first in case the throttle is gone
      // when it runs.
      std::weak_ptr<bool> alive = alive_;
      pending_ = timer_->PostDelayed(kDeferredReloadMs, [this, alive] {
        if (auto a = alive.lock(); a && *a) Deferred();
      });
    }
    canReloadData_ = false;
    return;
  }
  if (reload_) reload_();
}

void ReloadThrottle::Deferred() {
  pending_ = 0;
  if (reload_) reload_();
  // Set after the reload, so a request made from inside reload_ within the window posts no second
  // timer.
  canReloadData_ = true;
}

services::UserList ParticipantScreenList(const services::UserList& users, int64_t entrance, uint64_t localUserId,
                                         const services::BaseUser* localUser, bool roomChatCheck) {
  // Other entrances get the list untouched, with the local user still in it.
  if (entrance != 1) return users;
  // With the chat check on, a local user who is missing, or is neither chair nor main speaker, is
  // offered just the chair and main speaker.
  const bool onlyHosts = roomChatCheck && !(localUser && (localUser->isChair() || localUser->isMainSpeaker()));
  services::UserList list;
  for (const auto& user : users) {
    if (!user || user->userInfo.dwUserID == localUserId) continue;
    if (onlyHosts && !user->isChair() && !user->isMainSpeaker()) continue;
    list.push_back(user);
  }
  return list;
}

services::UserList FilterByNickName(const services::UserList& users, const std::string& text) {
  services::UserList list;
  for (const auto& user : users) {
    if (!user) continue;
    // A plain byte search: case matters, and an empty text keeps each non-null user.
    if (text.empty() || user->userInfo.strNickName.find(text) != std::string::npos) list.push_back(user);
  }
  return list;
}

std::string ParticipantScreenTitle(int64_t entrance, const std::function<std::string(const std::string&)>& text,
                                   uint64_t userCount) {
  if (entrance != 0) return text("SelectChatUser");
  return text("ConfRoomUsers") + "(" + std::to_string(userCount) + ")";
}

std::vector<SheetAction> SheetActionsFor(int64_t kind, bool selectedIsPresenter) {
  const SheetAction rename{SheetEntry::kRename, "Change nickname"};
  const SheetAction presenter{SheetEntry::kPresenter, selectedIsPresenter ? "cancle presenter" : "award presenter"};
  std::vector<SheetAction> actions;
  if (kind == 0) actions = {rename};
  if (kind == 1) actions = {presenter};
  if (kind == 2) actions = {rename, presenter};
  // Cancel comes last for each kind, and for a kind other than 0, 1 or 2 it is the sole entry.
  actions.push_back({SheetEntry::kCancel, "Cancel"});
  return actions;
}

size_t RenameLimit(bool publicLogin) { return publicLogin ? kRenamePublicLimit : kRenamePrivateLimit; }

namespace {

using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;

}  // namespace

ParticipantScreenSources RoomParticipantScreenSources() {
  ParticipantScreenSources s;
  s.isLandscape = [] {
    return Observable<bool>::Create([](const SubscriberPtr<bool>& sub) {
      auto room = services::MeetingRoomService::existing();
      if (!room) {
        // Without a room, one false is sent and the signal is not completed.
        sub->SendNext(false);
        return;
      }
      // The service stays while observed: its property goes with it.
      auto observing = std::make_shared<platform::reactive::Disposable>(
          room->isLandscape.Observe([sub](const bool& v) { sub->SendNext(v); }));
      sub->AddCleanup(platform::reactive::Disposable([room, observing] { observing->Dispose(); }));
    });
  };
  s.roomEnableChatCheck = [] {
    // Fetched when the source is called, not on subscription; with no hub the signal stays silent.
    std::shared_ptr<bridge::MeetingInsideManager> hub = services::RoomServicesHub();
    return Observable<bool>::Create([hub](const SubscriberPtr<bool>& sub) {
      if (!hub) return;
      sub->AddCleanup(hub->signalRoomEnableChatCheck.Subscribe([sub](const bool& v) { sub->SendNext(v); }));
    });
  };
  s.roomChatCheck = [] {
    auto room = services::MeetingRoomService::existing();
    return room && room->currentRoomInfo().bEnableChatCheck;
  };
  s.currentUserNumber = [] { return services::UsersService::shareInstance()->currentUserNumber(); };
  s.setNeedSort = [](bool need) { services::UsersService::shareInstance()->setNeedSort(need); };
  s.sortUserList = [] { services::UsersService::shareInstance()->sortUserList(); };
  s.publicLogin = [] {
    auto front = services::MeetingFrontService::instance();
    return front && front->bPublicLogin();
  };
  s.saveLastNickName = [](const std::string& name) {
    auto front = services::MeetingFrontService::instance();
    if (!front) return;
    bridge::LoginParamObj param;
    // The cached parameters are loaded first, so that saving them back changes the nickname and
    // keeps the rest.
    front->getCachedLoginParam(&param);
    param.strLastNickName = name;
    front->saveLoginParam2Cache(param);
  };
  s.postOnlineCount = [] { platform::NotificationCenter::Default().Post(kRefreshOnlineCountNotification); };
  s.userVideoState = [](uint64_t userId, uint8_t channelId, uint8_t state) {
    auto room = services::MeetingRoomService::existing();
    if (room && room->adaptor_MeetingRoomState()) room->adaptor_MeetingRoomState()->UserVideoState(userId, channelId, state);
  };
  return s;
}

}  // namespace people
