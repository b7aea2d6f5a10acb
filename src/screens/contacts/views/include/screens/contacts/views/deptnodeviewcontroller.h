#pragma once
// One department: its own contacts, then its sub-departments; tapping a
// sub-department pushes the same screen for it. The search button asks the
// contacts screen at the root of the stack to search; in a selection mode
// a close button ends the selection. Main thread.
#include <cstdint>
#include <string>

#include "screens/contacts/deptnodeviewmodel.h"
#include "screens/contacts/views/contactslistscreen.h"

namespace contacts::views {

// A department's rows, its contacts first, then its sub-departments: the
// count, the kind of row at an index, and the binding of one in the mode.
int DeptContentRowCount(const DeptNodeViewModel::Ptr& node);
std::string DeptContentReuseIdentifier(const DeptNodeViewModel& node, int row);
void BindDeptContentRow(platform::ui::ReuseListRow* row, const DeptNodeViewModel& node, int index, uint64_t mode);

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
