/*
 * Gives the app access to the engine's user manager, translating user records and department nodes
 * between the two sides. Engine calls fill a local record that starts from fixed values, which is
 * then converted for the app; changes travel the other way. Without a manager the queries answer 0
 * or false, while the two removal calls still answer true. User ids arrive with 64 bits and are
 * cut to the engine's 32.
 */
#include "bridge/usermanageradaptor.h"

#include "bridge/convert.h"
#include "bridge/roomconvert.h"

namespace bridge {
namespace {

// The record a user crosses in: every number 0 but the terminal type (1),
// every text empty, no video channel.
RoomUserInfo FreshUserRecord() {
  RoomUserInfo record;
  // These two are set explicitly so that the record starts from 0 here whatever its own defaults
  // are.
  record.bVNCAudioID = 0;
  record.bEnableChat = 0;
  return record;
}

}  // namespace

int UserMgrAdaptor::compareUser(const RoomUserInfoObj* user1, const RoomUserInfoObj* user2) const {
  if (userMgr_ == nullptr) return 0;
  // Both sides start from the same values, so fields the app objects do not carry cannot make two
  // users differ.
  RoomUserInfo a = FreshUserRecord();
  RoomUserInfo b = FreshUserRecord();
  ToEngineRoomUser(user1, &a);
  ToEngineRoomUser(user2, &b);
  return userMgr_->CompareUser(a, b);
}

void UserMgrAdaptor::setShowUserTree(bool show) {
  if (userMgr_ != nullptr) userMgr_->SetShowUserTree(show ? 1 : 0);
}

bool UserMgrAdaptor::getShowUserTree() const {
  return userMgr_ != nullptr && userMgr_->GetShowUserTree() != 0;
}

bool UserMgrAdaptor::getUserTreeNodeList(std::vector<DeptNodeInfoObj>* nodes) const {
  if (userMgr_ == nullptr) return false;
  DeptNodeList list;
  const bool result = userMgr_->GetUserTreeNodeList(list) != 0;
  // The engine is asked even when the caller passes no list, so the call can serve just to learn
  // the result.
  if (nodes == nullptr) return result;
  // New nodes are appended behind those already in the list: 2 present and 3 new reserve room for
  // 5. They are copied whatever the result was.
  nodes->reserve(nodes->size() + list.size());
  for (const DeptNodeInfo& node : list) {
    DeptNodeInfoObj& obj = nodes->emplace_back();
    obj.nNodeType = static_cast<int32_t>(node.nNodeType);
    ToAppString(node.strNodeID, &obj.strNodeID);
    ToAppString(node.strNodeName, &obj.strNodeName);
    ToAppString(node.strParentID, &obj.strParentID);
    obj.nLevel = node.nLevel;
  }
  return result;
}

bool UserMgrAdaptor::hasDataUser() const { return userMgr_ != nullptr && userMgr_->HasDataUser(); }

bool UserMgrAdaptor::getDataUser(RoomUserInfoObj* user) const {
  if (userMgr_ == nullptr) return false;
  RoomUserInfo record = FreshUserRecord();
  // On failure the caller's object is left untouched.
  if (userMgr_->GetDataUser(record) == 0) return false;
  ToAppRoomUser(record, user);
  return true;
}

uint32_t UserMgrAdaptor::getLocalUserID() const {
  return userMgr_ != nullptr ? userMgr_->GetLocalUserID() : 0;
}

bool UserMgrAdaptor::getLocalUser(RoomUserInfoObj* user) const {
  if (userMgr_ == nullptr) return false;
  RoomUserInfo record = FreshUserRecord();
  const bool found = userMgr_->GetLocalUser(record) != 0;
  // Unlike getUser, this converts the record even when no local user was found, so the caller's
  // object is written in both cases and only the return value tells them apart.
  ToAppRoomUser(record, user);
  return found;
}

bool UserMgrAdaptor::getUser(uint64_t userId, RoomUserInfoObj* user) const {
  if (userMgr_ == nullptr) return false;
  RoomUserInfo record = FreshUserRecord();
  // Only the low 32 bits count: 2^32 + 7 looks up user 7.
  if (userMgr_->GetUser(static_cast<uint32_t>(userId), record) == 0) return false;
  ToAppRoomUser(record, user);
  return true;
}

bool UserMgrAdaptor::modifyUser(uint64_t userId, const RoomUserInfoObj* user) {
  if (userMgr_ == nullptr || user == nullptr) return false;
  const auto id = static_cast<uint32_t>(userId);
  // The object does not carry every field of the record; starting from the
  // stored record keeps those (a fresh one would reset them to 0).
  RoomUserInfo record = FreshUserRecord();
  // This read also serves as the existence check; an unknown id ends here and nothing is written.
  if (userMgr_->GetUser(id, record) == 0) return false;
  ToEngineRoomUser(user, &record);
  return userMgr_->ModifyUser(id, record) != 0;
}

void UserMgrAdaptor::getUserList(std::vector<RoomUserInfoObj>* users) const {
  if (users == nullptr) return;
  RoomUserList list;
  // Without a manager the list stays empty and is still converted, so the caller goes through the
  // same path.
  if (userMgr_ != nullptr) userMgr_->GetUserList(list, userfilter::kWithLocal);
  ToAppRoomUserList(list, users);
}

// The answer is true even without a manager, so it does not tell whether a user was removed.
bool UserMgrAdaptor::removeUser(uint64_t userId) {
  if (userMgr_ != nullptr) userMgr_->RemoveUser(static_cast<uint32_t>(userId));
  return true;
}

// As with removeUser, true says nothing about whether the user was there.
bool UserMgrAdaptor::modifyUserOffline(uint64_t userId) {
  if (userMgr_ != nullptr) userMgr_->ModifyUserOffline(static_cast<uint32_t>(userId));
  return true;
}

uint32_t UserMgrAdaptor::getOnlineCount() const {
  return userMgr_ != nullptr ? userMgr_->GetOnlineCount() : 0;
}

}  // namespace bridge
