#pragma once
// The app's list of the room's users as the room event hub keeps it up to
// date: the hub adds entering users, refreshes a user whose state changed
// and removes a leaving one. The app services supply the real list at
// start-up; until then the stand-in keeps the entries in arrival order.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/roomobjects.h"
#include "platform/reactive/subject.h"

namespace bridge {

// One entry of the user list.
struct BaseUser {
  RoomUserInfoObj userInfo;
};

class UsersService {
 public:
  virtual ~UsersService() = default;
  // Adds the user (telephone gateway entries of terminal type 16 or 26
  // excepted); a missing user adds nothing.
  virtual void addUser(const RoomUserInfoObj* user) = 0;
  // Removes every entry of that user, then tells userLeaveDataDeleteSubject.
  virtual void removeUserByUserId(uint64_t userId) = 0;
  // Refreshes the user's entry from the conference's user manager.
  virtual void updateByUserId(uint64_t userId) = 0;
  // Replaces the entry of the same user id; a missing user changes nothing.
  virtual void updateByUserInfo(const RoomUserInfoObj* user) = 0;
  // The local user (the list's first entry, remembered while the list is
  // empty); null before there was one.
  virtual std::shared_ptr<const BaseUser> localUser() = 0;
  // The local user's last audio and data states.
  virtual void setLastAudioState(uint64_t state) = 0;
  virtual void setLastDataState(uint64_t state) = 0;
};

// A plain list in arrival order, not sorted, so that tests can follow each
// step; users are refreshed through the conference core adaptor's user
// manager.
class UsersServiceStandIn : public UsersService {
 public:
  void addUser(const RoomUserInfoObj* user) override;
  void removeUserByUserId(uint64_t userId) override;
  // A user the user manager does not know (or no user manager) changes
  // nothing.
  void updateByUserId(uint64_t userId) override;
  void updateByUserInfo(const RoomUserInfoObj* user) override;
  std::shared_ptr<const BaseUser> localUser() override;
  void setLastAudioState(uint64_t state) override { lastAudioState_ = state; }
  void setLastDataState(uint64_t state) override { lastDataState_ = state; }

  const std::vector<std::shared_ptr<const BaseUser>>& users() const { return users_; }
  // The entry of that user, or null.
  std::shared_ptr<const BaseUser> findUser(uint64_t userId) const;
  // Users added so far.
  size_t addedCount() const { return added_; }
  uint64_t lastAudioState() const { return lastAudioState_; }
  uint64_t lastDataState() const { return lastDataState_; }

  // The id of each removed user, after its removal.
  platform::reactive::Subject<uint64_t> userLeaveDataDeleteSubject;

 private:
  std::vector<std::shared_ptr<const BaseUser>> users_;
  std::shared_ptr<const BaseUser> local_;
  size_t added_ = 0;
  uint64_t lastAudioState_ = 0;
  uint64_t lastDataState_ = 0;
};

}  // namespace bridge
