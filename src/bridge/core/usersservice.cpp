/*
 * Keeps the participants as immutable snapshots: an update puts a new object in the entry's slot
 * instead of changing the old one, so a pointer handed out earlier keeps its old values. The front
 * entry counts as the local user, which makes the order of adding matter.
 */
#include "bridge/usersservice.h"

#include <algorithm>

#include "bridge/confdatacontaineradaptor.h"

namespace bridge {
namespace {

// Telephone gateway entries that are not participants of their own.
bool ListedUser(const RoomUserInfoObj& user) { return user.TerminalType != 16 && user.TerminalType != 26; }

}  // namespace

void UsersServiceStandIn::addUser(const RoomUserInfoObj* user) {
  if (user == nullptr || !ListedUser(*user)) return;
  users_.push_back(std::make_shared<const BaseUser>(BaseUser{*user}));
  ++added_;
}

void UsersServiceStandIn::removeUserByUserId(uint64_t userId) {
  std::erase_if(users_,
                [userId](const std::shared_ptr<const BaseUser>& entry) { return entry->userInfo.dwUserID == userId; });
  // Sent even if no entry matched, and after the erase, so a subscriber that looks the id up no
  // longer finds it.
  userLeaveDataDeleteSubject.OnNext(userId);
}

void UsersServiceStandIn::updateByUserId(uint64_t userId) {
  const std::shared_ptr<UserMgrAdaptor>& userMgr = ConfDataContainerAdaptor::getInstance()->userMgr;
  RoomUserInfoObj user;
  if (userMgr && userMgr->getUser(userId, &user)) updateByUserInfo(&user);
}

void UsersServiceStandIn::updateByUserInfo(const RoomUserInfoObj* user) {
  if (user == nullptr) return;
  for (size_t i = 0; i < users_.size(); ++i) {
    if (users_[i]->userInfo.dwUserID != user->dwUserID) continue;
    users_[i] = std::make_shared<const BaseUser>(BaseUser{*user});
    if (i == 0) local_ = users_[i];
  }
}

// With an empty list this returns the last local user seen, or null if there was none.
std::shared_ptr<const BaseUser> UsersServiceStandIn::localUser() {
  if (!users_.empty()) local_ = users_.front();
  return local_;
}

std::shared_ptr<const BaseUser> UsersServiceStandIn::findUser(uint64_t userId) const {
  auto it = std::find_if(users_.begin(), users_.end(), [userId](const std::shared_ptr<const BaseUser>& entry) {
    return entry->userInfo.dwUserID == userId;
  });
  return it == users_.end() ? nullptr : *it;
}

}  // namespace bridge
