/*
 * Runs the participant screen: a search bar over a scrolling list, with a sheet and dialogs acting
 * on the chosen participant. Room events arrive through the view model's subjects and mostly ask
 * the throttle for a reload, which rebuilds currentUserList_, filters it into searchUserList_
 * while there is search text, and refreshes the table and title. layoutRows then fills a small
 * pool of row cells for the visible part only. A click selects a record in model_->selectUser,
 * which the sheet, the rename dialog and the empty-name dialog share and clear when done. The
 * controller must be owned by a shared_ptr before it subscribes.
 */
#include "screens/people/views/participantviewcontroller.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>

#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "screens/people/participantrow.h"
#include "screens/people/views/participantrowcell.h"
#include "screens/people/views/qttextmeasurer.h"
#include "screens/people/views/videolistviewcontroller.h"
#include "shell/namefieldrules.h"
#include "shell/views/smallviews.h"
#include "shell/views/windowservices.h"
#include "shell/views/viewhelpers.h"

namespace people::views {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::AlertStyle;
using platform::reactive::Unit;

namespace {

// Painting, placing and finding rows all use this one whole-pixel height, so they agree on where a
// row starts.
constexpr int kPsRowHeight = static_cast<int>(people::kParticipantRowHeight);

QColor PsHex(const char* hex) { return shell::views::ColorFromHex(hex); }

}  // namespace

// The screen's page: the search bar over the list, laid out on resize.
class ParticipantViewController::Page : public QWidget {
 public:
  // Both callbacks are set in loadView and checked before use, since the page can exist without
  // them.
  std::function<void()> onResize;
  // A click released on a row cell.
  std::function<void(QWidget* cell)> onRowClick;

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (onResize) onResize();
  }
  // Installed on row cells only, which is what makes the cast to QWidget valid. Labels pass a
  // click up to their cell, while a push button keeps its own. The event is only observed here and
  // goes on to the cell.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && onRowClick) {
      auto* w = static_cast<QWidget*>(watched);
      auto* me = static_cast<QMouseEvent*>(event);
      // Qt sends the release to the widget that was pressed, even if the pointer has left it.
      // Checking the rectangle drops a press that was dragged off the row.
      if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint())) onRowClick(w);
    }
    return QWidget::eventFilter(watched, event);
  }
};

// The rows' canvas: as high as all rows, the separators painted under each.
class ParticipantViewController::Table : public QWidget {
 public:
  // Set by reloadTable together with the canvas height; painting relies on it for the number of
  // lines.
  int rows = 0;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.fillRect(e->rect(), Qt::white);
    p.setPen(PsHex(people::kParticipantSeparatorColour));
    // The line takes the last pixel of each row, which the cells leave free. Were the height 50,
    // row 0 would fill 0 to 48 and its line would lie at 49.
    for (int i = 1; i <= rows; ++i) p.drawLine(0, i * kPsRowHeight - 1, width(), i * kPsRowHeight - 1);
  }
};

std::shared_ptr<ParticipantViewController> ParticipantViewController::Create(
    std::shared_ptr<people::ParticipantServices> services, people::ParticipantScreenSources sources,
    const people::TextMeasurer* measurer) {
  auto screen = std::make_shared<ParticipantViewController>(std::move(services), std::move(sources), measurer);
  // subscribeModel calls shared_from_this, which works only once a shared_ptr owns the object, so
  // it cannot run in the constructor.
  screen->subscribeModel();
  return screen;
}

ParticipantViewController::ParticipantViewController(std::shared_ptr<people::ParticipantServices> services,
                                                     people::ParticipantScreenSources sources,
                                                     const people::TextMeasurer* measurer)
    : services_(services ? std::move(services) : people::RoomParticipantServices()), sources_(std::move(sources)) {
  // As in the row cell, a measurer passed in is not owned. It is handed on to every cell, so it
  // must outlive them too.
  if (!measurer) {
    ownMeasurer_ = std::make_unique<QtTextMeasurer>();
    measurer = ownMeasurer_.get();
  }
  measurer_ = measurer;
  model_ = people::ParticipantViewModel::Make(services_);
  setViewModel(shell::views::ScreenModelOf(model_));
  model_->subscribeMeetingInside();
  // Stays false until viewWillAppear. Until then user updates request no reload and the filter
  // leaves the table alone.
  model_->isInConfParterView = false;
  // The action captures a bare this, so the throttle must not outlive the controller; the
  // destructor drops it explicitly.
  throttle_ = std::make_unique<people::ReloadThrottle>(sources_.timer, [this] {
    // The deferred reload and the one at once do the same.
    resetCurrentUserList();
    if (isOnSearch())
      performUserListFilter();
    else
      reloadTable();
    // Comes after the list is rebuilt, because the title's count falls back to the size of
    // currentUserList_.
    resetTitle();
  });
  popGestureEnabled = false;
  shouldNavigationBarHidden = false;
  shouldBarLineHidden = false;
}

ParticipantViewController::~ParticipantViewController() {
  // Subscriptions go first so that no event can ask for a reload while the throttle is being taken
  // down.
  subscriptions_.Dispose();
  throttle_.reset();
}

std::string ParticipantViewController::Text(const std::string& key) const { return services_->commonString(key); }

void ParticipantViewController::postOnlineCount() {
  if (sources_.postOnlineCount) sources_.postOnlineCount();
}

// ---- subscriptions

void ParticipantViewController::subscribeModel() {
  // Create and viewDidLoad both call this; the flag keeps the events from being handled twice.
  if (subscribed_) return;
  subscribed_ = true;
  // The controller owns these subscriptions, so a strong pointer in a callback would keep it alive
  // through itself.
  std::weak_ptr<ParticipantViewController> weak =
      std::static_pointer_cast<ParticipantViewController>(shared_from_this());
  subscriptions_.Add(model_->userEnterSubject->Subscribe([weak](const bridge::RoomUserInfoObj&) {
    if (auto self = weak.lock()) {
      self->postOnlineCount();
      self->reloadTableView();
    }
  }));
  subscriptions_.Add(model_->userLeaveSubject->Subscribe([weak](const uint64_t& userId) {
    auto self = weak.lock();
    if (!self) return;
    self->reloadTableView();
    self->postOnlineCount();
    // The sheet and both dialogs act on the selected participant, so they close when that
    // participant leaves. Dialogs about somebody else stay open.
    self->closeForUser(self->userRightSheet_, userId);
    self->closeForUser(self->changeNicknameAlert_, userId);
    self->closeForUser(self->emptyNicknameTipsAlert_, userId);
  }));
  subscriptions_.Add(model_->userUpdateSubject->Subscribe([weak](const uint64_t&) {
    auto self = weak.lock();
    if (!self) return;
    // Skipping this before the page has appeared loses nothing, since viewWillAppear asks for a
    // full reload.
    if (self->model_->isInConfParterView) self->reloadTableView();
    auto local = self->services_->localUser();
    if (local && local->isListener()) self->postOnlineCount();
  }));
  // v holds a user id and that user's new data state. The sheet closes only if it is about that
  // user and the selected record still has another state.
  subscriptions_.Add(model_->userDataStateSubject->Subscribe([weak](const people::ParticipantViewModel::DataState& v) {
    auto self = weak.lock();
    if (!self) return;
    const auto& selected = self->model_->selectUser;
    if (!Showing(self->userRightSheet_) || !selected) return;
    // The sheet's presenter entry is out of date once the role moved.
    if (selected->userInfo.bDataState != v.second && selected->userInfo.dwUserID == v.first)
      self->closeForUser(self->userRightSheet_, v.first);
  }));
  subscriptions_.Add(model_->userChatStateSubject->Subscribe([weak](const Unit&) {
    auto self = weak.lock();
    if (!self) return;
    if (auto* nav = self->navigationController()) {
      // Pops only while this screen is on top; otherwise the call would remove whatever screen
      // lies above it.
      if (nav->topViewController().get() == self.get()) nav->popViewController(true);
    }
  }));
  // The sources are optional: without this one the screen simply never hears about rotation.
  if (sources_.isLandscape) {
    subscriptions_.Add(sources_.isLandscape().Subscribe([weak](const bool& landscape) {
      if (auto self = weak.lock()) self->orientationChangeUI(landscape);
    }));
  }
  // The chat check goes into building the list, so a change of it needs a reload when the list is
  // used to pick a chat target.
  if (sources_.roomEnableChatCheck) {
    subscriptions_.Add(sources_.roomEnableChatCheck().Subscribe([weak](const bool&) {
      auto self = weak.lock();
      if (self && self->model_->entrance == people::kEntranceChatTarget) self->reloadTableView();
    }));
  }
  // The open camera list goes when its participant leaves the room.
  subscriptions_.Add(services_->userLeave().Subscribe([](const uint64_t& userId) { VideoListViewController::UserLeft(userId); }));
}

// The members keep pointing at the last sheet or dialog after it has closed, so a non-null pointer
// does not mean it is on screen. Having a presenting controller does.
bool ParticipantViewController::Showing(const std::shared_ptr<AlertController>& alert) {
  return alert && alert->presentingViewController() != nullptr;
}

// Does nothing unless the dialog is showing and the selected participant is the given one.
void ParticipantViewController::closeForUser(const std::shared_ptr<AlertController>& alert, uint64_t userId) {
  if (!Showing(alert) || !model_->selectUser || model_->selectUser->userInfo.dwUserID != userId) return;
  std::weak_ptr<people::ParticipantViewModel> weak = model_;
  // Captured by the completion so that the alert lives until the dismissal has finished. The model
  // is held weakly there, because the screen may be gone by then.
  auto keep = alert;
  alert->dismissViewController(false, [weak, keep] {
    if (auto vm = weak.lock()) vm->selectUser = nullptr;
  });
}

// ---- view

QWidget* ParticipantViewController::loadView() {
  // Builds the widgets without texts, which viewDidLoad fills in. Everything hangs below page_ in
  // Qt's parent tree, and the scroll area takes ownership of rows_.
  page_ = new Page;
  page_->setObjectName("participantPage");
  page_->setAutoFillBackground(true);
  QPalette pal = page_->palette();
  pal.setColor(QPalette::Window, PsHex(people::kParticipantListBackground));
  page_->setPalette(pal);
  // The bar draws no background of its own: white under it.
  searchBack_ = new QWidget(page_);
  searchBack_->setObjectName("searchBarBackground");
  searchBack_->setAutoFillBackground(true);
  QPalette barPal = searchBack_->palette();
  barPal.setColor(QPalette::Window, Qt::white);
  searchBack_->setPalette(barPal);
  searchBar_ = new shell::views::PlainSearchBar(page_);
  table_ = new QScrollArea(page_);
  table_->setObjectName("usersTableView");
  table_->setFrameShape(QFrame::NoFrame);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // reloadTable sizes the canvas to the height of all rows; a resizable widget would have its size
  // managed by the scroll area instead.
  table_->setWidgetResizable(false);
  QPalette tablePal = table_->palette();
  tablePal.setColor(QPalette::Window, PsHex(people::kParticipantListBackground));
  table_->setPalette(tablePal);
  // Gives the space below the last row the list's background, as the white canvas reaches only as
  // far as the rows.
  table_->viewport()->setAutoFillBackground(true);
  table_->viewport()->setPalette(tablePal);
  rows_ = new Table;
  rows_->setObjectName("usersRows");
  table_->setWidget(rows_);
  emptySearchLabel_ = new QLabel(page_);
  emptySearchLabel_->setObjectName("emptySearchLabel");
  emptySearchLabel_->setAlignment(Qt::AlignCenter);
  emptySearchLabel_->setFont(shell::views::PixelFont(15));
  QPalette labelPal = emptySearchLabel_->palette();
  labelPal.setColor(QPalette::WindowText, PsHex("9AA0A6"));
  emptySearchLabel_->setPalette(labelPal);
  page_->onResize = [this] { layoutPage(); };
  page_->onRowClick = [this](QWidget* cell) {
    // Cells are reused, so a cell's position in cells_ says nothing about its row; cellRows_ does.
    // A value of -1 marks a cell that shows no row.
    for (size_t i = 0; i < cells_.size(); ++i)
      if (cells_[i] == cell && cellRows_[i] >= 0) return didSelectRow(cellRows_[i]);
  };
  // Scrolling needs only layoutRows: the list and the canvas size stay the same while cells move
  // to the rows now in sight.
  QObject::connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, page_, [this](int) { layoutRows(); });
  return page_;
}

void ParticipantViewController::viewDidLoad() {
  BoundViewController::viewDidLoad();
  // Does nothing for a screen made by Create; one constructed directly gets its subscriptions
  // here.
  subscribeModel();
  searchUserList_.clear();
  searchBar_->setPlaceholder(QString::fromStdString(Text("v2_UserNameFilter")));
  searchBar_->setCancelTitle(QString::fromStdString(Text("Cancel")));
  emptySearchLabel_->setText(QString::fromStdString(Text("EmptyResult")));
  emptySearchLabel_->hide();
  searchBar_->textDidBeginEditing = [this] { searchBar_->setShowsCancelButton(true); };
  searchBar_->textDidChange = [this](const QString&) {
    // Cleared first, then performUserListFilter shows it again if nothing matches.
    emptySearchLabel_->hide();
    performUserListFilter();
  };
  // The list is already filtered after each change of the text, so the search button only has to
  // end editing.
  searchBar_->searchButtonClicked = [this] {
    emptySearchLabel_->hide();
    searchBar_->resignFirstResponder();
  };
  searchBar_->cancelButtonClicked = [this] {
    emptySearchLabel_->hide();
    searchBar_->setShowsCancelButton(false);
    searchBar_->resignFirstResponder();
    // The text must be empty before the filter runs, so that isOnSearch is false and the reload
    // shows the whole list again.
    searchBar_->setText(QString());
    performUserListFilter();
  };
  configWaterMark();
}

void ParticipantViewController::layoutPage() {
  if (!page_) return;
  const int w = page_->width();
  searchBack_->setGeometry(0, 0, w, kSearchBarHeight);
  searchBar_->setGeometry(0, 0, w, kSearchBarHeight);
  // A page lower than the search bar gives the table a height of 0 rather than a negative one.
  table_->setGeometry(0, kSearchBarHeight, w, std::max(0, page_->height() - kSearchBarHeight));
  emptySearchLabel_->setGeometry(0, kSearchBarHeight + 40, w, 30);
  emptySearchLabel_->raise();
  // Must follow the new geometry, because the reload takes the row width and the visible range
  // from the table's viewport.
  reloadTable();
}

void ParticipantViewController::viewWillAppear(bool animated) {
  BoundViewController::viewWillAppear(animated);
  // Set ahead of the reload below, since the filter redraws the table only while this is true.
  model_->isInConfParterView = true;
  // Applies the last reported orientation again, as it may have changed while the screen was out
  // of sight.
  orientationChangeUI(landscape_);
  // Sorting is switched on and carried out before the reload, so the list fetched there is already
  // in order.
  if (sources_.setNeedSort) sources_.setNeedSort(true);
  if (sources_.sortUserList) sources_.sortUserList();
  throttle_->SetCanReloadData(true);
  resetTitle();
  reloadTableView();
}

void ParticipantViewController::viewDidAppear(bool animated) {
  BoundViewController::viewDidAppear(animated);
  searchBar_->resignFirstResponder();
}

void ParticipantViewController::viewWillDisappear(bool animated) {
  if (isOnSearch()) searchBar_->resignFirstResponder();
  BoundViewController::viewWillDisappear(animated);
  // Counterpart of the switch in viewWillAppear: sorting is asked for only between appearing and
  // disappearing.
  if (sources_.setNeedSort) sources_.setNeedSort(false);
}

void ParticipantViewController::orientationChangeUI(bool landscape) {
  // The status bar goes in landscape; the window has no bar images to move.
  landscape_ = landscape;
  shouldStatusbarHidden = landscape;
}

// ---- the list

void ParticipantViewController::reloadTableView() { throttle_->Request(); }

// Reloads at once instead of asking the throttle. The steps repeat the throttle's action from the
// constructor, so a change to one belongs in the other.
void ParticipantViewController::delayLoadtableView() {
  resetCurrentUserList();
  if (isOnSearch())
    performUserListFilter();
  else
    reloadTable();
  throttle_->SetCanReloadData(true);
  resetTitle();
}

void ParticipantViewController::resetCurrentUserList() {
  // Without a source the check counts as off.
  const bool chatCheck = sources_.roomChatCheck && sources_.roomChatCheck();
  // Held here so that the raw pointer passed below stays valid during the call; it is null when
  // there is no local user.
  auto local = services_->localUser();
  currentUserList_ = people::ParticipantScreenList(services_->usersList(), model_->entrance, services_->localUserId(),
                                                   local.get(), chatCheck);
}

// Filters currentUserList_ as it stands, so a caller that knows the room has changed calls
// resetCurrentUserList first. The search bar is missing until the view is loaded, and the text
// then counts as empty.
void ParticipantViewController::performUserListFilter() {
  const std::string text = searchBar_ ? searchBar_->text().toStdString() : std::string();
  searchUserList_ = people::FilterByNickName(currentUserList_, text);
  if (emptySearchLabel_) emptySearchLabel_->setVisible(searchUserList_.empty());
  if (model_->isInConfParterView) reloadTable();
}

// Decided by the text, not by focus: the filter stays in force after the keyboard is gone, and an
// empty bar means the full list.
bool ParticipantViewController::isOnSearch() const { return searchBar_ && !searchBar_->text().isEmpty(); }

void ParticipantViewController::resetTitle() {
  // The fallback counts the unfiltered list, so typing in the search bar does not change the
  // number in the title.
  const uint64_t count = sources_.currentUserNumber ? sources_.currentUserNumber() : currentUserList_.size();
  setTitle(people::ParticipantScreenTitle(model_->entrance, [this](const std::string& k) { return Text(k); }, count));
}

// Returns a reference to a member that the next reload or filter replaces, so do not keep it
// beyond the current step.
const services::UserList& ParticipantViewController::activeList() const {
  return isOnSearch() ? searchUserList_ : currentUserList_;
}

int ParticipantViewController::numberOfRows() const { return static_cast<int>(activeList().size()); }

void ParticipantViewController::reloadTable() {
  if (!rows_) return;
  ++reloads_;
  const int n = numberOfRows();
  rows_->rows = n;
  // An empty list still gets a height of 1. The size is set before layoutRows because a shorter
  // canvas can move the scroll position that layoutRows reads.
  rows_->resize(table_->viewport()->width(), std::max(1, n * kPsRowHeight));
  // Every shown row is filled anew.
  std::fill(cellRows_.begin(), cellRows_.end(), -1);
  layoutRows();
  // The separators need repainting even when the canvas keeps its size and Qt would not redraw it
  // by itself.
  rows_->update();
}

// Only rows in sight have a cell, so null is an ordinary answer for a row scrolled away.
ParticipantRowCell* ParticipantViewController::cellForRow(int row) const {
  for (size_t i = 0; i < cells_.size(); ++i)
    if (cellRows_[i] == row && cells_[i]->isVisible()) return cells_[i];
  return nullptr;
}

// Spreads a pool of cells over the visible rows. Each row takes the cell it already has, else a
// free one, else a new one, so the pool grows only with the number of rows visible at once.
void ParticipantViewController::layoutRows() {
  if (!rows_) return;
  const services::UserList& list = activeList();
  const int n = static_cast<int>(list.size());
  const int top = table_->verticalScrollBar()->value();
  const int first = std::max(0, top / kPsRowHeight);
  // Were rows 50 high, a scroll of 120 in a viewport of 200 would give rows 2 to 6, cut to the
  // list's end. An empty list gives -1, so the loop is skipped and every cell gets hidden.
  const int last = std::min(n - 1, (top + table_->viewport()->height()) / kPsRowHeight);
  const int w = rows_->width();
  // Cells whose row went out of sight are free again.
  std::vector<bool> shown(cells_.size(), false);
  for (size_t i = 0; i < cells_.size(); ++i)
    if (cellRows_[i] >= first && cellRows_[i] <= last) shown[i] = true;
  for (int row = first; row <= last; ++row) {
    int at = -1;
    // Looking for the row's present cell first keeps cells in place during scrolling, so only rows
    // coming into sight take over another cell.
    for (size_t i = 0; i < cells_.size(); ++i)
      if (shown[i] && cellRows_[i] == row) at = static_cast<int>(i);
    if (at < 0) {
      for (size_t i = 0; i < cells_.size(); ++i) {
        if (!shown[i]) {
          at = static_cast<int>(i);
          break;
        }
      }
    }
    if (at < 0) {
      auto* cell = new ParticipantRowCell(services_, rows_, measurer_);
      // A click on the row (not on its buttons) selects it.
      cell->installEventFilter(page_);
      // The cell hangs in this controller's own view, so its hook holds the controller weakly to
      // avoid a cycle.
      std::weak_ptr<ParticipantViewController> weak =
          std::static_pointer_cast<ParticipantViewController>(shared_from_this());
      CameraListHooks hooks;
      hooks.open = [weak](const std::string& title, uint64_t userId, const bridge::VideoChannelMap& cameras) {
        auto self = weak.lock();
        if (!self) return;
        VideoListViewController::Open(self.get(), title, userId, cameras, self->sources_.userVideoState,
                                      self->Text("confirm"));
      };
      hooks.camerasChanged = [](uint64_t userId, const bridge::VideoChannelMap& cameras) {
        VideoListViewController::CamerasChanged(userId, cameras);
      };
      // Goes in before setUser below, so the cameras of the cell's first record already reach the
      // hook.
      cell->setCameraListHooks(std::move(hooks));
      // cells_, cellRows_ and shown share one index and must grow together.
      cells_.push_back(cell);
      cellRows_.push_back(-1);
      shown.push_back(false);
      at = static_cast<int>(cells_.size()) - 1;
    }
    ParticipantRowCell* cell = cells_[size_t(at)];
    // Marks the cell as taken so that a later row in this pass does not pick it as free.
    shown[size_t(at)] = true;
    // Filled on every pass: the list holds a new record after each change.
    cell->setUser(list[size_t(row)]);
    cell->setEntranceStyle(model_->entrance);
    cellRows_[size_t(at)] = row;
    // One pixel less than the row height leaves the separator painted by the canvas uncovered.
    cell->setGeometry(0, row * kPsRowHeight, w, kPsRowHeight - 1);
    cell->show();
  }
  // Cells no row claimed are hidden and set to -1, which keeps them out of click lookup and
  // cellForRow.
  for (size_t i = 0; i < cells_.size(); ++i) {
    if (!shown[i]) {
      cells_[i]->hide();
      cellRows_[i] = -1;
    }
  }
}

// ---- selection and the sheet

void ParticipantViewController::didSelectRow(int row) {
  // Ends editing but keeps the search text, so the row number still refers to the filtered list
  // the user clicked in.
  if (searchBar_) {
    searchBar_->resignFirstResponder();
    searchBar_->setShowsCancelButton(false);
  }
  const services::UserList& list = activeList();
  // The list may have become shorter since the cells were laid out.
  if (row < 0 || row >= static_cast<int>(list.size())) return;
  model_->initCommandWithSelectViewMode(list[size_t(row)]);
  // Read only after initCommandWithSelectViewMode, which prepares the model for the clicked
  // record.
  auto command = model_->cellDidSelectCommand;
  if (!command) return;
  std::weak_ptr<ParticipantViewController> weak =
      std::static_pointer_cast<ParticipantViewController>(shared_from_this());
  // Subscribed before execute, so a value sent during execution is not missed.
  selectValues_ = command->values.Subscribe([weak](const std::optional<int64_t>& kind) {
    auto self = weak.lock();
    if (!self) return;
    if (self->model_->entrance != people::kEntranceManagement) {
      // The chat target is set: the list has done its job.
      if (auto* nav = self->navigationController()) {
        if (nav->topViewController().get() == self.get()) nav->popViewController(true);
      }
      return;
    }
    // A command that yields no kind opens no sheet.
    if (kind) self->openSheet(*kind);
  });
  command->execute(Unit{});
}

void ParticipantViewController::openSheet(int64_t kind) {
  auto selected = model_->selectUser;
  if (!selected) return;
  auto sheet = AlertController::Create(selected->userInfo.strNickName, "", AlertStyle::ActionSheet);
  sheet->setTitleOneLineMiddle(true);
  std::weak_ptr<ParticipantViewController> weak =
      std::static_pointer_cast<ParticipantViewController>(shared_from_this());
  // The rule decides which entries appear and in what order, from the kind and whether the
  // participant is the main speaker now; the switch only attaches what each entry does.
  for (const people::SheetAction& action : people::SheetActionsFor(kind, selected->isMainSpeaker())) {
    switch (action.entry) {
      case people::SheetEntry::kRename:
        sheet->addAction({Text(action.key), AlertActionStyle::Default, [weak](const AlertAction&) {
                            if (auto self = weak.lock()) self->changeNickName();
                          }});
        break;
      case people::SheetEntry::kPresenter:
        sheet->addAction({Text(action.key), AlertActionStyle::Default, [weak](const AlertAction&) {
                            if (auto self = weak.lock()) self->model_->selectUserSheetMainSpeakerAction();
                          }});
        break;
      case people::SheetEntry::kCancel:
        // Cancel has to clear the selection itself. The other entries leave it in place because
        // their actions still work on it.
        sheet->addAction({Text(action.key), AlertActionStyle::Cancel, [weak](const AlertAction&) {
                            if (auto self = weak.lock()) self->model_->selectUser = nullptr;
                          }});
        break;
    }
  }
  // Remembered so that closeForUser can take the sheet down if its participant leaves or changes
  // role.
  userRightSheet_ = sheet;
  pushSheet(sheet);
}

void ParticipantViewController::pushSheet(const std::shared_ptr<AlertController>& sheet) {
  // Phone or tablet, the sheet rises at the bottom centre of the window.
  AlertController::Show(this, sheet, true);
}

// ---- renaming

void ParticipantViewController::changeNickName() {
  auto selected = model_->selectUser;
  if (!selected) return;
  auto alert = AlertController::Create(Text("Change nickname"), "", AlertStyle::Alert);
  platform::ui::TextField* field = alert->addTextField("");
  // keptName_ mirrors the field while the dialog is open, and the Ok action reads it instead of
  // the field. It is set by hand here because the change handlers are connected only later.
  keptName_ = selected->userInfo.strNickName;
  // A cut left over from an earlier dialog would otherwise replace the text at the first edit.
  pendingCut_.reset();
  field->setText(QString::fromStdString(keptName_));
  field->setClearButtonEnabled(true);
  const size_t limit = people::RenameLimit(sources_.publicLogin && sources_.publicLogin());
  // Judges each edit before it happens. A refused edit returns false; one past the limit is let
  // in, with its shortened text left in pendingCut_ for editingChanged to put in place.
  field->shouldChange = [this, field, limit](int start, int length, const QString& inserted) {
    // Positions count UTF-16 units, as QString does. Negative ones are raised to 0 first, since a
    // cast of -1 to size_t would become a huge number.
    const shell::NameEditRuling ruling =
        shell::RuleNameEdit(field->text().toStdU16String(), static_cast<size_t>(std::max(0, start)),
                            static_cast<size_t>(std::max(0, length)), inserted.toStdU16String(), limit);
    if (ruling.kind == shell::NameEditRuling::Kind::kRefuse) return false;
    // An edit past the limit shows as the cut text.
    if (ruling.kind == shell::NameEditRuling::Kind::kCut) pendingCut_ = ruling.text;
    return true;
  };
  field->editingChanged = [this, field] {
    if (pendingCut_) {
      // pendingCut_ stays set during this call, so the textChanged handler ignores the
      // replacement; the line after the block then stores the shortened text.
      field->SetTextCut(QString::fromStdU16String(*pendingCut_));
      pendingCut_.reset();
    }
    keptName_ = field->text().toStdString();
  };
  // A clear, a cut or any program change: the dialog keeps what shows.
  QObject::connect(field, &QLineEdit::textChanged, field, [this, field](const QString&) {
    // While a cut is pending the field may still hold the text that is too long, so it is not
    // kept.
    if (!pendingCut_) keptName_ = field->text().toStdString();
  });
  std::weak_ptr<ParticipantViewController> weak =
      std::static_pointer_cast<ParticipantViewController>(shared_from_this());
  alert->addAction({Text("Cancel"), AlertActionStyle::Cancel, [weak](const AlertAction&) {
                      if (auto self = weak.lock()) self->model_->selectUser = nullptr;
                    }});
  // The selection stays set here because applyNewName needs it; it clears the selection once the
  // name is accepted.
  alert->addAction({Text("Ok"), AlertActionStyle::Default, [weak](const AlertAction&) {
                      if (auto self = weak.lock()) self->applyNewName(self->keptName_);
                    }});
  alert->setPreferredAction(1);
  changeNicknameAlert_ = alert;
  AlertController::Show(this, alert, true);
}

// Shown when Ok was pressed on an empty name. The selection is still set and the record still has
// its old name, so Ok opens the rename dialog again with that name filled in.
void ParticipantViewController::emptyNicknameTips() {
  auto alert = AlertController::Create(Text("AlertViewTitleInfo"), Text("nickname empty"), AlertStyle::Alert);
  std::weak_ptr<ParticipantViewController> weak =
      std::static_pointer_cast<ParticipantViewController>(shared_from_this());
  alert->addAction({Text("Cancel"), AlertActionStyle::Cancel, [weak](const AlertAction&) {
                      if (auto self = weak.lock()) self->model_->selectUser = nullptr;
                    }});
  alert->addAction({Text("Ok"), AlertActionStyle::Default, [weak](const AlertAction&) {
                      if (auto self = weak.lock()) self->changeNickName();
                    }});
  emptyNicknameTipsAlert_ = alert;
  AlertController::Show(this, alert, true);
}

// Does nothing if the selection was cleared meanwhile, for example because the participant left.
// An empty name changes nothing and keeps the selection for the next attempt.
void ParticipantViewController::applyNewName(const std::string& name) {
  auto selected = model_->selectUser;
  if (!selected) return;
  if (name.empty()) {
    emptyNicknameTips();
    return;
  }
  // Written into the record first, because the update command is given that same record.
  selected->userInfo.strNickName = name;
  services_->userCommand(people::UserCommand::UpdateInfo, selected);
  const bool self = selected->userInfo.dwUserID == services_->localUserId();
  // The local shared_ptr still holds the record, so clearing the selection only ends the rename.
  model_->selectUser = nullptr;
  // Only the local user's own new name is remembered; renaming somebody else must not replace it.
  if (self && sources_.saveLastNickName) sources_.saveLastNickName(name);
}

}  // namespace people::views
