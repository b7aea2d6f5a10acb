/*
 * Shows the room's files as a stack of folder screens over one shared model. The root controller
 * loads the model, and choosing a row either opens a file and returns to the meeting or pushes a
 * level for the folder. Room events change the model first and then close levels, reload the
 * visible table or retitle it. The model's current folder, the list of levels and the current
 * screen have to move together, since a reload fills the current table from the model's current
 * folder. Levels are held weakly here, so the navigation stack decides how long they live.
 */
#include "screens/data/views/documentviewcontroller.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QCoreApplication>

#include <algorithm>
#include <utility>

#include "bridge/meetinginsidemanager.h"
#include "platform/ui/uikit.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace dataarea::views {

namespace {

constexpr char kDocumentTint[] = "28282d";
// Holds the row's index into DocumentTable::rows(), which the delegate uses to find what to paint.
constexpr int kDocumentRowRole = Qt::UserRole + 1;

// One line of text: controls (line breaks, tabs) shown as spaces.
QString DocumentOneLine(const std::string& text) {
  QString s = QString::fromStdString(text);
  for (QChar& c : s)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = ' ';
  return s;
}

// Draws a row as the platform's default cell: white, the picture at 15,
// the name after it, a grey chevron for folders and a full-width separator.
class DocumentRowDelegate : public QStyledItemDelegate {
 public:
  // The delegate is a child of the table it reads from, so the table pointer stays valid for as
  // long as rows are painted.
  explicit DocumentRowDelegate(DocumentTable* table) : QStyledItemDelegate(table), table_(table) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(option.rect.width(), DocumentTable::kRowHeight);
  }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.data(kDocumentRowRole).toInt();
    // Skips an index that no longer matches the stored rows.
    if (row < 0 || row >= static_cast<int>(table_->rows().size())) return;
    const DocumentTable::Row& r = table_->rows()[static_cast<size_t>(row)];
    const QRect rect = option.rect;
    p->save();
    // Selection serves as the pressed look: the table clears it as soon as a row is chosen, so the
    // grey does not linger. Keyboard focus has its own lighter fill, and pressed wins when both
    // apply.
    const bool pressed = option.state & QStyle::State_Selected;
    const bool focused = (option.state & QStyle::State_HasFocus) && table_->hasFocus();
    p->fillRect(rect, pressed ? QColor(0xD9, 0xD9, 0xD9) : focused ? QColor(0xEB, 0xEC, 0xEF) : QColor(Qt::white));
    int x = rect.left() + 15;
    if (!r.look.image.empty()) {
      const QPixmap image = platform::ui::NamedImage(r.look.image);
      if (!image.isNull()) {
        const QSize s = image.deviceIndependentSize().toSize();
        p->drawPixmap(QRect(QPoint(x, rect.top() + (rect.height() - s.height()) / 2), s), image);
        x += s.width() + 15;
      }
    }
    // Text gets what is left between picture and chevron. In a 320 wide row starting at 0 with a
    // 30 wide picture, x is 15 + 30 + 15 = 60 and right is 319 - 15 = 304, or 284 with a chevron,
    // leaving 224 for the name.
    int right = rect.right() - 15;
    if (r.look.disclosure) {
      QPen pen(QColor(0xC7, 0xC7, 0xCC), 2);
      pen.setCapStyle(Qt::RoundCap);
      p->setRenderHint(QPainter::Antialiasing);
      p->setPen(pen);
      const int cy = rect.center().y();
      p->drawLine(QPointF(right - 6, cy - 6), QPointF(right, cy));
      p->drawLine(QPointF(right, cy), QPointF(right - 6, cy + 6));
      p->setRenderHint(QPainter::Antialiasing, false);
      right -= 20;
    }
    p->setPen(QColor(0, 0, 0));
    const QFont font = platform::ui::SystemFontPx(kDocumentFontPx);
    p->setFont(font);
    // Clamped at zero because a very narrow row can put right to the left of x.
    const QRect textRect(x, rect.top(), std::max(0, right - x), rect.height());
    const QString text = QFontMetrics(font).elidedText(DocumentOneLine(r.name), Qt::ElideMiddle, textRect.width());
    p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    p->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), QColor(0xE3, 0xE5, 0xE9));
    p->restore();
  }

 private:
  DocumentTable* table_;
};

// Screens leaving the stack from inside one of their own widgets' handlers
// (a back button, a row's key) are let go on the next turn of the loop, not
// under the handler's feet.
void KeepUntilNextTurn(std::shared_ptr<void> keep) {
  // The timer's lambda owns the pointer, so the object is released after the lambda has run and
  // been destroyed. Without an application object nothing is queued and the reference ends with
  // this call.
  if (auto* app = QCoreApplication::instance()) QTimer::singleShot(0, app, [keep = std::move(keep)] {});
}

// Keeps a child filling its parent.
class DocumentFillParent : public QObject {
 public:
  // Owned by the parent widget, but it has no effect until the caller installs it as an event
  // filter there. The child is tracked with a QPointer, so deleting it first is harmless.
  DocumentFillParent(QWidget* parent, QWidget* child) : QObject(parent), child_(child) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && child_) child_->setGeometry(static_cast<QWidget*>(watched)->rect());
    // Returning false lets the parent handle its own resize as well.
    return false;
  }

 private:
  QPointer<QWidget> child_;
};

}  // namespace

DocumentTable::DocumentTable(QWidget* parent) : QListWidget(parent) {
  setObjectName("DocumentTable");
  setFrameShape(QFrame::NoFrame);
  setItemDelegate(new DocumentRowDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QListWidget::clicked, this, [this](const QModelIndex& index) {
    // The row number is copied out first because onChoose may rebuild the list, after which the
    // index would mean nothing.
    const int row = index.row();
    clearSelection();
    if (onChoose) onChoose(row);
  });
}

void DocumentTable::setRows(const std::vector<Row>& rows) {
  // Remembered before clear() resets it, so a reload keeps the keyboard position. The clamp below
  // fits it to the new list: row 5 of a list now 3 long becomes 2, and -1 (no current row) becomes
  // 0.
  const int keep = currentRow();
  rows_ = rows;
  clear();
  for (size_t i = 0; i < rows_.size(); ++i) {
    auto* item = new QListWidgetItem;
    item->setData(kDocumentRowRole, static_cast<int>(i));
    // For accessibility and lookups; painting uses the row itself.
    item->setData(Qt::AccessibleTextRole, DocumentOneLine(rows_[i].name));
    item->setSizeHint(QSize(0, kRowHeight));
    addItem(item);
  }
  if (!rows_.empty()) {
    const int row = std::clamp(keep, 0, static_cast<int>(rows_.size()) - 1);
    // NoUpdate moves the current row without selecting it; a selected row would be painted as
    // pressed.
    setCurrentRow(row, QItemSelectionModel::NoUpdate);
  }
  viewport()->update();
}

// Enter chooses the current row just as a click does, and Escape goes back. Both are accepted even
// when there is nothing to do, so they do not travel on to the parent widget; other keys keep the
// list's own navigation.
void DocumentTable::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (currentRow() >= 0 && onChoose) {
        const int row = currentRow();
        clearSelection();
        onChoose(row);
      }
      event->accept();
      return;
    case Qt::Key_Escape:
      if (onBack) onBack();
      event->accept();
      return;
    default:
      QListWidget::keyPressEvent(event);
  }
}

// ---- a deeper level

DocumentTableViewController::DocumentTableViewController(std::function<void()> callback)
    : callback_(std::move(callback)) {}

QWidget* DocumentTableViewController::loadView() {
  auto* page = new QWidget;
  page->setObjectName("DocumentTableLevel");
  page->setAutoFillBackground(true);
  QPalette p = page->palette();
  p.setColor(QPalette::Window, Qt::white);
  page->setPalette(p);
  table_ = new DocumentTable(page);
  page->installEventFilter(new DocumentFillParent(page, table_));
  return page;
}

void DocumentTableViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setLeftBarWidget(shell::views::createTintedBackArrow(shell::views::ColorFromHex(kDocumentTint), [this] { onBackButtonTap(); }));
  table_->onBack = [this] { onBackButtonTap(); };
}

// Goes through view() first because table_ is assigned in loadView(), so callers may ask for the
// table before the level has been shown.
DocumentTable* DocumentTableViewController::table() {
  view();
  return table_;
}

void DocumentTableViewController::onBackButtonTap() {
  // The callback may let this level go; keep it for the pop.
  auto self = shared_from_this();
  KeepUntilNextTurn(self);
  // Runs before the pop so that the list can step its model back and refill the table below before
  // that table is revealed.
  if (callback_) callback_();
  if (auto* nav = navigationController()) {
    // The callback may already have changed the stack, so the pop happens just while this level is
    // still on top; otherwise another screen would be removed.
    if (nav->topViewController().get() == this) nav->popViewController(true);
  }
}

void DocumentTableViewController::showOrHideStatusBar(bool landscape) {
  isHideStatusBar = landscape;
  shouldStatusbarHidden = landscape;
}

// ---- the root

DocumentViewController::DocumentViewController(DocumentListLinks links) : links_(std::move(links)) {
  // Without a roomFileList link the model is loaded with an empty list.
  std::vector<bridge::FileListItemObj> items;
  if (links_.roomFileList) links_.roomFileList(&items);
  model_.load(std::move(items));
}

// The subscriptions capture this directly, so they are ended before the members go away.
DocumentViewController::~DocumentViewController() { handles_.Dispose(); }

QWidget* DocumentViewController::loadView() {
  auto* page = new QWidget;
  page->setObjectName("DocumentList");
  page->setAutoFillBackground(true);
  QPalette p = page->palette();
  p.setColor(QPalette::Window, shell::views::ColorFromHex(kDocumentBackground));
  page->setPalette(p);
  table_ = new DocumentTable(page);
  table_->viewport()->setAutoFillBackground(false);
  table_->setAutoFillBackground(false);
  table_->setStyleSheet("QListWidget#DocumentTable { background: transparent; }");
  // The empty header of 20 points over the rows.
  table_->setHeaderHeight(static_cast<int>(kDocumentHeaderHeight));
  page->installEventFilter(new DocumentFillParent(page, table_));
  return page;
}

void DocumentViewController::viewDidLoad() {
  BaseViewController::viewDidLoad();
  setTitle(shell::views::LocalizedText(kDocumentTitleKey));
  setLeftBarWidget(
      shell::views::createTintedBackArrow(shell::views::ColorFromHex(kDocumentTint), [this] { onBackButtonTapped(); }));
  // Set here and not in the constructor, because shared_from_this() needs an owning shared_ptr to
  // exist already. current_ is weak, so the controller does not keep itself alive.
  current_ = std::static_pointer_cast<shell::views::BaseViewController>(shared_from_this());
  table_->onChoose = [this](int row) { didSelectRow(row); };
  table_->onBack = [this] { onBackButtonTapped(); };
  bindHandles();
}

void DocumentViewController::viewWillAppear(bool animated) {
  BaseViewController::viewWillAppear(animated);
  if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
  if (QWidget* back = leftBarWidget()) shell::views::adjustImgFrameWhenLandscape(back);
  if (links_.isLandscape) {
    // The current value is read at once.
    bool landscape = false;
    // The lambda writes to a local by reference, which works because the value arrives during
    // Subscribe(). If none does, portrait is assumed.
    auto d = links_.isLandscape().Subscribe([&](bool v) { landscape = v; });
    showOrHideStatusBar(landscape);
  }
  reloadTable(table_);
  table_->setFocus();
}

DocumentTable* DocumentViewController::table() {
  view();
  return table_;
}

std::shared_ptr<shell::views::BaseViewController> DocumentViewController::currentTableVC() const {
  return current_.lock();
}

// Levels that have already been freed are skipped, so the result can be shorter than levels_.
std::vector<std::shared_ptr<DocumentTableViewController>> DocumentViewController::levels() const {
  std::vector<std::shared_ptr<DocumentTableViewController>> out;
  for (const auto& w : levels_)
    if (auto l = w.lock()) out.push_back(l);
  return out;
}

// Fills the table from the model's current folder and returns the number of rows. A null table
// skips the drawing, but an empty folder still replaces the busy indicator with the "no document"
// message.
size_t DocumentViewController::reloadTable(DocumentTable* table) {
  const auto rows = model_.currentFolder();
  if (table) {
    std::vector<DocumentTable::Row> shown;
    shown.reserve(rows.size());
    for (const auto& e : rows) shown.push_back({e->strFileDisplayName, DocumentRowLookOf(e->wFileType)});
    table->setRows(shown);
  }
  if (rows.empty()) {
    shell::views::AppAdditions::stopBusyHUD();
    shell::views::AppAdditions::showHUDAddTo(nullptr, shell::views::LocalizedText(kNoDocumentKey));
  }
  return rows.size();
}

void DocumentViewController::didSelectRow(int row) {
  // Checked before the cast, since -1 as a size_t would become a huge index.
  if (row < 0) return;
  const DocumentChoice choice = model_.choose(static_cast<size_t>(row));
  switch (choice.action) {
    case DocumentChoice::Action::OpenFile: {
      // Held: the way back to the meeting screen lets this list and its
      // levels go, from inside a level's own key or click handler.
      auto self = shared_from_this();
      KeepUntilNextTurn(self);
      for (const auto& level : levels()) KeepUntilNextTurn(level);
      // Copied before the layout change and the pop, so openFile gets its own item whatever those
      // calls do to the model's entries.
      const bridge::FileListItemObj item = *choice.entry;
      if (links_.setMainViewLayout) links_.setMainViewLayout(kDataAreaWithVideosLayout);
      if (links_.popToMeeting) links_.popToMeeting();
      if (links_.openFile) links_.openFile(item);
      // Browsing state goes back to the root once a file is opened: the root becomes current, the
      // levels are forgotten and the model is told.
      current_ = std::static_pointer_cast<shell::views::BaseViewController>(self);
      levels_.clear();
      model_.fileOpened();
      return;
    }
    case DocumentChoice::Action::OpenFolder: {
      // The level's callback holds the list weakly, so a level that outlives the list does not
      // keep it alive and its back button simply skips the callback's work.
      std::weak_ptr<DocumentViewController> weak =
          std::static_pointer_cast<DocumentViewController>(shared_from_this());
      auto level = std::make_shared<DocumentTableViewController>([weak] {
        if (auto list = weak.lock()) list->documentTableVCPop();
      });
      level->setTitle(DocumentOneLine(choice.entry->strFileDisplayName).toStdString());
      // A new level starts with the present status bar state; later orientation changes reach it
      // through levels().
      level->showOrHideStatusBar(isHideStatusBar);
      DocumentTable* t = level->table();
      // Deeper tables report to this same controller, so a choice at any depth is resolved against
      // the one model's current folder.
      t->onChoose = [this](int r) { didSelectRow(r); };
      // levels_ and current_ hold the level weakly. The local shared_ptr carries it until the
      // navigation controller takes it; with no navigation controller it is freed on return.
      levels_.push_back(level);
      current_ = level;
      if (auto* nav = navigationController()) nav->pushViewController(level, true);
      reloadTable(t);
      t->setFocus();
      return;
    }
    case DocumentChoice::Action::Nothing:
      return;
  }
}

// Follows a level's back button, and leaves the navigation stack to that level's
// onBackButtonTap(). With levels A and B open, going back from B moves the model to A's folder,
// leaves A in levels_, makes A current and refills its table. At the model's root popFolder()
// fails and nothing changes.
void DocumentViewController::documentTableVCPop() {
  if (!model_.popFolder()) return;
  if (!levels_.empty()) levels_.pop_back();
  std::shared_ptr<shell::views::BaseViewController> below;
  if (!levels_.empty()) below = levels_.back().lock();
  // Falls back to the root when no level is left or the one below has already been freed.
  if (!below) below = std::static_pointer_cast<shell::views::BaseViewController>(shared_from_this());
  current_ = below;
  ReloadCurrent();
  if (auto* t = dynamic_cast<DocumentTableViewController*>(below.get())) t->table()->setFocus();
  else table_->setFocus();
}

void DocumentViewController::closeCurrentTableView() { CloseLevels(1); }

// Drops the deepest count levels and pops the navigation stack to what remains. A count of 5 with
// 2 levels open is cut to 2, which empties levels_ and makes the root the target. It does not move
// model_, so the model's current folder must already be the one the target should show, as it is
// when Apply() passes on an event's effect.
void DocumentViewController::CloseLevels(size_t count) {
  count = std::min(count, levels_.size());
  if (count == 0) return;
  auto self = std::static_pointer_cast<shell::views::BaseViewController>(shared_from_this());
  levels_.resize(levels_.size() - count);
  std::shared_ptr<shell::views::BaseViewController> target = self;
  if (!levels_.empty())
    if (auto l = levels_.back().lock()) target = l;
  if (auto* nav = navigationController()) nav->popToViewController(target.get(), true);
  current_ = target;
  ReloadCurrent();
}

// Leaves the document list itself. The navigation bar is hidden again here because
// viewWillAppear() showed it for this screen.
void DocumentViewController::onBackButtonTapped() {
  auto self = std::static_pointer_cast<shell::views::BaseViewController>(shared_from_this());
  KeepUntilNextTurn(self);
  current_ = self;
  if (auto* nav = navigationController()) {
    nav->popViewController(true);
    nav->setNavigationBarHidden(true, true);
  }
}

void DocumentViewController::showOrHideStatusBar(bool landscape) {
  isHideStatusBar = landscape;
  shouldStatusbarHidden = landscape;
  for (const auto& l : levels()) l->showOrHideStatusBar(landscape);
}

// If the current level has been freed, the cast yields null and the root table is reloaded
// instead.
void DocumentViewController::ReloadCurrent() {
  auto current = current_.lock();
  if (auto* level = dynamic_cast<DocumentTableViewController*>(current.get())) reloadTable(level->table());
  else reloadTable(table_);
}

// Runs fn through postToMain, or at once when that link is not set. The controller is held weakly
// in between, so work that comes due after the list is gone is dropped.
void DocumentViewController::Later(std::function<void(DocumentViewController&)> fn) {
  std::weak_ptr<DocumentViewController> weak = std::static_pointer_cast<DocumentViewController>(shared_from_this());
  auto run = [weak, fn = std::move(fn)] {
    if (auto list = weak.lock()) fn(*list);
  };
  if (links_.postToMain) links_.postToMain(std::move(run));
  else run();
}

// Carries out what a model change asks of the screens. Closing levels already ends in a reload, so
// the plain reload is the other branch. The title comes last because CloseLevels() may change
// current_, and the new title belongs to the screen that is current afterwards.
void DocumentViewController::Apply(const DocumentEventEffect& effect) {
  if (effect.uploadParentGuid && links_.setUploadParent) links_.setUploadParent(*effect.uploadParentGuid);
  if (effect.levelsToClose > 0) CloseLevels(effect.levelsToClose);
  else ReloadCurrent();
  if (effect.newTitle)
    if (auto current = current_.lock()) current->setTitle(DocumentOneLine(*effect.newTitle).toStdString());
}

// Called from viewDidLoad(), since Later() needs shared_from_this(). Each handler copies its
// payload into the posted lambda because the reference it receives may not outlive the call, and
// the model changes inside Later(), directly before its effect is applied.
void DocumentViewController::bindHandles() {
  if (links_.hub) {
    auto& hub = *links_.hub;
    handles_.Add(hub.signalAddFile.Subscribe([this](const bridge::FileListItemObj& item) {
      Later([item](DocumentViewController& l) { l.Apply(l.model_.addFile(item)); });
    }));
    handles_.Add(hub.signalDelFile.Subscribe([this](const std::string& guid) {
      Later([guid](DocumentViewController& l) { l.Apply(l.model_.delFile(guid)); });
    }));
    handles_.Add(hub.signalAddDir.Subscribe([this](const bridge::FileListItemObj& item) {
      Later([item](DocumentViewController& l) { l.Apply(l.model_.addDir(item)); });
    }));
    handles_.Add(hub.signalDelDir.Subscribe([this](const std::string& guid) {
      Later([guid](DocumentViewController& l) { l.Apply(l.model_.delDir(guid)); });
    }));
    handles_.Add(hub.signalRename.Subscribe([this](const bridge::insideFileOnRenameRep& rep) {
      Later([rep](DocumentViewController& l) { l.Apply(l.model_.rename(rep)); });
    }));
    handles_.Add(hub.signalMoveFile.Subscribe([this](const bridge::insideFileOnMoveFileRep& rep) {
      Later([rep](DocumentViewController& l) { l.Apply(l.model_.moveFile(rep)); });
    }));
    handles_.Add(hub.signalUserDataState.Subscribe([this](const bridge::insideOnUserDataState&) {
      Later([](DocumentViewController& l) {
        // The role is asked for when the posted work runs, not when the event arrives. A missing
        // localUserIsPresenter link counts as not presenting, so the list is closed.
        const bool presents = l.links_.localUserIsPresenter && l.links_.localUserIsPresenter();
        if (!presents && l.links_.popToMeeting) l.links_.popToMeeting();
      });
    }));
  }
  if (links_.isLandscape) {
    // Repeated equal values are filtered out, so the flags of the root and its open levels are
    // rewritten just when the orientation changes.
    handles_.Add(links_.isLandscape().DistinctUntilChanged().Subscribe([this](bool landscape) {
      showOrHideStatusBar(landscape);
    }));
  }
}

}  // namespace dataarea::views
