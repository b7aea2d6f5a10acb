/*
 * Shows one department as a single-section list, its own users first and its sub-departments after
 * them. The row count, the reuse identifier and the binding are each worked out from a row number,
 * and all three must agree on that order. Tapping a sub-department pushes another controller of
 * this same class with the same mode, so the depth of the tree becomes the depth of the navigation
 * stack. Searching is handed back to the contacts screen at the bottom of that stack.
 */
#include "screens/contacts/views/deptnodeviewcontroller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "platform/ui/uikit.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/contactsviewmodel.h"
#include "screens/contacts/views/contactsviewcontroller.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/deptnodetableviewcell.h"
#include "screens/contacts/views/onlineusertableviewcell.h"
#include "shell/views/viewhelpers.h"

namespace contacts::views {

using platform::ui::IndexPath;

// The identifier and bind callbacks dereference the node unchecked, so a null node has to report
// zero rows here.
int DeptContentRowCount(const DeptNodeViewModel::Ptr& node) {
  return node ? static_cast<int>(node->userList().size() + node->children().size()) : 0;
}

// With 3 users and 2 sub-departments, rows 0 to 2 are user rows and rows 3 and 4 are department
// rows.
std::string DeptContentReuseIdentifier(const DeptNodeViewModel& node, int row) {
  return row < static_cast<int>(node.userList().size()) ? OnlineUserTableViewCell::kReuseIdentifier
                                                         : DeptNodeTableViewCell::kReuseIdentifier;
}

// The casts are unchecked: the row must have been made for the identifier that
// DeptContentReuseIdentifier gives for the same index. With 3 users, index 4 binds children()[1].
void BindDeptContentRow(platform::ui::ReuseListRow* row, const DeptNodeViewModel& node, int index, uint64_t mode) {
  const size_t users = node.userList().size();
  if (static_cast<size_t>(index) < users) {
    auto* cell = static_cast<OnlineUserTableViewCell*>(row);
    cell->bindViewModel(node.userList()[static_cast<size_t>(index)]);
    cell->setContactsMode(mode);
  } else {
    auto* cell = static_cast<DeptNodeTableViewCell*>(row);
    cell->bindViewModel(node.children()[static_cast<size_t>(index) - users]);
    cell->setContactsMode(mode);
  }
}

DeptNodeViewController::DeptNodeViewController(DeptNodeViewModel::Ptr node) : node_(std::move(node)) {
  if (node_) setTitle(node_->deptInfo().name);
}

void DeptNodeViewController::viewDidLoad() {
  ContactsListScreen::viewDidLoad();
  view()->setObjectName("DeptNodeViewController");
  // The button and selection callbacks hold a raw this, so each tests this token first; it expires
  // together with the screen.
  std::weak_ptr<int> alive = alive_;
  setRightBarWidget(ImageBarButton(
      "icon_search",
      [this, alive] {
        if (!alive.expired()) didClickSearchBtn();
      },
      "searchButton"));
  if (mode_ != kContactsModeBrowse) {
    // The close button beside the back button.
    auto* left = new QWidget;
    left->setObjectName("backAndClose");
    auto* row = new QHBoxLayout(left);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(shell::views::createTintedBackArrow(QColor(0x28, 0x28, 0x2D), [this, alive] {
      if (!alive.expired() && navigationController()) navigationController()->popViewController(true);
    }));
    row->addWidget(ImageBarButton(
        "close",
        [this, alive] {
          if (!alive.expired()) didClickCloseBtn();
        },
        "closeButton"));
    left->adjustSize();
    setLeftBarWidget(left);
  }
  platform::ui::ReuseList::DataSource ds;
  ds.sectionCount = [] { return 1; };
  ds.rowCount = [this](int) { return DeptContentRowCount(node_); };
  ds.reuseIdentifier = [this](IndexPath i) { return DeptContentReuseIdentifier(*node_, i.row); };
  // Must create the class that BindDeptContentRow later casts to, so a new kind of row has to be
  // added in both places and in DeptContentReuseIdentifier.
  ds.makeRow = [](const std::string& id) -> platform::ui::ReuseListRow* {
    if (id == OnlineUserTableViewCell::kReuseIdentifier) return new OnlineUserTableViewCell;
    return new DeptNodeTableViewCell;
  };
  ds.bindRow = [this](platform::ui::ReuseListRow* row, IndexPath i) { BindDeptContentRow(row, *node_, i.row, mode_); };
  table_->setDataSource(ds);
  table_->setSelectHandler([this, alive](IndexPath i) {
    if (!alive.expired()) didSelectRow(i);
  });
  empty_->setContent(EmptyContent("contact_phonebook", "noContactsToView"));
  // The number comes from deptAllUserList(), but whether it shows depends on userList(): a
  // department with sub-departments and no users of its own shows no count.
  const size_t all = node_ ? node_->deptAllUserList().size() : 0;
  setFooterCount(TextWithNumber("personInTotal", static_cast<long long>(all)), node_ && !node_->userList().empty());
}

void DeptNodeViewController::bindViewModel() {
  ContactsListScreen::bindViewModel();
  std::weak_ptr<int> alive = alive_;
  countLab_->setVisible(node_ && !node_->userList().empty());
  observe(kContactsDataReload, [this, alive] {
    if (!alive.expired()) reloadList();
  });
  followSelectionBar();
}

// User rows are ignored here. Subtracting the users gives the child's position: with 3 users, row
// 4 opens child 1, and row 5 is dropped if there are only 2 children.
void DeptNodeViewController::didSelectRow(IndexPath i) {
  if (!node_) return;
  const size_t users = node_->userList().size();
  if (static_cast<size_t>(i.row) < users) return;
  const size_t child = static_cast<size_t>(i.row) - users;
  if (child >= node_->children().size()) return;
  auto vc = std::make_shared<DeptNodeViewController>(node_->children()[child]);
  // The mode has to be set before the push, because viewDidLoad reads it to decide whether to
  // build the close button.
  vc->setContactsMode(mode_);
  if (navigationController()) navigationController()->pushViewController(vc, true);
}

// The search belongs to the stack's first controller; if that isn't a contacts screen, the click
// does nothing.
void DeptNodeViewController::didClickSearchBtn() {
  auto* nav = navigationController();
  if (!nav || nav->viewControllers().empty()) return;
  if (auto contacts = std::dynamic_pointer_cast<ContactsViewController>(nav->viewControllers().front()))
    contacts->presentSearchViewController();
}

}  // namespace contacts::views
