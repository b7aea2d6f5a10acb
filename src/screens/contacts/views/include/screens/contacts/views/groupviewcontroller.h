#pragma once
// The members of one group (the collection or a user group) as contact
// rows, with their count; kept current by the group's reloads and the
// contacts loads. Main thread.
#include "screens/contacts/groupviewmodel.h"
#include "screens/contacts/views/contactslistscreen.h"

namespace contacts::views {

class GroupViewController : public ContactsListScreen {
 public:
  explicit GroupViewController(GroupViewModel::Ptr group);
  const GroupViewModel::Ptr& groupViewModel() const { return group_; }

 protected:
  void viewDidLoad() override;
  void bindViewModel() override;

 private:
  void reload();
  GroupViewModel::Ptr group_;
};

}  // namespace contacts::views
