/*
 * Keeps the users of a room in a map by ID, together with the local, linked, presenter and chair
 * IDs and two lists of tree nodes. Adding, changing or removing a user also updates the presenter
 * ID from the user's data state, so the two stay in step. Readers get copies made under lock_, and
 * user lists are filtered under the lock and sorted after it is released. Some methods call others
 * while holding lock_, so it has to be a lock that the same thread can take again.
 */
#include "conference/usermanager.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "conference/conflog.h"

using WBASELIB::WAutoLock;

// Turns the last slash into a space, unless the first slash is also the final character. "a/b"
// becomes "a b", "a/b/c" becomes "a/b c", and "ab/" stays. One call changes one slash at most.
void CUserManager::NormaliseNickName(std::string& nick) {
  if (nick.empty()) return;
  size_t first = nick.find('/');
  if (first == std::string::npos || first + 1 == nick.size()) return;
  nick[nick.rfind('/')] = ' ';
}

// Gives each node its depth in one pass: 1 without a known parent, otherwise the parent's level
// plus one. A, then B under A, then C under B get 1, 2 and 3. Parents have to come before their
// children; a child listed first gets 1.
void CUserManager::ComputeLevels(DeptNodeList& nodes) {
  // First node with each id seen so far: a node's parent is the first
  // earlier node whose id equals its parent id.
  std::unordered_map<std::string, size_t> firstById;
  firstById.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    DeptNodeInfo& node = nodes[i];
    node.nLevel = 1;
    // Looked up before the node itself is recorded, so a node that names itself as parent does not
    // find itself.
    auto it = firstById.find(node.strParentID);
    if (it != firstById.end()) {
      uint8_t parent = nodes[it->second].nLevel;
      // A chain deeper than the field can count stays at the deepest level.
      node.nLevel = parent == 255 ? 255 : static_cast<uint8_t>(parent + 1);
    }
    // emplace leaves an existing entry alone, so with duplicate IDs the first node stays the
    // parent.
    firstById.emplace(node.strNodeID, i);
  }
}

// Orders by the first difference: local user, lower state, seated before unseated, lower seat,
// higher level, higher right, then nickname. A negative result puts a first, and only the sign
// counts. It takes the local ID as a parameter, so it needs no lock.
int CUserManager::CompareWithLocal(const RoomUserInfo& a, const RoomUserInfo& b,
                                   uint32_t localId) const {
  bool aLocal = a.dwUserID == localId;
  bool bLocal = b.dwUserID == localId;
  if (aLocal != bLocal) return aLocal ? -1 : 1;
  if (a.bUserState != b.bUserState) return a.bUserState < b.bUserState ? -1 : 1;
  bool aSeat = a.nSeatList != 0;
  bool bSeat = b.nSeatList != 0;
  if (aSeat != bSeat) return aSeat ? -1 : 1;
  if (aSeat) {
    // Seats are compared as signed numbers, so 0xFFFFFFFF counts as -1 and comes before seat 1.
    int32_t sa = static_cast<int32_t>(a.nSeatList);
    int32_t sb = static_cast<int32_t>(b.nSeatList);
    if (sa != sb) return sa < sb ? -1 : 1;
  }
  if (a.bUserLevel != b.bUserLevel) return a.bUserLevel > b.bUserLevel ? -1 : 1;
  if (a.bUserRight != b.bUserRight) return a.bUserRight > b.bUserRight ? -1 : 1;
  // Compares bytes, so "Z" comes before "a".
  return std::strcmp(a.strNickName.c_str(), b.strNickName.c_str());
}

int CUserManager::CompareUser(const RoomUserInfo& a, const RoomUserInfo& b) {
  uint32_t localId;
  {
    WAutoLock guard(&lock_);
    localId = localUserID_;
  }
  return CompareWithLocal(a, b, localId);
}

// An unknown idA gives -1, even if idB is unknown too; an unknown idB alone gives 1.
int CUserManager::CompareUserByID(uint32_t idA, uint32_t idB) {
  WAutoLock guard(&lock_);
  auto a = users_.find(idA);
  if (a == users_.end()) return -1;
  auto b = users_.find(idB);
  if (b == users_.end()) return 1;
  return CompareWithLocal(a->second, b->second, localUserID_);
}

void CUserManager::SortUserList(RoomUserList& users) {
  // The order depends on this list's own local user, so two lists can be
  // sorted at the same time.
  uint32_t localId = GetLocalUserID();
  std::sort(users.begin(), users.end(),
            [this, localId](const RoomUserInfo& a, const RoomUserInfo& b) {
              return CompareWithLocal(a, b, localId) < 0;
            });
}

void CUserManager::SetNodeList(const DeptNodeList& nodes) {
  WAutoLock guard(&lock_);
  nodeList_ = nodes;
  ComputeLevels(nodeList_);
}

// Collects the list in batches and publishes it with the last one. Until then readers still get
// the previous list. Batches of 100, 100 and a last one of 20 appear at once as 220 nodes.
void CUserManager::AddDeptNodeList(const DeptNodeList& nodes, bool last) {
  WAutoLock guard(&lock_);
  pendingDepts_.insert(pendingDepts_.end(), nodes.begin(), nodes.end());
  if (!last) return;
  // After the swap pendingDepts_ holds the old list, so it is cleared to start the next one empty.
  deptList_.swap(pendingDepts_);
  pendingDepts_.clear();
  // Done only now because a node's parent may have come in an earlier batch.
  ComputeLevels(deptList_);
}

int CUserManager::GetNodeList(DeptNodeList& out) {
  WAutoLock guard(&lock_);
  out = nodeList_;
  return 1;
}

bool CUserManager::HasDeptNodeList() {
  WAutoLock guard(&lock_);
  return !deptList_.empty();
}

int CUserManager::GetDeptNodeList(DeptNodeList& out) {
  WAutoLock guard(&lock_);
  out = deptList_;
  return 1;
}

void CUserManager::SetShowUserTree(uint8_t show) {
  WAutoLock guard(&lock_);
  showUserTree_ = show;
}

uint8_t CUserManager::GetShowUserTree() {
  WAutoLock guard(&lock_);
  return showUserTree_;
}

int CUserManager::GetUserTreeNodeList(DeptNodeList& out) {
  WAutoLock guard(&lock_);
  // The same choice as in GetUserTreeNodeID. Both have to agree, or users would be looked up in
  // the wrong tree.
  out = treeKind_ == kTreeKindNode ? nodeList_ : deptList_;
  return 1;
}

std::string CUserManager::GetUserTreeNodeID(const RoomUserInfo& user) {
  WAutoLock guard(&lock_);
  return treeKind_ == kTreeKindNode ? user.strNodeID : user.strDeptID;
}

int CUserManager::GetLocalUser(RoomUserInfo& out) {
  WAutoLock guard(&lock_);
  // GetUser takes lock_ again. Holding it here keeps the ID and the lookup from the same moment.
  return GetUser(localUserID_, out);
}

int CUserManager::GetUserByName(const char* name, RoomUserInfo& out) {
  if (name == nullptr) return 0;
  WAutoLock guard(&lock_);
  for (const auto& [id, user] : users_) {
    if (user.strUserName == name) {
      out = user;
      return 1;
    }
  }
  return 0;
}

// Hands out a copy, so the caller can use it without the lock. On 0, out is left as it was.
int CUserManager::GetUser(uint32_t id, RoomUserInfo& out) {
  WAutoLock guard(&lock_);
  auto it = users_.find(id);
  if (it == users_.end()) return 0;
  out = it->second;
  return 1;
}

// Replaces the stored record but keeps a known audio source ID when the update carries none:
// stored 700 and new 0 leaves 700, while new 900 gives 900. The record is found by id but the
// presenter is tracked by user.dwUserID, so the two have to match.
int CUserManager::ModifyUser(uint32_t id, const RoomUserInfo& user) {
  WAutoLock guard(&lock_);
  auto it = users_.find(id);
  if (it == users_.end()) return 0;
  RoomUserInfo& stored = it->second;
  // Has to be read before the assignment below overwrites it.
  uint32_t keptSource = stored.audioChannel.dwSourceID;
  stored = user;
  NormaliseNickName(stored.strNickName);
  if (keptSource != 0 && user.audioChannel.dwSourceID == 0) {
    stored.audioChannel.dwSourceID = keptSource;
    CONF_LOG(1, "ModifyUser,user:%d,dwSourceID:%d.", static_cast<int>(id),
             static_cast<int>(keptSource));
  }
  uint32_t userId = user.dwUserID;
  // The current presenter loses the role when the update no longer says so. Any other user whose
  // update says presenter takes it over.
  if (userId == presenterID_) {
    if (user.bDataState != roomuser::kDataPresenter) presenterID_ = 0;
  } else if (user.bDataState == roomuser::kDataPresenter) {
    presenterID_ = userId;
  }
  return 1;
}

int CUserManager::RemoveUser(uint32_t id) {
  WAutoLock guard(&lock_);
  size_t removed = users_.erase(id);
  if (removed != 0 && presenterID_ == id) presenterID_ = 0;
  return static_cast<int>(removed);
}

// A user who is already known is not overwritten; ModifyUser does that. The presenter and chair
// IDs are still taken from the record passed in.
void CUserManager::AddUser(const RoomUserInfo& user) {
  WAutoLock guard(&lock_);
  if (users_.find(user.dwUserID) == users_.end()) {
    RoomUserInfo& stored = users_[user.dwUserID];
    stored = user;
    NormaliseNickName(stored.strNickName);
  }
  if (user.bDataState == roomuser::kDataPresenter) presenterID_ = user.dwUserID;
  if (user.bUserRight == roomuser::kRightChair) chairID_ = user.dwUserID;
}

// Keeps the user in the map so that lists with kWithOffline still show them, but clears their
// activity states and audio. A presenter who goes offline gives up the role.
void CUserManager::ModifyUserOffline(uint32_t id) {
  WAutoLock guard(&lock_);
  auto it = users_.find(id);
  if (it == users_.end()) return;
  RoomUserInfo& u = it->second;
  u.bUserState = roomuser::kStateOffline;
  u.bDataState = 0;
  u.bVNCState = 0;
  u.bGroupState = 0;
  u.bWBMarkState = 0;
  u.audioChannel.bState = 0;
  u.audioChannel.bHasAudio = 0;
  if (presenterID_ == id) presenterID_ = 0;
}

uint32_t CUserManager::GetLinkedUserID() {
  WAutoLock guard(&lock_);
  return linkedUserID_;
}

void CUserManager::SetLinkedUserID(uint32_t id) {
  WAutoLock guard(&lock_);
  linkedUserID_ = id;
}

uint32_t CUserManager::GetLocalUserID() {
  WAutoLock guard(&lock_);
  return localUserID_;
}

void CUserManager::SetLocalUserID(uint32_t id) {
  WAutoLock guard(&lock_);
  localUserID_ = id;
}

uint32_t CUserManager::GetUserCount() {
  WAutoLock guard(&lock_);
  return static_cast<uint32_t>(users_.size());
}

uint32_t CUserManager::GetOnlineCount() {
  WAutoLock guard(&lock_);
  uint32_t count = 0;
  for (const auto& [id, user] : users_) {
    if (user.bUserState == roomuser::kStateOnline) ++count;
  }
  return count;
}

// Each flag lets in users who are otherwise left out. With flags 0 only online users outside a
// group pass, without the local one. Reads localUserID_, so the caller must hold lock_.
bool CUserManager::PassesFilter(const RoomUserInfo& user, uint32_t flags) const {
  if ((flags & userfilter::kWithOffline) == 0 && user.bUserState != roomuser::kStateOnline) {
    return false;
  }
  if ((flags & userfilter::kWithGroupRoom) == 0 && user.bGroupState != 0) return false;
  if ((flags & userfilter::kWithLocal) == 0 && user.dwUserID == localUserID_) return false;
  return true;
}

void CUserManager::GetUserList(RoomUserList& out, uint32_t flags) {
  // Right 0 stands for every right, so it cannot be used to ask for users whose right is 0.
  GetUserListByRight(out, 0, flags);
}

// Appends to out without clearing it, then sorts the whole list, including entries the caller
// already had.
void CUserManager::GetUserListByRight(RoomUserList& out, uint8_t right, uint32_t flags) {
  {
    WAutoLock guard(&lock_);
    for (const auto& [id, user] : users_) {
      if (!PassesFilter(user, flags)) continue;
      if (right != 0 && user.bUserRight != right) continue;
      out.push_back(user);
    }
  }
  SortUserList(out);
}

// Finds online users, except listeners, whose nickname contains the text, case-sensitive. Empty
// text matches all of them. Results are appended unsorted.
void CUserManager::SearchUser(const char* text, RoomUserList& out) {
  if (text == nullptr) return;
  WAutoLock guard(&lock_);
  for (const auto& [id, user] : users_) {
    if (user.bUserState != roomuser::kStateOnline) continue;
    if (user.bUserRight == roomuser::kRightListener) continue;
    if (user.strNickName.find(text) == std::string::npos) continue;
    out.push_back(user);
  }
}

int CUserManager::GetDataUser(RoomUserInfo& out) {
  WAutoLock guard(&lock_);
  if (presenterID_ == 0) return 0;
  return GetUser(presenterID_, out);
}

bool CUserManager::HasDataUser() {
  WAutoLock guard(&lock_);
  return presenterID_ != 0;
}

void CUserManager::Clear() {
  WAutoLock guard(&lock_);
  users_.clear();
  nodeList_.clear();
  deptList_.clear();
  // Drops a half-received list too, or the next batch would be added to the old room's nodes.
  pendingDepts_.clear();
  localUserID_ = 0;
  linkedUserID_ = 0;
  presenterID_ = 0;
}

void CUserManager::ResetRecvVideo() {
  WAutoLock guard(&lock_);
  for (auto& [id, user] : users_) {
    for (auto& [channelId, channel] : user.vclMgr.ChannelsForUpdate()) {
      channel.bRecvVideo = 0;
    }
  }
}

uint32_t CUserManager::GetChairUserID() {
  WAutoLock guard(&lock_);
  return chairID_;
}

// Copies the users and node lists but leaves this object's own IDs, such as the local user, as
// they are. Both locks are held so that the lists come from the same moment.
void CUserManager::CopyListsFrom(CUserManager& other) {
  if (&other == this) return;
  WAutoLock guardOther(&other.lock_);
  WAutoLock guard(&lock_);
  users_ = other.users_;
  nodeList_ = other.nodeList_;
  deptList_ = other.deptList_;
  pendingDepts_ = other.pendingDepts_;
}
