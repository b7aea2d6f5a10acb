#pragma once
// The service-platform connection and its businesses as the rest of the
// engine sees them: the connection keeps one logged-in session to the
// platform (JSON messages) or to the older meeting gateway (XML commands);
// the stream business publishes and subscribes media, the online business
// carries presence and invitations, the text-message business carries texts.
//
// Texts are NUL-terminated UTF-8; a text handed to a listener may be null
// when the message lacked it and is valid only during the call. Listener and
// business calls come on the connection's executor thread (the access-query
// thread for a failed access query); receivers move to their own threads.
//
// The connection and the stream business are declared with the media
// interfaces, below the media processor that uses them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/wtypes.h"
#include "mediacommon/kvpconnectionintf.h"

namespace nerova {

inline constexpr GUID IID_IKvpOnline = {0x63f26ff8, 0xa056, 0x40f7, {0x99, 0x04, 0x6c, 0xf9, 0x38, 0x60, 0xbb, 0x30}};
inline constexpr GUID IID_IKvpTMsg = {0x39e7fc29, 0xfddc, 0x4156, {0xb8, 0x73, 0x6e, 0xf1, 0xa4, 0x33, 0x3f, 0x23}};

// One terminal of a user as the platform reports it.
struct KvpTerminalState {
  std::string mutexType;  // the kind of terminal
  int32_t online = 0;     // 1 online, 0 not
  std::string customState;
  std::string extendInfo;
};

// A user's presence: its terminals.
struct KvpUserOnline {
  std::string userId;
  std::vector<KvpTerminalState> terminals;
};

// An invited alias: name and value.
using KvpAlias = std::pair<std::string, std::string>;

// Presence and invitation events of the online business, in this order.
class IKvpOnlineListener {
 public:
  // code 0, or 302 when the platform's "result" was not 0.
  virtual void OnRefreshOnlineResult(uint16_t code, uint32_t seqId, const std::vector<KvpUserOnline>& users,
                                     int32_t totalPages, int32_t curPage) = 0;
  virtual void OnInviteIncome(const char* inviterUserId, uint32_t inviteId, const char* groupId,
                              const char* extendInfo) = 0;
  virtual void OnInviteAccepted(const char* userId, uint32_t seqId, const char* extendInfo) = 0;
  // reason 0 the invitee answered 1, 1 another failure, 2 no answer in time.
  virtual void OnInviteRejected(const char* userId, uint32_t seqId, int32_t reason, const char* extendInfo) = 0;
  // reason 1 GS 14004, 0 GS 14008, 2 expired.
  virtual void OnInviteCanceled(const char* inviterUserId, uint32_t inviteId, int32_t reason) = 0;
  virtual void OnUserTerminalStateChanged(const char* userId, const KvpTerminalState& state) = 0;

 protected:
  virtual ~IKvpOnlineListener() = default;
};

// The online business (presence and invitations). Results are the send's:
// 0, or E_FAIL when the connection refused or failed to send.
class IKvpOnline : public IKvpBusinessBase {
 public:
  virtual HRESULT AddListener(IKvpOnlineListener* listener) = 0;
  virtual HRESULT RemoveListener(IKvpOnlineListener* listener) = 0;
  // S_FALSE (nothing sent) for an empty list.
  virtual HRESULT RefreshUserOnline(const std::vector<std::string>& userIds, uint32_t* seqId) = 0;
  virtual HRESULT RefreshCompanyOnline(uint32_t* seqId) = 0;
  virtual HRESULT RefreshAllOnline(uint32_t* seqId) = 0;
  virtual HRESULT SetCustomState(const char* customState) = 0;
  virtual HRESULT Invite(const std::vector<std::string>& userIds, const std::vector<KvpAlias>& aliases,
                         const char* groupId, const char* extendInfo, uint32_t* seqId) = 0;
  virtual HRESULT CancelInvite(const std::vector<std::string>& userIds, const std::vector<KvpAlias>& aliases,
                               uint32_t seqId) = 0;
  virtual HRESULT AcceptInvite(const char* inviterUserId, uint32_t inviteId, const char* extendInfo) = 0;
  virtual HRESULT RejectInvite(const char* inviterUserId, uint32_t inviteId, const char* extendInfo) = 0;
  ~IKvpOnline() override = default;
};

class IKvpTMsgListener {
 public:
  virtual void OnUserMsg(const char* srcUserId, uint32_t msgId, const char* text) = 0;
  virtual void OnGroupMsg(const char* srcUserId, uint32_t msgId, const char* text) = 0;

 protected:
  virtual ~IKvpTMsgListener() = default;
};

// The text-message business.
class IKvpTMsg : public IKvpBusinessBase {
 public:
  virtual HRESULT AddListener(IKvpTMsgListener* listener) = 0;
  virtual HRESULT RemoveListener(IKvpTMsgListener* listener) = 0;
  virtual HRESULT SendUserMsg(const char* dstUserId, const char* text, uint32_t* msgId) = 0;
  // 2 when no group is joined.
  virtual HRESULT SendGroupMsg(const char* text, uint32_t* msgId) = 0;
  virtual HRESULT SendGroupMsgToUsers(const std::vector<std::string>& userIds, const char* text,
                                      uint32_t* msgId) = 0;
  virtual HRESULT SendGroupMsgExcept(const std::vector<std::string>& userIds, const char* text,
                                     uint32_t* msgId) = 0;
  ~IKvpTMsg() override = default;
};

}  // namespace nerova
