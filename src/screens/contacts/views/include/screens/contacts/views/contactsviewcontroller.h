#pragma once
// The address book: a search bar, the fixed rows "my collection" and "my
// groups", the root department's contacts and sub-departments, and the
// company's head count. The home tab holds one in browse mode; the same
// screen, presented as a layer with its own stack, chooses contacts for
// the presenting screen (mode 1, the meeting's invitations) or the members
// of a new group (mode 2, which then asks for the group's name and creates
// it), with the selection bar at its bottom. Main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/webcontacts.h"
#include "platform/ui/alertcontroller.h"
#include "screens/contacts/contactsviewmodel.h"
#include "screens/contacts/views/contactslistscreen.h"
#include "shell/router.h"

namespace platform::ui {
class RefreshControl;
}
namespace shell::views {
class PlainSearchBar;
}

namespace contacts::views {

class ContactsViewController : public ContactsListScreen, public shell::RoutableController {
 public:
  static constexpr char kClassName[] = "ContactsViewController";
  std::string controllerClassName() const override { return kClassName; }
  // A route's view model, when it is a contacts model.
  void setViewModel(std::shared_ptr<shell::ViewModel> viewModel) override;
  using ContactsListScreen::setViewModel;

  using SelectResult = std::function<void(const OnlineUserList&)>;
  // The model of a screen made without one (the product's by default).
  using ModelFactory = std::function<ContactsViewModel::Ptr()>;
  static void SetModelFactory(ModelFactory factory);

  ContactsViewController();
  ~ContactsViewController() override;

  // Opens a selection screen as a layer over `from`, sharing the view
  // model of the contacts screen on the window's stacks when there is one.
  static std::shared_ptr<ContactsViewController> presentSelectUserViewControllerFromViewController(
      platform::ui::ViewController* from, uint64_t mode, SelectResult result);

  // Made on first read when none was given.
  const ContactsViewModel::Ptr& contactsViewModel();
  void setContactsViewModel(ContactsViewModel::Ptr model) { model_ = std::move(model); }
  void setSelectResultBlock(SelectResult result) { selectResult_ = std::move(result); }

  void loadDataWithShowHUD(bool show);
  bool isShowLoadDataHUD() const { return showHUD_; }
  void presentSearchViewController();
  // The contacts tab was selected (also when it already was).
  void tabBarDidSelect();

  // Mode 2's steps.
  void pushEnterGroupNameView();
  static bool checkGroupName(const std::string& text);
  void textDidChanged(const std::string& text);
  void createGroup();
  const bridge::tagCreateGroupInfoObj& createGroupInfoObj() const { return createGroupInfoObj_; }
  const std::shared_ptr<platform::ui::AlertController>& groupNameAlert() const { return groupNameAlert_; }

  // The fixed rows: {title key, image}.
  const std::vector<std::pair<std::string, std::string>>& sections();
  void didSelectRow(platform::ui::IndexPath index);
  // The bar's Submit.
  void confirmSelection(const OnlineUserList& list);

  shell::views::PlainSearchBar* searchBar() const { return searchBar_; }
  platform::ui::RefreshControl* refreshHeader() const { return refresh_; }

 protected:
  void viewDidLoad() override;
  void viewDidLoadFinished() override;
  void bindViewModel() override;
  int topStripHeight() const override { return 50; }
  void layoutTopStrip(QWidget* view) override;

 private:
  void reloadTable();
  void updateFooter();
  bool hasContacts();
  std::shared_ptr<ContactsViewController> self();

  ContactsViewModel::Ptr model_;
  SelectResult selectResult_;
  bool showHUD_ = false;
  std::vector<std::pair<std::string, std::string>> sections_;
  std::shared_ptr<platform::ui::AlertController> groupNameAlert_;
  bridge::tagCreateGroupInfoObj createGroupInfoObj_;
  QWidget* searchStrip_ = nullptr;
  shell::views::PlainSearchBar* searchBar_ = nullptr;
  platform::ui::RefreshControl* refresh_ = nullptr;
};

}  // namespace contacts::views
