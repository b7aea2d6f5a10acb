/*
 * Lists the members of one group, with their number in the footer. Both the group's own reload
 * signal and the general contacts reload notification lead to reload(), which refreshes the rows
 * and the count together. The mode must be set before the view loads and is passed on to each row
 * as it is bound.
 */
#include "screens/contacts/views/groupviewcontroller.h"

#include <QLabel>

#include "platform/ui/uikit.h"
#include "screens/contacts/onlineuserviewmodel.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/onlineusertableviewcell.h"

namespace contacts::views {

using platform::ui::IndexPath;

// The collection takes its title from the text table and any other group shows its own name.
GroupViewController::GroupViewController(GroupViewModel::Ptr group) : group_(std::move(group)) {
  if (group_)
    setTitle(group_->groupInfo().type != kGroupTypeCollection ? group_->groupInfo().name : Text("myCollection"));
}

void GroupViewController::viewDidLoad() {
  ContactsListScreen::viewDidLoad();
  view()->setObjectName("GroupViewController");
  platform::ui::ReuseList::DataSource ds;
  ds.sectionCount = [] { return 1; };
  ds.rowCount = [this](int) { return group_ ? static_cast<int>(group_->userList().size()) : 0; };
  ds.reuseIdentifier = [](IndexPath) { return std::string(OnlineUserTableViewCell::kReuseIdentifier); };
  ds.makeRow = [](const std::string&) -> platform::ui::ReuseListRow* { return new OnlineUserTableViewCell; };
  ds.bindRow = [this](platform::ui::ReuseListRow* row, IndexPath i) {
    auto* cell = static_cast<OnlineUserTableViewCell*>(row);
    cell->bindViewModel(group_->userList()[static_cast<size_t>(i.row)]);
    cell->setContactsMode(mode_);
  };
  table_->setDataSource(ds);
  // Only the collection gets a picture and text for its empty state; other groups keep the default
  // content.
  shell::views::EmptyDataContent empty;
  if (group_ && group_->groupInfo().type == kGroupTypeCollection)
    empty = EmptyContent("contact_phonebook", "noCollectedContacts");
  empty_->setContent(empty);
  reload();
}

// Also called at the end of viewDidLoad for the first fill. With no members, or no group, the
// count is hidden rather than shown as zero.
void GroupViewController::reload() {
  reloadList();
  const size_t n = group_ ? group_->userList().size() : 0;
  setFooterCount(TextWithNumber("personInTotal", static_cast<long long>(n)), n > 0);
}

void GroupViewController::bindViewModel() {
  ContactsListScreen::bindViewModel();
  std::weak_ptr<int> alive = alive_;
  QPointer<QWidget> v = view();
  if (group_) {
    subs_.Add(group_->reloadSubject().Subscribe([this, alive, v](const platform::reactive::Unit&) {
      // Widgets may be touched only on the main thread. The screen is tested inside the posted
      // call, as it may close before that call runs.
      OnMainThread(v, [this, alive] {
        if (!alive.expired()) reload();
      });
    }));
  }
  observe(kContactsDataReload, [this, alive] {
    if (!alive.expired()) reload();
  });
  followSelectionBar();
}

}  // namespace contacts::views
