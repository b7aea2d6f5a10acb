#pragma once
// One department: its own contacts, then its sub-departments; tapping a
// sub-department pushes the same screen for it. The search button asks the
// contacts screen at the root of the stack to search; in a selection mode
// a close button ends the selection. Main thread.
#include "screens/contacts/deptnodeviewmodel.h"
#include "screens/contacts/views/contactslistscreen.h"

namespace contacts::views {

class DeptNodeViewController : public ContactsListScreen {
 public:
  explicit DeptNodeViewController(DeptNodeViewModel::Ptr node);
  const DeptNodeViewModel::Ptr& deptViewModel() const { return node_; }
  void didClickSearchBtn();
  void didSelectRow(platform::ui::IndexPath index);

 protected:
  void viewDidLoad() override;
  void bindViewModel() override;

 private:
  DeptNodeViewModel::Ptr node_;
};

}  // namespace contacts::views
