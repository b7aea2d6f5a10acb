#pragma once
// The presence object of a platform login: the online state of other users
// (from refreshes and terminal events), the local user's custom status, and
// meeting invitations sent, answered and tracked. It listens to the platform
// connection's online business.
//
// Threads: IUserOnline is called on the caller's thread, the listener on the
// connection's thread, the login hooks on either. One recursive lock guards
// the status table, the pending pages, the refreshes in flight, the sent and
// received invitations and the custom info. Notify objects are called on the
// thread of the event but never while that lock is held, so a notify object
// may call back into this object (or block on a thread that does).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/wlock.h"
#include "onlinemanager/jsonserialization.h"
#include "onlinemanager/kvpconnection.h"
#include "onlinemanager/notifierlist.h"
#include "onlinemanager/onlinemanager.h"

namespace onlinemanager {

// Reads a user id sent as text: the leading decimal digits as an unsigned
// 32-bit number. 0 for a null or empty text, one that does not begin with a
// digit, or a number above 4294967295.
uint32_t ParseUserId(const char* text);
uint32_t ParseUserId(const std::string& text);

// Custom status: a decimal number whose bits are status flags (flag 1: the
// user is in a meeting). A text that is not a decimal number, or whose number
// is negative or above 4294967295, carries no flags.
class PaasStatusUtil {
 public:
  enum : uint32_t { kInMeeting = 1 };
  // Whether the flag is set in the text.
  static bool ExistWithCustomInfo(const char* customInfo, uint32_t flag);
  // Adds the flag to the text; false for a null text.
  static bool MakeWithStatus(uint32_t flag, std::string* customInfo);
  // Changes nothing; false.
  static bool MakeForPrivateWithStatus(uint32_t flag, std::string* customInfo);
  // Empties the text; false for a null text.
  static bool RemoveWithStatus(uint32_t flag, std::string* customInfo);
  static bool RemoveForPrivateWithStatus(uint32_t flag, std::string* customInfo);
};

// The table of users' online records, filled page by page by refreshes and
// changed by terminal events. Not thread-safe: its owner locks.
class UserStatusManager {
 public:
  explicit UserStatusManager(std::shared_ptr<ISerialization> serializer);

  // A terminal as the table keeps it.
  UserTerminalInfo MakeTerminal(const nerova::KvpTerminalState& state) const;
  // 1 as soon as one terminal is online, else the last terminal's status
  // (0 without terminals).
  static int32_t ComputeStatus(const std::vector<UserTerminalInfo>& terminals);
  static uint64_t ComputeHash(const std::vector<UserTerminalInfo>& terminals);

  // Appends a page of the refresh requestId to its pending records. Entries
  // whose user id is not a usable number are dropped.
  void AddPage(uint32_t requestId, const std::vector<nerova::KvpUserOnline>& users);
  // Forgets the pending records of requestId.
  void DropPending(uint32_t requestId);
  // Ends a refresh of every user: the pending records of requestId become
  // the table. Returns the changed ids (users new, changed, or online before
  // and missing now, the last ones in ascending order).
  std::vector<uint32_t> Commit(uint32_t requestId);
  // Ends a refresh of the listed users only: their records are taken over,
  // those asked for and missing are offline now; other users stay as they
  // are. Returns the changed ids.
  std::vector<uint32_t> CommitUsers(uint32_t requestId, const std::vector<uint32_t>& askedIds);
  // A terminal event of a user; true when the table changed.
  bool Update(uint32_t userId, const nerova::KvpTerminalState& state);
  // The user's record, or one with only the id set.
  UserOnlineInfo Query(uint32_t userId) const;
  // Empties the table; pending records stay.
  void ClearTable();
  size_t TableSize() const { return table_.size(); }
  size_t PendingCount() const;

 private:
  // Takes over a pending record; true when the user counts as changed.
  static bool Takes(const UserOnlineInfo& fresh, const UserOnlineInfo* stored);

  std::unordered_map<uint32_t, std::vector<UserOnlineInfo>> pending_;
  std::map<uint32_t, UserOnlineInfo> table_;
  std::shared_ptr<ISerialization> serializer_;
};

class UserOnlineImp : public IUserOnline, public nerova::IKvpOnlineListener {
 public:
  // onlineBusiness: address of the login object's online-business field,
  // looked at on every use (null while there is none).
  explicit UserOnlineImp(nerova::IKvpOnline** onlineBusiness);
  ~UserOnlineImp() override;
  UserOnlineImp(const UserOnlineImp&) = delete;
  UserOnlineImp& operator=(const UserOnlineImp&) = delete;

  // IUserOnline
  void AddNotify(IUserOnlineNotify* notify) override;
  void RemoveNotify(IUserOnlineNotify* notify) override;
  void ClearNotify() override;
  bool QueryUserStatus(const std::vector<uint32_t>& userIds,
                       const std::function<void(const UserOnlineInfo&)>& callback) override;
  bool RefreshCompanyUserStatus(uint32_t* requestId) override;
  bool RefreshUserStatus(const std::vector<uint32_t>& userIds, uint32_t* requestId) override;
  bool SetSelfCustomInfo(const char* info) override;
  bool GetSelfCustomInfo(char* buffer, uint32_t size) override;
  bool InviteUsers(const std::vector<uint32_t>& userIds, const InviteData& data, uint32_t* inviteId) override;
  bool AcceptInvite(uint32_t inviterId, uint32_t inviteId, bool accept) override;
  bool RejectAllInvite(uint32_t reason, const std::vector<uint32_t>& keepInviteIds) override;
  bool AbandonInvite(uint32_t inviteId, const std::vector<uint32_t>& userIds) override;

  // Called by the login object.
  // Adds / removes the listener face on the online business; true.
  virtual bool InitModel();
  virtual bool UninitModel();
  // Login result: 0 starts the first refresh of the company's users.
  virtual void OnLoginResult(int32_t code);
  // Empties the status table.
  virtual void ClearStatus();
  // The connection started reconnecting: nothing to do.
  virtual void OnReconnectStart();
  // Logged in again: refreshes the company's users.
  virtual void OnReconnected();
  // The local user's id (0 while not logged in) and terminal type.
  void SetLoggedInUser(uint32_t userId);
  void SetTerminalType(int32_t terminalType);
  uint32_t GetLoggedInUser() const { return loggedInUser_.load(); }

  // nerova::IKvpOnlineListener
  void OnRefreshOnlineResult(uint16_t code, uint32_t seqId, const std::vector<nerova::KvpUserOnline>& users,
                             int32_t totalPages, int32_t curPage) override;
  void OnInviteIncome(const char* inviterUserId, uint32_t inviteId, const char* groupId,
                      const char* extendInfo) override;
  void OnInviteAccepted(const char* userId, uint32_t seqId, const char* extendInfo) override;
  void OnInviteRejected(const char* userId, uint32_t seqId, int32_t reason, const char* extendInfo) override;
  void OnInviteCanceled(const char* inviterUserId, uint32_t inviteId, int32_t reason) override;
  void OnUserTerminalStateChanged(const char* userId, const nerova::KvpTerminalState& state) override;

 private:
  // What a refresh in flight was asked for.
  enum class RefreshKind { kCompany, kUsers, kInternal };
  struct Refresh {
    RefreshKind kind = RefreshKind::kInternal;
    std::vector<uint32_t> userIds;  // kUsers: the users asked for
  };
  // A refresh whose last page came before its sender knew its id.
  struct Finished {
    uint16_t code = 0;
  };
  // A batch of a sent invitation.
  struct SentBatch {
    uint32_t reportedId = 0;
    std::unordered_set<uint32_t> invitees;
  };
  // An invitee's answer that came before its batch was recorded.
  struct EarlyAnswer {
    uint32_t userId = 0;
    uint32_t batchId = 0;
    bool accepted = false;
    int32_t reason = 0;
  };
  // One notification to deliver once the lock is released.
  using Delivery = std::function<void(IUserOnlineNotify*)>;

  nerova::IKvpOnline* Online() const { return onlineBusiness_ != nullptr ? *onlineBusiness_ : nullptr; }
  // Online business and a logged-in user; logs the refusal.
  nerova::IKvpOnline* Ready(const char* operation) const;
  // Sends a refresh of kind (ids for kUsers) and records its id; the
  // business answers in result. A non-zero request id goes to requestId (when
  // given) before any notification of that refresh.
  void StartRefresh(RefreshKind kind, const std::vector<uint32_t>& userIds, HRESULT* result, uint32_t* requestId);
  // Ends refresh seqId of the given kind: commits (code 0) and queues the
  // notifications. Lock held.
  void FinishRefresh(uint32_t seqId, uint16_t code, const Refresh& refresh, std::vector<Delivery>* out);
  void Deliver(const std::vector<Delivery>& deliveries);
  // An invitee's answer to a sent batch: queues its notification, parks it
  // while a batch is being sent, drops it when the user was not invited.
  // Lock held.
  void TakeAnswer(const EarlyAnswer& answer, std::vector<Delivery>* out);

  NotifierList<IUserOnlineNotify> notifiers_;
  nerova::IKvpOnline** onlineBusiness_;
  std::shared_ptr<JsonSerialization> serializer_;
  std::shared_ptr<UserStatusManager> statusManager_;
  std::string selfCustomInfo_;
  std::atomic<int32_t> terminalType_{0};
  std::atomic<uint32_t> loggedInUser_{0};
  std::unordered_map<uint32_t, Refresh> refreshes_;  // refreshes in flight by request id
  uint32_t refreshesStarting_ = 0;                   // sends whose id is not recorded yet
  std::unordered_map<uint32_t, Finished> finishedEarly_;
  std::unordered_set<uint32_t> failedRefreshes_;      // refreshes with a page in error
  std::unordered_map<uint32_t, SentBatch> sentInvitations_;
  uint32_t invitesStarting_ = 0;  // InviteUsers calls sending batches
  std::vector<EarlyAnswer> earlyAnswers_;
  // (inviter, invitation id) of invitations received and not yet answered
  // or withdrawn: ids are counted per inviter, so the id alone is ambiguous.
  std::set<std::pair<uint32_t, uint32_t>> receivedInvitations_;
  mutable WBASELIB::WLock lock_;
};

}  // namespace onlinemanager
