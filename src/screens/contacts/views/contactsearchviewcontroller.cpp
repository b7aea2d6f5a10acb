/*
 * Filters a list of contacts by nickname while the user types and shows the matches in a table.
 * The full list is kept in all_, and each change of text rebuilds resultList_ from it, then the
 * footer, then the rows, which read resultList_ directly. A data reload fetches all_ again through
 * provider_ and repeats the search with the text already typed. The shared selection bar is moved
 * onto this screen when it loads and, outside browse mode, handed back on cancel. Closing goes
 * through closing_, so that Cancel, Esc and an ended selection cannot dismiss the screen twice.
 */
#include "screens/contacts/views/contactsearchviewcontroller.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/ui/uikit.h"
#include "screens/contacts/contactsearch.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/contactsviewmodel.h"
#include "screens/contacts/views/contactselectresultview.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/onlineusertableviewcell.h"
#include "shell/views/smallviews.h"

namespace contacts::views {

using platform::ui::IndexPath;

namespace {

// Esc anywhere in the search screen that nothing inside took (the field
// leaves it) closes it as Cancel does.
class SearchEscapeFilter : public QObject {
 public:
  SearchEscapeFilter(QObject* parent, std::function<void()> escape) : QObject(parent), escape_(std::move(escape)) {}

 protected:
  // Returning true consumes the key, so it goes no further; Esc with a modifier held is left
  // alone.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    escape_();
    return true;
  }

 private:
  std::function<void()> escape_;
};

}  // namespace

ContactsSearchViewController::ContactsSearchViewController() = default;

// Only stores the list and empties the results. Nothing is matched until the text changes or the
// contacts reload.
void ContactsSearchViewController::setAllUserViewModelList(const OnlineUserList& list) {
  all_ = list;
  resultList_.clear();
  resultList_.reserve(list.size());
}

void ContactsSearchViewController::viewDidLoad() {
  ContactsListScreen::viewDidLoad();
  QWidget* v = view();
  v->setObjectName("ContactsSearchViewController");
  QPalette p = v->palette();
  p.setColor(QPalette::Window, Qt::white);
  v->setPalette(p);
  QPalette tp = table_->viewport()->palette();
  tp.setColor(QPalette::Window, QColor(237, 240, 245));  // 0.93, 0.94, 0.96
  tp.setColor(QPalette::Base, QColor(237, 240, 245));
  table_->viewport()->setPalette(tp);
  // The callbacks below can be called after the controller has gone, so each first asks whether
  // alive_ still exists before touching this.
  std::weak_ptr<int> alive = alive_;
  searchBar_ = new shell::views::PlainSearchBar(v);
  searchBar_->setupUI();
  searchBar_->setPlaceholder(QText("search"));
  searchBar_->setShowsCancelButton(true);
  searchBar_->setCancelTitle(QText("Cancel"));
  searchBar_->textDidChange = [this, alive](const QString& t) {
    if (!alive.expired()) searchBarTextDidChange(t.toStdString());
  };
  searchBar_->cancelButtonClicked = [this, alive] {
    if (!alive.expired()) cancel();
  };
  // The filter is a child of the view it watches, so the two are destroyed together.
  v->installEventFilter(new SearchEscapeFilter(v, [this, alive] {
    if (!alive.expired()) cancel();
  }));
  platform::ui::ReuseList::DataSource ds;
  ds.sectionCount = [] { return 1; };
  // The count is read live from resultList_, and bindRow indexes it unchecked. Any change to
  // resultList_ must therefore be followed by reloadList().
  ds.rowCount = [this](int) { return static_cast<int>(resultList_.size()); };
  ds.reuseIdentifier = [](IndexPath) { return std::string(OnlineUserTableViewCell::kReuseIdentifier); };
  ds.makeRow = [](const std::string&) -> platform::ui::ReuseListRow* { return new OnlineUserTableViewCell; };
  ds.bindRow = [this](platform::ui::ReuseListRow* row, IndexPath i) {
    auto* cell = static_cast<OnlineUserTableViewCell*>(row);
    cell->bindViewModel(resultList_[static_cast<size_t>(i.row)]);
    cell->setContactsMode(mode_);
  };
  table_->setDataSource(ds);
  // The handler ignores which row was hit; it only takes the keyboard away from the search field.
  table_->setSelectHandler([this, alive](IndexPath) {
    if (!alive.expired()) searchBar_->resignFirstResponder();
  });
  QPalette fp = footer_->palette();
  fp.setColor(QPalette::Window, QColor(237, 240, 245));
  footer_->setPalette(fp);
  footer_->setAutoFillBackground(true);
  setFooterCount(Text("noSearchResults"), true);
  // The bar stays usable over the results.
  ContactSelectResultView::instance()->moveToView(v);
  layoutScreen();
}

void ContactsSearchViewController::layoutTopStrip(QWidget* v) {
  // The bar is 50 high in a strip of 44 that starts at 20, so it is centred by starting 3 higher:
  // 20 + (44 - 50) / 2 = 17, reaching down to 67.
  if (searchBar_) searchBar_->setGeometry(0, 20 + (44 - 50) / 2, v->width(), 50);
  // The selection bar is shared between screens, so it is raised only while this view is its
  // parent.
  if (auto* bar = ContactSelectResultView::instance(); bar->parentWidget() == v) bar->raise();
}

void ContactsSearchViewController::bindViewModel() {
  ContactsListScreen::bindViewModel();
  std::weak_ptr<int> alive = alive_;
  // The list is refreshed before the search runs again, otherwise the old contacts would be
  // matched.
  observe(kContactsDataReload, [this, alive] {
    if (alive.expired()) return;
    if (provider_) all_ = provider_();
    searchBarTextDidChange(searchBar_->text().toStdString());
  });
  if (mode_ != kContactsModeBrowse) {
    followSelectionBar();
    // When the selection ends elsewhere, this screen closes without animation. closing_ is set
    // before the dismissal so that a later cancel() returns at once.
    subs_.Add(ContactSelection::instance().dismissed().Subscribe([this, alive](const platform::reactive::Unit&) {
      if (alive.expired() || closing_) return;
      closing_ = true;
      dismissViewController(false);
    }));
  }
}

void ContactsSearchViewController::viewWillAppear(bool animated) {
  ContactsListScreen::viewWillAppear(animated);
  if (searchBar_) searchBar_->searchField()->setFocus(Qt::OtherFocusReason);
}

// Chosen before it showed, the field only noted the wish, and the layer it
// is presented in gives the keyboard to its first control: once shown, the
// field takes it.
void ContactsSearchViewController::viewDidAppear(bool animated) {
  ContactsListScreen::viewDidAppear(animated);
  if (searchBar_) searchBar_->searchField()->setFocus(Qt::OtherFocusReason);
}

// resultList_ is replaced first because both the footer and the reloaded rows are taken from it.
// Three matches give the "personInTotal" text with 3; none gives "noSearchResults".
void ContactsSearchViewController::searchBarTextDidChange(const std::string& text) {
  resultList_ = MatchContactsByNickname(all_, text);
  setFooterCount(resultList_.empty() ? Text("noSearchResults")
                                     : TextWithNumber("personInTotal", static_cast<long long>(resultList_.size())),
                 true);
  reloadList();
}

void ContactsSearchViewController::cancel() {
  if (closing_) return;
  closing_ = true;
  // The selection bar is a child of this view and would be destroyed along with it, so it moves
  // back to its earlier host before the dismissal begins.
  if (mode_ != kContactsModeBrowse) ContactSelectResultView::instance()->restory();
  searchBar_->resignFirstResponder();
  dismissViewController(true);
}

}  // namespace contacts::views
