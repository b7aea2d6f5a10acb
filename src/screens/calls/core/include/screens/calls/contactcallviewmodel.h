#pragma once
// The one object that runs every contact call of the app, in both
// directions. Outgoing: an instant room is created through the web API, the
// chosen users are invited to it over presence, the full-screen call view
// rings for at most 60 s and the caller joins the room when the first
// invitee accepts. Incoming: an invitation rings (the call view outside a
// room, an alert inside one) and answering joins the inviter's room by its
// code, leaving the current room first. Adding: inside a room, contacts are
// added to the room and invited, without a call view.
//
// Everything the model needs of the app (presence, web API, the room, the
// screens, sounds) comes through ContactCallPorts, filled by the program
// (contactcallservices.h) and by tests. Main thread, except
// OnInviteIncome's first filters, which run on the presence thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/presenceobjects.h"
#include "bridge/webcontacts.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/signal.h"
#include "screens/calls/ringmanager.h"
#include "shell/contactcallport.h"
#include "shell/timers.h"
#include "shell/viewmodel.h"

namespace calls {

// The current room as the model reads it.
struct CallRoomInfo {
  uint64_t realRoomId = 0;
  uint64_t roomUserId = 0;
  uint64_t companyId = 0;
};

struct ContactCallPorts {
  // Presence: the invite id (negative when nothing was sent); answering and
  // withdrawing answer whether the request went out.
  std::function<int64_t(const std::vector<int64_t>& userIds, const bridge::InviteDataObj& data)> inviteUsers;
  std::function<bool(uint64_t inviterUserId, uint64_t inviteId, bool accept)> acceptInvite;
  std::function<bool(uint64_t inviteId, const std::vector<int64_t>& userIds)> abandonInvite;
  std::function<bool()> isPaasOnlineReconnecting;

  // Web API: the task id; the reply comes on the main thread (null when
  // there was none to read).
  using CreateReply = std::function<void(int64_t taskId, const bridge::tagInstantRoomDetailInfoObj* reply)>;
  std::function<int64_t(const bridge::tagCreateInstantRoomInfoObj& room, CreateReply reply)> createInstantMeeting;
  std::function<int64_t(int32_t meetingId, const std::vector<int64_t>& userIds, std::function<void()> done)>
      addInstantMeetingUser;
  std::function<void(int64_t taskId)> cancelTask;

  // The app's state. selfUserId may be read on any thread.
  std::function<bool()> isEnableInterNet;
  std::function<int64_t()> selfUserId;
  std::function<int32_t()> selfCompanyId;
  std::function<bool()> isOnMeetingRoom;
  std::function<bool()> isDoNotDisturbInMeeting;
  std::function<bool()> isPublicLogin;
  std::function<int64_t()> roomInviteCode;
  std::function<CallRoomInfo()> currentRoom;
  // The cached login's last nick name and user name.
  std::function<std::string()> lastNickName;
  std::function<std::string()> lastUserName;
  // Fires the room's exit subject (the room screen leaves at once).
  std::function<void()> exitMeetingRoom;
  // Drops the room list's pending automatic join of the room just left
  // (meeting step 1), which would otherwise race the answer's join.
  std::function<void()> clearPendingJoin;
  // Observes a notification name until the returned remover runs.
  std::function<std::function<void()>(const std::string& name, std::function<void()> fn)> observe;

  // Texts and screens.
  std::function<std::string(const std::string& key)> text;
  std::function<void(const std::string& text)> showTransientText;
  // Shows the full-screen call view; the view starts the ring (shakeSoundPlay).
  std::function<void()> showCallView;
  std::function<void()> removeCallView;
  std::function<void(const std::string& inviterName)> showInviteAlert;
  std::function<void()> dismissInviteAlert;
  // Closes the contact screens, sheets, loading view and overlays.
  std::function<void()> removeCalledWindowSubViews;
  std::function<void(const std::string& title)> postNotification;

  // The join by invitation code: fill the fields, execute the join, and
  // the message box / tip of an error (key, message type).
  std::function<void(const std::string& roomId, const std::string& roomPwd, const std::string& nickName)> prepareJoin;
  std::function<void()> executeJoin;
  std::function<void(const std::string& key, int messageType)> sendJoinError;

  // Posts to the main queue, asynchronously; runs at once when empty.
  std::function<void(std::function<void()>)> postMain;
  // The call's sounds and the countdown's ticks.
  std::function<std::unique_ptr<ShakeSoundManager>()> makeShakeSoundManager;
  VibrationLoop* vibration = nullptr;
  shell::TickSource* ticks = nullptr;

  // Log lines (level "warning", "error", "verbose" or "info").
  std::function<void(const std::string& level, const std::string& text)> log;
};

class ContactCallViewModel : public shell::ViewModel, public shell::ContactCallPort {
 public:
  explicit ContactCallViewModel(ContactCallPorts ports);
  ~ContactCallViewModel() override;

  void initialize() override;
  // Ends any call that is shown, drops the presence side and clears the
  // application delegate's model when it is this one.
  void destory() override;

  // Outgoing calls.
  void createInstantMeetingWithTagOnlineUserInfoObj(const bridge::tagOnlineUserInfoObj& user) override;
  void createInstantMeetingWithGroupInfoObj(const bridge::tagGroupInfoObj& group) override;
  void createInstantMeetingWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) override;
  void createInstantMeetingWithRoomName(const std::string& name, uint32_t verifyMode,
                                        const std::vector<bridge::tagOnlineUserInfoObj>& users);
  void createInstantMeetingWithRoomName(const std::string& name, uint32_t verifyMode, const std::string& groupName,
                                        const std::vector<bridge::tagOnlineUserInfoObj>& users);
  // Adding users to the current room.
  void addMeetingUserWithTagOnlineUserInfoObj(const bridge::tagOnlineUserInfoObj& user);
  void addMeetingUserWithUserList(const std::vector<bridge::tagOnlineUserInfoObj>& users) override;

  // The commands of the call view and the alert.
  void cancelCommand();
  void rejectCallCommand();
  void acceptCallCommand();

  // Starts the ring (and vibration when incoming) and a new 60 s countdown.
  void shakeSoundPlay();
  // Ends the call that is shown, now.
  void inviteReponseDealwith();
  void resetValue() { inviterUserId_.store(0); }
  bool isPaasOnlineReconnecting();

  // Presence events (OnInviteIncome on the presence thread, the others on
  // the main thread).
  void OnInviteIncome(uint64_t inviterUserId, uint64_t inviteId, const bridge::InviteDataObj& data);
  void OnInviteAccepted(int64_t userId, int64_t inviteId);
  void OnInviteRejected(int64_t userId, int64_t inviteId, uint64_t reason);
  void OnAbandonInvite(int64_t userId, int64_t inviteId, uint64_t reason);

  // The view and the alert report that they are shown / gone.
  void setContactCallViewShown(bool shown) { contactCallView_ = shown; }
  void setInviteAlertShown(bool shown) { inviteAlert_ = shown; }

  // State.
  const std::string& callName() const { return callName_; }
  const std::string& callGroupName() const { return callGroupName_; }
  const std::string& callManyPeoplesName() const { return callManyPeoplesName_; }
  int64_t contactCallType() const { return contactCallType_; }
  int64_t contactCallObj() const { return contactCallObj_; }
  uint64_t inviterUserId() const { return inviterUserId_.load(); }
  uint64_t inviteId() const { return inviteId_.load(); }
  const bridge::InviteDataObj& inviteDataObj() const { return inviteDataObj_; }
  const std::vector<int64_t>& userids() const { return userids_; }
  int64_t inviteNum() const { return inviteNum_; }
  int64_t receiveRejectNum() const { return receiveRejectNum_; }
  bool isCallingCountDownEnd() const { return calling_; }
  bool isInviting() const { return inviting_; }
  bool isAdding() const { return adding_; }
  bool contactCallViewShown() const { return contactCallView_; }
  bool inviteAlertShown() const { return inviteAlert_; }
  const std::string& createRoomName() const { return createRoomName_; }
  const std::string& createUserName() const { return createUserName_; }
  int64_t createInstantMeetingTaskId() const { return createTaskId_; }
  ShakeSoundManager* shakeSoundManager() const { return shakeSoundManager_.get(); }
  shell::CountdownTimer* countdownTimer() const { return countdownTimer_.get(); }
  // The join view model of the model's joins (kept for its life).
  void setJoin(std::shared_ptr<shell::ViewModel> join) { joinMeetingViewModel_ = std::move(join); }
  const std::shared_ptr<shell::ViewModel>& joinMeetingViewModel() const { return joinMeetingViewModel_; }
  // Keeps a subscription (to the presence adaptor) for the model's life.
  void adopt(platform::reactive::Disposable d) { subscriptions_ += std::move(d); }
  // How many invitations passed the first filters and were decided on the
  // main thread (taken, dropped or refused).
  uint64_t invitationsDecided() const { return invitationsDecided_; }
  bool waitingForPrivateRelogin() const { return static_cast<bool>(stopObserving_); }
  // Fires whenever callName or callGroupName changes (the call view's name
  // line follows it).
  platform::reactive::Signal<> namesChanged;

  // The name of the notification a re-login on a private server posts.
  static constexpr const char* kPrivateJoinNotification = "callOnMeetingPrivateJoinMeeting";

 private:
  std::string Text(const std::string& key) const;
  void Log(const std::string& level, const std::string& text) const;
  void Post(std::function<void()> fn);
  void IncomeOnMain(uint64_t inviterUserId, uint64_t inviteId, const bridge::InviteDataObj& data);
  void TakeInvitation(uint64_t inviterUserId, uint64_t inviteId, const bridge::InviteDataObj& data);
  void CreateReply(const bridge::tagInstantRoomDetailInfoObj* reply, const std::vector<int64_t>& ids);
  void CountdownFinished();
  void PrepareJoin();
  void onMeetingPrivateJoinMeeting();
  void ShowTransient(const std::string& key);

  ContactCallPorts ports_;
  std::string callName_;
  std::string callGroupName_;
  std::string callManyPeoplesName_;
  int64_t contactCallType_ = 0;
  int64_t contactCallObj_ = 0;
  std::unique_ptr<ShakeSoundManager> shakeSoundManager_;
  std::unique_ptr<shell::CountdownTimer> countdownTimer_;
  std::atomic<bool> presence_{true};
  // Written on the main thread, read by the presence thread's filters.
  std::atomic<uint64_t> inviterUserId_{0};
  // Main thread writes; the presence thread's log line reads it.
  std::atomic<uint64_t> inviteId_{0};
  bridge::InviteDataObj inviteDataObj_;
  std::vector<int64_t> userids_;
  int64_t inviteNum_ = 0;
  int64_t receiveRejectNum_ = 0;
  bool calling_ = false;
  bool inviteAlert_ = false;
  bool contactCallView_ = false;
  bool inviting_ = false;
  bool adding_ = false;
  std::string createRoomName_;
  std::string createUserName_;
  int64_t createTaskId_ = 0;
  // Counts the calls so that a reply of an ended call's create request is
  // not taken for the next one's.
  uint64_t createGeneration_ = 0;
  std::function<void()> stopObserving_;
  uint64_t invitationsDecided_ = 0;
  platform::reactive::CompositeDisposable subscriptions_;
  std::shared_ptr<shell::ViewModel> joinMeetingViewModel_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace calls
