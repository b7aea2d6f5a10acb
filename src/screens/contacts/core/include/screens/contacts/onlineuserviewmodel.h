#pragma once
// One contact: a company user's record with two flags of its own, whether
// the contact is in the user's collection group and whether it is chosen in
// the current selection. One item per listed user and load, shared by every
// screen, group and department that shows the contact (identity counts).
// Collecting and uncollecting go to the web API and tell the collection
// group's model by the notifications "kAddGroupUser<ID>" and
// "kRemoveGroupUser<ID>" (the user ID under kContactUserIdKey). Main thread
// only once handed to the screens.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/webcontacts.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/property.h"
#include "screens/contacts/contactsseam.h"
#include "shell/viewmodel.h"

namespace contacts {

// The key of the user ID in the collection and selection notifications.
inline constexpr char kContactUserIdKey[] = "userId";
// Notification name prefixes, each followed by a decimal ID.
inline constexpr char kAddGroupUserPrefix[] = "kAddGroupUser";
inline constexpr char kRemoveGroupUserPrefix[] = "kRemoveGroupUser";
// Followed by the contact's department ID; posted each time a shown
// contact's selection flag is set (the department row recomputes its mark).
inline constexpr char kContactSelectUserNotifiPrefix[] = "kContactSelectUserNotifi";
// Posted after each completed load (no user information).
inline constexpr char kContactsDataReload[] = "kContactsDataReload";

class OnlineUserViewModel : public shell::ViewModel {
 public:
  using Ptr = std::shared_ptr<OnlineUserViewModel>;

  // initWithUserInfo: both flags false. The seam carries the web client
  // for collecting (none: the process's).
  explicit OnlineUserViewModel(bridge::tagOnlineUserInfoObj info,
                               std::shared_ptr<const ContactsSeam> seam = nullptr);
  static Ptr initWithUserInfo(const bridge::tagOnlineUserInfoObj& info,
                              std::shared_ptr<const ContactsSeam> seam = nullptr);

  const bridge::tagOnlineUserInfoObj& userInfo() const { return userInfo_; }
  int64_t userId() const { return userInfo_.ID; }
  const std::string& nickname() const { return userInfo_.nickname; }

  // In the user's collection group; observable (current value, then each set).
  bool isCollection() const { return isCollection_.Get(); }
  void setIsCollection(bool v) { isCollection_.Set(v); }
  platform::reactive::Observable<bool> isCollectionSignal() const { return isCollection_.Signal(); }

  // Chosen in the current selection; every set is told, also an unchanged one.
  bool isSelected() const { return isSelected_.Get(); }
  void setIsSelected(bool v) { isSelected_.Set(v); }
  platform::reactive::Observable<bool> isSelectedSignal() const { return isSelected_.Signal(); }

  // Presence: 0 offline, 1 in a meeting, 2 online (other values kept as
  // told); observable. Changes only through the contacts model's answers.
  uint64_t status() const { return status_.Get(); }
  void setStatus(uint64_t status);
  platform::reactive::Observable<uint64_t> statusSignal() const { return status_.Signal(); }

  int32_t collectionGroupID() const { return collectionGroupID_; }
  void setCollectionGroupID(int32_t id) { collectionGroupID_ = id; }

  // Adds the contact to the collection group (addGroupUser): on success
  // isCollection becomes true, "kAddGroupUser<collectionGroupID>" is posted
  // with the user ID, the toast "successfulCollection" shows and done gets
  // true; otherwise the reply's message (or "NetworkFailedMsg", or
  // "TimeOutHint" after the request time-out) and false.
  void addCollection(std::function<void(bool)> done);
  // The same with removeGroupUser, "kRemoveGroupUser<ID>" and
  // "cancelCollectionSuccess".
  void cancelCollection(std::function<void(bool)> done);

  // The same items in name order on the nickname (the shell's name sort).
  static std::vector<Ptr> sortedByNickname(const std::vector<Ptr>& items);

 private:
  void changeCollection(bool add, std::function<void(bool)> done);

  bridge::tagOnlineUserInfoObj userInfo_;
  std::shared_ptr<const ContactsSeam> seam_;
  platform::reactive::Property<bool> isCollection_{false};
  platform::reactive::Property<bool> isSelected_{false};
  platform::reactive::Property<uint64_t> status_{0};
  int32_t collectionGroupID_ = 0;
};

using OnlineUserList = std::vector<OnlineUserViewModel::Ptr>;
using OnlineUserMap = std::unordered_map<int64_t, OnlineUserViewModel::Ptr>;

// The presence image of a status ("state_offline", "state_meeting",
// "state_online"); empty for another value (the dot stays as it was).
std::string PresenceImageForStatus(uint64_t status);
// The contacts model's state for a presence answer: 1 in a meeting, else
// 2 when the status is not 0, else 0.
uint64_t PresenceStatusFor(bool isInMeeting, uint64_t status);

}  // namespace contacts
