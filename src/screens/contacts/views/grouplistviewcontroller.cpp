/*
 * Lists the user's groups and, in browse mode, lets them be created and deleted. The rows read the
 * model's group list directly, so after a change the list is reloaded and the create button is
 * reconsidered together. That button sits in the bar while there are groups, and the empty
 * placeholder offers the same action when there are none. In the other modes a tap opens the
 * group's members, while in browse mode the cell handles the tap and asks for the members screen
 * through a callback. Deferred callbacks test alive_ before they touch the screen.
 */
#include "screens/contacts/views/grouplistviewcontroller.h"

#include <QAction>
#include <QLabel>
#include <QAbstractButton>
#include <QMenu>

#include "platform/ui/uikit.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/views/contactsviewcontroller.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/grouptableviewcell.h"
#include "screens/contacts/views/groupviewcontroller.h"

namespace contacts::views {

using platform::ui::IndexPath;

GroupListViewController::GroupListViewController() { setTitle(Text("myGroup")); }

void GroupListViewController::viewDidLoad() {
  ContactsListScreen::viewDidLoad();
  view()->setObjectName("GroupListViewController");
  std::weak_ptr<int> alive = alive_;
  platform::ui::ReuseList::DataSource ds;
  ds.sectionCount = [] { return 1; };
  ds.rowCount = [this](int) { return model_ ? static_cast<int>(model_->groupVMList().size()) : 0; };
  ds.reuseIdentifier = [](IndexPath) { return std::string(GroupTableViewCell::kReuseIdentifier); };
  ds.makeRow = [](const std::string&) -> platform::ui::ReuseListRow* { return new GroupTableViewCell; };
  ds.bindRow = [this, alive](platform::ui::ReuseListRow* row, IndexPath i) {
    auto* cell = static_cast<GroupTableViewCell*>(row);
    cell->bindViewModel(model_->groupVMList()[static_cast<size_t>(i.row)]);
    cell->setContactsMode(mode_);
    // Set on each bind, since the cell has no access to the navigation stack and can only ask this
    // screen to push.
    cell->pushDetailViewController = [this, alive](const GroupViewModel::Ptr& g) {
      if (!alive.expired()) pushGroupViewControllerWithViewModel(g);
    };
  };
  table_->setDataSource(ds);
  // This list has no head count, so the shared footer is flattened to zero height and its label
  // hidden.
  footer_->resize(footer_->width(), 0);
  countLab_->hide();
  table_->setSelectHandler([this, alive](IndexPath i) {
    if (!alive.expired()) didSelectRow(i);
  });
  // Creating and deleting are wired only for browsing; in a selection mode the list gets no menu,
  // no Delete key and no create button.
  if (mode_ == kContactsModeBrowse) {
    // Deleting is the row's action: its context menu or the Delete key.
    table_->setContextMenuHandler([this, alive](IndexPath i, QPoint at) {
      if (alive.expired()) return;
      // popup() returns at once, so the menu must outlive this handler: it lives on the heap,
      // deletes itself when closed, and otherwise goes with the table.
      auto* menu = new QMenu(table_);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      QAction* del = menu->addAction(QText("delete"));
      QObject::connect(del, &QAction::triggered, table_, [this, alive, row = i.row] {
        if (!alive.expired()) commitDeleteRow(row);
      });
      menu->popup(at);
    });
    table_->setDeleteKeyHandler([this, alive](IndexPath i) {
      if (!alive.expired()) commitDeleteRow(i.row);
    });
    shell::views::EmptyDataContent empty = EmptyContent("contact_group_empty", "noGroup");
    empty.buttonTitle = Text("createGroup");
    empty.buttonFont = platform::ui::SystemFontPx(18);
    empty.buttonTitleColour = Qt::white;
    empty.buttonBackgroundImage = "login_btn";
    empty.buttonSize = QSize(160, 40);
    empty.onButton = [this, alive] {
      if (!alive.expired()) didClickCreateGroupBtn();
    };
    empty_->setContent(empty);
    // The button is only stored here; the call below decides whether it goes into the bar, so it
    // must come after this assignment.
    createBtn_ = static_cast<QWidget*>(ImageBarButton(
        "create_icon",
        [this, alive] {
          if (!alive.expired()) didClickCreateGroupBtn();
        },
        "createGroupBtnItem"));
    updateRightButtonItem();
  }
}

void GroupListViewController::bindViewModel() {
  ContactsListScreen::bindViewModel();
  std::weak_ptr<int> alive = alive_;
  if (model_) {
    subs_.Add(model_->reloadSubject().Subscribe([this, alive](const platform::reactive::Unit&) {
      if (alive.expired()) return;
      reloadList();
      updateRightButtonItem();
    }));
  }
  followSelectionBar();
}

// Moves the create button between the bar and createBtn_ as the list gains its first group or
// loses its last. Calling it again without such a change is harmless, so each reload can do so.
void GroupListViewController::updateRightButtonItem() {
  if (mode_ != kContactsModeBrowse) return;
  const bool any = model_ && !model_->groupVMList().empty();
  if (any) {
    if (!createBtn_) return;
    setRightBarWidget(createBtn_);
  } else if (rightBarWidget()) {
    // The bar keeps the widget; it comes back with the first group.
    QWidget* keep = rightBarWidget();
    // A Qt parent deletes its children, so the button is detached before the bar lets go of it;
    // createBtn_ then holds it until a group exists again.
    keep->setParent(nullptr);
    keep->hide();
    createBtn_ = keep;
    setRightBarWidget(nullptr);
  }
  // Only the top controller refreshes the bar, as otherwise the bar belongs to another screen.
  if (auto* nav = navigationController(); nav && nav->topViewController().get() == this) nav->refreshBar();
}

void GroupListViewController::didClickCreateGroupBtn() {
  const size_t n = model_ ? model_->groupVMList().size() : 0;
  // The limit is tested before the members are chosen, so nobody picks contacts for a group that
  // would be refused.
  if (n >= kMaxUserGroups) {
    ShowTip(Text("maximumNumberOfGroups"));
    return;
  }
  // In this mode the presented screen asks for the name and creates the group itself, which leaves
  // the result callback nothing to do.
  ContactsViewController::presentSelectUserViewControllerFromViewController(this, kContactsModeNewGroup,
                                                                            [](const OnlineUserList&) {});
}

void GroupListViewController::pushGroupViewControllerWithViewModel(const GroupViewModel::Ptr& group) {
  auto vc = std::make_shared<GroupViewController>(group);
  vc->setContactsMode(mode_);
  if (navigationController()) navigationController()->pushViewController(vc, true);
}

// In browse mode the tap is left to the cell's rowTapped, whose option sheet can come back through
// pushDetailViewController.
void GroupListViewController::didSelectRow(IndexPath i) {
  if (mode_ == kContactsModeBrowse || !model_) return;
  if (static_cast<size_t>(i.row) < model_->groupVMList().size())
    pushGroupViewControllerWithViewModel(model_->groupVMList()[static_cast<size_t>(i.row)]);
}

// Both the context menu and the Delete key end here with a plain row number, which is checked
// against the current list because the list may have shrunk since the menu opened.
void GroupListViewController::commitDeleteRow(int row) {
  if (mode_ != kContactsModeBrowse || !model_ || row < 0 || static_cast<size_t>(row) >= model_->groupVMList().size())
    return;
  // The group itself is held from here on, not its row, so a reload while the alert is open can't
  // redirect the deletion to another group.
  auto group = model_->groupVMList()[static_cast<size_t>(row)];
  std::weak_ptr<int> alive = alive_;
  deleteAlert_ = platform::ui::AlertController::Create(
      Text("deleteGroup"), TextWithString("areYouSureToDelete", group->groupInfo().name), platform::ui::AlertStyle::Alert);
  deleteAlert_->addAction({Text("Cancel"), platform::ui::AlertActionStyle::Cancel, nullptr});
  deleteAlert_->addAction({Text("delete"), platform::ui::AlertActionStyle::Destructive,
                           [this, alive, group](const auto&) {
                             // The screen is tested twice, once when the button is pressed and
                             // again when the removal answers, since it may close in between. A
                             // failed removal leaves the list as it is.
                             if (alive.expired() || !model_) return;
                             model_->removeGroup(group, [this, alive](bool removed) {
                               if (alive.expired() || !removed) return;
                               reloadList();
                               updateRightButtonItem();
                             });
                           }});
  // Over the dimmed list, with the keyboard, as every alert of the window.
  platform::ui::AlertController::Show(this, deleteAlert_, true);
}

}  // namespace contacts::views
