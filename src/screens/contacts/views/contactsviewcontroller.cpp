/*
 * Top screen of the contacts, used both for browsing and for choosing people. Section 0 holds
 * fixed rows for the collection and the groups, section 1 the users and child departments directly
 * under the root department. Data comes from a ContactsViewModel, and a reload notification makes
 * the screen refresh its table, footer and title. In the selecting modes the result bar hands the
 * chosen users to confirmSelection, which either asks for a group name and creates the group or
 * passes the list to the caller's block. The mode has to be set before the view loads, because the
 * rows, the close button and the subscriptions depend on it.
 */
#include "screens/contacts/views/contactsviewcontroller.h"

#include <QLabel>
#include <QLineEdit>

#include "platform/ui/refreshcontrol.h"
#include "platform/ui/uikit.h"
#include "screens/contacts/contactsearch.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/views/contactsearchviewcontroller.h"
#include "screens/contacts/views/contactselectresultview.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/deptnodetableviewcell.h"
#include "screens/contacts/views/deptnodeviewcontroller.h"
#include "screens/contacts/views/grouplistviewcontroller.h"
#include "screens/contacts/views/grouptableviewcell.h"
#include "screens/contacts/views/groupviewcontroller.h"
#include "screens/contacts/views/onlineusertableviewcell.h"
#include "shell/views/smallviews.h"
#include "shell/views/windowhelpers.h"
#include "shell/views/windowservices.h"

namespace contacts::views {

using platform::ui::IndexPath;
using platform::ui::RefreshControl;
using platform::ui::RefreshState;
using shell::views::AppAdditions;

namespace {
// One factory for the whole program, empty until SetModelFactory is called.
ContactsViewController::ModelFactory& Factory() {
  static ContactsViewController::ModelFactory factory;
  return factory;
}

QWidget* SectionHeader(const std::string& title) {
  auto* h = new QWidget;
  h->setAutoFillBackground(true);
  QPalette p = h->palette();
  p.setColor(QPalette::Window, Hex(kContactsTableColour));
  h->setPalette(p);
  auto* l = new QLabel(QString::fromStdString(title), h);
  l->setObjectName("sectionTitle");
  l->setFont(platform::ui::SystemFontPx(14));
  QPalette lp = l->palette();
  lp.setColor(QPalette::WindowText, Hex("#6F7378"));
  lp.setColor(QPalette::Text, Hex("#6F7378"));
  l->setPalette(lp);
  l->setGeometry(15, 0, 300, 40);
  return h;
}
}  // namespace

// The factory is asked only when a screen needs a model and has none, so a change here does not
// touch screens that already have theirs.
void ContactsViewController::SetModelFactory(ModelFactory factory) { Factory() = std::move(factory); }

ContactsViewController::ContactsViewController() { createGroupInfoObj_.type = kUserGroupType; }

// A model can be handed from one screen to another, as
// presentSelectUserViewControllerFromViewController does, so ticks left in its tree would outlive
// this screen.
ContactsViewController::~ContactsViewController() {
  // The tree's selection ends with the screen.
  if (model_ && model_->rootDeptViewModel()) model_->rootDeptViewModel()->changeSubDeptSelectStatus(false);
}

// Works only on a screen owned by a shared_ptr; shared_from_this throws otherwise.
std::shared_ptr<ContactsViewController> ContactsViewController::self() {
  return std::static_pointer_cast<ContactsViewController>(shared_from_this());
}

// A null or any other kind of view model fails the cast and leaves the present model_ in place.
void ContactsViewController::setViewModel(std::shared_ptr<shell::ViewModel> viewModel) {
  if (auto model = std::dynamic_pointer_cast<ContactsViewModel>(viewModel)) model_ = std::move(model);
}

// The model is made on first use, by the factory if one is set. Code in this class goes through
// this getter instead of model_, so it does not depend on who set the model or when; the
// destructor reads model_ directly so as not to create one just to clear it.
const ContactsViewModel::Ptr& ContactsViewController::contactsViewModel() {
  if (!model_) model_ = Factory() ? Factory()() : shell::ViewModel::Create<ContactsViewModel>();
  return model_;
}

// Opens a selecting screen in a navigation stack of its own. If a contacts screen already exists,
// its model is taken over, so contacts it has loaded need not be fetched again. The result block
// is called only in invite mode. With a null from, the screen is built and returned but not
// presented.
std::shared_ptr<ContactsViewController> ContactsViewController::presentSelectUserViewControllerFromViewController(
    platform::ui::ViewController* from, uint64_t mode, SelectResult result) {
  auto found = shell::views::BaseViewController::viewControllerInstanceForClass<ContactsViewController>();
  auto vc = std::make_shared<ContactsViewController>();
  vc->setContactsMode(mode);
  vc->setTitle(Text("selectContact"));
  vc->setSelectResultBlock(std::move(result));
  if (found) vc->setContactsViewModel(found->contactsViewModel());
  auto nav = std::make_shared<shell::views::StyledNavigationController>(vc);
  if (from) from->presentViewController(nav, true);
  return vc;
}

// Built once and then kept, so a mode set after the first call has no effect on the rows. Browsing
// gives two rows, a new group only the first. The row left out is the last one, which is why
// didSelectRow can rely on row 1 being the groups.
const std::vector<std::pair<std::string, std::string>>& ContactsViewController::sections() {
  if (sections_.empty()) {
    sections_.push_back({"myCollection", "icon_collection"});
    if (mode_ != kContactsModeNewGroup) sections_.push_back({"myGroup", "icon_group"});
  }
  return sections_;
}

// Decides three things: whether the table has sections at all, whether the footer count shows, and
// whether the first load is needed.
bool ContactsViewController::hasContacts() { return !contactsViewModel()->allUserViewModelList().empty(); }

void ContactsViewController::viewDidLoad() {
  ContactsListScreen::viewDidLoad();
  auto model = contactsViewModel();
  if (mode_ == kContactsModeBrowse) setViewModel(shell::views::ScreenModelOf(model));
  QWidget* v = view();
  v->setObjectName("ContactsViewController");
  if (mode_ != kContactsModeBrowse) addCloseButton();
  // The bar in the minimal style on white.
  searchStrip_ = new QWidget(v);
  searchStrip_->setAutoFillBackground(true);
  QPalette wp = searchStrip_->palette();
  wp.setColor(QPalette::Window, Qt::white);
  searchStrip_->setPalette(wp);
  searchBar_ = new shell::views::PlainSearchBar(searchStrip_);
  searchBar_->setupUI();
  searchBar_->setPlaceholder(QText("search"));
  std::weak_ptr<int> alive = alive_;
  // The bar never edits: a touch opens the search screen.
  searchBar_->textDidBeginEditing = [this, alive] {
    if (alive.expired()) return;
    // The focus is given up before the search opens; otherwise the bar would still hold it
    // underneath.
    searchBar_->resignFirstResponder();
    presentSearchViewController();
  };

  platform::ui::ReuseList::DataSource ds;
  // Without contacts even the fixed rows disappear, since both sections go together.
  ds.sectionCount = [this] { return hasContacts() ? 2 : 0; };
  ds.rowCount = [this](int s) {
    if (s == 0) return static_cast<int>(sections().size());
    return DeptContentRowCount(contactsViewModel()->rootDeptViewModel());
  };
  ds.headerHeight = [](int s) { return s == 1 ? 40 : 0; };
  ds.makeHeader = [](int) { return SectionHeader(Text("corporateContact")); };
  // The identifier ties three steps together: it is chosen here, makeRow builds the class that
  // belongs to it, and bindRow casts to that class. A new kind of row must be added to all three,
  // or the static_cast below would hit the wrong type.
  ds.reuseIdentifier = [this](IndexPath i) -> std::string {
    if (i.section == 0) return GroupTableViewCell::kReuseIdentifier;
    return DeptContentReuseIdentifier(*contactsViewModel()->rootDeptViewModel(), i.row);
  };
  ds.makeRow = [](const std::string& id) -> platform::ui::ReuseListRow* {
    if (id == GroupTableViewCell::kReuseIdentifier) return new GroupTableViewCell;
    if (id == OnlineUserTableViewCell::kReuseIdentifier) return new OnlineUserTableViewCell;
    return new DeptNodeTableViewCell;
  };
  ds.bindRow = [this](platform::ui::ReuseListRow* row, IndexPath i) {
    if (i.section == 0) {
      const auto& entry = sections()[static_cast<size_t>(i.row)];
      static_cast<GroupTableViewCell*>(row)->showFixedRow(Text(entry.first), entry.second);
      return;
    }
    BindDeptContentRow(row, *contactsViewModel()->rootDeptViewModel(), i.row, mode_);
  };
  table_->setDataSource(ds);
  table_->setSelectHandler([this, alive](IndexPath i) {
    if (!alive.expired()) didSelectRow(i);
  });
  // Pulling to refresh exists only while browsing. Elsewhere refresh_ stays unset, hence the
  // checks before each use of it.
  if (mode_ == kContactsModeBrowse) {
    refresh_ = new RefreshControl(RefreshControl::Edge::Top, table_);
    refresh_->setObjectName("refreshHeader");
    refresh_->setTitle(QText("pull2update"), RefreshState::Idle);
    refresh_->setTitle(QText("release2update"), RefreshState::Pulling);
    refresh_->setTitle(QText("updating"), RefreshState::Refreshing);
    refresh_->setTitle(QText("updated"), RefreshState::WillRefresh);
    refresh_->setRefreshingHandler([this, alive] {
      if (!alive.expired()) loadDataWithShowHUD(true);
    });
    table_->setHeaderView(refresh_);
  }
  empty_->setContent(EmptyContent("contact_phonebook", "noContactsToView"));
  updateFooter();
  // The layout run by the base viewDidLoad came before the search strip existed, so it is repeated
  // now.
  layoutScreen();
}

void ContactsViewController::viewDidLoadFinished() {
  ContactsListScreen::viewDidLoadFinished();
  // A selecting screen that took over a filled model skips the load.
  if (!hasContacts()) loadDataWithShowHUD(true);
  if (mode_ != kContactsModeBrowse) {
    // The bar goes into the stack's view rather than this screen's own, so it stays in place while
    // departments or groups are pushed.
    QWidget* host = navigationController() ? navigationController()->view() : view();
    std::weak_ptr<int> alive = alive_;
    ContactSelectResultView::instance()->showContainerViewToView(host, mode_, [this, alive](OnlineUserList list) {
      if (!alive.expired()) confirmSelection(list);
    });
  }
}

void ContactsViewController::layoutTopStrip(QWidget* v) {
  // Both checks are needed for the first layout, which the base class runs before these widgets
  // are made.
  if (searchStrip_) searchStrip_->setGeometry(0, 0, v->width(), 50);
  if (searchBar_) searchBar_->setGeometry(0, 0, v->width(), 50);
}

// Each model event is moved to the main thread with the view as guard, and alive is tested there,
// because the screen may be destroyed between the event and the queued call.
void ContactsViewController::bindViewModel() {
  ContactsListScreen::bindViewModel();
  auto model = contactsViewModel();
  std::weak_ptr<int> alive = alive_;
  QPointer<QWidget> v = view();
  subs_.Add(model->structChangeSubject().Subscribe([this, alive, v](const platform::reactive::Unit&) {
    OnMainThread(v, [this, alive] {
      if (alive.expired()) return;
      auto* nav = navigationController();
      // Nothing to do when this screen is already on top. Otherwise the screens above may show
      // departments of the old structure, so the user is brought back here and told why.
      if (!nav || nav->topViewController().get() == this) return;
      nav->popToViewController(this, true);
      ShowTip(Text("contactStructChange"));
    });
  }));
  // Skip(1) passes over the signal's first value, so only what follows it acts on the HUD and the
  // refresh header. showHUD_ is the choice made in the latest loadDataWithShowHUD.
  subs_.Add(model->isLoadingSignal().Skip(1).Subscribe([this, alive, v](const bool& loading) {
    OnMainThread(v, [this, alive, loading] {
      if (alive.expired()) return;
      if (loading && showHUD_) {
        AppAdditions::showBusyHUD();
      } else {
        if (refresh_) refresh_->endRefreshing();
        AppAdditions::stopBusyHUD();
      }
    });
  }));
  subs_.Add(model->refreshGroupListExecuting().Skip(1).Subscribe([alive, v](const bool& busy) {
    OnMainThread(v, [alive, busy] {
      if (alive.expired()) return;
      if (busy)
        AppAdditions::showBusyHUD();
      else
        AppAdditions::stopBusyHUD();
    });
  }));
  observe(kContactsDataReload, [this, alive] {
    if (alive.expired()) return;
    reloadTable();
    const auto& root = contactsViewModel()->rootDeptViewModel();
    // An empty root name keeps the title the screen already has.
    if (root && !root->deptInfo().name.empty()) setTitle(root->deptInfo().name);
  });
  if (mode_ != kContactsModeBrowse) {
    // Only the start is handled here. When creating fails, createGroup takes the HUD down itself.
    subs_.Add(model->createGroupExecuting().Skip(1).Subscribe([this, alive, v](const bool& busy) {
      OnMainThread(v, [this, alive, busy] {
        if (!alive.expired() && busy) AppAdditions::showBusyHUD(view(), std::string());
      });
    }));
    followSelectionBar();
  }
}

void ContactsViewController::reloadTable() {
  reloadList();
  updateFooter();
}

// The number is that of the root department's whole user list, 0 when there is no root yet, while
// hasContacts decides whether the label shows.
void ContactsViewController::updateFooter() {
  const auto& root = contactsViewModel()->rootDeptViewModel();
  const size_t n = root ? root->deptAllUserList().size() : 0;
  setFooterCount(TextWithNumber("personInTotal", static_cast<long long>(n)), hasContacts());
}

// showHUD_ must be set before loadData, because the loading signal reads it. If no load was
// started and none is running, no signal will come to end a pull in progress, so the header is
// released here. If one is running, its end does that.
void ContactsViewController::loadDataWithShowHUD(bool show) {
  showHUD_ = show;
  if (!contactsViewModel()->loadData() && refresh_ && refresh_->isRefreshing() && !contactsViewModel()->isLoading())
    refresh_->endRefreshing();
}

// Choosing the tab loads again without the busy HUD.
void ContactsViewController::tabBarDidSelect() { loadDataWithShowHUD(false); }

// Section 1 lists users first and then child departments. With 3 users and 2 children, row 4 opens
// children()[4 - 3], the second department, while rows 0 to 2 push nothing. Testing the row
// against the user count first keeps the unsigned subtraction from wrapping around. Each pushed
// screen gets the same mode, so a selection goes on through the levels.
void ContactsViewController::didSelectRow(IndexPath i) {
  std::shared_ptr<platform::ui::ViewController> next;
  auto model = contactsViewModel();
  if (i.section == 0 && i.row == 0) {
    auto vc = std::make_shared<GroupViewController>(model->collectionViewModel());
    vc->setContactsMode(mode_);
    next = vc;
  } else if (i.section == 0 && i.row == 1) {
    auto vc = std::make_shared<GroupListViewController>();
    vc->setGroupListViewModel(model->groupListViewModel());
    vc->setContactsMode(mode_);
    next = vc;
  } else if (i.section == 1) {
    const auto& root = model->rootDeptViewModel();
    const size_t users = root->userList().size();
    if (static_cast<size_t>(i.row) >= users && static_cast<size_t>(i.row) - users < root->children().size()) {
      auto vc = std::make_shared<DeptNodeViewController>(root->children()[static_cast<size_t>(i.row) - users]);
      vc->setContactsMode(mode_);
      next = vc;
    }
  }
  if (next && navigationController()) navigationController()->pushViewController(next, true);
}

void ContactsViewController::presentSearchViewController() {
  auto vc = std::make_shared<ContactsSearchViewController>();
  vc->setAllUserViewModelList(contactsViewModel()->allUserViewModelList());
  // The search gets today's list and also a way to ask for a newer one. The weak pointer keeps
  // this callback from holding the model alive; once the model is gone, the answer is an empty
  // list.
  std::weak_ptr<ContactsViewModel> weakModel = contactsViewModel();
  vc->setAllUserListProvider([weakModel] {
    auto m = weakModel.lock();
    return m ? m->allUserViewModelList() : OnlineUserList();
  });
  vc->setContactsMode(mode_);
  platform::ui::ViewController* from = navigationController() ? static_cast<platform::ui::ViewController*>(navigationController()) : this;
  // The search belongs to the screen the user sees: the stack presents it.
  from->presentViewController(vc, true);
}

// For a new group the screen stays open until the group exists, whereas an invitation delivers the
// list and closes at once. Other modes ignore the confirmation.
void ContactsViewController::confirmSelection(const OnlineUserList& list) {
  if (mode_ == kContactsModeNewGroup) {
    // Cleared first, since the user can cancel the name, change the choice and confirm again; the
    // earlier ids would otherwise be sent too.
    createGroupInfoObj_.userList.clear();
    for (const auto& user : list) createGroupInfoObj_.userList.push_back(user->userId());
    pushEnterGroupNameView();
  } else if (mode_ == kContactsModeInvite) {
    if (selectResult_) selectResult_(list);
    didClickCloseBtn();
  }
}

bool ContactsViewController::checkGroupName(const std::string& text) { return CheckGroupName(text); }

// Stored at every change of the field, so the name survives the closing of the alert.
void ContactsViewController::textDidChanged(const std::string& text) { createGroupInfoObj_.groupName = text; }

// Asks for the name, filled in with what was typed before. A name that fails checkGroupName leads
// to a message and then back to this method, so the user corrects the text instead of starting
// over.
void ContactsViewController::pushEnterGroupNameView() {
  std::weak_ptr<int> alive = alive_;
  const std::string kept = createGroupInfoObj_.groupName;
  groupNameAlert_ = platform::ui::AlertController::Create(Text("groupName"), "", platform::ui::AlertStyle::Alert);
  auto* field = groupNameAlert_->addTextField(Text("pleaseEnterAGroupName"));
  // Set before the signal is connected, so filling in the old name does not count as typing.
  field->setText(QString::fromStdString(kept));
  QObject::connect(field, &QLineEdit::textChanged, field, [this, alive](const QString& t) {
    if (!alive.expired()) textDidChanged(t.toStdString());
  });
  groupNameAlert_->addAction({Text("Cancel"), platform::ui::AlertActionStyle::Default, nullptr});
  groupNameAlert_->addAction({Text("Ok"), platform::ui::AlertActionStyle::Default, [this, alive](const auto&) {
                                if (alive.expired()) return;
                                if (checkGroupName(createGroupInfoObj_.groupName)) {
                                  createGroup();
                                  return;
                                }
                                messageBox(Text("createGroupNameError"), [this, alive] {
                                  if (!alive.expired()) pushEnterGroupNameView();
                                });
                              }});
  // Over the selection layer: from the end of its chain of presented screens.
  platform::ui::ViewController* on = navigationController() ? static_cast<platform::ui::ViewController*>(navigationController()) : this;
  while (on->presentedViewController()) on = on->presentedViewController().get();
  platform::ui::AlertController::Show(on, groupNameAlert_, true);
}

// The answer may arrive after the screen was closed, hence the alive test. Success closes the
// whole selection; on failure only the HUD goes, and the chosen users and the name are kept for
// another try.
void ContactsViewController::createGroup() {
  std::weak_ptr<int> alive = alive_;
  contactsViewModel()->createGroup(createGroupInfoObj_, [this, alive](bool created) {
    if (alive.expired()) return;
    if (created) {
      didClickCloseBtn();
    } else {
      AppAdditions::stopBusyHUD();
    }
  });
}

}  // namespace contacts::views
