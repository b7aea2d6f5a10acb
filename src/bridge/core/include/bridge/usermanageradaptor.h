#pragma once
// The room's user list for the app: the conference engine's user manager
// seen through room user objects. Users cross by the converters of
// roomconvert.h; every call is synchronous, main thread only (the engine
// changes the list only there too).
//
// The user manager belongs to the conference data container, which
// outlives the adaptor. Without one the adaptor answers as an empty list
// would (false, 0, nothing filled).
#include <cstdint>
#include <vector>

#include "bridge/roomobjects.h"
#include "conference/usermanager.h"

namespace bridge {

class UserMgrAdaptor {
 public:
  explicit UserMgrAdaptor(IUserManager* userMgr = nullptr) : userMgr_(userMgr) {}

  // Negative when user1 sorts before user2 in the participant list,
  // positive after: the local user first, then online before offline,
  // seated before unseated (lower seat first), higher level, higher right,
  // then nick names byte by byte. A missing user compares as a default one.
  int compareUser(const RoomUserInfoObj* user1, const RoomUserInfoObj* user2) const;

  void setShowUserTree(bool show);
  bool getShowUserTree() const;
  // Appends one node per node of the user tree, in the manager's order;
  // the list is not emptied first. The manager's answer.
  bool getUserTreeNodeList(std::vector<DeptNodeInfoObj>* nodes) const;

  // Whether a presenter (data user) is known.
  bool hasDataUser() const;
  // False (user untouched) when there is no data user.
  bool getDataUser(RoomUserInfoObj* user) const;
  uint32_t getLocalUserID() const;
  // Fills the user also when the local user is not known yet (a default
  // record: id 0, terminal type 1; strings keep what they held). The
  // manager's answer.
  bool getLocalUser(RoomUserInfoObj* user) const;
  // False (user untouched) for an unknown user.
  bool getUser(uint64_t userId, RoomUserInfoObj* user) const;
  // Stores the user's fields over the manager's record of that user; what
  // the object does not carry (default video device, short number) stays as
  // the manager held it. False for a missing object (nothing sent) or an
  // unknown user.
  bool modifyUser(uint64_t userId, const RoomUserInfoObj* user);
  // Emptied, then the online users not in a group room, the local user
  // included, in the participant list's order.
  void getUserList(std::vector<RoomUserInfoObj>* users) const;
  // Always true, also for an unknown user.
  bool removeUser(uint64_t userId);
  // Marks the user offline. Always true, also for an unknown user.
  bool modifyUserOffline(uint64_t userId);
  // Users whose state is online, the local user included.
  uint32_t getOnlineCount() const;

  IUserManager* userMgr() const { return userMgr_; }
  void setUserMgr(IUserManager* userMgr) { userMgr_ = userMgr; }

 private:
  IUserManager* userMgr_ = nullptr;  // not owned
};

}  // namespace bridge
