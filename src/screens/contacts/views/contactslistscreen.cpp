/*
 * Common base for the contacts screens that show one list of rows, with a count below it and an
 * empty view in its place when needed. viewDidLoad builds the parts, and layoutScreen places them
 * between a strip at the top, supplied by the derived screen, and the selection bar at the bottom.
 * When a shown hook is set, the screen also reports its visible rows as one line of text, queued
 * so that a burst of changes gives one report. Callbacks hold a weak copy of alive_ and do nothing
 * once the screen is gone.
 */
#include "screens/contacts/views/contactslistscreen.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/ui/uikit.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/views/contactselectresultview.h"
#include "screens/contacts/views/contactsviewsupport.h"
#include "screens/contacts/views/deptnodetableviewcell.h"
#include "screens/contacts/views/grouptableviewcell.h"
#include "screens/contacts/views/onlineusertableviewcell.h"

namespace contacts::views {

namespace {
// Lays the screen out again whenever its view changes size.
class ResizeWatcher : public QObject {
 public:
  ResizeWatcher(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Resize) fn_();
    // False lets the resize go on to the view itself; the filter only listens.
    return false;
  }

 private:
  std::function<void()> fn_;
};
// The screens by their lists, for the rows that tell their changes.
std::map<const QWidget*, ContactsListScreen*>& ScreensByList() {
  static std::map<const QWidget*, ContactsListScreen*> screens;
  return screens;
}

// An empty result means the row has nothing to report, either because it is of another class or
// because its user is not bound yet; tellRowsNow skips such rows. A user "Ann" with presence image
// "p", ticked and collected, gives "Ann p chosen collected".
std::string RowShownText(platform::ui::ReuseListRow* row) {
  if (auto* user = dynamic_cast<OnlineUserTableViewCell*>(row)) {
    if (!user->viewModel()) return {};
    std::string text = user->viewModel()->nickname() + " " + user->presenceImage();
    if (user->isCheckSelected()) text += " chosen";
    // isVisibleTo asks whether the icon would show inside its row, so the answer does not depend
    // on the row or the window being on screen.
    if (user->collectImageView()->isVisibleTo(user)) text += " collected";
    return text;
  }
  if (auto* dept = dynamic_cast<DeptNodeTableViewCell*>(row)) return dept->titleLabel()->text().toStdString();
  if (auto* group = dynamic_cast<GroupTableViewCell*>(row)) {
    std::string text = group->titleLabel()->text().toStdString();
    const std::string count = group->peopleCountLabel()->text().toStdString();
    if (group->peopleCountLabel()->isVisibleTo(group) && !count.empty()) text += " " + count;
    return text;
  }
  return {};
}
}  // namespace

ContactsListScreen::ContactsListScreen() = default;

ContactsListScreen::~ContactsListScreen() {
  // The map holds plain pointers. An entry left behind would let TellRowChanged call into a
  // destroyed screen.
  if (table_) ScreensByList().erase(table_);
  subs_.Dispose();
  for (uint64_t id : observers_) StopObserving(id);
}

// The button has no parent here, so whoever receives it must place it or delete it. The action is
// stored in the connection, whose context is the button, and goes away with it.
QAbstractButton* ContactsListScreen::ImageBarButton(const std::string& image, std::function<void()> action,
                                                    const std::string& name) {
  auto* b = new QToolButton;
  b->setObjectName(QString::fromStdString(name));
  b->setAutoRaise(true);
  b->setIcon(QIcon(platform::ui::NamedImage(image)));
  b->setIconSize(QSize(22, 22));
  b->setFixedSize(40, 40);
  b->setFocusPolicy(Qt::NoFocus);
  QObject::connect(b, &QToolButton::clicked, b, [action = std::move(action)] {
    if (action) action();
  });
  return b;
}

QWidget* ContactsListScreen::loadView() {
  auto* v = new QWidget;
  v->setAutoFillBackground(true);
  QPalette p = v->palette();
  p.setColor(QPalette::Window, Hex(kContactsTableColour));
  v->setPalette(p);
  // Only a starting size; the resize watcher set up in viewDidLoad lays the screen out again for
  // the real one.
  v->resize(375, 667);
  return v;
}

// Derived screens call this first and then add their own parts, since table_, footer_ and empty_
// exist only from here on.
void ContactsListScreen::viewDidLoad() {
  BoundViewController::viewDidLoad();
  QWidget* v = view();
  table_ = new platform::ui::ReuseList(v);
  // From now on a row can find its screen by walking up to this list.
  ScreensByList()[table_] = this;
  table_->setRowHeight(kContactsRowHeight);
  table_->setAutoFillBackground(true);
  QPalette p = table_->viewport()->palette();
  p.setColor(QPalette::Window, Hex(kContactsTableColour));
  p.setColor(QPalette::Base, Hex(kContactsTableColour));
  table_->viewport()->setPalette(p);
  table_->viewport()->setAutoFillBackground(true);
  footer_ = new QWidget;
  footer_->resize(375, 100);
  countLab_ = new QLabel(footer_);
  countLab_->setObjectName("userCountLab");
  countLab_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  countLab_->setFont(platform::ui::SystemFontPx(16));
  countLab_->setTextFormat(Qt::PlainText);
  QPalette lp = countLab_->palette();
  lp.setColor(QPalette::WindowText, Hex(kContactsGreyTextColour));
  lp.setColor(QPalette::Text, Hex(kContactsGreyTextColour));
  countLab_->setPalette(lp);
  countLab_->setGeometry(0, 25, 375, 22);
  table_->setFooterView(footer_);
  empty_ = new shell::views::EmptyDataView;
  table_->setEmptyView(empty_);
  // The watcher is a child of the view and is deleted along with it.
  v->installEventFilter(new ResizeWatcher(v, [this] { layoutScreen(); }));
  // This first pass runs before a derived screen has made its top strip, so layoutTopStrip must
  // cope with missing widgets, and the derived screen has to lay out once more when its strip is
  // ready.
  layoutScreen();
}

void ContactsListScreen::bindViewModel() {
  if (viewModel()) BoundViewController::bindViewModel();
}

void ContactsListScreen::viewDidAppear(bool animated) {
  BoundViewController::viewDidAppear(animated);
  // Shown again: told again, also when nothing changed meanwhile.
  lastTold_.clear();
  tellRows();
}

void ContactsListScreen::viewDidDisappear(bool animated) {
  BoundViewController::viewDidDisappear(animated);
  if (HasShownHook()) TellShown(shownName() + " is gone");
}

// tellRows only queues the report, so the rows are read after the code now running has finished,
// not in the middle of the reload.
void ContactsListScreen::reloadList() {
  table_->reloadData();
  tellRows();
}

// tellPending_ stays set from the first request until the queued call runs, so ten changed rows in
// one turn of the event loop lead to one report. With table_ as the context, Qt drops the call if
// the list is destroyed first.
void ContactsListScreen::tellRows() {
  if (!HasShownHook() || tellPending_ || !table_) return;
  tellPending_ = true;
  std::weak_ptr<int> alive = alive_;
  QMetaObject::invokeMethod(
      table_,
      [this, alive] {
        if (alive.expired()) return;
        tellPending_ = false;
        tellRowsNow();
      },
      Qt::QueuedConnection);
}

// Climbs from the row through its parents until it meets a registered list. A row that is not
// inside one is ignored.
void ContactsListScreen::TellRowChanged(QWidget* row) {
  if (!HasShownHook()) return;
  for (QWidget* w = row; w; w = w->parentWidget()) {
    auto it = ScreensByList().find(w);
    if (it != ScreensByList().end()) {
      it->second->tellRows();
      return;
    }
  }
}

void ContactsListScreen::tellRowsNow() {
  // Told once the screen has come to rest in view (its appearance over).
  if (!isVisible() || !view() || !view()->isVisible()) return;
  // Sorted by height on the screen, so the line reads from top to bottom whatever order the list
  // hands its rows out in.
  std::vector<platform::ui::ReuseListRow*> rows = table_->visibleRows();
  std::sort(rows.begin(), rows.end(), [](const QWidget* a, const QWidget* b) {
    return a->mapToGlobal(QPoint(0, 0)).y() < b->mapToGlobal(QPoint(0, 0)).y();
  });
  std::string line;
  for (platform::ui::ReuseListRow* row : rows) {
    const std::string text = RowShownText(row);
    if (text.empty() || !row->isVisible()) continue;
    line += (line.empty() ? "" : ", ") + ShownAt(text, row);
  }
  // The empty view's button is reported only when no row gave any text.
  if (line.empty() && table_->isEmptyViewShown() && empty_->button() && empty_->button()->isVisible())
    line = ShownAt(empty_->button()->text().toStdString(), empty_->button());
  line = shownName() + " shows " + (line.empty() ? std::string("no rows") : line);
  // An unchanged line is not told twice. viewDidAppear clears lastTold_ to get past this check.
  if (line == lastTold_) return;
  lastTold_ = line;
  TellShown(line);
}

// The list takes what the strip and the selection bar leave. With a view 667 high, a strip of 50
// and an inset of 60, it gets 667 - 50 - 60 = 557. The lower bound of 0 keeps a very small view
// from giving a negative height.
void ContactsListScreen::layoutScreen() {
  QWidget* v = view();
  const int top = topStripHeight();
  layoutTopStrip(v);
  if (table_) {
    table_->setGeometry(0, top, v->width(), std::max(0, v->height() - top - bottomInset_));
    footer_->resize(v->width(), 100);
    countLab_->setGeometry(0, 25, v->width(), 22);
  }
}

void ContactsListScreen::setFooterCount(const std::string& text, bool shown) {
  countLab_->setText(QString::fromStdString(text));
  countLab_->setVisible(shown);
}

// In the selecting modes the list shrinks by the bar's height while the bar is up, so its last
// rows are not covered, and grows back when the bar goes.
void ContactsListScreen::followSelectionBar() {
  if (mode_ == kContactsModeBrowse) return;
  auto& bar = ContactSelection::instance();
  std::weak_ptr<int> alive = alive_;
  subs_.Add(bar.pushSheet().Subscribe([this, alive](const platform::reactive::Unit&) {
    if (alive.expired()) return;
    bottomInset_ = ContactSelectResultView::barHeight();
    layoutScreen();
  }));
  subs_.Add(bar.popSheet().Subscribe([this, alive](const platform::reactive::Unit&) {
    if (alive.expired()) return;
    bottomInset_ = 0;
    layoutScreen();
  }));
  // The bar may already be up when this screen opens, for example when it was pushed from another
  // one, so the present state is applied at once.
  if (bar.isPop()) {
    bottomInset_ = ContactSelectResultView::barHeight();
    layoutScreen();
  }
}

shell::views::EmptyDataContent ContactsListScreen::EmptyContent(const std::string& image, const std::string& textKey) {
  shell::views::EmptyDataContent empty;
  empty.imageName = image;
  empty.description = Text(textKey);
  empty.descriptionFont = platform::ui::SystemFontPx(14, true);
  empty.descriptionColour = Hex(kContactsGreyTextColour);
  return empty;
}

// The ids are kept so that the destructor can end each observation; the view serves as the guard
// for the delivery.
void ContactsListScreen::observe(const std::string& name, std::function<void()> fn) {
  observers_.push_back(ObserveOnMain(view(), name, std::move(fn)));
}

void ContactsListScreen::addCloseButton() {
  std::weak_ptr<int> alive = alive_;
  setLeftBarWidget(ImageBarButton(
      "close",
      [this, alive] {
        if (!alive.expired()) didClickCloseBtn();
      },
      "closeButton"));
}

// The selection is ended first, then the whole stack is dismissed, so screens pushed on top of
// this one close with it. Without a stack the screen dismisses itself.
void ContactsListScreen::didClickCloseBtn() {
  ContactSelection::instance().dismiss();
  platform::ui::ViewController* stack = navigationController();
  if (!stack) stack = this;
  stack->dismissViewController(true);
}

}  // namespace contacts::views
