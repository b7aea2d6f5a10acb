#pragma once
// One node of the company's department tree: the department's record, its
// sub-departments (name order when built), its own contacts (nickname
// order), a selection flag, and the cached list of all contacts of its
// subtree (its head count). Building, comparing, merging, head counts and
// selection walk the tree with lists of their own, never the call stack: a
// tree is as deep as the server's reply. Main thread once handed to the
// screens; a new tree may be built on any thread.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bridge/webcontacts.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/property.h"
#include "screens/contacts/onlineuserviewmodel.h"
#include "shell/viewmodel.h"

namespace contacts {

class DeptNodeViewModel : public shell::ViewModel {
 public:
  using Ptr = std::shared_ptr<DeptNodeViewModel>;
  // Users by department ID.
  using DeptUserDict = std::unordered_map<int64_t, OnlineUserList>;

  // init: an empty node.
  DeptNodeViewModel();
  ~DeptNodeViewModel() override;
  // initWithDepthNodeInfo:DeptUserDict: the node and its whole subtree.
  static Ptr initWithDepthNodeInfo(const bridge::tagDeptNodeObj& node, const DeptUserDict& users);

  const bridge::tagDeptInfoObj& deptInfo() const { return deptInfo_; }
  const std::vector<Ptr>& children() const { return children_; }
  const OnlineUserList& userList() const { return userList_; }

  // Every contact of the department and its sub-departments is chosen;
  // observable (current value, then each set).
  bool isSelected() const { return isSelected_.Get(); }
  void setIsSelected(bool v) { isSelected_.Set(v); }
  platform::reactive::Observable<bool> isSelectedSignal() const { return isSelected_.Signal(); }

  // A node without contacts and sub-departments answers its own flag;
  // otherwise false at the first unchosen contact or sub-department.
  bool isAllUserSelected() const;
  // The flag on every contact and node of the subtree, each node's own
  // flag after its contacts and sub-departments.
  void changeSubDeptSelectStatus(bool flag);
  // Own contacts first, then depth first through the sub-departments;
  // cached until the next updateWithData.
  const OnlineUserList& deptAllUserList();
  // Drops the cached list.
  void resetDeptAllUserList();

  // Same department IDs in the same shape (names, contacts and flags aside).
  bool isEqual(const DeptNodeViewModel& other) const;
  // Takes the other tree's data in place: surviving nodes keep their place,
  // identity and flag; new ones are appended in the other's order (the
  // other's nodes themselves), gone ones removed.
  void updateWithData(const DeptNodeViewModel& other);

  // The nodes in name order on the department name.
  static std::vector<Ptr> sortedByDeptName(const std::vector<Ptr>& nodes);

 private:
  bridge::tagDeptInfoObj deptInfo_;
  std::vector<Ptr> children_;
  OnlineUserList userList_;
  OnlineUserList deptAllUserList_;
  bool allUserListCached_ = false;
  platform::reactive::Property<bool> isSelected_{false};
};

}  // namespace contacts
