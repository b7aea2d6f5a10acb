/*
 * Keeps the users of phone calls in users_, keyed by dwID, with numberIndex_ leading from a phone
 * number back to those ids. Three id sets sit beside the map and drive the list filters, which
 * shrink the caller's list in place. Two FIFO queues and a record list are stored independently of
 * the users. Nothing here takes a lock, so callers on several threads must serialise access
 * themselves.
 */
#include "conference/callusermanager.h"

#include <algorithm>

namespace {

// Leaves out dwID, which is the key in users_, and dwUserID, which UpdateCallUser handles itself.
// A field added to CallUserInfo must be added here too, or updates will drop it.
void CopyCallFields(const CallUserInfo& from, CallUserInfo& to) {
  to.strNickName = from.strNickName;
  to.bSex = from.bSex;
  to.strPhoneNumber = from.strPhoneNumber;
  to.strCallTime = from.strCallTime;
  to.callStatus = from.callStatus;
  to.dwAccountID = from.dwAccountID;
  to.dwVirtualUserID = from.dwVirtualUserID;
  to.bFlag = from.bFlag;
  to.bVirtualUser = from.bVirtualUser;
  to.bOp = from.bOp;
}

// On an empty queue out is left untouched, so callers must test the result before using it.
int PopFront(std::deque<uint32_t>& queue, uint32_t& out) {
  if (queue.empty()) return 0;
  out = queue.front();
  queue.pop_front();
  return 1;
}

}  // namespace

CCallUserManager::~CCallUserManager() = default;

// records_, value1_ and value2_ survive this call; ClearRecords empties the records.
void CCallUserManager::Clear() {
  ClearUsers();
  queue1_.clear();
  queue2_.clear();
}

void CCallUserManager::ClearUsers() {
  users_.clear();
  acceptedIds_.clear();
  excludedIds1_.clear();
  excludedIds2_.clear();
  numberIndex_.clear();
}

void CCallUserManager::SetValue1(uint32_t value) { value1_ = value; }

// An existing user with the same dwID is overwritten, but emplace never replaces an index entry,
// which is why ReplaceCallUser removes first.
int CCallUserManager::AddCallUser(const CallUserInfo& user) {
  users_[user.dwID] = user;
  numberIndex_.emplace(user.strPhoneNumber, user.dwID);
  return 1;
}

int CCallUserManager::RemoveCallUser(const CallUserInfo& user) {
  users_.erase(user.dwID);
  excludedIds1_.erase(user.dwID);
  excludedIds2_.erase(user.dwID);
  auto range = numberIndex_.equal_range(user.strPhoneNumber);
  for (auto it = range.first; it != range.second; ++it) {
    // Users can share a number, so only the entry holding this id goes. The break is required
    // because erase invalidates the iterator the loop would advance.
    if (it->second == user.dwID) {
      numberIndex_.erase(it);
      break;
    }
  }
  return 1;
}

int CCallUserManager::ReplaceCallUser(const CallUserInfo& user) {
  RemoveCallUser(user);
  return AddCallUser(user);
}

int CCallUserManager::HasCallUser() { return users_.empty() ? 0 : 1; }

// One user in a call is enough, even if others with the same number are idle.
int CCallUserManager::IsNumberInCall(const std::string& number) {
  auto range = numberIndex_.equal_range(number);
  for (auto it = range.first; it != range.second; ++it) {
    auto user = users_.find(it->second);
    if (user != users_.end() && callstatus::IsInCall(user->second.callStatus)) return 1;
  }
  return 0;
}

int CCallUserManager::SetCallStatus(uint32_t id, uint32_t status) {
  auto it = users_.find(id);
  if (it == users_.end()) return 0;
  it->second.callStatus = status;
  return 1;
}

// Only dwID is read from user; on success the whole stored record replaces it.
int CCallUserManager::SetCallStatusAndGet(CallUserInfo& user, uint32_t status) {
  auto it = users_.find(user.dwID);
  if (it == users_.end()) return 0;
  it->second.callStatus = status;
  user = it->second;
  return 1;
}

int CCallUserManager::SetCallOpAndGet(CallUserInfo& user, uint8_t op) {
  auto it = users_.find(user.dwID);
  if (it == users_.end()) return 0;
  it->second.bOp = op;
  user = it->second;
  return 1;
}

int CCallUserManager::UpdateNickName(uint32_t id, const std::string& name, uint8_t sex) {
  auto it = users_.find(id);
  if (it != users_.end() && callstatus::IsInCall(it->second.callStatus)) {
    it->second.strNickName = name;
    it->second.bSex = sex;
  }
  return 0;
}

// Data flows both ways: the stored dwUserID goes to the caller, the remaining call fields go into
// the map.
int CCallUserManager::UpdateCallUser(CallUserInfo& user) {
  auto it = users_.find(user.dwID);
  if (it == users_.end()) return 0;
  user.dwUserID = it->second.dwUserID;
  CopyCallFields(user, it->second);
  return 1;
}

int CCallUserManager::AddAcceptedID(uint32_t id) {
  acceptedIds_.insert(id);
  return 1;
}

// Works as an allow list, so with no accepted ids the list comes back empty.
int CCallUserManager::FilterAccepted(CallUserList& users) {
  std::erase_if(users, [this](const CallUserInfo& u) { return acceptedIds_.count(u.dwID) == 0; });
  return 1;
}

void CCallUserManager::SetValue2(uint32_t value) { value2_ = value; }

uint32_t CCallUserManager::GetValue2() { return value2_; }

int CCallUserManager::AddExcludedID1(uint32_t id) {
  excludedIds1_.insert(id);
  return 1;
}

// Works as a deny list, so with no excluded ids the list stays as it was.
int CCallUserManager::FilterExcluded1(CallUserList& users) {
  std::erase_if(users, [this](const CallUserInfo& u) { return excludedIds1_.count(u.dwID) != 0; });
  return 1;
}

int CCallUserManager::AddExcludedID2(uint32_t id) {
  excludedIds2_.insert(id);
  return 1;
}

int CCallUserManager::FilterExcluded2(CallUserList& users) {
  std::erase_if(users, [this](const CallUserInfo& u) { return excludedIds2_.count(u.dwID) != 0; });
  return 1;
}

int CCallUserManager::GetAllCallUsers(CallUserMap& out) {
  out = users_;
  return users_.empty() ? 0 : 1;
}

int CCallUserManager::GetCallUserByID(uint32_t id, CallUserInfo& out) {
  if (id == 0) return 0;
  auto it = users_.find(id);
  if (it == users_.end()) return 0;
  out = it->second;
  return 1;
}

// Virtual ids have no index, so this scans the users; zero is refused up front because it would
// match users without one.
int CCallUserManager::GetCallUserByVirtualID(uint32_t virtualId, CallUserInfo& out) {
  if (virtualId == 0) return 0;
  for (const auto& [id, user] : users_) {
    if (user.dwVirtualUserID == virtualId) {
      out = user;
      return user.dwID != 0 ? 1 : 0;
    }
  }
  return 0;
}

int CCallUserManager::GetCallUserByNumber(const std::string& number, CallUserInfo& out) {
  auto range = numberIndex_.equal_range(number);
  for (auto it = range.first; it != range.second; ++it) {
    // Index entries whose id is no longer in users_ are skipped.
    auto user = users_.find(it->second);
    if (user != users_.end()) {
      out = user->second;
      return 1;
    }
  }
  return 0;
}

int CCallUserManager::PushQueue1(const std::vector<uint32_t>& values) {
  queue1_.insert(queue1_.end(), values.begin(), values.end());
  return 1;
}

int CCallUserManager::PopQueue1(uint32_t& out) { return PopFront(queue1_, out); }

int CCallUserManager::PushQueue2(const std::vector<uint32_t>& values) {
  queue2_.insert(queue2_.end(), values.begin(), values.end());
  return 1;
}

int CCallUserManager::PopQueue2(uint32_t& out) { return PopFront(queue2_, out); }

bool CCallUserManager::IsCallStatus(const CallUserInfo& user, uint32_t status) {
  return user.callStatus == status;
}

bool CCallUserManager::FilterByStatus(CallUserList& users, uint32_t status) {
  std::erase_if(users, [this, status](const CallUserInfo& u) { return !IsCallStatus(u, status); });
  return !users.empty();
}

// The result reflects the whole store, so appending an empty list still gives true when earlier
// records exist.
bool CCallUserManager::AppendRecords(const CallUserList& users) {
  records_.insert(records_.end(), users.begin(), users.end());
  return !records_.empty();
}

bool CCallUserManager::GetRecords(CallUserList& out) {
  out.assign(records_.begin(), records_.end());
  return !records_.empty();
}

void CCallUserManager::ClearRecords() { records_.clear(); }
