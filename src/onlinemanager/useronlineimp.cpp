/*
 * Keeps a table of users' online status and the invitations sent and received, on top of the
 * platform's IKvpOnline connection. Requests go out through UserOnlineImp; replies and pushes come
 * back through its listener methods, are applied to UserStatusManager and the invitation records
 * under lock_, and reach the registered notifiers after the lock is released. A refresh arrives in
 * pages, which are gathered per request id and change the table only when the last one is in.
 * InitModel must have registered the object before events can arrive, and most requests also need
 * a nonzero logged-in user. Replies can overtake the call that caused them, so early ones are
 * parked until their request or batch is recorded.
 */
#include "onlinemanager/useronlineimp.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "onlinemanager/onlinelog.h"
#include "onlinemanager/uinttostring.h"

namespace onlinemanager {
namespace {

// The platform takes at most this many invitees per invitation.
constexpr size_t kInviteBatchSize = 20;

// A refused invitation (one, not all).
constexpr uint32_t kRejectOneMode = 17;

// OnAbandonInvite's reason for an invitation rejected by RejectAllInvite.
constexpr int32_t kRejectAllReasonBase = 256;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal digits of text as an unsigned 32-bit number; false when
// there are none or they do not fit.
bool ReadLeadingUint32(const char* text, size_t length, uint32_t* value) {
  // Signs and leading blanks are refused, since the first character must be a digit.
  if (length == 0 || !IsDigit(text[0])) return false;
  uint64_t n = 0;
  for (size_t i = 0; i < length && IsDigit(text[i]); ++i) {
    // n is at most 4294967295 before this step, so the product cannot overflow 64 bits. "42abc"
    // gives 42, while "4294967296" fails the check below.
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    if (n > std::numeric_limits<uint32_t>::max()) return false;
  }
  *value = static_cast<uint32_t>(n);
  return true;
}

// The flags of a custom-status text; 0 when it carries none.
uint32_t CustomFlags(const char* text) {
  if (text == nullptr) return 0;
  uint32_t value = 0;
  return ReadLeadingUint32(text, std::strlen(text), &value) ? value : 0;
}

// 64-bit FNV-1a: only compared with earlier hashes of the same table.
uint64_t TextHash(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // Taken as unsigned char, so bytes above 127 are not sign-extended into the upper bits of the
  // hash.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Mixes v into h depending on the order of calls: the same values combined in another order
// generally give another hash.
void HashCombine(uint64_t& h, uint64_t v) { h ^= v + 0x9e3779b9ULL + (h << 6) + (h >> 2); }

std::vector<std::string> IdTexts(const std::vector<uint32_t>& ids) {
  std::vector<std::string> texts;
  texts.reserve(ids.size());
  for (uint32_t id : ids) texts.push_back(UIntToString(id));
  return texts;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// Null, text without a leading digit and numbers beyond 32 bits all give 0, which callers treat as
// no user. Text after the digits is ignored.
uint32_t ParseUserId(const char* text) {
  if (text == nullptr) return 0;
  uint32_t value = 0;
  return ReadLeadingUint32(text, std::strlen(text), &value) ? value : 0;
}

uint32_t ParseUserId(const std::string& text) {
  uint32_t value = 0;
  return ReadLeadingUint32(text.data(), text.size(), &value) ? value : 0;
}

// ---------------------------------------------------------------------------
// PaasStatusUtil

bool PaasStatusUtil::ExistWithCustomInfo(const char* customInfo, uint32_t flag) {
  if (customInfo == nullptr || customInfo[0] == '\0') return false;
  // One shared bit is enough: the text "2" tested with flag 6 is true, because 2 & 6 is 2.
  return (CustomFlags(customInfo) & flag) != 0;
}

bool PaasStatusUtil::MakeWithStatus(uint32_t flag, std::string* customInfo) {
  if (customInfo == nullptr) return false;
  // Unreadable or empty text counts as flags 0, leaving just the new flag. With text "4" and flag
  // 1 the number written is 5.
  const uint32_t flags = CustomFlags(customInfo->c_str());
  UIntToString(flags | flag, *customInfo);
  return true;
}

bool PaasStatusUtil::MakeForPrivateWithStatus(uint32_t /*flag*/, std::string* /*customInfo*/) { return false; }

bool PaasStatusUtil::RemoveWithStatus(uint32_t /*flag*/, std::string* customInfo) {
  if (customInfo == nullptr) return false;
  customInfo->clear();
  return true;
}

bool PaasStatusUtil::RemoveForPrivateWithStatus(uint32_t flag, std::string* customInfo) {
  return RemoveWithStatus(flag, customInfo);
}

// ---------------------------------------------------------------------------
// UserStatusManager

UserStatusManager::UserStatusManager(std::shared_ptr<ISerialization> serializer)
    : serializer_(std::move(serializer)) {}

// Translates one platform terminal state into the table's form. Without a serializer the terminal
// type is 0; the other fields do not depend on it.
UserTerminalInfo UserStatusManager::MakeTerminal(const nerova::KvpTerminalState& state) const {
  UserTerminalInfo info;
  info.mutexTerminal = state.mutexType;
  info.terminalType = serializer_ ? serializer_->ParseTerminalType(state.extendInfo) : 0;
  info.status = state.online;
  info.customInfo = state.customState;
  return info;
}

// One online terminal (status 1) makes the user online. Otherwise the last terminal decides:
// statuses 0, 2, 3 give 3, and 2, 1, 0 give 1. No terminals give 0.
int32_t UserStatusManager::ComputeStatus(const std::vector<UserTerminalInfo>& terminals) {
  int32_t status = 0;
  for (const UserTerminalInfo& t : terminals) {
    if (t.status == 1) return 1;
    status = t.status;
  }
  return status;
}

// Fingerprint of a terminal list, used to notice a change without comparing field by field. The
// terminal type is left out, so a change of type alone does not count as a change.
uint64_t UserStatusManager::ComputeHash(const std::vector<UserTerminalInfo>& terminals) {
  uint64_t hash = 0;
  for (const UserTerminalInfo& t : terminals) {
    uint64_t h = 0;
    HashCombine(h, TextHash(t.mutexTerminal));
    HashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(t.status)));
    HashCombine(h, TextHash(t.customInfo));
    // XOR makes the result independent of the order in which the platform lists the terminals, so
    // a reordered reply is not taken for a change.
    hash ^= h << 1;
  }
  return hash;
}

// Appends one page to the records waiting under requestId. The table stays untouched until Commit
// or CommitUsers, so queries see the old state while pages are still arriving.
void UserStatusManager::AddPage(uint32_t requestId, const std::vector<nerova::KvpUserOnline>& users) {
  std::vector<UserOnlineInfo>& pending = pending_[requestId];
  for (const nerova::KvpUserOnline& user : users) {
    const uint32_t id = ParseUserId(user.userId);
    // No user has id 0: such an entry names nobody and would stand for every
    // malformed id at once.
    if (id == 0) continue;
    UserOnlineInfo record;
    record.userId = id;
    record.terminalInfos.reserve(user.terminals.size());
    for (const nerova::KvpTerminalState& state : user.terminals) record.terminalInfos.push_back(MakeTerminal(state));
    record.status = ComputeStatus(record.terminalInfos);
    record.terminalHash = ComputeHash(record.terminalInfos);
    pending.push_back(std::move(record));
  }
}

void UserStatusManager::DropPending(uint32_t requestId) { pending_.erase(requestId); }

// Counts records, not requests; a user listed on two pages counts twice.
size_t UserStatusManager::PendingCount() const {
  size_t n = 0;
  for (const auto& [id, records] : pending_) n += records.size();
  return n;
}

// Decides whether a fresh record is worth reporting. An unknown user or another status is;
// different terminals matter only while the user is online. Two records of status 0 with different
// terminals are therefore no change. A false result implies that stored was not null, which the
// callers rely on.
bool UserStatusManager::Takes(const UserOnlineInfo& fresh, const UserOnlineInfo* stored) {
  if (stored == nullptr) return true;
  if (stored->status != fresh.status) return true;
  return fresh.status == 1 && stored->terminalHash != fresh.terminalHash;
}

// Replaces the whole table by the records gathered for requestId and returns the ids to report.
// With 5 and 7 online before and a reply listing 5 unchanged and 9 online, the result is 9, 7 and
// the table then holds 5 and 9. When nothing was gathered, every user online before is reported
// and the table ends up empty.
std::vector<uint32_t> UserStatusManager::Commit(uint32_t requestId) {
  std::vector<UserOnlineInfo> pending;
  if (auto it = pending_.find(requestId); it != pending_.end()) {
    pending = std::move(it->second);
    pending_.erase(it);
  }
  std::vector<uint32_t> changed;
  std::map<uint32_t, UserOnlineInfo> fresh;
  for (UserOnlineInfo& record : pending) {
    const uint32_t id = record.userId;
    if (auto done = fresh.find(id); done != fresh.end()) {
      // Listed twice in one refresh: the later record holds.
      if (Takes(record, &done->second) && std::find(changed.begin(), changed.end(), id) == changed.end()) {
        changed.push_back(id);
      }
      done->second = std::move(record);
      continue;
    }
    auto old = table_.find(id);
    const UserOnlineInfo* stored = old != table_.end() ? &old->second : nullptr;
    if (Takes(record, stored)) {
      changed.push_back(id);
      // Must leave the old table, or the sweep below would report an online user a second time as
      // missing.
      if (stored != nullptr) table_.erase(old);
      fresh.emplace(id, std::move(record));
    } else if (record.status == 1) {
      // Nothing to report, so the stored record moves over with its terminal type as it was. Takes
      // returned false, hence old points to an entry.
      fresh.emplace(id, std::move(old->second));
      table_.erase(old);
    }
    // Same status other than online: stays behind and is dropped below.
  }
  // Whatever is left in the old table was not carried over. These ids follow in ascending order,
  // after those changed by the reply.
  for (const auto& [id, record] : table_) {
    if (record.status == 1) changed.push_back(id);  // online before, missing now
  }
  table_ = std::move(fresh);
  return changed;
}

// Applies a reply about certain users only; unlike Commit it leaves entries alone that were
// neither asked for nor listed. With 5, 7 and 8 online, asking for 5 and 7 and getting only 5 back
// unchanged removes and reports 7, while 8 stays.
std::vector<uint32_t> UserStatusManager::CommitUsers(uint32_t requestId, const std::vector<uint32_t>& askedIds) {
  std::vector<UserOnlineInfo> pending;
  if (auto it = pending_.find(requestId); it != pending_.end()) {
    pending = std::move(it->second);
    pending_.erase(it);
  }
  std::vector<uint32_t> changed;
  std::unordered_set<uint32_t> seen;
  for (UserOnlineInfo& record : pending) {
    const uint32_t id = record.userId;
    // Noted for unchanged users as well: being listed at all is what keeps a user from being
    // removed below.
    seen.insert(id);
    auto old = table_.find(id);
    const UserOnlineInfo* stored = old != table_.end() ? &old->second : nullptr;
    if (Takes(record, stored)) {
      if (std::find(changed.begin(), changed.end(), id) == changed.end()) changed.push_back(id);
      table_[id] = std::move(record);
    } else if (record.status != 1) {
      // Same status other than online: the terminals may still differ, so the record is renewed
      // without a report. Takes returned false, so the entry exists.
      old->second = std::move(record);
    }
  }
  // Asked for and not in the reply: not online any more.
  std::vector<uint32_t> gone;
  for (uint32_t id : askedIds) {
    if (seen.count(id) != 0) continue;
    auto old = table_.find(id);
    // Covers users never stored as well as an id asked for twice, whose entry was erased the first
    // time round.
    if (old == table_.end()) continue;
    if (old->second.status == 1 && std::find(gone.begin(), gone.end(), id) == gone.end()) gone.push_back(id);
    table_.erase(old);
  }
  std::sort(gone.begin(), gone.end());
  // No id can appear twice here, because gone holds only ids absent from seen and changed only ids
  // in it.
  changed.insert(changed.end(), gone.begin(), gone.end());
  return changed;
}

// Applies a pushed state of one terminal and tells whether to report it. Terminals of a user are
// told apart by mutexType, so a push replaces the entry of the same type or adds one. The first
// push for an unknown user counts as a change whatever its status.
bool UserStatusManager::Update(uint32_t userId, const nerova::KvpTerminalState& state) {
  auto it = table_.find(userId);
  if (it == table_.end()) {
    UserOnlineInfo record;
    record.userId = userId;
    record.terminalInfos.push_back(MakeTerminal(state));
    record.status = ComputeStatus(record.terminalInfos);
    record.terminalHash = ComputeHash(record.terminalInfos);
    table_.emplace(userId, std::move(record));
    return true;
  }
  UserOnlineInfo& record = it->second;
  auto terminal = std::find_if(record.terminalInfos.begin(), record.terminalInfos.end(),
                               [&](const UserTerminalInfo& t) { return t.mutexTerminal == state.mutexType; });
  if (terminal == record.terminalInfos.end()) {
    record.terminalInfos.push_back(MakeTerminal(state));
  } else {
    // Only status and custom text are compared. A push that differs just in extendInfo leaves the
    // entry, including its terminal type, as it was.
    if (terminal->status == state.online && terminal->customInfo == state.customState) return false;
    *terminal = MakeTerminal(state);
  }
  // Status and hash must be renewed together with the list, or the next refresh would compare
  // against outdated values and report wrongly.
  record.status = ComputeStatus(record.terminalInfos);
  record.terminalHash = ComputeHash(record.terminalInfos);
  return true;
}

// Returns a copy, so the result stays valid after the table changes. An unknown user gets a
// default record carrying its id, and no entry is created for it.
UserOnlineInfo UserStatusManager::Query(uint32_t userId) const {
  auto it = table_.find(userId);
  if (it != table_.end()) return it->second;
  UserOnlineInfo info;
  info.userId = userId;
  return info;
}

// Records still waiting in pending_ are kept, so a refresh under way can fill the table again.
void UserStatusManager::ClearTable() { table_.clear(); }

// ---------------------------------------------------------------------------
// UserOnlineImp

UserOnlineImp::UserOnlineImp(nerova::IKvpOnline** onlineBusiness)
    : onlineBusiness_(onlineBusiness),
      serializer_(std::make_shared<JsonSerialization>()),
      statusManager_(std::make_shared<UserStatusManager>(serializer_)) {}

UserOnlineImp::~UserOnlineImp() { notifiers_.Clear(); }

void UserOnlineImp::AddNotify(IUserOnlineNotify* notify) { notifiers_.Add(notify); }
void UserOnlineImp::RemoveNotify(IUserOnlineNotify* notify) { notifiers_.Remove(notify); }
void UserOnlineImp::ClearNotify() { notifiers_.Clear(); }

bool UserOnlineImp::InitModel() {
  OM_LOG(LOG_TRACE, "%s()\n", "InitModel");
  if (nerova::IKvpOnline* online = Online()) online->AddListener(this);
  return true;
}

// Counterpart of InitModel. The destructor does not unregister the listener, so this has to run
// while the object is still alive.
bool UserOnlineImp::UninitModel() {
  OM_LOG(LOG_TRACE, "%s()\n", "UninitModel");
  if (nerova::IKvpOnline* online = Online()) online->RemoveListener(this);
  return true;
}

void UserOnlineImp::SetLoggedInUser(uint32_t userId) { loggedInUser_.store(userId); }
void UserOnlineImp::SetTerminalType(int32_t terminalType) { terminalType_.store(terminalType); }

// Common gate of the public requests: returns the connection, or null when there is none or no
// user is logged in. Only the second case is logged, under the operation's name.
nerova::IKvpOnline* UserOnlineImp::Ready(const char* operation) const {
  nerova::IKvpOnline* online = Online();
  if (online == nullptr) return nullptr;
  if (loggedInUser_.load() == 0) {
    OM_LOG(LOG_WARNING, "%s call failed, current not logged in.\n", operation);
    return nullptr;
  }
  return online;
}

// Call without lock_ held, since a notifier may call back into this object. Deliveries run in the
// order they were queued, each handed to the notifiers before the next one starts.
void UserOnlineImp::Deliver(const std::vector<Delivery>& deliveries) {
  for (const Delivery& delivery : deliveries) {
    notifiers_.Notify([&](IUserOnlineNotify* notify) { delivery(notify); });
  }
}

bool UserOnlineImp::QueryUserStatus(const std::vector<uint32_t>& userIds,
                                    const std::function<void(const UserOnlineInfo&)>& callback) {
  if (!callback) return false;
  std::vector<UserOnlineInfo> records;
  records.reserve(userIds.size());
  {
    // All records are copied under one hold of the lock, so they show the same state of the table.
    // An id given twice yields two records.
    WBASELIB::WAutoLock hold(&lock_);
    for (uint32_t id : userIds) records.push_back(statusManager_->Query(id));
  }
  // The callback runs without the lock: it may call back into this object.
  for (const UserOnlineInfo& record : records) callback(record);
  return true;
}

// Sends a refresh and records what kind it is, so that the last page can be finished accordingly.
// The request itself runs without lock_, so a reply on another thread can be processed meanwhile.
// Call it without lock_ held, as it may deliver events before returning.
void UserOnlineImp::StartRefresh(RefreshKind kind, const std::vector<uint32_t>& userIds, HRESULT* result,
                                 uint32_t* requestId) {
  nerova::IKvpOnline* online = Online();
  if (online == nullptr) {
    *result = E_FAIL;
    return;
  }
  {
    WBASELIB::WAutoLock hold(&lock_);
    // Raised before sending: while it is above zero, OnRefreshOnlineResult parks a finished
    // refresh whose id it does not know instead of ending it at once.
    ++refreshesStarting_;
  }
  // The reply may be handled on the connection's thread before the request
  // id is known here; such a refresh is parked until it is (see below).
  uint32_t seqId = 0;
  *result = kind == RefreshKind::kUsers ? online->RefreshUserOnline(IdTexts(userIds), &seqId)
                                        : online->RefreshCompanyOnline(&seqId);
  std::vector<Delivery> deliveries;
  {
    WBASELIB::WAutoLock hold(&lock_);
    --refreshesStarting_;
    if (SUCCEEDED(*result) && seqId != 0) {
      Refresh refresh;
      refresh.kind = kind;
      refresh.userIds = userIds;
      // If the last page for id 7 came before this point, finishedEarly_ holds 7 with its code,
      // and the refresh ends here with the right kind and user list. Otherwise it is recorded for
      // the reply still to come.
      auto early = finishedEarly_.find(seqId);
      if (early != finishedEarly_.end()) {
        const uint16_t code = early->second.code;
        finishedEarly_.erase(early);
        FinishRefresh(seqId, code, refresh, &deliveries);
      } else {
        refreshes_[seqId] = std::move(refresh);
      }
    }
    // Only when no other start is under way: a parked id could belong to a second thread whose
    // request has returned but is not recorded yet.
    if (refreshesStarting_ == 0) {
      // Nobody is left to claim them: refreshes of no known kind.
      for (const auto& [id, finished] : finishedEarly_) FinishRefresh(id, finished.code, Refresh{}, &deliveries);
      finishedEarly_.clear();
    }
  }
  // The caller learns the id before the refresh can be reported finished.
  if (requestId != nullptr && seqId != 0) *requestId = seqId;
  Deliver(deliveries);
}

// Ends a refresh: commits or drops its gathered pages and queues the events in out. Call with
// lock_ held and run Deliver after releasing it. Changed users are queued before the finish event,
// so a listener told of the end can already query the new table.
void UserOnlineImp::FinishRefresh(uint32_t seqId, uint16_t code, const Refresh& refresh,
                                  std::vector<Delivery>* out) {
  if (code == 0) {
    // A refresh of certain users merges into the table; the other kinds replace it, so mixing them
    // up would drop users nobody asked about.
    std::vector<uint32_t> changed = refresh.kind == RefreshKind::kUsers
                                        ? statusManager_->CommitUsers(seqId, refresh.userIds)
                                        : statusManager_->Commit(seqId);
    out->push_back([changed = std::move(changed)](IUserOnlineNotify* n) { n->OnUserStatusChanged(changed); });
  } else {
    statusManager_->DropPending(seqId);
  }
  // Only a company refresh announces its end, with code 0 for success. The kinds kUsers and
  // kInternal show up just through changed statuses.
  if (refresh.kind == RefreshKind::kCompany) {
    const int32_t error = code;
    out->push_back([seqId, error](IUserOnlineNotify* n) { n->OnRefreshUserStatusFinished(seqId, error); });
  }
}

// True means the request was accepted, not that the table is fresh; the outcome comes with
// OnRefreshUserStatusFinished. That event may even fire inside this call, when the reply was
// quicker, but *requestId is set by then.
bool UserOnlineImp::RefreshCompanyUserStatus(uint32_t* requestId) {
  if (Ready("RefreshCompanyUserStatus") == nullptr) return false;
  if (requestId == nullptr) return false;
  HRESULT hr = S_OK;
  StartRefresh(RefreshKind::kCompany, {}, &hr, requestId);
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "RefreshCompanyUsrsStatus failed, ret(0x%x).\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

bool UserOnlineImp::RefreshUserStatus(const std::vector<uint32_t>& userIds, uint32_t* requestId) {
  if (Ready("RefreshUserStatus") == nullptr) return false;
  if (requestId == nullptr) return false;
  if (userIds.empty()) {
    OM_LOG(LOG_ERROR, "RefreshUserStatus failed, user list is empty.\n");
    return false;
  }
  HRESULT hr = S_OK;
  // The ids travel along because CommitUsers needs them later to find users who were asked for but
  // are absent from the reply.
  StartRefresh(RefreshKind::kUsers, userIds, &hr, requestId);
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "RefreshUserStatus failed, ret(0x%x).\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

bool UserOnlineImp::SetSelfCustomInfo(const char* info) {
  nerova::IKvpOnline* online = Ready("SetSelfCustomInfo");
  if (online == nullptr) return false;
  OM_LOG(LOG_TRACE, "SetSelfCustomInfo, info=%s.\n", OrEmpty(info));
  {
    WBASELIB::WAutoLock hold(&lock_);
    // The local copy behind GetSelfCustomInfo is set before sending and stays set when sending
    // fails.
    selfCustomInfo_ = OrEmpty(info);
  }
  const HRESULT hr = online->SetCustomState(OrEmpty(info));
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "SetSelfCustomInfo failed, ret(0x%x).\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

bool UserOnlineImp::GetSelfCustomInfo(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  WBASELIB::WAutoLock hold(&lock_);
  // A cut custom status would read as other flags: an empty text instead.
  if (selfCustomInfo_.size() >= size) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, selfCustomInfo_.c_str(), selfCustomInfo_.size() + 1);
  return true;
}

// Invites any number of users under one id. The logged-in user is taken out and notified locally;
// the others are sent in batches, each with its own platform id, and the id of the first batch
// stands for all. On a failed batch the rest is not sent and the result is false, though *inviteId
// is still set if an earlier batch went out.
bool UserOnlineImp::InviteUsers(const std::vector<uint32_t>& userIds, const InviteData& data, uint32_t* inviteId) {
  nerova::IKvpOnline* online = Ready("InviteUsers");
  if (online == nullptr) return false;
  if (inviteId == nullptr) return false;
  if (userIds.empty()) {
    OM_LOG(LOG_ERROR, "InviteUsers failed, user list is empty.\n");
    return false;
  }
  const uint32_t self = loggedInUser_.load();
  std::vector<uint32_t> others;
  others.reserve(userIds.size());
  bool selfInvited = false;
  for (uint32_t id : userIds) {
    if (id == self) {
      selfInvited = true;
    } else {
      others.push_back(id);
    }
  }

  bool sentAll = true;
  bool anySent = false;
  uint32_t reportedId = 0;
  uint32_t totalSent = 0;
  std::string batchIds;
  if (!others.empty()) {
    const std::string code = UIntToString(data.inviteCode);
    const std::string message = serializer_->InviteUser(data);
    {
      WBASELIB::WAutoLock hold(&lock_);
      // Raised before the first batch goes out, so that TakeAnswer parks answers to batches it
      // does not know yet instead of dropping them.
      ++invitesStarting_;
    }
    std::vector<std::string> texts;
    std::unordered_set<uint32_t> invitees;
    std::vector<Delivery> deliveries;
    for (size_t i = 0; i < others.size(); ++i) {
      texts.push_back(UIntToString(others[i]));
      invitees.insert(others[i]);
      // Sends when the batch is full or the list ends: 45 users go out as 20, 20 and 5.
      if (texts.size() < kInviteBatchSize && i + 1 < others.size()) continue;
      uint32_t batchId = 0;
      const HRESULT hr = online->Invite(texts, {}, code.c_str(), message.c_str(), &batchId);
      if (FAILED(hr)) {
        OM_LOG(LOG_ERROR, "InviteUsers failed, ret(0x%x), inviterId=%u.\n", static_cast<unsigned>(hr), self);
        sentAll = false;
        break;
      }
      if (!anySent) {
        // With batch ids 31, 32 and 33 the caller gets 31, and an answer to 32 is reported under
        // 31 as well.
        reportedId = batchId;
        anySent = true;
      }
      totalSent += static_cast<uint32_t>(texts.size());
      batchIds += UIntToString(batchId);
      batchIds += ",";
      {
        WBASELIB::WAutoLock hold(&lock_);
        SentBatch batch;
        batch.reportedId = reportedId;
        // Kept per batch so that TakeAnswer can refuse answers from users who were not invited by
        // it.
        batch.invitees = std::move(invitees);
        sentInvitations_.emplace(batchId, std::move(batch));
        // Answers that overtook the recording of their batch.
        std::vector<EarlyAnswer> early;
        // Swapped out because the loop refills earlyAnswers_ with the answers meant for other
        // batches. Those for this batch find it recorded by now and are not parked again.
        early.swap(earlyAnswers_);
        for (const EarlyAnswer& answer : early) {
          if (answer.batchId == batchId) {
            TakeAnswer(answer, &deliveries);
          } else {
            earlyAnswers_.push_back(answer);
          }
        }
      }
      texts.clear();
      // invitees was moved from above; clearing gives it a defined, empty state for the next
      // batch.
      invitees.clear();
    }
    {
      // Another thread may still be inside InviteUsers and waiting for its parked answers, so they
      // are discarded only when the last call ends.
      WBASELIB::WAutoLock hold(&lock_);
      // What is still parked answers no batch of ours.
      if (--invitesStarting_ == 0) earlyAnswers_.clear();
    }
    Deliver(deliveries);
  }
  // The batches sent stay answerable by the id handed out, also when a later
  // batch failed.
  if (anySent) *inviteId = reportedId;
  if (!sentAll) return false;
  if (!others.empty()) {
    OM_LOG(LOG_TRACE, "UserOnlineImp::InviteUsers(), totalUser=%u, code=%u, inviteId=%s\n", totalSent, data.inviteCode,
           batchIds.c_str());
  }
  // The own invitation never goes through the platform: the notifiers see an incoming one with the
  // user as inviter. When nobody else was invited no batch set *inviteId, and the value the caller
  // put there is passed on.
  if (selfInvited) {
    const uint32_t id = *inviteId;
    notifiers_.Notify([&](IUserOnlineNotify* n) { n->OnInviteIncome(self, id, data); });
  }
  return true;
}

bool UserOnlineImp::AcceptInvite(uint32_t inviterId, uint32_t inviteId, bool accept) {
  nerova::IKvpOnline* online = Ready("AcceptInvite");
  if (online == nullptr) return false;
  OM_LOG(LOG_TRACE, "AcceptInvite, userId=%u, inviteId=%u, isAccept=%d.\n", inviterId, inviteId, accept ? 1 : 0);
  const std::string inviter = UIntToString(inviterId);
  HRESULT hr = S_OK;
  if (accept) {
    hr = online->AcceptInvite(inviter.c_str(), inviteId, serializer_->AcceptInvite(terminalType_.load()).c_str());
    // Forgotten only after success, so an acceptance that failed to go out leaves the invitation
    // open for another answer or for RejectAllInvite.
    if (SUCCEEDED(hr)) {
      // Answered: a later RejectAllInvite must not reject it.
      WBASELIB::WAutoLock hold(&lock_);
      receivedInvitations_.erase({inviterId, inviteId});
    }
  } else {
    {
      WBASELIB::WAutoLock hold(&lock_);
      // Forgotten before sending, whatever the result. A cancellation arriving afterwards finds no
      // entry and is not reported.
      receivedInvitations_.erase({inviterId, inviteId});
    }
    hr = online->RejectInvite(inviter.c_str(), inviteId,
                              serializer_->RejectInvite(terminalType_.load(), kRejectOneMode).c_str());
  }
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "AcceptInvite failed, ret(0x%x).\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

// Rejects the received invitations except those whose invite id is in keepInviteIds; the inviter
// plays no part in that match. The inviter is sent the plain reason, while the own notifiers get
// it shifted by 256, so reason 2 arrives as 258.
bool UserOnlineImp::RejectAllInvite(uint32_t reason, const std::vector<uint32_t>& keepInviteIds) {
  nerova::IKvpOnline* online = Ready("RejectAllInvite");
  if (online == nullptr) return false;
  OM_LOG(LOG_TRACE, "RejectAllInvite, reason=0x%x, exclude_size=%u.\n", reason, static_cast<unsigned>(keepInviteIds.size()));
  const std::string message = serializer_->RejectInvite(terminalType_.load(), reason);
  std::vector<std::pair<uint32_t, uint32_t>> rejected;
  {
    // The keys are copied first, so that sending and notifying run without the lock and a notifier
    // may change receivedInvitations_ meanwhile.
    WBASELIB::WAutoLock hold(&lock_);
    for (const auto& key : receivedInvitations_) {
      if (std::find(keepInviteIds.begin(), keepInviteIds.end(), key.second) == keepInviteIds.end()) {
        rejected.push_back(key);
      }
    }
  }
  std::string ids;
  const int32_t abandonReason = static_cast<int32_t>(reason) + kRejectAllReasonBase;
  for (const auto& [inviterId, inviteId] : rejected) {
    online->RejectInvite(UIntToString(inviterId).c_str(), inviteId, message.c_str());
    // The ids are captured by explicit copies because C++17 does not let a lambda capture
    // structured bindings directly.
    notifiers_.Notify([&, inviterId = inviterId, inviteId = inviteId](IUserOnlineNotify* n) {
      n->OnAbandonInvite(inviterId, inviteId, abandonReason);
    });
    ids += UIntToString(inviteId);
    ids += ", ";
  }
  if (!ids.empty()) OM_LOG(LOG_TRACE, "Reject invite IDs=%s.\n", ids.c_str());
  return true;
}

bool UserOnlineImp::AbandonInvite(uint32_t inviteId, const std::vector<uint32_t>& userIds) {
  nerova::IKvpOnline* online = Ready("AbandonInvite");
  if (online == nullptr) return false;
  const HRESULT hr = online->CancelInvite(IdTexts(userIds), {}, inviteId);
  if (FAILED(hr)) {
    OM_LOG(LOG_ERROR, "AbandonInvite failed, ret(0x%x).\n", static_cast<unsigned>(hr));
    return false;
  }
  return true;
}

// Fills the table after a successful login. It checks Online() rather than Ready, so it does not
// depend on SetLoggedInUser having been called before. The internal kind reports changed users but
// no finished refresh, since no caller holds an id for it.
void UserOnlineImp::OnLoginResult(int32_t code) {
  if (code != 0 || Online() == nullptr) return;
  HRESULT hr = S_OK;
  StartRefresh(RefreshKind::kInternal, {}, &hr, nullptr);
  if (FAILED(hr)) OM_LOG(LOG_ERROR, "First refresh company user status failed.\n");
}

// Empties the table without telling the notifiers.
void UserOnlineImp::ClearStatus() {
  WBASELIB::WAutoLock hold(&lock_);
  statusManager_->ClearTable();
}

void UserOnlineImp::OnReconnectStart() {}

// Fetches the full list again: Commit compares it with the table from before the break, so users
// who went offline meanwhile are reported too.
void UserOnlineImp::OnReconnected() {
  if (Online() == nullptr) return;
  HRESULT hr = S_OK;
  StartRefresh(RefreshKind::kInternal, {}, &hr, nullptr);
  if (FAILED(hr)) OM_LOG(LOG_ERROR, "Reconnected refresh company user status failed.\n");
}

// Takes one page of a refresh. Good pages are gathered, and the last page decides the outcome.
// With totalPages 3 the pages are 0, 1 and 2, and only page 2 gets past the early return.
void UserOnlineImp::OnRefreshOnlineResult(uint16_t code, uint32_t seqId, const std::vector<nerova::KvpUserOnline>& users,
                                          int32_t totalPages, int32_t curPage) {
  // Pages count from 0. A reply without usable page numbers stands for the
  // whole refresh, so that every refresh ends.
  const bool last = totalPages <= 0 || curPage < 0 || curPage >= totalPages - 1;
  std::vector<Delivery> deliveries;
  {
    WBASELIB::WAutoLock hold(&lock_);
    uint16_t result = code;
    if (code == 0) {
      statusManager_->AddPage(seqId, users);
    } else {
      // One page in error spoils the refresh: the table stays as it was.
      failedRefreshes_.insert(seqId);
      // Pages after a bad one may be gathered anew under the same id. They are dropped at the end,
      // because the entry in failedRefreshes_ forces a nonzero result.
      statusManager_->DropPending(seqId);
    }
    if (!last) return;
    if (auto failed = failedRefreshes_.find(seqId); failed != failedRefreshes_.end()) {
      failedRefreshes_.erase(failed);
      // The last page was fine but an earlier one failed: the result must not stay 0, or
      // FinishRefresh would commit an incomplete list.
      if (result == 0) result = 302;
    }
    auto it = refreshes_.find(seqId);
    if (it != refreshes_.end()) {
      Refresh refresh = std::move(it->second);
      refreshes_.erase(it);
      FinishRefresh(seqId, result, refresh, &deliveries);
    } else if (refreshesStarting_ > 0) {
      // Only the code needs parking; the pages already wait in statusManager_ under seqId.
      // StartRefresh picks both up.
      finishedEarly_[seqId].code = result;
    } else {
      FinishRefresh(seqId, result, Refresh{}, &deliveries);
    }
  }
  Deliver(deliveries);
}

void UserOnlineImp::OnInviteIncome(const char* inviterUserId, uint32_t inviteId, const char* /*groupId*/,
                                   const char* extendInfo) {
  const uint32_t inviter = ParseUserId(inviterUserId);
  OM_LOG(LOG_TRACE, "UserOnlineImp::OnInviteIncome, userId=%u, inviteId=%u.\n", inviter, inviteId);
  OM_LOG(LOG_TRACE, "msg=%s\n", OrEmpty(extendInfo));
  {
    WBASELIB::WAutoLock hold(&lock_);
    // Recorded before the notifiers run, so that one answering from within its callback removes
    // the entry. The key holds the inviter too, which keeps equal invite ids of different inviters
    // apart.
    receivedInvitations_.insert({inviter, inviteId});
  }
  InviteData data;
  serializer_->ParseInviteUser(OrEmpty(extendInfo), data);
  notifiers_.Notify([&](IUserOnlineNotify* n) { n->OnInviteIncome(inviter, inviteId, data); });
}

// Matches an answer to its batch and queues the event under the id the caller knows. Call with
// lock_ held. An unknown batch is parked while an InviteUsers call is running and dropped
// otherwise. The batch stays recorded afterwards, since its other invitees may still answer.
void UserOnlineImp::TakeAnswer(const EarlyAnswer& answer, std::vector<Delivery>* out) {
  auto batch = sentInvitations_.find(answer.batchId);
  if (batch == sentInvitations_.end()) {
    if (invitesStarting_ > 0) {
      earlyAnswers_.push_back(answer);
    } else {
      OM_LOG(LOG_WARNING, "Answer of user %u to unknown invitation %u dropped.\n", answer.userId, answer.batchId);
    }
    return;
  }
  if (batch->second.invitees.count(answer.userId) == 0) {
    OM_LOG(LOG_WARNING, "Answer of user %u not invited by %u dropped.\n", answer.userId, answer.batchId);
    return;
  }
  const uint32_t userId = answer.userId;
  const uint32_t reportedId = batch->second.reportedId;
  if (answer.accepted) {
    out->push_back([userId, reportedId](IUserOnlineNotify* n) { n->OnInviteAccepted(userId, reportedId); });
  } else {
    const int32_t reason = answer.reason;
    out->push_back(
        [userId, reportedId, reason](IUserOnlineNotify* n) { n->OnInviteRejected(userId, reportedId, reason); });
  }
}

void UserOnlineImp::OnInviteAccepted(const char* userId, uint32_t seqId, const char* /*extendInfo*/) {
  EarlyAnswer answer;
  answer.userId = ParseUserId(userId);
  // seqId is the platform's id of the batch, not necessarily the one InviteUsers returned;
  // TakeAnswer translates it.
  answer.batchId = seqId;
  answer.accepted = true;
  std::vector<Delivery> deliveries;
  {
    WBASELIB::WAutoLock hold(&lock_);
    TakeAnswer(answer, &deliveries);
  }
  Deliver(deliveries);
}

void UserOnlineImp::OnInviteRejected(const char* userId, uint32_t seqId, int32_t reason, const char* /*extendInfo*/) {
  EarlyAnswer answer;
  answer.userId = ParseUserId(userId);
  answer.batchId = seqId;
  answer.reason = reason;
  std::vector<Delivery> deliveries;
  {
    WBASELIB::WAutoLock hold(&lock_);
    TakeAnswer(answer, &deliveries);
  }
  Deliver(deliveries);
}

void UserOnlineImp::OnInviteCanceled(const char* inviterUserId, uint32_t inviteId, int32_t reason) {
  const uint32_t inviter = ParseUserId(inviterUserId);
  OM_LOG(LOG_TRACE, "UserOnlineImp::OnInviteCanceled, userId=%u, inviteId=%u, reason=%d.\n", inviter, inviteId, reason);
  bool known = false;
  {
    WBASELIB::WAutoLock hold(&lock_);
    // Only the inviter withdraws its invitation.
    known = receivedInvitations_.erase({inviter, inviteId}) != 0;
  }
  // No entry means the invitation was already answered or withdrawn, or came from somebody else:
  // withdrawing (8, 3) does not touch (7, 3). The notifiers hear nothing then.
  if (!known) return;
  notifiers_.Notify([&](IUserOnlineNotify* n) { n->OnAbandonInvite(inviter, inviteId, reason); });
}

// Handles a pushed state of one terminal. Ids that name no user are ignored, and the notifiers are
// called only when Update changed the table, so repeated pushes of the same state stay silent.
void UserOnlineImp::OnUserTerminalStateChanged(const char* userId, const nerova::KvpTerminalState& state) {
  if (userId == nullptr || !IsDigit(userId[0])) return;
  const uint32_t id = ParseUserId(userId);
  if (id == 0) return;  // beyond 32 bits, or no user
  OM_LOG(LOG_TRACE, "%s(), userid=%s, status=%d, terminal=%s, custom=%s.\n", "OnUserTerminalStateChanged", userId,
         state.online, state.mutexType.c_str(), state.customState.c_str());
  bool changed = false;
  {
    WBASELIB::WAutoLock hold(&lock_);
    changed = statusManager_->Update(id, state);
  }
  if (!changed) return;
  const std::vector<uint32_t> ids{id};
  notifiers_.Notify([&](IUserOnlineNotify* n) { n->OnUserStatusChanged(ids); });
}

}  // namespace onlinemanager
