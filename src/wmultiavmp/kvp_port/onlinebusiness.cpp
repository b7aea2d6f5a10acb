/*
 * Sends presence and invitation requests over a connection and turns the incoming JSON messages
 * into listener calls. Requests take a sequence id, and Invite also keeps a record in outgoing_
 * that later answers are matched against; received invitations wait in incoming_ until they are
 * answered, ended by the inviter or expired by OnTick. OnJsonMessage picks a handler by message
 * id. lock_ guards the listeners and both invitation tables and is held while listeners are
 * notified, whereas idsMutex_ guards only the id counters.
 */
#include "kvp_port/onlinebusiness.h"

#include "kvp_port/kvplog.h"

namespace kvp_port {

namespace {

constexpr uint32_t kSeqGenerator = 0;

const char* Show(const char* text) { return text ? text : ""; }

// Puts two shapes of object into one array, users first: {"user_id"} for a user and {"alias_name",
// "alias_value"} for an alias. The array is written even when both lists are empty.
void AddCalleeInfo(rapidjson::Document& d, const std::vector<std::string>& userIds,
                   const std::vector<nerova::KvpAlias>& aliases) {
  auto& a = d.GetAllocator();
  rapidjson::Value callees(rapidjson::kArrayType);
  for (const std::string& u : userIds) {
    rapidjson::Value o(rapidjson::kObjectType);
    KvpJson::AddString(o, "user_id", u.c_str(), a);
    // PushBack moves the object into the array, which is why a new one is made for each round.
    callees.PushBack(o, a);
  }
  for (const nerova::KvpAlias& alias : aliases) {
    rapidjson::Value o(rapidjson::kObjectType);
    KvpJson::AddString(o, "alias_name", alias.first.c_str(), a);
    KvpJson::AddString(o, "alias_value", alias.second.c_str(), a);
    callees.PushBack(o, a);
  }
  d.AddMember(rapidjson::StringRef("callee_info"), callees, a);
}

}  // namespace

// The send paths use the connection without a null check, so it must be valid before any request
// is made.
OnlineBusinessImpl::OnlineBusinessImpl(nerova::IKvpConnection* connection) : connection_(connection) {}

OnlineBusinessImpl::~OnlineBusinessImpl() = default;

// The generators do no locking, so this and ReleaseId are the way to them from any thread. Neither
// is called here with lock_ held, which keeps the two locks from nesting.
uint32_t OnlineBusinessImpl::AllocateId(uint32_t generator) {
  std::lock_guard<std::mutex> guard(idsMutex_);
  return ids_.Allocate(generator);
}

void OnlineBusinessImpl::ReleaseId(uint32_t generator, uint32_t id) {
  std::lock_guard<std::mutex> guard(idsMutex_);
  ids_.Release(generator, id);
}

HRESULT OnlineBusinessImpl::AddListener(nerova::IKvpOnlineListener* listener) {
  if (listener == nullptr) return E_INVALIDARG;
  WBASELIB::WAutoLock guard(&lock_);
  listeners_.insert(listener);
  return S_OK;
}

// Removing a listener that was not added also returns S_OK. The call waits for lock_, so it cannot
// change the set while another thread is in the middle of a notification.
HRESULT OnlineBusinessImpl::RemoveListener(nerova::IKvpOnlineListener* listener) {
  if (listener == nullptr) return E_INVALIDARG;
  WBASELIB::WAutoLock guard(&lock_);
  listeners_.erase(listener);
  return S_OK;
}

// Shared by the three refresh calls; a null userIds leaves "user_ids" out of the message. Anything
// but S_OK counts as failure: the id is then given back and the caller's seqId stays unwritten.
HRESULT OnlineBusinessImpl::SendRefresh(uint32_t id, const std::vector<std::string>* userIds, uint32_t* seqId) {
  const uint32_t seq = AllocateId(kSeqGenerator);
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "PS", id);
  if (userIds) KvpJson::AddStringArray(d, "user_ids", *userIds);
  KvpJson::AddUint(d, "seq_id", seq);
  const HRESULT hr = connection_->SendJson(d);
  if (hr != S_OK) {
    ReleaseId(kSeqGenerator, seq);
  } else if (seqId) {
    *seqId = seq;
  }
  return hr;
}

HRESULT OnlineBusinessImpl::RefreshUserOnline(const std::vector<std::string>& userIds, uint32_t* seqId) {
  // An empty list returns S_FALSE before an id is taken or anything is sent.
  if (userIds.empty()) return S_FALSE;
  return SendRefresh(12002, &userIds, seqId);
}

HRESULT OnlineBusinessImpl::RefreshCompanyOnline(uint32_t* seqId) { return SendRefresh(12119, nullptr, seqId); }

HRESULT OnlineBusinessImpl::RefreshAllOnline(uint32_t* seqId) { return SendRefresh(12004, nullptr, seqId); }

HRESULT OnlineBusinessImpl::SetCustomState(const char* customState) {
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "PS", 12006);
  KvpJson::AddString(d, "custom_state", customState);
  return connection_->SendJson(d);
}

// Every invited user id starts in the record's waiting set, and OnInviteAnswer moves it to
// answered. Aliases cannot be listed there because their user ids are not known at this point, so
// only their presence is noted.
HRESULT OnlineBusinessImpl::Invite(const std::vector<std::string>& userIds,
                                   const std::vector<nerova::KvpAlias>& aliases, const char* groupId,
                                   const char* extendInfo, uint32_t* seqId) {
  const uint32_t seq = AllocateId(kSeqGenerator);
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "GS", 14000);
  KvpJson::AddUint(d, "seq_id", seq);
  KvpJson::AddString(d, "group_id", groupId);
  AddCalleeInfo(d, userIds, aliases);
  KvpJson::AddString(d, "extend_info", extendInfo);
  {
    // The record must exist before the message goes out: an answer may arrive on another thread
    // before SendJson returns, and without a record it would be dropped. The block ends the lock
    // before sending, and a failed send takes the record out again.
    WBASELIB::WAutoLock guard(&lock_);
    Outgoing record;
    record.groupId = Show(groupId);
    record.waiting.insert(userIds.begin(), userIds.end());
    record.hasAliases = !aliases.empty();
    outgoing_[seq] = std::move(record);
  }
  const HRESULT hr = connection_->SendJson(d);
  if (hr != S_OK) {
    ReleaseId(kSeqGenerator, seq);
    WBASELIB::WAutoLock guard(&lock_);
    outgoing_.erase(seq);
  } else if (seqId) {
    *seqId = seq;
  }
  return hr;
}

// The group id comes from the record made by Invite and is copied out so that lock_ is not held
// during the send. With an unknown seqId the message still goes out, without the group the
// invitation had.
HRESULT OnlineBusinessImpl::CancelInvite(const std::vector<std::string>& userIds,
                                         const std::vector<nerova::KvpAlias>& aliases, uint32_t seqId) {
  std::string groupId;
  {
    WBASELIB::WAutoLock guard(&lock_);
    auto it = outgoing_.find(seqId);
    if (it != outgoing_.end()) groupId = it->second.groupId;
  }
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "GS", 14006);
  KvpJson::AddUint(d, "seq_id", seqId);
  KvpJson::AddString(d, "group_id", groupId.c_str());
  AddCalleeInfo(d, userIds, aliases);
  return connection_->SendJson(d);
}

HRESULT OnlineBusinessImpl::AcceptInvite(const char* inviterUserId, uint32_t inviteId, const char* extendInfo) {
  return AnswerInvite(inviterUserId, inviteId, extendInfo, 0);
}

HRESULT OnlineBusinessImpl::RejectInvite(const char* inviterUserId, uint32_t inviteId, const char* extendInfo) {
  return AnswerInvite(inviterUserId, inviteId, extendInfo, 1);
}

// Takes the invitation out of incoming_ and sends the answer, with operate 0 for accept and 1 for
// reject. Since the record is gone before the send, OnTick cannot later report the answered
// invitation as expired. When no record matches, a warning is logged and the answer is sent all
// the same.
HRESULT OnlineBusinessImpl::AnswerInvite(const char* inviterUserId, uint32_t inviteId, const char* extendInfo,
                                         int32_t operate) {
  const std::string inviter = Show(inviterUserId);
  std::string groupId;
  bool found = false;
  {
    // Two inviters may use the same invitation id: the pair names the invitation.
    WBASELIB::WAutoLock guard(&lock_);
    for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
      if (it->inviteId == inviteId && it->inviter == inviter) {
        groupId = it->groupId;
        // Erasing invalidates the iterator, so the group id is copied first and the loop is left
        // at once.
        incoming_.erase(it);
        found = true;
        break;
      }
    }
  }
  if (!found) {
    if (operate == 0) {
      KVP_LOG(LOG_WARNING, "OnlineBusinessImpl::AcceptInvite acceptinvite not found gropuid  userid:%s, inviteid:%d.\n",
              inviter.c_str(), static_cast<int>(inviteId));
    } else {
      KVP_LOG(LOG_WARNING,
              "OnlineBusinessImpl::RejectInvite rejecttinvite not found gropuid  userid:%s, inviteid:%d.\n",
              inviter.c_str(), static_cast<int>(inviteId));
    }
  }
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "GS", 14003);
  KvpJson::AddUint(d, "seq_id", inviteId);
  KvpJson::AddString(d, "user_id", inviter.c_str());
  KvpJson::AddString(d, "group_id", groupId.c_str());
  KvpJson::AddInt(d, "operate", operate);
  KvpJson::AddString(d, "extend_info", extendInfo);
  return connection_->SendJson(d);
}

// Returns 1 when the id belongs to this class and 0 otherwise. The 1 says only that a handler ran:
// messages that a handler drops count as handled too. The business name must be non-null but does
// not affect the choice.
int32_t OnlineBusinessImpl::OnJsonMessage(const char* business, int32_t id, const rapidjson::Value& message) {
  if (business == nullptr) return 0;
  switch (id) {
    case 12001:
    case 12003:
    case 12005:
      OnPresenceList(message, false);
      return 1;
    case 12120:
      OnPresenceList(message, true);
      return 1;
    case 12123:
      OnTerminalState(message);
      return 1;
    case 14001:
      OnInviteAnswer(message);
      return 1;
    case 14002:
      OnInviteIncome(message);
      return 1;
    case 14004:
      OnInviteEnded(message, 1);
      return 1;
    case 14008:
      OnInviteEnded(message, 0);
      return 1;
    default:
      return 0;
  }
}

// The flag selects the list format: "member_state_list" for company replies, "user_info" for the
// others. Listeners are called for failed replies too, with code 302 in place of 0 and whatever
// users could be parsed, so that a waiting caller learns the outcome.
void OnlineBusinessImpl::OnPresenceList(const rapidjson::Value& m, bool company) {
  const uint32_t seq = KvpJson::GetSeqId(m);
  std::vector<nerova::KvpUserOnline> users;
  if (company) {
    KvpJson::ParseMemberStateList(m, users);
  } else {
    KvpJson::ParseUserInfo(m, users);
  }
  const int32_t result = KvpJson::GetResult(m);
  uint16_t code = 0;
  if (result != 0) {
    if (company) {
      KVP_LOG(LOG_WARNING, "OnlineBusinessImpl::OnJsonMessage refresh company online fail result code:%d.\n", result);
    } else {
      KVP_LOG(LOG_WARNING, "OnlineBusinessImpl::OnJsonMessage refresh online fail result code:%d.\n", result);
    }
    code = 302;
  }
  // Pages count from 0 and the refresh ends with the page where total is
  // current + 1. A reply whose page info is missing, incomplete or out of
  // range is taken as its own last page, so that the refresh still ends.
  int32_t total = 1;
  int32_t current = 0;
  const rapidjson::Value* page = nullptr;
  if (m.IsObject()) {
    auto pageIt = m.FindMember("page_info");
    if (pageIt != m.MemberEnd() && pageIt->value.IsObject()) page = &pageIt->value;
  }
  // With total 3 and page 2 the values pass through, and 2 + 1 = 3 marks the last page. Page 5 of
  // 3 becomes total 6, current 5. Without a usable current page the defaults 1 and 0 stay. The
  // INT32_MAX test keeps c + 1 from overflowing.
  if (page != nullptr) {
    const int32_t t = KvpJson::GetInt(*page, "total_pages", -1);
    const int32_t c = KvpJson::GetInt(*page, "cur_page", -1);
    if (t >= 1 && c >= 0 && c < t) {
      total = t;
      current = c;
    } else if (c >= 0 && c < INT32_MAX) {
      total = c + 1;
      current = c;
    }
  }
  WBASELIB::WAutoLock guard(&lock_);
  Notify([&](nerova::IKvpOnlineListener* l) { l->OnRefreshOnlineResult(code, seq, users, total, current); });
}

// Operation 0 means offline, 1 and 2 mean online. The fallback of -1 lets a missing operation fail
// the same range check as an unknown one. Without a user id or mutex type the terminal cannot be
// identified, so the message is dropped, whereas the two texts are optional.
void OnlineBusinessImpl::OnTerminalState(const rapidjson::Value& m) {
  const char* userId = KvpJson::GetString(m, "user_id");
  const int32_t operation = KvpJson::GetInt(m, "operation", -1);
  const char* mutexType = KvpJson::GetString(m, "mutex_type");
  const char* customState = KvpJson::GetString(m, "custom_state");
  const char* extendInfo = KvpJson::GetString(m, "extend_info");
  if (userId == nullptr || mutexType == nullptr || operation < 0 || operation > 2) return;
  nerova::KvpTerminalState state;
  state.mutexType = mutexType;
  state.online = operation != 0 ? 1 : 0;
  state.customState = Show(customState);
  state.extendInfo = Show(extendInfo);
  WBASELIB::WAutoLock guard(&lock_);
  Notify([&](nerova::IKvpOnlineListener* l) { l->OnUserTerminalStateChanged(userId, state); });
}

void OnlineBusinessImpl::OnInviteAnswer(const rapidjson::Value& m) {
  const uint32_t seq = KvpJson::GetSeqId(m);
  const char* userId = KvpJson::GetString(m, "user_id");
  const int32_t result = KvpJson::GetResult(m);
  const char* extendInfo = KvpJson::GetString(m, "extend_info");
  const std::string user = Show(userId);
  WBASELIB::WAutoLock guard(&lock_);
  // Only an invitee of an own open invitation answers it, and only once: an
  // answer from anyone else would report an invitation that does not exist.
  auto it = outgoing_.find(seq);
  bool invited = false;
  if (it != outgoing_.end() && it->second.answered.count(user) == 0) {
    // With users a and b waiting, an answer from a removes it from waiting, and a second one stops
    // at the answered check. If the invitation had aliases, a user outside the waiting set is
    // accepted too, once, since it may be the one behind an alias.
    if (it->second.waiting.erase(user) > 0 || it->second.hasAliases) {
      it->second.answered.insert(user);
      invited = true;
    }
  }
  if (!invited) {
    KVP_LOG(LOG_WARNING, "OnlineBusinessImpl::OnJsonMessage invite answer dropped, seqid:%u, userid:%s.\n", seq,
            user.c_str());
    return;
  }
  if (result == 0) {
    Notify([&](nerova::IKvpOnlineListener* l) { l->OnInviteAccepted(userId, seq, extendInfo); });
  } else {
    KVP_LOG(LOG_INFO, "OnlineBusinessImpl::OnJsonMessage invite resp result %d.\n", result);
    // Result 1 is reported as reason 0 and any other non-zero result as reason 1. Reason 2 is used
    // by OnTick for invitees who did not answer in time.
    const int32_t reason = result == 1 ? 0 : 1;
    Notify([&](nerova::IKvpOnlineListener* l) { l->OnInviteRejected(userId, seq, reason, extendInfo); });
  }
}

// Stores the invitation so that AnswerInvite can find its group id later. A repeat from the same
// inviter with the same id updates the group in place instead of adding a second record, and its
// age keeps running. Listeners are notified in both cases.
void OnlineBusinessImpl::OnInviteIncome(const rapidjson::Value& m) {
  const uint32_t inviteId = KvpJson::GetSeqId(m);
  const char* userId = KvpJson::GetString(m, "user_id");
  const char* groupId = KvpJson::GetString(m, "group_id");
  const char* extendInfo = KvpJson::GetString(m, "extend_info");
  const std::string inviter = Show(userId);
  WBASELIB::WAutoLock guard(&lock_);
  bool known = false;
  for (Incoming& r : incoming_) {
    if (r.inviter == inviter && r.inviteId == inviteId) {
      r.groupId = Show(groupId);
      known = true;
      break;
    }
  }
  if (!known) incoming_.push_back(Incoming{inviter, inviteId, Show(groupId), 0});
  Notify([&](nerova::IKvpOnlineListener* l) { l->OnInviteIncome(userId, inviteId, groupId, extendInfo); });
}

// Reason 1 comes from message 14004 and 0 from 14008; OnTick uses 2 for expiry. An invitation
// already answered or expired has no record any more, so a late end message is logged and
// listeners do not hear of it twice.
void OnlineBusinessImpl::OnInviteEnded(const rapidjson::Value& m, int32_t reason) {
  const uint32_t inviteId = KvpJson::GetSeqId(m);
  const char* userId = KvpJson::GetString(m, "user_id");
  const std::string inviter = Show(userId);
  WBASELIB::WAutoLock guard(&lock_);
  // Only the inviter ends an invitation it sent.
  auto it = incoming_.begin();
  for (; it != incoming_.end(); ++it) {
    if (it->inviteId == inviteId && it->inviter == inviter) break;
  }
  if (it == incoming_.end()) {
    KVP_LOG(LOG_WARNING, "OnlineBusinessImpl::OnJsonMessage invite cancel dropped, inviteid:%u, userid:%s.\n",
            inviteId, inviter.c_str());
    return;
  }
  incoming_.erase(it);
  Notify([&](nerova::IKvpOnlineListener* l) { l->OnInviteCanceled(userId, inviteId, reason); });
}

// Ages are counted in calls, so the caller's tick interval sets the real lifetime. A record
// expires on the call that lifts its age above kInviteMaxAge. At most one incoming and one
// outgoing invitation expire per call, and records behind an expired one are not aged in that
// call.
void OnlineBusinessImpl::OnTick() {
  WBASELIB::WAutoLock guard(&lock_);
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if (++it->age > kInviteMaxAge) {
      // Copied before the erase, because the listeners receive a pointer to the inviter's text.
      const Incoming expired = *it;
      incoming_.erase(it);
      Notify([&](nerova::IKvpOnlineListener* l) { l->OnInviteCanceled(expired.inviter.c_str(), expired.inviteId, 2); });
      break;
    }
  }
  for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
    if (++it->second.age > kInviteMaxAge) {
      const uint32_t seq = it->first;
      // Moved out first, as erasing destroys the record while its waiting users are still needed
      // below. Those who answered have left that set, so each remaining user is reported once with
      // reason 2.
      const Outgoing expired = std::move(it->second);
      outgoing_.erase(it);
      for (const std::string& user : expired.waiting) {
        Notify([&](nerova::IKvpOnlineListener* l) { l->OnInviteRejected(user.c_str(), seq, 2, ""); });
      }
      break;
    }
  }
}

// Forgets the open invitations without telling the listeners. Later answers or end messages for
// them find no record and are dropped; the registered listeners and the id counters are kept.
void OnlineBusinessImpl::Reset() {
  WBASELIB::WAutoLock guard(&lock_);
  incoming_.clear();
  outgoing_.clear();
}

// A snapshot: the number may already have changed when the caller looks at it.
size_t OnlineBusinessImpl::IncomingCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return incoming_.size();
}

size_t OnlineBusinessImpl::OutgoingCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return outgoing_.size();
}

}  // namespace kvp_port
