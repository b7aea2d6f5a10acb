#pragma once
// The app's adaptor over the online manager's presence and invitation
// object: presence queries and refreshes, the local custom status (the
// in-meeting flag) and invitations sent, answered and withdrawn.
//
// Operations run on the main thread. The engine's callbacks reach the
// adaptor's hook methods on the platform connection's thread (query results
// on the calling thread, before the query returns); each hook fires its
// signal there, and observers move to the main thread themselves.
//
// Without its engine object (none was made yet, or the online manager was
// torn down) every operation with a number result answers -1 and the others
// answer false or do nothing, without calling anything.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/presenceobjects.h"
#include "onlinemanager/onlinemanager.h"
#include "platform/reactive/signal.h"

namespace bridge {

// What the presence callbacks deliver.
class UserOnlineDelegate {
 public:
  virtual ~UserOnlineDelegate() = default;
  virtual void OnUserStatusChanged(const std::vector<uint64_t>& userIds) { (void)userIds; }
  virtual void OnQueryUserStatus(const UserOnlineInfoObj& info) { (void)info; }
  virtual void OnRefreshUserStatusFinished(uint64_t requestId, uint64_t errCode) {
    (void)requestId;
    (void)errCode;
  }
  virtual void OnInviteIncome(uint64_t inviterUserId, int64_t inviteId, const InviteDataObj& inviteData) {
    (void)inviterUserId;
    (void)inviteId;
    (void)inviteData;
  }
  virtual void OnInviteAccepted(int64_t userId, int64_t inviteId) {
    (void)userId;
    (void)inviteId;
  }
  virtual void OnInviteRejected(int64_t userId, int64_t inviteId, uint64_t reason) {
    (void)userId;
    (void)inviteId;
    (void)reason;
  }
  virtual void OnAbandonInvite(int64_t userId, int64_t inviteId, uint64_t reason) {
    (void)userId;
    (void)inviteId;
    (void)reason;
  }
};

// The engine-side callback object: converts each call and sends it to its
// receiver, read afresh per call; a receiver that is gone gets nothing.
class UserOnlineNotify : public onlinemanager::IUserOnlineNotify {
 public:
  void setReceiver(std::weak_ptr<UserOnlineDelegate> receiver);

  void OnUserStatusChanged(const std::vector<uint32_t>& userIds) override;
  void OnRefreshUserStatusFinished(uint32_t requestId, int32_t error) override;
  void OnInviteIncome(uint32_t inviterId, uint32_t inviteId, const onlinemanager::InviteData& data) override;
  void OnInviteAccepted(uint32_t userId, uint32_t inviteId) override;
  void OnInviteRejected(uint32_t userId, uint32_t inviteId, int32_t reason) override;
  void OnAbandonInvite(uint32_t inviterId, uint32_t inviteId, int32_t reason) override;
  void OnQueryUserStatus(const onlinemanager::UserOnlineInfo& info) override;

 private:
  std::shared_ptr<UserOnlineDelegate> Receiver();

  std::mutex mutex_;  // the receiver is set on the main thread, read on engine threads
  std::weak_ptr<UserOnlineDelegate> receiver_;
};

class UserOnlineAdaptor : public UserOnlineDelegate, public std::enable_shared_from_this<UserOnlineAdaptor> {
 public:
  // Registers the adaptor's callback object with the engine object (when
  // there is one).
  static std::shared_ptr<UserOnlineAdaptor> initWithUserOnline(onlinemanager::IUserOnline* userOnline);
  // Unregisters its callback object from the engine object it still has.
  ~UserOnlineAdaptor() override;
  UserOnlineAdaptor(const UserOnlineAdaptor&) = delete;
  UserOnlineAdaptor& operator=(const UserOnlineAdaptor&) = delete;

  onlinemanager::IUserOnline* userOnline() const { return userOnline_.load(); }
  UserOnlineNotify* p_Notify() { return &notify_; }
  // The engine object is about to go: unregister and forget it.
  void detachEngine();

  // Publishes "1" (in a meeting) / the empty text as the custom status.
  void setInMeeting();
  void setOutMeeting();
  // Each listed user's stored presence comes to OnQueryUserStatus before
  // this returns. 1 or 0.
  int64_t queryUserStatusWithUserList(const std::vector<int64_t>& userIds);
  // The result comes as OnRefreshUserStatusFinished with *requestId. 1 or 0.
  int64_t refreshCompanyUserStatusWithRequestId(uint32_t* requestId);
  int64_t refreshUserStatusWithUserList(const std::vector<int64_t>& userIds, uint32_t* requestId);
  int64_t setSelfCustomInfoWithCustomInfo(const std::string& customInfo);
  // The last published custom text, at most size bytes (not terminated when
  // it fills the buffer). 1, or 0 for a null buffer or size 0.
  int64_t getSelfCustomInfoWith(char* buffer, uint32_t bufferSize);
  // The new invite id (0 included), or -1 when the invitation was not sent.
  int64_t inviteUsersWithUserIds(const std::vector<int64_t>& userIds, const InviteDataObj& inviteData);
  bool acceptInviteWithInviterUserId(uint64_t inviterUserId, uint64_t inviteId, bool isAccept);
  bool abandonInviteWithInviteId(uint64_t inviteId, const std::vector<int64_t>& userIds);

  // Hooks: each fires its signal with its arguments.
  void OnUserStatusChanged(const std::vector<uint64_t>& userIds) override;
  void OnQueryUserStatus(const UserOnlineInfoObj& info) override;
  void OnRefreshUserStatusFinished(uint64_t requestId, uint64_t errCode) override;
  void OnInviteIncome(uint64_t inviterUserId, int64_t inviteId, const InviteDataObj& inviteData) override;
  void OnInviteAccepted(int64_t userId, int64_t inviteId) override;
  void OnInviteRejected(int64_t userId, int64_t inviteId, uint64_t reason) override;
  void OnAbandonInvite(int64_t userId, int64_t inviteId, uint64_t reason) override;

  platform::reactive::Signal<const std::vector<uint64_t>&> userStatusChanged;
  platform::reactive::Signal<const UserOnlineInfoObj&> queryUserStatus;
  platform::reactive::Signal<uint64_t, uint64_t> refreshUserStatusFinished;
  platform::reactive::Signal<uint64_t, int64_t, const InviteDataObj&> inviteIncome;
  platform::reactive::Signal<int64_t, int64_t> inviteAccepted;
  platform::reactive::Signal<int64_t, int64_t, uint64_t> inviteRejected;
  platform::reactive::Signal<int64_t, int64_t, uint64_t> abandonInvite;

 private:
  explicit UserOnlineAdaptor(onlinemanager::IUserOnline* userOnline) : userOnline_(userOnline) {}

  std::atomic<onlinemanager::IUserOnline*> userOnline_;
  UserOnlineNotify notify_;
};

}  // namespace bridge
