/*
 * Keeps the room's user list in display order and publishes it after each sort. Adding, removing
 * or updating a user changes the list at once and then asks for a sort, which runs immediately or,
 * when requests come close together, once after a delay. The local user is expected in the first
 * row, where localUser reads it and sorting puts it. Single records can also be watched through
 * signals that send a value now and again after setUserInfo. Timers sit behind a replaceable
 * RoomTimer, so the throttling can run on a manual clock.
 */
#include "services/usersservice.h"

#include <chrono>
#include <limits>
#include <utility>

#include "bridge/configclient.h"
#include "bridge/confdatacontaineradaptor.h"
#include "platform/mainloop.h"

namespace services {

using bridge::RoomUserInfoObj;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

namespace {

// Sort requests closer together than this are throttled; the throttled
// one sorts after the delay.
constexpr double kSortThrottleMs = 500.0;
constexpr uint32_t kDelayedSortMs = 300;

std::shared_ptr<RoomTimer>& TimerSlot() {
  static std::shared_ptr<RoomTimer> timer = std::make_shared<MainLoopRoomTimer>();
  return timer;
}

// The time of the last sort request, for the whole process: it outlives
// each service.
double g_lastSortRequestMs = 0;

// Kept apart from shareInstance so that existing can look for a service without making one.
std::shared_ptr<UsersService>& ServiceSlot() {
  static std::shared_ptr<UsersService> service;
  return service;
}

// May be null; the callers here check it and fall back to an empty answer.
bridge::UserMgrAdaptor* UserManager() { return bridge::ConfDataContainerAdaptor::getInstance()->userMgr.get(); }

// The terminal types of telephone gateway entries, which are not people.
bool IsGatewayEntry(const RoomUserInfoObj& user) { return user.TerminalType == 16 || user.TerminalType == 26; }

// The four characters that open a listener audience marker.
constexpr char kListenerMarker[] = "旁听人数";

// Code points of UTF-8 text (continuation bytes not counted).
size_t CodePoints(const std::string& text) {
  // Each of the marker's characters takes three bytes, so bytes would mislead: "旁听人数:12" has 15
  // bytes but 7 code points.
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// ---- timers

double MainLoopRoomTimer::NowMs() {
  using namespace std::chrono;
  // A steady clock, so that setting the system time neither triggers nor blocks a sort.
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

uint64_t MainLoopRoomTimer::PostDelayed(uint32_t ms, std::function<void()> fn) {
  return platform::MainLoop::Main().PostDelayed(ms, std::move(fn));
}

void MainLoopRoomTimer::Cancel(uint64_t id) { platform::MainLoop::Main().Cancel(id); }

uint64_t ManualRoomTimer::PostDelayed(uint32_t ms, std::function<void()> fn) {
  // 0 is the ID for "nothing posted", which CancelDelayedSort relies on.
  if (!fn) return 0;
  const uint64_t id = nextId_++;
  posts_[id] = Post{now_ + ms, std::move(fn)};
  return id;
}

// Runs everything due within the span, including posts made by the callbacks themselves: with the
// clock at 0, Advance(1000) runs a post due at 300 and also the one it makes for 300 ms later, at
// 600.
void ManualRoomTimer::Advance(double ms) {
  const double end = now_ + ms;
  for (;;) {
    // The earliest post due by the end; ids keep posting order among equals.
    auto next = posts_.end();
    for (auto it = posts_.begin(); it != posts_.end(); ++it)
      if (it->second.due <= end && (next == posts_.end() || it->second.due < next->second.due)) next = it;
    if (next == posts_.end()) break;
    now_ = std::max(now_, next->second.due);
    // Taken out and erased before the call, because fn may post or cancel and so change posts_.
    std::function<void()> fn = std::move(next->second.fn);
    posts_.erase(next);
    fn();
  }
  now_ = end;
}

std::shared_ptr<RoomTimer> CurrentRoomTimer() { return TimerSlot(); }

void SetRoomTimer(std::shared_ptr<RoomTimer> timer) {
  TimerSlot() = timer ? std::move(timer) : std::make_shared<MainLoopRoomTimer>();
  // A time read from the old timer means nothing on the new clock; a larger one would make the
  // difference negative and throttle requests until the new clock caught up.
  g_lastSortRequestMs = 0;
}

// ---- BaseUser

BaseUser::BaseUser(RoomUserInfoObj info) { userInfo = std::move(info); }

std::shared_ptr<BaseUser> BaseUser::baseUserWithUserInfo(const RoomUserInfoObj& info) {
  return std::make_shared<BaseUser>(info);
}

// The record is replaced before the notice, since subscribers compute their value from userInfo.
// Writing to userInfo directly notifies nobody.
void BaseUser::setUserInfo(RoomUserInfoObj info) {
  userInfo = std::move(info);
  if (infoChanged_) infoChanged_->OnNext(Unit{});
}

bool BaseUser::isLocalUser() const {
  bridge::UserMgrAdaptor* users = UserManager();
  const uint64_t localId = users != nullptr ? users->getLocalUserID() : 0;
  return userInfo.dwUserID == localId;
}

// Bit 0 of dwBuyServer decides first: 4 gives 3 whatever bCallRight holds, while 5 gives 2 with
// bCallRight set and 1 without.
int BaseUser::meetingCallType() const {
  if ((userInfo.dwBuyServer & 1u) == 0) return 3;
  return userInfo.bCallRight != 0 ? 2 : 1;
}

std::optional<bridge::VideoChannelMap> BaseUser::videoChannelMap() const { return userInfo.vclMgr.getChannelMap(); }

// Builds a signal that sends the current value on subscribing and a new one after each
// setUserInfo, even if the value is the same. The record must be owned by a shared_ptr, or the
// weak pointer is empty and the signal completes at once.
Observable<bool> BaseUser::InfoSignal(std::function<bool(const RoomUserInfoObj&)> value) {
  std::weak_ptr<BaseUser> weak = weak_from_this();
  // Made with the first signal: most records never get one.
  if (!infoChanged_) infoChanged_ = std::make_shared<platform::reactive::Subject<Unit>>();
  // The signal keeps the subject alive but not the user, so holding a signal does not hold a
  // record that has left the list.
  auto changed = infoChanged_;
  return Observable<bool>::Create([weak, changed, value](const SubscriberPtr<bool>& s) {
    auto self = weak.lock();
    if (!self) {
      s->SendCompleted();
      return;
    }
    s->SendNext(value(self->userInfo));
    std::weak_ptr<platform::reactive::Subscriber<bool>> weakSubscriber = s;
    s->AddCleanup(changed->Subscribe(
        [weak, weakSubscriber, value](const Unit&) {
          auto user = weak.lock();
          auto subscriber = weakSubscriber.lock();
          if (user && subscriber) subscriber->SendNext(value(user->userInfo));
        },
        [weakSubscriber] {
          if (auto subscriber = weakSubscriber.lock()) subscriber->SendCompleted();
        }));
  });
}

Observable<bool> BaseUser::isHaveCamera() {
  // The room's configuration is read once, when the signal is made.
  bridge::RoomConfigObj room;
  bridge::ConfDataContainerAdaptor::getInstance()->getRoomConfig(&room);
  const uint64_t broadcastable = room.dwVideoBrdCount;
  return InfoSignal([broadcastable](const RoomUserInfoObj& u) {
    if (u.bUserState != 0 || u.dwUserID == 0) return false;
    // A user without channels still passes when the channel manager reports its state as done.
    if (u.vclMgr.getChannelCount() == 0 && !u.vclMgr.hasStateDone()) return false;
    if (u.TerminalType == 4 || u.bUserRight == 1) return false;
    return broadcastable != 0;
  });
}

Observable<bool> BaseUser::isHaveMicrophone() {
  return InfoSignal([](const RoomUserInfoObj& u) {
    return u.bUserState == 0 && u.dwUserID != 0 && u.audioChannel.bHasAudio != 0 && u.bUserRight != 1;
  });
}

Observable<bool> BaseUser::isApplyingPresenter() {
  return InfoSignal([](const RoomUserInfoObj& u) { return u.bDataState == 1; });
}

// ---- UsersService

std::shared_ptr<UsersService> UsersService::shareInstance() {
  std::shared_ptr<UsersService>& slot = ServiceSlot();
  if (!slot) slot = std::make_shared<UsersService>();
  return slot;
}

std::shared_ptr<UsersService> UsersService::existing() { return ServiceSlot(); }

void UsersService::destroy() {
  // The slot is emptied first, so a subscriber that reacts to the completion below finds no
  // service here or makes a new one. This local pointer keeps the old one alive to the end.
  std::shared_ptr<UsersService> service = std::move(ServiceSlot());
  ServiceSlot().reset();
  if (!service) return;
  service->userLeaveDataDeleteSubject.OnCompleted();
  service->users_.clear();
  // A sort still pending would run on a service the room has left.
  service->CancelDelayedSort();
}

UsersService::UsersService() = default;

UsersService::~UsersService() { CancelDelayedSort(); }

void UsersService::CancelDelayedSort() {
  // The cancel goes to the timer that took the post; SetRoomTimer may have changed the current one
  // since.
  if (delayedSort_ != 0 && delayTimer_) delayTimer_->Cancel(delayedSort_);
  delayedSort_ = 0;
  delayTimer_.reset();
}

std::shared_ptr<BaseUser> UsersService::localUser() {
  // The first row counts as the local user. With an empty list the last known one is still
  // returned, for instance after removeAllUser.
  if (!users_.empty()) local_ = users_.front();
  return local_;
}

void UsersService::setLocalUser(std::shared_ptr<BaseUser> user) {
  local_ = std::move(user);
  localUserChanged_.OnNext(local_);
}

// Asks the room's user manager instead of the list; without a manager the record comes back in its
// default state.
RoomUserInfoObj UsersService::localUserInfo() {
  RoomUserInfoObj info;
  if (bridge::UserMgrAdaptor* users = UserManager()) users->getLocalUser(&info);
  return info;
}

// Searches from the back with a signed index, so the loop can end below 0; -1 means not listed.
std::ptrdiff_t UsersService::LastIndexOf(uint64_t userId) const {
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(users_.size()) - 1; i >= 0; --i)
    if (users_[static_cast<size_t>(i)]->userInfo.dwUserID == userId) return i;
  return -1;
}

void UsersService::ReplaceAt(size_t index, const RoomUserInfoObj& info) {
  // The row gets a new object, so whoever holds the old pointer keeps the old record. In row 0 the
  // new object must also become the local user, which notifies its watchers.
  users_[index] = BaseUser::baseUserWithUserInfo(info);
  if (index == 0) setLocalUser(users_[0]);
}

// A gateway entry is dropped without a sort; null adds nothing but still asks for one.
void UsersService::addUser(const RoomUserInfoObj* user) {
  if (user != nullptr && IsGatewayEntry(*user)) return;
  if (user != nullptr) {
    // A user the room announces again (online, then entering) keeps one row.
    const std::ptrdiff_t at = LastIndexOf(user->dwUserID);
    if (at >= 0) {
      ReplaceAt(static_cast<size_t>(at), *user);
    } else {
      users_.push_back(BaseUser::baseUserWithUserInfo(*user));
      // Counted apart from users_.size(), because currentUserNumber may replace the count with an
      // audience figure.
      ++count_;
    }
  }
  sortUserList();
}

// An ID that is not listed removes nothing, yet the sort request and the leave notice still go
// out.
void UsersService::removeUserByUserId(uint64_t userId) {
  const std::ptrdiff_t at = LastIndexOf(userId);
  if (at >= 0) {
    users_.erase(users_.begin() + at);
    if (count_ > 0) --count_;
  }
  sortUserList();
  userLeaveDataDeleteSubject.OnNext(userId);
}

void UsersService::removeAllUser() {
  users_.clear();
  count_ = 0;
  usersListChanged_.OnNext(users_);
}

void UsersService::updateByUserId(uint64_t userId) {
  RoomUserInfoObj info;
  bridge::UserMgrAdaptor* users = UserManager();
  if (users != nullptr && users->getUser(userId, &info)) {
    updateByUserInfo(&info);
  } else {
    // An unknown user changes nothing but still asks for a sort.
    updateByUserInfo(nullptr);
  }
}

void UsersService::updateByUserInfo(const RoomUserInfoObj* user) {
  if (user != nullptr) {
    const std::ptrdiff_t at = LastIndexOf(user->dwUserID);
    // A user who is not listed is ignored here; only addUser makes rows.
    if (at >= 0) ReplaceAt(static_cast<size_t>(at), *user);
  }
  sortUserList();
}

std::shared_ptr<BaseUser> UsersService::queryUserByUserId(uint64_t userId) const {
  for (const std::shared_ptr<BaseUser>& user : users_)
    if (user->userInfo.dwUserID == userId) return user;
  return nullptr;
}

bool UsersService::hasMainSpeaker() const {
  bridge::UserMgrAdaptor* users = UserManager();
  return users != nullptr && users->hasDataUser();
}

bool UsersService::checkUserVideoState() {
  const std::shared_ptr<BaseUser> local = localUser();
  // Compares pointers, which works because localUser has just returned the very object in the
  // first row.
  for (const std::shared_ptr<BaseUser>& user : users_)
    if (user != local && user->isVideoOpen()) return true;
  return false;
}

std::optional<uint64_t> UsersService::ListenerMarkerCount(const std::string& nickName) {
  static const std::string marker = kListenerMarker;
  // At least one character must follow the four of the marker.
  if (CodePoints(nickName) < 5 || nickName.compare(0, marker.size(), marker) != 0) return std::nullopt;
  const size_t colon = nickName.find(':');
  if (colon == std::string::npos) return std::nullopt;
  uint64_t n = 0;
  // Reads digits up to the first other character: "旁听人数:12a" gives 12 and "旁听人数:" gives 0.
  for (size_t i = colon + 1; i < nickName.size() && nickName[i] >= '0' && nickName[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(nickName[i] - '0');
    // A number beyond the count's range stays at its largest value.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
    n = n * 10 + digit;
  }
  return n;
}

uint64_t UsersService::currentUserNumber() {
  const std::shared_ptr<BaseUser> local = localUser();
  // Only a listener's view uses the audience marker; others get the plain count.
  if (!local || !local->isListener()) return count_;
  static const std::string marker = kListenerMarker;
  for (const std::shared_ptr<BaseUser>& user : users_) {
    const std::string& nick = user->userInfo.strNickName;
    if (CodePoints(nick) < 5 || nick.compare(0, marker.size(), marker) != 0) continue;
    const std::optional<uint64_t> audience = ListenerMarkerCount(nick);
    if (!audience) return count_;
    // The audience, with the listed users less the marker and the local
    // user; never below zero, never past the largest count.
    const uint64_t listed = users_.size();
    uint64_t total = *audience;
    // With an audience of 120 and 8 listed users the result is 120 + 8 - 2 = 126. It is worked out
    // from the marker and the list each time, so repeated calls do not add up.
    total = total > std::numeric_limits<uint64_t>::max() - listed ? std::numeric_limits<uint64_t>::max() : total + listed;
    count_ = total >= 2 ? total - 2 : 0;
    return count_;
  }
  return count_;
}

// needSort_ is false while a delayed sort is pending. With the last request at 1000, one at 1200
// posts a sort for 1500, and one at 1300 only moves the time on. At 1500 the sort runs and sets
// needSort_ again, and a request at 1900, 600 ms after the last, sorts at once.
void UsersService::sortUserList() {
  std::shared_ptr<RoomTimer> timer = CurrentRoomTimer();
  const double now = timer->NowMs();
  if (now - g_lastSortRequestMs < kSortThrottleMs) {
    if (needSort_) {
      needSort_ = false;
      // One delayed sort at a time: a pending one sorts for this request too.
      if (delayedSort_ != 0) {
        g_lastSortRequestMs = now;
        return;
      }
      // The post must not keep a destroyed service alive, hence the weak pointer.
      std::weak_ptr<UsersService> weak = weak_from_this();
      delayTimer_ = timer;
      delayedSort_ = timer->PostDelayed(kDelayedSortMs, [weak] {
        if (auto service = weak.lock()) {
          // Cleared before sorting, so that a request made by a list subscriber can post a new
          // delayed sort.
          service->delayedSort_ = 0;
          service->delayTimer_.reset();
          service->delaySortList();
        }
      });
    }
  } else if (needSort_) {
    delaySortList();
  }
  // Throttled requests count too: with one every 400 ms each stays under the limit, and the list
  // is sorted through the delayed path.
  g_lastSortRequestMs = now;
}

// Builds the new order in one pass per group. Each pass keeps the present order, and taken_ stops
// a user who fits several groups from being listed twice: listener A, chair C, local L, presenter
// P become L, P, C, A.
void UsersService::delaySortList() {
  const size_t n = users_.size();
  sorted_.clear();
  sorted_.reserve(n);
  taken_.assign(n, 0);
  auto take = [&](size_t i) {
    sorted_.push_back(users_[i]);
    taken_[i] = 1;
  };
  // The local user, then the presenter, once each.
  for (size_t i = 0; i < n; ++i)
    if (users_[i]->isLocalUser()) {
      take(i);
      break;
    }
  for (size_t i = 0; i < n; ++i)
    if (!taken_[i] && users_[i]->isMainSpeaker()) {
      take(i);
      break;
    }
  for (size_t i = 0; i < n; ++i)
    if (!taken_[i] && users_[i]->isChair()) take(i);
  // Telephone users are held back here for their own pass after the listeners.
  for (size_t i = 0; i < n; ++i)
    if (!taken_[i] && users_[i]->isAttender() && !users_[i]->isTelephoneUser()) take(i);
  for (size_t i = 0; i < n; ++i)
    if (!taken_[i] && users_[i]->isListener()) take(i);
  for (size_t i = 0; i < n; ++i)
    if (!taken_[i] && users_[i]->isTelephoneUser()) take(i);
  // Users of no group stay listed, last, in their order.
  for (size_t i = 0; i < n; ++i)
    if (!taken_[i]) take(i);
  users_.swap(sorted_);
  // Set before publishing, so that a request from a subscriber is not mistaken for one already
  // pending.
  needSort_ = true;
  usersListChanged_.OnNext(users_);
}

}  // namespace services
