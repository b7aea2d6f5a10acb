#pragma once
// The user's groups: a row per user group, the create button (at most 10
// groups) and the empty placeholder in browse mode, deleting a group by its
// row's context menu or the Delete key after a confirmation; in the
// selection modes a row opens its members and its box ticks all of them.
// Main thread.
#include "platform/ui/alertcontroller.h"
#include "screens/contacts/groupviewmodel.h"
#include "screens/contacts/views/contactslistscreen.h"

namespace contacts::views {

inline constexpr size_t kMaxUserGroups = 10;

class GroupListViewController : public ContactsListScreen {
 public:
  GroupListViewController();
  void setGroupListViewModel(GroupListViewModel::Ptr model) { model_ = std::move(model); }
  const GroupListViewModel::Ptr& groupListViewModel() const { return model_; }

  void didClickCreateGroupBtn();
  void pushGroupViewControllerWithViewModel(const GroupViewModel::Ptr& group);
  void updateRightButtonItem();
  void didSelectRow(platform::ui::IndexPath index);
  // The delete of a row: the confirmation, then the model's removal.
  void commitDeleteRow(int row);
  const std::shared_ptr<platform::ui::AlertController>& deleteAlert() const { return deleteAlert_; }
  QWidget* createGroupBtnItem() const { return createBtn_; }

 protected:
  void viewDidLoad() override;
  void bindViewModel() override;

 private:
  GroupListViewModel::Ptr model_;
  QPointer<QWidget> createBtn_;
  std::shared_ptr<platform::ui::AlertController> deleteAlert_;
};

}  // namespace contacts::views
