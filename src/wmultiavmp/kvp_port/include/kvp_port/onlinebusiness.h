#pragma once
// The online business: presence refreshes, the own custom state, and meeting
// invitations in both directions, kept until answered, ended or expired.
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/wlock.h"
#include "kvp_port/kvpmessages.h"
#include "onlinemanager/kvpconnection.h"

namespace kvp_port {

class OnlineBusinessImpl : public nerova::IKvpOnline {
 public:
  // An invitation ends unanswered once it is older than this many ticks.
  static constexpr uint32_t kInviteMaxAge = 90;

  explicit OnlineBusinessImpl(nerova::IKvpConnection* connection);
  ~OnlineBusinessImpl() override;
  OnlineBusinessImpl(const OnlineBusinessImpl&) = delete;
  OnlineBusinessImpl& operator=(const OnlineBusinessImpl&) = delete;

  int32_t OnJsonMessage(const char* business, int32_t id, const rapidjson::Value& message) override;
  HRESULT AddListener(nerova::IKvpOnlineListener* listener) override;
  HRESULT RemoveListener(nerova::IKvpOnlineListener* listener) override;
  HRESULT RefreshUserOnline(const std::vector<std::string>& userIds, uint32_t* seqId) override;
  HRESULT RefreshCompanyOnline(uint32_t* seqId) override;
  HRESULT RefreshAllOnline(uint32_t* seqId) override;
  HRESULT SetCustomState(const char* customState) override;
  HRESULT Invite(const std::vector<std::string>& userIds, const std::vector<nerova::KvpAlias>& aliases,
                 const char* groupId, const char* extendInfo, uint32_t* seqId) override;
  HRESULT CancelInvite(const std::vector<std::string>& userIds, const std::vector<nerova::KvpAlias>& aliases,
                       uint32_t seqId) override;
  HRESULT AcceptInvite(const char* inviterUserId, uint32_t inviteId, const char* extendInfo) override;
  HRESULT RejectInvite(const char* inviterUserId, uint32_t inviteId, const char* extendInfo) override;

  // Logout: forgets every open invitation.
  void Reset();
  // The connection's timer tick: ages invitations and expires the oldest.
  void OnTick();

  // Open invitations (for the connection's and tests' view).
  size_t IncomingCount();
  size_t OutgoingCount();

 private:
  struct Incoming {
    std::string inviter;
    uint32_t inviteId = 0;
    std::string groupId;
    uint32_t age = 0;
  };
  struct Outgoing {
    std::string groupId;
    uint32_t age = 0;
    std::set<std::string> waiting;   // invitees that have not answered
    std::set<std::string> answered;  // invitees that answered
    bool hasAliases = false;         // aliases answer under user ids not listed
  };

  // Calls fn for every listener; the caller holds the lock. A listener may
  // add or remove listeners from inside its call; one removed before its
  // turn is skipped.
  template <typename Fn>
  void Notify(Fn&& fn) {
    const std::vector<nerova::IKvpOnlineListener*> snapshot(listeners_.begin(), listeners_.end());
    for (nerova::IKvpOnlineListener* l : snapshot) {
      if (listeners_.count(l) != 0) fn(l);
    }
  }
  HRESULT SendRefresh(uint32_t id, const std::vector<std::string>* userIds, uint32_t* seqId);
  HRESULT AnswerInvite(const char* inviterUserId, uint32_t inviteId, const char* extendInfo, int32_t operate);
  void OnPresenceList(const rapidjson::Value& message, bool company);
  void OnTerminalState(const rapidjson::Value& message);
  void OnInviteAnswer(const rapidjson::Value& message);
  void OnInviteIncome(const rapidjson::Value& message);
  void OnInviteEnded(const rapidjson::Value& message, int32_t reason);

  nerova::IKvpConnection* connection_;
  WBASELIB::WLock lock_;  // recursive; held while listeners are called
  std::set<nerova::IKvpOnlineListener*> listeners_;
  std::list<Incoming> incoming_;
  std::map<uint32_t, Outgoing> outgoing_;
  // Requests come from any caller thread; the generators have no lock of
  // their own, and the listener lock must not be waited for by a caller.
  uint32_t AllocateId(uint32_t generator);
  void ReleaseId(uint32_t generator, uint32_t id);
  std::mutex idsMutex_;
  RequestIdGens ids_;
};

}  // namespace kvp_port
