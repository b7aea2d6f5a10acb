#pragma once
// The user's contact groups: GroupViewModel is one group with its members
// resolved to the shared contact items through the user map (a member the
// map lacks is left out); GroupListViewModel lists the user groups (type 1
// only) and deletes them. The collection group's model follows
// "kAddGroupUser<ID>" and "kRemoveGroupUser<ID>", whose user ID it looks up
// in its current user map. Main thread once handed to the screens; new
// models may be built (unbound) on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bridge/webcontacts.h"
#include "platform/reactive/subject.h"
#include "screens/contacts/contactsseam.h"
#include "screens/contacts/onlineuserviewmodel.h"
#include "shell/viewmodel.h"

namespace contacts {

// Group kinds of the records' type.
inline constexpr uint64_t kGroupTypeCollection = 0;
inline constexpr uint64_t kGroupTypeGroup = 1;
inline constexpr uint64_t kGroupTypeExternal = 2;

class GroupViewModel : public shell::ViewModel {
 public:
  using Ptr = std::shared_ptr<GroupViewModel>;

  // init: no members, an empty record (ID 0, type 0), listening to nothing.
  GroupViewModel();
  // Ends its notification observations.
  ~GroupViewModel() override;
  // initWithGroupInfo:AllUserMap: built, and bound unless bind is false
  // (a model built off the main thread binds when it is adopted).
  static Ptr initWithGroupInfo(const bridge::tagGroupInfoObj& info, std::shared_ptr<const OnlineUserMap> users,
                               bool bind = true);

  const bridge::tagGroupInfoObj& groupInfo() const { return groupInfo_; }
  const OnlineUserList& userList() const { return userList_; }

  // Kept by the group row.
  bool isSelected() const { return isSelected_; }
  void setIsSelected(bool v) { isSelected_ = v; }
  // Every member's flag (not the group's own).
  void setUserSelectStatus(bool flag);
  // True when every member is chosen, and for a group without members.
  bool isAllUserSelected() const;

  // By identity: appends in nickname order and fires reloadSubject, or
  // does nothing for a member.
  void addUserVM(const OnlineUserViewModel::Ptr& user);
  // Removes a member and fires reloadSubject; nothing for a non-member.
  void removeUserVM(const OnlineUserViewModel::Ptr& user);

  // Takes the other's record, members (its order) and user map in place,
  // then binds again. Fires nothing.
  void updateWithData(const GroupViewModel& other);
  // Follows the add and remove notifications of its ID, ending those of
  // the last binding.
  void bindViewModel();

  platform::reactive::Subject<Unit>& reloadSubject() { return *reload_; }

 private:
  void unbind();

  bridge::tagGroupInfoObj groupInfo_;
  OnlineUserList userList_;
  std::shared_ptr<const OnlineUserMap> users_;
  bool isSelected_ = false;
  std::shared_ptr<platform::reactive::Subject<Unit>> reload_;
  std::vector<uint64_t> observers_;
};

class GroupListViewModel : public shell::ViewModel {
 public:
  using Ptr = std::shared_ptr<GroupListViewModel>;

  explicit GroupListViewModel(std::shared_ptr<const ContactsSeam> seam = nullptr);
  ~GroupListViewModel() override;
  // initWithGroupListViewModelWithGroupList:AllUserMap: one model per
  // type-1 group, in reply order. Fires nothing.
  static Ptr initWithGroupList(const bridge::tagGroupListObj& list, std::shared_ptr<const OnlineUserMap> users,
                               std::shared_ptr<const ContactsSeam> seam = nullptr, bool bind = true);

  const bridge::tagGroupListObj& tagGroupListObj() const { return list_; }
  const std::vector<GroupViewModel::Ptr>& groupVMList() const { return groups_; }

  // New models from the reply, then reloadSubject.
  void resetGroupList(const bridge::tagGroupListObj& list, std::shared_ptr<const OnlineUserMap> users);
  // The same set of group IDs (order, names, members aside).
  bool isEqual(const GroupListViewModel& other) const;
  // Surviving groups keep their model and place, new ones are appended
  // (the other's models), gone ones removed. Fires nothing.
  void updateWithData(const GroupListViewModel& other);
  // Binds every group model (after a build off the main thread).
  void bindAll();

  // removeGroupCommand: deletes the group on the web API; on success its
  // model leaves the list (no subject) and done gets true; otherwise the
  // toast shows the reply's message, "NetworkFailedMsg" or "TimeOutHint"
  // and done gets false. Refused (false, nothing sent) while a deletion
  // waits.
  bool removeGroup(const GroupViewModel::Ptr& group, std::function<void(bool)> done = {});
  bool isRemoving() const { return removing_; }

  platform::reactive::Subject<Unit>& reloadSubject() { return *reload_; }

 private:
  std::shared_ptr<const ContactsSeam> seam_;
  bridge::tagGroupListObj list_;
  std::vector<GroupViewModel::Ptr> groups_;
  std::shared_ptr<platform::reactive::Subject<Unit>> reload_;
  bool removing_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace contacts
