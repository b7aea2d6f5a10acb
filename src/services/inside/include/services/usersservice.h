#pragma once
// The app's list of the users in the current room, one record per user, in
// the order the participant list shows them: the local user, the
// presenter, chairs, attenders, listeners, telephone users, then anyone of
// no such group. It answers who the local user is and how many people are
// in the room, a listener audience included.
//
// The room event hub keeps the list current (through the link that
// roomservices.h installs): it adds entering users, refreshes users whose
// state changed and removes leaving ones. Sorting is throttled: a burst of
// events sorts at most once at once and once 0.3 s later, and only while
// the participant list wants sorting (needSort). The delay and the clock
// come from a RoomTimer, which tests replace by a manual one.
//
// Created on first use in the room and destroyed by the room screen when it
// leaves the room. Main thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/roomobjects.h"
#include "bridge/usersservice.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"

namespace services {

// The clock and the delayed main-loop posts of the in-meeting services.
class RoomTimer {
 public:
  virtual ~RoomTimer() = default;
  // Milliseconds of a monotonic clock.
  virtual double NowMs() = 0;
  // Runs fn on the main loop after ms milliseconds; an id for Cancel.
  virtual uint64_t PostDelayed(uint32_t ms, std::function<void()> fn) = 0;
  // A post not yet run is dropped; an unknown id does nothing.
  virtual void Cancel(uint64_t id) = 0;
};

// platform::MainLoop::Main() and the monotonic clock.
class MainLoopRoomTimer : public RoomTimer {
 public:
  double NowMs() override;
  uint64_t PostDelayed(uint32_t ms, std::function<void()> fn) override;
  void Cancel(uint64_t id) override;
};

// A clock moved by hand: posts run when Advance passes their time, in time
// order (posting order for equal times). For tests and benchmarks.
class ManualRoomTimer : public RoomTimer {
 public:
  explicit ManualRoomTimer(double startMs = 100000.0) : now_(startMs) {}
  double NowMs() override { return now_; }
  uint64_t PostDelayed(uint32_t ms, std::function<void()> fn) override;
  void Cancel(uint64_t id) override { posts_.erase(id); }
  // Moves the clock by ms, running each post that falls due.
  void Advance(double ms);
  size_t Pending() const { return posts_.size(); }

 private:
  struct Post {
    double due = 0;
    std::function<void()> fn;
  };
  double now_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Post> posts_;
};

// The timer of the in-meeting services; a MainLoopRoomTimer until replaced.
// Replacing it also forgets the time of the last sort request.
std::shared_ptr<RoomTimer> CurrentRoomTimer();
void SetRoomTimer(std::shared_ptr<RoomTimer> timer);

// One user of the room: a room user record and the tests, signals and room
// commands on it. A refreshed user gets a new record.
class BaseUser : public bridge::BaseUser, public std::enable_shared_from_this<BaseUser> {
 public:
  explicit BaseUser(bridge::RoomUserInfoObj info);
  static std::shared_ptr<BaseUser> baseUserWithUserInfo(const bridge::RoomUserInfoObj& info);

  // Replaces the record; the signals below send their new values.
  void setUserInfo(bridge::RoomUserInfoObj info);

  bool isListener() const { return userInfo.bUserRight == 1; }
  bool isAttender() const { return userInfo.bUserRight == 2; }
  bool isChair() const { return userInfo.bUserRight == 3; }
  bool isApplingSpeaker() const { return userInfo.bDataState == 1; }
  bool isMainSpeaker() const { return userInfo.bDataState == 2; }
  bool isTelephoneUser() const { return userInfo.TerminalType == 4; }
  bool isChatEnable() const { return userInfo.bEnableChat == 2; }
  bool isGroupState() const { return userInfo.bGroupState == 2; }
  bool enabelMark() const { return userInfo.bWBMarkState == 2; }
  bool isVideoOpen() const { return userInfo.vclMgr.hasStateDone(); }
  // The user manager's local user id at the time of the call.
  bool isLocalUser() const;
  // 3: the room has no telephone gateway; 2: it has and the user may call;
  // 1: it has and the user may not.
  int meetingCallType() const;
  // Video channels by id; nothing when the user has no channel manager.
  std::optional<bridge::VideoChannelMap> videoChannelMap() const;

  // A Boolean at once and again each time the record is replaced.
  platform::reactive::Observable<bool> isHaveCamera();
  platform::reactive::Observable<bool> isHaveMicrophone();
  platform::reactive::Observable<bool> isApplyingPresenter();

  // ---- room commands about this user (usercommands.cpp)
  void openUserVideo();
  void closeUserVideo();
  void openUserAudio();
  void closeUserAudio();
  void applyUserAudio();
  // Tells the room service's applyMaster what a presenter request would be.
  void applyMainSpeaker();
  void awardUserMainSpeaker();
  void cancelUserMainSpeaker();
  void updateUserInfo();
  // The tip for a change of this user's data state to newState, or nothing.
  std::optional<std::string> toastUserDataStateChange(uint8_t newState) const;

 private:
  platform::reactive::Observable<bool> InfoSignal(std::function<bool(const bridge::RoomUserInfoObj&)> value);
  // Told after each replacement of the record; made with the first signal.
  std::shared_ptr<platform::reactive::Subject<platform::reactive::Unit>> infoChanged_;
};

using UserList = std::vector<std::shared_ptr<BaseUser>>;

// Made shared (shareInstance, or make_shared in tests): the delayed sort
// finds its service through a weak reference.
class UsersService : public std::enable_shared_from_this<UsersService> {
 public:
  // The one service, created on the first call.
  static std::shared_ptr<UsersService> shareInstance();
  // The service if one exists; null otherwise (creates nothing).
  static std::shared_ptr<UsersService> existing();
  // Completes userLeaveDataDeleteSubject, empties the list, cancels a
  // pending delayed sort and drops the service.
  static void destroy();

  UsersService();
  ~UsersService();
  UsersService(const UsersService&) = delete;
  UsersService& operator=(const UsersService&) = delete;

  const UserList& usersList() const { return users_; }
  // The new list each time a sort assigns it or removeAllUser empties it
  // (adding, replacing and removing one record are not told).
  platform::reactive::Subject<UserList>& usersListChanged() { return usersListChanged_; }

  // The list's first record (remembered); the one remembered last when the
  // list is empty; null when there never was one.
  std::shared_ptr<BaseUser> localUser();
  // Stores the remembered record; observers of localUserChanged hear it.
  void setLocalUser(std::shared_ptr<BaseUser> user);
  platform::reactive::Subject<std::shared_ptr<BaseUser>>& localUserChanged() { return localUserChanged_; }
  // The user manager's local user, freshly read.
  bridge::RoomUserInfoObj localUserInfo();

  // Telephone gateway entries (terminal types 16 and 26) are not listed and
  // sort nothing. A user already listed is replaced where it stands (the
  // count stays); a new one is appended and counted. Then a sort request.
  void addUser(const bridge::RoomUserInfoObj* user);
  // The last record of that user is removed (and uncounted); a sort
  // request; then the id on userLeaveDataDeleteSubject (also when the user
  // was not listed).
  void removeUserByUserId(uint64_t userId);
  void removeAllUser();
  // The user manager's record of the user, through updateByUserInfo.
  void updateByUserId(uint64_t userId);
  // Replaces the last record of that user by a new one (the local user too
  // when it is the first); then a sort request.
  void updateByUserInfo(const bridge::RoomUserInfoObj* user);

  // The local user applies to present, or gives it up (usercommands.cpp).
  void applyMaster();
  void abandonMaster();

  // The first record of that user, or null.
  std::shared_ptr<BaseUser> queryUserByUserId(uint64_t userId) const;
  // Someone in the room presents (the user manager's answer).
  bool hasMainSpeaker() const;
  // A user other than the local one has a video open.
  bool checkUserVideoState();
  // The people in the room; for a listener, the audience the room reports
  // through its marker user.
  uint64_t currentUserNumber();

  // A throttled sort request, and the sort itself.
  void sortUserList();
  void delaySortList();

  bool needSort() const { return needSort_; }
  void setNeedSort(bool needSort) { needSort_ = needSort; }
  uint64_t lastDataState() const { return lastDataState_; }
  void setLastDataState(uint64_t state) { lastDataState_ = state; }
  uint64_t lastAudioState() const { return lastAudioState_; }
  void setLastAudioState(uint64_t state) { lastAudioState_ = state; }
  uint8_t lastUserLevel() const { return lastUserLevel_; }
  void setLastUserLevel(uint8_t level) { lastUserLevel_ = level; }
  // Whether a delayed sort is pending.
  bool delayedSortPending() const { return delayedSort_ != 0; }

  // The id of each removed user, after the removal and the re-sort.
  platform::reactive::Subject<uint64_t> userLeaveDataDeleteSubject;

  // The audience size that a listener's marker nick name carries: the
  // integer after its first ":" (leading digits, 0 without), or nothing
  // when the name is no marker or carries no ":".
  static std::optional<uint64_t> ListenerMarkerCount(const std::string& nickName);

 private:
  // Index of the last record of that user, or -1.
  std::ptrdiff_t LastIndexOf(uint64_t userId) const;
  void ReplaceAt(size_t index, const bridge::RoomUserInfoObj& info);
  void CancelDelayedSort();

  UserList users_;
  std::shared_ptr<BaseUser> local_;
  uint64_t count_ = 0;
  bool needSort_ = false;
  uint64_t lastDataState_ = 0;
  uint64_t lastAudioState_ = 0;
  uint8_t lastUserLevel_ = 0;
  uint64_t delayedSort_ = 0;  // the pending post's id, 0 without
  std::shared_ptr<RoomTimer> delayTimer_;  // the timer the pending post is on
  // The sort's own storage, kept between sorts.
  UserList sorted_;
  std::vector<uint8_t> taken_;
  platform::reactive::Subject<UserList> usersListChanged_;
  platform::reactive::Subject<std::shared_ptr<BaseUser>> localUserChanged_;
};

}  // namespace services
