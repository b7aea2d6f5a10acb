/*
 * Runs the room list screen: it builds the switcher, search bar, table and refresh controls and
 * ties them to a RoomListViewModel. User actions execute commands on the model, and the results
 * come back through the subscriptions made in bindViewModel, which rebuild rows, end a refresh,
 * share a link or show how a join proceeds. The model's reloadType carries the kind of load from
 * headerRefresh or footerRefresh to handleRefresh. Callbacks that may arrive late check the alive_
 * flag, which the destructor clears first. RegisterRoomListScreens makes the screen available to
 * the controller factories.
 */
#include "screens/home/views/roomlistviewcontroller.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/notificationcenter.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/refreshcontrol.h"
#include "platform/ui/textfield.h"
#include "platform/userdefaults.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "shell/globalmethods.h"
#include "shell/views/alerthelper.h"
#include "shell/views/loadingviews.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace home::views {

namespace {

using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::RefreshControl;
using platform::ui::RefreshState;
using shell::views::AppAdditions;
using shell::views::ColorFromHex;
using shell::views::Localized;
using Input = home::RoomListViewModel::Input;

constexpr char kRoomListVcTipKey[] = "istipForJoin";

QString RoomListVcText(const std::string& key) { return QString::fromStdString(Localized(key)); }

// Whether the screen is still there (false from the start of its
// destruction on).
bool RoomListVcAlive(const std::weak_ptr<bool>& alive) {
  // Two cases count as gone: the flag itself no longer exists, or it still exists but the
  // destructor has already set it to false.
  auto a = alive.lock();
  return a && *a;
}

// The page: tells its owner when its size changes.
using RoomListVcPage = shell::views::ResizingView;

// Return in the room-password field does not end its editing.
class RoomListVcReturnKeeper : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
          watched->property("tag").toInt() == RoomListViewController::kPasswordFieldTag) {
        // Accepting the ShortcutOverride makes Qt deliver the key as an ordinary key press instead
        // of firing a shortcut. That key press is then swallowed by returning true, so neither the
        // field nor a default button of the alert reacts to it.
        event->accept();
        return event->type() == QEvent::KeyPress;
      }
    }
    return false;
  }
};

// Cuts a text to at most max UTF-16 units without splitting a character
// made of two units.
QString RoomListVcCut(const QString& text, int max) {
  if (text.size() <= max) return text;
  // With max 4 and a text of three letters followed by a two-unit character, the fourth unit is
  // the first half of that character, so n drops to 3 and the whole character goes.
  int n = max;
  if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
  return text.left(n);
}

// Works on a copy of the widget's palette, so the other roles keep their colours.
void RoomListVcSetColor(QWidget* w, QPalette::ColorRole role, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(role, c);
  w->setPalette(p);
}

}  // namespace

RoomListViewController::RoomListViewController(std::shared_ptr<home::RoomListViewModel> viewModel,
                                               RoomListProgram program)
    : RoutableScreen(kRoomListControllerName, viewModel), model_(std::move(viewModel)), program_(std::move(program)) {
  // A row's share keeps its button as the share's anchor; its join is a tap
  // on the row.
  didClickedShareButton = [this](RoomListCell& cell, QAbstractButton* button) {
    // The cell's section is an index taken when the row was built. The data may have changed since
    // then, so the range is checked before the index is used.
    if (!model_ || cell.section < 0 || static_cast<size_t>(cell.section) >= model_->dataSource().size()) return;
    shareButton_ = button;
    model_->shareMeetingCommand().execute(Input{cell.section, std::nullopt, std::nullopt});
  };
  didClickedJoinMeetingButton = [this](RoomListCell& cell, QAbstractButton*) { didSelectRow(cell.section); };
}

// Clearing the flag comes first, so that a callback set off by the steps below already finds the
// screen gone. After that the notification observers, the offline observer and the model
// subscriptions are ended; their callbacks hold a plain pointer to this screen.
RoomListViewController::~RoomListViewController() {
  *alive_ = false;
  for (uint64_t id : notificationIds_) platform::NotificationCenter::Default().RemoveObserver(id);
  if (stopOffline_) stopOffline_();
  subs_.Dispose();
}

void RoomListViewController::setViewModel(std::shared_ptr<shell::ViewModel> viewModel) {
  RoutableScreen::setViewModel(viewModel);
  // A view model of another type leaves model_ null, as does a null one. The methods here
  // therefore test model_ before they use it.
  model_ = std::dynamic_pointer_cast<home::RoomListViewModel>(viewModel);
}

// ---------------------------------------------------------------------------
// Operations of other screens.

void RoomListViewController::loginOut() {
  if (model_) model_->loginOutCommand().execute(Input{1, std::nullopt, std::nullopt});
}

void RoomListViewController::cancelStartupRoom() {
  if (model_) model_->cancelJoinMeetingCommand().execute({});
}

void RoomListViewController::setIsRelogin() {
  if (model_) model_->isRelogin = true;
}

void RoomListViewController::relogin() {
  if (model_) model_->relogin();
}

void RoomListViewController::go2JoinMeeting() {
  if (model_) model_->go2JoinMeetingCommand().execute({});
}

void RoomListViewController::go2CreateMeetingRoom() {
  // Uses the same command as a row's Editor button, but passes a fixed string in the place where
  // the row passes its room's urlData.
  if (model_) model_->editorMeetingCommand().execute(Input{std::nullopt, std::string("(editType:0)"), std::nullopt});
}

// ---------------------------------------------------------------------------
// Loading.

void RoomListViewController::viewDidLoad() {
  RoutableScreen::viewDidLoad();
  setupUI();
  // Index 0 counts for the rooms one can join, index 1 for those of roomType 1. handleRefresh
  // reads the counts to choose the footer's title.
  noDataCount_[0] = noDataCount_[1] = 0;
  std::weak_ptr<bool> alive = alive_;
  notificationIds_.push_back(platform::NotificationCenter::Default().AddObserver(
      "kPaasOnlineReconnectFail", [this, alive](const platform::Notification&) {
        if (RoomListVcAlive(alive)) paasOnlineReconnectFail();
      }));
}

// Builds the widget tree once and leaves geometry to layoutContent. Some handlers use widgets that
// are made further down, such as table_ in the search field's callbacks; this works because they
// run on user input, after the method has finished.
void RoomListViewController::setupUI() {
  setTitle(Localized("Meeting"));
  auto* page = new RoomListVcPage;
  page->setObjectName("roomListPage");
  page->setAutoFillBackground(true);
  RoomListVcSetColor(page, QPalette::Window, ColorFromHex("F0F2F6"));
  QWidget* root = view();
  auto* rootLayout = qobject_cast<QVBoxLayout*>(root->layout());
  if (!rootLayout) {
    rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
  }
  rootLayout->addWidget(page);

  // The switcher.
  segmentedView_ = new QWidget(page);
  segmentedView_->setObjectName("segmentedView");
  segmentedView_->setAutoFillBackground(true);
  RoomListVcSetColor(segmentedView_, QPalette::Window, Qt::white);
  // Makes one tab and hands back, through line, the bar that marks it as current. The tag is 1000
  // plus the roomType, so a click on tag 1001 makes switcherTapped choose roomType 1.
  auto makeTab = [this](const std::string& key, int tag, QFrame*& line) {
    auto* b = new QPushButton(RoomListVcText(key), segmentedView_);
    b->setProperty("tag", tag);
    b->setFlat(true);
    b->setFont(shell::views::PixelFont(15));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet("QPushButton{border:none;background:transparent;}");
    line = new QFrame(segmentedView_);
    line->setAutoFillBackground(true);
    RoomListVcSetColor(line, QPalette::Window, ColorFromHex("3290F6"));
    QObject::connect(b, &QPushButton::clicked, segmentedView_, [this, tag] { switcherTapped(tag); });
    return b;
  };
  canJoinButton_ = makeTab("canJoin", 1000, canJoinLine_);
  myCreateButton_ = makeTab("myCreate", 1001, myCreateLine_);
  canJoinButton_->setObjectName("canJoinButton");
  myCreateButton_->setObjectName("myCreateButton");

  // The search bar.
  searchBar_ = new QWidget(page);
  searchBar_->setObjectName("searchBar");
  searchBar_->setAutoFillBackground(true);
  RoomListVcSetColor(searchBar_, QPalette::Window, Qt::white);
  searchField_ = new platform::ui::TextField(searchBar_);
  searchField_->setObjectName("searchField");
  searchField_->setPlaceholderText(RoomListVcText("searchCanJoin"));
  searchField_->setFont(shell::views::PixelFont(14));
  searchField_->SetInsetLook(12, 15, ColorFromHex("F0F2F6"), ColorFromHex("ADB0B5"), ColorFromHex("28282D"));
  searchField_->setClearButtonEnabled(true);
  searchCancel_ = new QPushButton(RoomListVcText("searchCancel"), searchBar_);
  searchCancel_->setObjectName("searchCancel");
  searchCancel_->setFlat(true);
  searchCancel_->setFont(shell::views::PixelFont(15));
  searchCancel_->setStyleSheet("QPushButton{border:none;background:transparent;color:#3290F6;}");
  searchCancel_->hide();
  searchField_->shouldChange = [this](int, int, const QString&) {
    // The list takes no clicks until the text has changed.
    table_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    return true;
  };
  // The counterpart of shouldChange: passes the finished text to the model and then lets the table
  // take clicks again.
  searchField_->editingChanged = [this] {
    if (model_) model_->setSearchText(searchField_->text().toStdString());
    table_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  };
  // Ends typing but keeps the search: the text stays and so does the Cancel button. The block on
  // the table is lifted here as well, in case no text change follows.
  searchField_->shouldReturn = [this] {
    if (model_) model_->setSearchBarState(1);
    searchField_->clearFocus();
    table_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  };
  QObject::connect(searchCancel_, &QPushButton::clicked, searchBar_, [this] { searchCancelled(); });
  {
    // Editing begins when the field takes the focus; Esc cancels.
    struct Watcher : QObject {
      RoomListViewController* owner;
      explicit Watcher(RoomListViewController* o, QObject* parent) : QObject(parent), owner(o) {}
      // FocusIn is only observed and still reaches the field, while Escape is consumed, so the
      // field and its parents do not act on it a second time.
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn) owner->searchBegan();
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
          owner->searchCancelled();
          return true;
        }
        return false;
      }
    };
    // Parented to the field, so the watcher is deleted together with the widget it watches.
    searchField_->installEventFilter(new Watcher(this, searchField_));
  }

  // The table, with the refresh header first and the load-more footer last.
  table_ = new QScrollArea(page);
  table_->setObjectName("tableView");
  table_->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, so rows stretch with the window and just the
  // vertical direction scrolls.
  table_->setWidgetResizable(true);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tableContent_ = new QWidget;
  tableContent_->setAutoFillBackground(true);
  RoomListVcSetColor(tableContent_, QPalette::Window, ColorFromHex("F0F2F6"));
  auto* contentLayout = new QVBoxLayout(tableContent_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(0);
  header_ = new RefreshControl(RefreshControl::Edge::Top, table_, tableContent_);
  header_->setObjectName("refreshHeader");
  contentLayout->addWidget(header_);
  // The rows have a host of their own, so rebuildRows can add and drop cells without touching the
  // header above or the footer below.
  auto* rowsHost = new QWidget(tableContent_);
  rowsLayout_ = new QVBoxLayout(rowsHost);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  contentLayout->addWidget(rowsHost);
  footer_ = new RefreshControl(RefreshControl::Edge::Bottom, table_, tableContent_);
  footer_->setObjectName("refreshFooter");
  contentLayout->addWidget(footer_);
  // Takes up the spare height when there are few rows, which keeps them at the top instead of
  // spread over the table.
  contentLayout->addStretch(1);
  table_->setWidget(tableContent_);

  // The refresh controls' looks.
  header_->setTitle(RoomListVcText("pull2update"), RefreshState::Idle);
  header_->setTitle(RoomListVcText("release2update"), RefreshState::Pulling);
  header_->setTitle(RoomListVcText("updating"), RefreshState::Refreshing);
  header_->setTitle(RoomListVcText("updated"), RefreshState::WillRefresh);
  footer_->setTitle(RoomListVcText("pull2load"), RefreshState::Idle);
  footer_->setTitle(RoomListVcText("release2update"), RefreshState::Pulling);
  footer_->setTitle(RoomListVcText("loadingmeetings"), RefreshState::Refreshing);
  footer_->setTitle(RoomListVcText("allloaded"), RefreshState::WillRefresh);
  header_->setTitleColor(QColor(150, 150, 150));
  footer_->setTitleColor(QColor(171, 171, 173));
  // 14 points of the system font.
  header_->setTitleFont(shell::views::PixelFont(14));
  footer_->setTitleFont(shell::views::PixelFont(14));
  header_->setRefreshingHandler([this] { headerRefresh(); });
  footer_->setRefreshingHandler([this] { footerRefresh(); });
  // Works while the focus is in the page or one of its children. It goes through the header
  // control rather than calling headerRefresh, and does nothing while a refresh is already
  // running.
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), page);
  f5->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(f5, &QShortcut::activated, page, [this] {
    if (!header_->isRefreshing()) header_->beginRefreshing();
  });

  // What shows when there is nothing to list.
  noMeetingView_ = new QWidget(page);
  noMeetingView_->setObjectName("noMeetingView");
  {
    auto* l = new QVBoxLayout(noMeetingView_);
    auto* icon = new QLabel(noMeetingView_);
    icon->setPixmap(shell::views::ImageNamed("NoMeeting"));
    icon->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(RoomListVcText("noMeetingTips"), noMeetingView_);
    text->setObjectName("noMeetingLabel");
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setFont(shell::views::PixelFont(14));
    RoomListVcSetColor(text, QPalette::WindowText, ColorFromHex("ADB0B5"));
    l->addStretch(1);
    l->addWidget(icon);
    l->addWidget(text);
    // The stretches of 1 above and 2 below share the free height: of 300 spare pixels, 100 go
    // above the icon and 200 below the text, so the group sits above the middle.
    l->addStretch(2);
  }
  noMeetingView_->hide();
  searchResultLabel_ = new QLabel(RoomListVcText("EmptyResult"), page);
  searchResultLabel_->setObjectName("searchResultLabel");
  searchResultLabel_->setAlignment(Qt::AlignCenter);
  searchResultLabel_->setFont(shell::views::PixelFont(14));
  RoomListVcSetColor(searchResultLabel_, QPalette::WindowText, ColorFromHex("ADB0B5"));
  searchResultLabel_->hide();

  // Connected once the widgets exist, because layoutContent checks segmentedView_ alone and then
  // uses the others without a test.
  page->onResize = [this] { layoutContent(); };
  updateSegmentedView();
  applyUserLevel(model_ ? model_->userLevel() : 0);
}

// Places everything by hand from the page size and does nothing before setupUI has run. With a
// width of 375, half is 187 and the second tab takes the remaining 188, so odd widths leave no
// gap. The marker lines then start at (187 - 60) / 2 = 63 and 187 + (188 - 60) / 2 = 251.
void RoomListViewController::layoutContent() {
  QWidget* page = segmentedView_ ? segmentedView_->parentWidget() : nullptr;
  if (!page) return;
  const int w = page->width(), h = page->height();
  segmentedView_->setGeometry(0, 0, w, kSwitcherHeight);
  const int half = w / 2;
  canJoinButton_->setGeometry(0, 0, half, kSwitcherHeight);
  myCreateButton_->setGeometry(half, 0, w - half, kSwitcherHeight);
  const int lineW = 60, lineH = 2;
  canJoinLine_->setGeometry((half - lineW) / 2, kSwitcherHeight - lineH, lineW, lineH);
  myCreateLine_->setGeometry(half + (w - half - lineW) / 2, kSwitcherHeight - lineH, lineW, lineH);
  searchBar_->setGeometry(0, searchBarTop_, w, kSearchBarHeight);
  // The field gives up 60 pixels while Cancel shows. With a width of 375 it is 291 wide and ends
  // at 303, and Cancel runs from 309 to 363; without Cancel the field is 351 wide. Callers must
  // therefore show or hide the button before they ask for a layout.
  const int cancelW = searchCancel_->isVisible() ? 60 : 0;
  searchField_->setGeometry(12, 7, w - 24 - cancelW, kSearchBarHeight - 14);
  searchCancel_->setGeometry(w - 12 - cancelW + 6, 0, cancelW - 6, kSearchBarHeight);
  // The list starts below the search bar, wherever applyUserLevel has put that bar. The table and
  // the empty view share one rectangle, since onDataSource shows one of them at a time.
  const int top = searchBarTop_ + kSearchBarHeight + kRowGap;
  const QRect below(0, top, w, std::max(0, h - top));
  table_->setGeometry(below);
  noMeetingView_->setGeometry(below);
  searchResultLabel_->setGeometry(0, top + 30, w, 24);
}

// ---------------------------------------------------------------------------
// Binding.

void RoomListViewController::bindViewModel() {
  RoutableScreen::bindViewModel();
  if (!model_) return;
  // The callbacks below hold a weak reference to the flag next to the plain this pointer, so they
  // can find out whether the screen still exists before they touch any member.
  std::weak_ptr<bool> alive = alive_;
  auto guard = [alive] { return RoomListVcAlive(alive); };

  // 1. The user level, now and later.
  applyUserLevel(model_->userLevel());
  subs_.Add(model_->userLevelChanged().Subscribe([this, guard](const int64_t& level) {
    if (guard()) applyUserLevel(level);
  }));
  // 3. The rows.
  subs_.Add(model_->dataSourceChanged().Subscribe([this, guard](const home::RoomListViewModel::Unit&) {
    if (guard()) onDataSource();
  }));
  // 4. A link to share.
  subs_.Add(model_->shareUrlChanged().Subscribe([guard](const std::string& url) {
    // An empty url is passed over, as it holds nothing to share.
    if (guard() && !url.empty()) shell::GlobalMethods::Shared().shareMeetingRoom(url);
  }));
  // 5. A join running.
  subs_.Add(model_->joinMeetingCommand().executing().Skip(1).Subscribe([this, guard](const bool& running) {
    if (!guard()) return;
    // The first value was skipped, so a state reported at the moment of subscribing does not reach
    // this branch and cannot stop a loading view that something else has put up.
    if (running) {
      searchField_->clearFocus();
      AppAdditions::showEnterInfomation(nullptr, Localized("v2_Logining"));
    } else {
      stopAnyLoading();
      if (auto alerts = shell::GlobalMethods::Shared().environment().alerts) alerts->makeWindowKeyAndVisible();
    }
  }));
  // 6. The join's values.
  subs_.Add(model_->joinMeetingCommand().values().Subscribe([this, guard](const int64_t& value) {
    if (guard()) onJoinValue(value);
  }));
  // 7. Cancel of the loading view, while this list's own join runs: the
  // one loading view also serves the join screen pushed over the list, whose
  // cancel must not cancel (and on a private server sign in again) here.
  subs_.Add(AppAdditions::enterLoadingView().onCancel().Subscribe([this, guard](const home::RoomListViewModel::Unit&) {
    if (guard() && model_ && model_->joinMeetingCommand().isExecuting())
      model_->cancelJoinMeetingCommand().execute({});
  }));
  // 8. Back from the background, when this list is the top screen.
  notificationIds_.push_back(platform::NotificationCenter::Default().AddObserver(
      "changeToForeground", [this, guard](const platform::Notification&) {
        if (!guard() || !model_) return;
        // This load leaves isLoading as it is, so the busy view appears during it just when an
        // earlier action has already set that flag.
        if (std::dynamic_pointer_cast<RoomListViewController>(BaseViewController::topVC())) {
          model_->loadRoomListCommand().execute({});
        }
      }));
  // 9. A load running, while isLoading.
  subs_.Add(model_->loadRoomListCommand().executing().Skip(1).Subscribe([this, guard](const bool& running) {
    if (!guard() || !model_ || !model_->isLoading) return;
    if (running) {
      // The wait on the server may be ended: the list keeps what it shows.
      AppAdditions::showBusyHUD(view(), std::string(), [this, guard] {
        if (guard() && model_) model_->loadRoomListCommand().cutOff();
      });
    } else {
      // The busy view goes first, then the refresh control. Calling handleRefresh here as well
      // covers a load that ends without delivering a value, which would otherwise leave the header
      // or footer refreshing.
      AppAdditions::stopBusyHUD();
      handleRefresh();
    }
  }));
  // 10. Each value of a load.
  subs_.Add(model_->loadRoomListCommand().values().Subscribe([this, guard](const home::RoomListViewModel::Unit&) {
    if (guard()) handleRefresh();
  }));
  // 11. Signed in elsewhere.
  if (program_.observeOffline) {
    stopOffline_ = program_.observeOffline([this, guard](uint64_t code) {
      // Other codes from the observer are ignored; a match leads to a sign-out.
      if (!guard() || code != static_cast<uint64_t>(kKickedCode)) return;
      // Whatever is presented over the tabs closes first.
      ViewController* top = this;
      while (top->parent()) top = top->parent();
      if (top->presentedViewController()) top->dismissViewController(false);
      paasOnlineKicked();
    });
  }
}

// Level 0 shows the list without the switcher: the search bar moves up to 0 and the navigation bar
// loses its line. A level that arrives before setupUI is dropped here without loss, because
// setupUI applies the model's level itself at its end.
void RoomListViewController::applyUserLevel(int64_t level) {
  if (!segmentedView_) return;
  segmentedView_->setVisible(level != 0);
  // Must be set before layoutContent runs, which reads it to place the search bar and everything
  // below it.
  searchBarTop_ = level != 0 ? kSwitcherHeight : 0;
  shouldBarLineHidden = level == 0;
  if (auto* nav = navigationController()) {
    if (auto* bar = nav->navigationBar()) bar->setLineHidden(level == 0);
  }
  setupNavigationBar();
  layoutContent();
  // The level can change more than once, so the flag keeps this to one observer. It stays
  // registered even if the level returns to 0, until the destructor removes it.
  if (level != 0 && !observesCreated_) {
    observesCreated_ = true;
    std::weak_ptr<bool> alive = alive_;
    notificationIds_.push_back(platform::NotificationCenter::Default().AddObserver(
        kUpdateSegmentedAfterCreateRoom, [this, alive](const platform::Notification&) {
          if (RoomListVcAlive(alive)) updateSegmentedAfterCreateRoom();
        }));
  }
}

void RoomListViewController::setupNavigationBar() {
  // The bar widgets are made once and kept: the navigation bar holds on to
  // the widgets it was given, so they are shown and hidden, not replaced.
  if (!joinBarButton_) {
    auto makeBarButton = [this](const char* image, const char* name, void (RoomListViewController::*action)(),
                                QWidget* parent) {
      auto* b = new QPushButton(parent);
      b->setObjectName(name);
      b->setFlat(true);
      b->setIcon(QIcon(shell::views::ImageNamed(image)));
      b->setIconSize(QSize(22, 22));
      b->setFixedSize(44, 44);
      b->setCursor(Qt::PointingHandCursor);
      b->setStyleSheet("QPushButton{border:none;background:transparent;}");
      std::weak_ptr<bool> alive = alive_;
      // The connection lives as long as the button, and the navigation bar may keep the button
      // longer than this screen lives. The flag is therefore checked before the member function is
      // called.
      QObject::connect(b, &QPushButton::clicked, b, [this, alive, action] {
        if (RoomListVcAlive(alive)) (this->*action)();
      });
      return b;
    };
    // The bar sizes its side widgets by their size hints: each button sits
    // in a holder whose layout gives its 44 x 44.
    auto holder = [] {
      auto* w = new QWidget;
      auto* l = new QHBoxLayout(w);
      l->setContentsMargins(0, 0, 0, 0);
      l->setSpacing(0);
      return w;
    };
    QWidget* left = holder();
    joinBarButton_ =
        makeBarButton("JoinMeeting", "JoinMeetingBarButton", &RoomListViewController::go2JoinMeeting, left);
    left->layout()->addWidget(joinBarButton_.data());
    setLeftBarWidget(left);
    QWidget* right = holder();
    createBarButton_ =
        makeBarButton("CreateMeeting", "CreateMeetingBarButton", &RoomListViewController::go2CreateMeetingRoom, right);
    right->layout()->addWidget(createBarButton_.data());
    setRightBarWidget(right);
  }
  // The create button is hidden for level 0 and when there is no model. As applyUserLevel calls
  // this method on each change, the button follows the level.
  createBarButton_->setVisible(model_ && model_->userLevel() != 0);
  // The bar lays its sides out again for the holder's new size.
  setRightBarWidget(rightBarWidget());
}

// Brings the switcher into line with the model's roomType: search hint, marker line and tab
// colours. It only reads the model, so roomType must be set before the call.
void RoomListViewController::updateSegmentedView() {
  if (!segmentedView_) return;
  const bool mine = model_ && model_->roomType == 1;
  searchField_->setPlaceholderText(RoomListVcText(mine ? "searchmyCreate" : "searchCanJoin"));
  canJoinLine_->setVisible(!mine);
  myCreateLine_->setVisible(mine);
  const QColor blue = ColorFromHex("3290F6"), dark = ColorFromHex("28282D");
  for (auto [button, current] : {std::pair{canJoinButton_, !mine}, std::pair{myCreateButton_, mine}}) {
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, current ? blue : dark);
    button->setPalette(p);
    // A style sheet takes precedence over the palette when the button is drawn, so the colour has
    // to be given here too. The new sheet replaces the one from makeTab and must repeat its border
    // and background rules.
    button->setStyleSheet(
        QString("QPushButton{border:none;background:transparent;color:%1;}").arg((current ? blue : dark).name()));
  }
}

// A click on the current tab is ignored: with roomType 0, tag 1000 equals 0 + 1000 and returns,
// while tag 1001 goes on and sets roomType 1.
void RoomListViewController::switcherTapped(int tag) {
  if (!model_ || tag == model_->roomType + 1000) return;
  model_->roomType = tag - 1000;
  // Set before the command runs, because the subscription to its executing state reads isLoading
  // to decide whether to show the busy view.
  model_->isLoading = true;
  model_->loadRoomListCommand().execute({});
  updateSegmentedView();
}

// Moves the switcher to roomType 1 and marks a load as expected, but starts none itself.
void RoomListViewController::updateSegmentedAfterCreateRoom() {
  if (!model_) return;
  model_->roomType = 1;
  model_->isLoading = true;
  updateSegmentedView();
}

// Exactly one of three views shows. No rows and no search text gives the empty view, no rows with
// a search text gives the no-result label, and any rows give the table. With no rows the old cells
// stay in the hidden table until the next list that has some.
void RoomListViewController::onDataSource() {
  if (!model_ || !table_) return;
  const size_t n = model_->dataSource().size();
  const size_t t = model_->searchText().size();
  noMeetingView_->setVisible(!(n > 0 || t > 0));
  searchResultLabel_->setVisible(!(n > 0 || t == 0));
  table_->setVisible(n != 0);
  if (n > 0) {
    rebuildRows();
    handleRefresh();
    // Cleared after handleRefresh has used it. With 0 a later call for the same load does nothing,
    // so the refresh is not ended twice and the footer's count does not rise twice.
    model_->reloadType = 0;
  }
}

void RoomListViewController::rebuildRows() {
  // Deleted later rather than at once, because the rebuild can be reached from a handler of one of
  // these very cells, which must survive until that handler returns.
  for (RoomListCell* row : rows_) row->deleteLater();
  for (QWidget* gap : gaps_) gap->deleteLater();
  rows_.clear();
  gaps_.clear();
  const bool mine = model_->roomType == 1;
  const auto& data = model_->dataSource();
  for (size_t i = 0; i < data.size(); ++i) {
    RoomListCell* cell = mine ? new RoomListCreateCell : new RoomListCell;
    cell->setObjectName(mine ? "MyCreateIdentifier" : "CanJoinIdentifier");
    cell->setFixedHeight(mine ? RoomListCell::kMyCreateHeight : RoomListCell::kCanJoinHeight);
    // The index into the data source is the link between a row and its room. It holds as long as
    // the data stays the same, which is why the handlers that take it check its range.
    cell->section = static_cast<int>(i);
    cell->delegate = this;
    cell->bindViewModel(data[i]);
    cell->onTap = [this](RoomListCell& c) { didSelectRow(c.section); };
    if (mine) {
      // With mine true the cell was created as a RoomListCreateCell above, so the static cast
      // holds.
      auto* create = static_cast<RoomListCreateCell*>(cell);
      create->onEditor = [this](const std::string& urlData) {
        if (model_) model_->editorMeetingCommand().execute(Input{std::nullopt, urlData, std::nullopt});
      };
      cell->onDeleteKey = [this](RoomListCell& c) { confirmDeleteRow(c.section); };
      cell->setContextMenuPolicy(Qt::CustomContextMenu);
      QObject::connect(cell, &QWidget::customContextMenuRequested, cell, [this, cell](const QPoint& at) {
        auto* menu = new QMenu(cell);
        menu->setObjectName("roomListRowMenu");
        // A new menu is made for each request, so it must delete itself on closing or they would
        // pile up under the cell. As a child of the cell it also goes away when the row is
        // rebuilt.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const int section = cell->section;
        menu->addAction(RoomListVcText("RoomListDelete"), cell, [this, section] { confirmDeleteRow(section); });
        menu->popup(cell->mapToGlobal(at));
      });
    }
    rowsLayout_->addWidget(cell);
    rows_.push_back(cell);
    // Rooms stand apart by about five points.
    auto* gap = new QWidget;
    gap->setFixedHeight(kRowGap);
    rowsLayout_->addWidget(gap);
    gaps_.push_back(gap);
  }
  // Tab order follows the rows.
  QWidget* previous = searchField_;
  for (RoomListCell* row : rows_) {
    // Each call puts a row directly after the one before it, so the chain runs from the search
    // field down the rows in list order.
    QWidget::setTabOrder(previous, row);
    previous = row;
  }
}

// ---------------------------------------------------------------------------
// Refreshing.

void RoomListViewController::headerRefresh() {
  // The value of reloadType tells handleRefresh which control to end: 1 the header, 2 the footer,
  // 0 neither. It is set with isLoading before the command runs. Without a network no load
  // follows, so the control has to be ended right here.
  if (!model_) return;
  if (services::NetworkConfigUtils::isEnableInterNet()) {
    model_->reloadType = 1;
    model_->isLoading = true;
    model_->loadRoomListCommand().execute({});
  } else {
    header_->setTitle(RoomListVcText("pull2update"), RefreshState::Idle);
    header_->endRefreshing();
    noInternetBox();
  }
}

// Works like headerRefresh, with reloadType 2 for the footer.
void RoomListViewController::footerRefresh() {
  if (!model_) return;
  if (services::NetworkConfigUtils::isEnableInterNet()) {
    model_->reloadType = 2;
    model_->isLoading = true;
    model_->loadRoomListCommand().execute({});
  } else {
    footer_->endRefreshing();
    noInternetBox();
  }
}

// Ends the refresh that started the current load, chosen by reloadType; any value other than 1 or
// 2 changes nothing. It may run several times for one load, since the rows, the command's values
// and the end of its execution all lead here.
void RoomListViewController::handleRefresh() {
  if (!model_ || !header_) return;
  if (model_->reloadType == 1) {
    header_->setTitle(RoomListVcText("updated"), RefreshState::Idle);
    header_->endRefreshing();
    // One timer a control: a later refresh restarts it, so an earlier one's
    // end never cuts the later title short.
    if (!headerIdle_) {
      headerIdle_ = new QTimer(header_);
      headerIdle_->setSingleShot(true);
      headerIdle_->setInterval(1000);
      // The timer's handler captures the control, not this screen. The control is also the timer's
      // parent and the context of the connection, so the handler cannot run after the control is
      // gone.
      RefreshControl* header = header_;
      QObject::connect(headerIdle_, &QTimer::timeout, header_,
                       [header] { header->setTitle(RoomListVcText("pull2update"), RefreshState::Idle); });
    }
    headerIdle_->start();
  } else if (model_->reloadType == 2) {
    if (model_->isReloadAll) {
      // A reference into the array, so the increment below is kept per list. The first time the
      // end is reached the count is 0 and the title is "allloaded"; the count then becomes 1, and
      // the next pull shows "nomore".
      int& count = noDataCount_[model_->roomType == 1 ? 1 : 0];
      footer_->setTitle(RoomListVcText(count != 0 ? "nomore" : "allloaded"), RefreshState::NoMoreData);
      footer_->endRefreshingWithNoMoreData();
      if (!footerIdle_) {
        footerIdle_ = new QTimer(footer_);
        footerIdle_->setSingleShot(true);
        footerIdle_->setInterval(3000);
        RefreshControl* footer = footer_;
        // After three seconds the title is emptied and the no-more-data state is taken back, so
        // the footer can be pulled again.
        QObject::connect(footerIdle_, &QTimer::timeout, footer_, [footer] {
          footer->setTitle(QString(), RefreshState::Idle);
          footer->resetNoMoreData();
        });
      }
      footerIdle_->start();
      ++count;
    } else {
      // This load did not reach the end, so both lists start over with the "allloaded" title.
      noDataCount_[0] = noDataCount_[1] = 0;
      footer_->endRefreshing();
    }
  }
}

// ---------------------------------------------------------------------------
// Rows.

void RoomListViewController::didSelectRow(int section) {
  if (!model_ || section < 0 || static_cast<size_t>(section) >= model_->dataSource().size()) return;
  // Held by value, because the user may answer the traffic hint after the data source has been
  // replaced.
  const bridge::TagRoomInfoObj room = model_->dataSource()[section]->roomInfo();
  if (services::NetworkConfigUtils::isWWEnterWithWWAN()) {
    consumeTrafficHint(room);
  } else {
    joinRoom(room);
  }
}

void RoomListViewController::joinRoom(const bridge::TagRoomInfoObj& room) {
  if (model_) model_->joinMeetingCommand().execute(Input{std::nullopt, std::nullopt, room});
}

// Both answers lead to a join; neither button calls it off. The one with the Cancel style joins
// with the network setting unchanged, the other stores a new setting first.
void RoomListViewController::consumeTrafficHint(const bridge::TagRoomInfoObj& room) {
  auto alert = AlertController::Create("", Localized("WiFiAndWWANEnterWithWWAN"));
  std::weak_ptr<bool> alive = alive_;
  alert->addAction({Localized("RecieveVideo"), AlertActionStyle::Cancel, [this, alive, room](const AlertAction&) {
                      if (RoomListVcAlive(alive)) joinRoom(room);
                    }});
  alert->addAction({Localized("RecieveAudioOnly"), AlertActionStyle::Default, [this, alive, room](const AlertAction&) {
                      if (!RoomListVcAlive(alive)) return;
                      // Video on Wi-Fi only from now on.
                      services::NetworkConfigUtils::defaults().SetInteger(services::kNetworkUseSettingKey,
                                                                          services::kNetworkUseOnlyWiFi);
                      // Joined after the setting is stored, so that the join starts with the new
                      // value in place.
                      joinRoom(room);
                    }});
  AlertController::Show(alertWindowVC() ? alertWindowVC() : this, alert, true);
}

// Rows can be deleted only in the list of roomType 1, and only at an index the data source has at
// this moment.
bool RoomListViewController::canDeleteRow(int section) const {
  return model_ && model_->roomType == 1 && section >= 0 && static_cast<size_t>(section) < model_->dataSource().size();
}

void RoomListViewController::confirmDeleteRow(int section) {
  if (!canDeleteRow(section)) return;
  auto alert = AlertController::Create(Localized("sure2delete"), "");
  std::weak_ptr<bool> alive = alive_;
  alert->addAction({Localized("delete"), AlertActionStyle::Destructive, [this, alive, section](const AlertAction&) {
                      if (!RoomListVcAlive(alive) || !model_) return;
                      // The network is checked when the user confirms, not when the question
                      // appears, since it may have changed in between.
                      if (services::NetworkConfigUtils::isEnableInterNet()) {
                        model_->deleteMeetingCommand().execute(Input{section, std::nullopt, std::nullopt});
                      } else {
                        noInternetBox();
                      }
                    }});
  alert->addAction({Localized("Cancel"), AlertActionStyle::Cancel, nullptr});
  AlertController::Show(alertWindowVC() ? alertWindowVC() : this, alert, true);
}

// ---------------------------------------------------------------------------
// Joining.

void RoomListViewController::onJoinValue(int64_t value) {
  // Values -2 and -1 ask for a password, again or for the first time. The others pick a progress
  // text by number: 3 looks up "startupMeetingRoomWnd_StartupState_3". For 5 the loading view's
  // cancel is switched off before its text is shown.
  if (value == -2) {
    incorrectPassword();
  } else if (value == -1) {
    pushEnterRoomPasswordView();
  } else {
    if (value == 5) AppAdditions::enterLoadingView().disableCancel();
    AppAdditions::showEnterInfomation(nullptr,
                                      Localized("startupMeetingRoomWnd_StartupState_" + std::to_string(value)));
  }
}

void RoomListViewController::pushEnterRoomPasswordView() { presentPasswordAlert(alertWindowVC()); }

// Asks for the room's password while the join waits. A password continues that join, Cancel
// cancels it, and an empty entry leads to a message and then to a new prompt through this same
// method.
void RoomListViewController::presentPasswordAlert(platform::ui::ViewController* presenter) {
  // An alert's buttons act once: each showing is a fresh prompt.
  auto alert = AlertController::Create(Localized("EnterTheMeetingPasswordToAttendTheMeeting"), "");
  QLineEdit* field = alert->addTextField(Localized("InputConfPassword"), true);
  field->setObjectName("roomPasswordField");
  field->setProperty("tag", kPasswordFieldTag);
  field->installEventFilter(new RoomListVcReturnKeeper(field));
  // Turns null when the alert deletes the field, so the handlers below can test it however late
  // they run.
  QPointer<QLineEdit> guardField = field;
  // The textEdited signal comes from the user's edits and not from setText, so shortening the text
  // below does not call this handler again.
  QObject::connect(field, &QLineEdit::textEdited, field, [this, guardField](const QString& text) {
    if (!guardField || !model_) return;
    const QString cut = RoomListVcCut(text, static_cast<int>(model_->maxPasswordLength));
    // Setting the text also clears the field's undo history.
    if (cut != text) guardField->setText(cut);
  });
  std::weak_ptr<bool> alive = alive_;
  alert->addAction({Localized("Cancel"), AlertActionStyle::Default, [this, alive, guardField](const AlertAction&) {
                      if (!RoomListVcAlive(alive)) return;
                      if (guardField) guardField->clearFocus();
                      if (model_) model_->cancelJoinMeetingCommand().execute({});
                    }});
  alert->addAction({Localized("confirm"), AlertActionStyle::Default, [this, alive, guardField](const AlertAction&) {
                      if (!RoomListVcAlive(alive) || !model_) return;
                      const std::string password = guardField ? guardField->text().toStdString() : std::string();
                      if (!password.empty()) {
                        model_->continueStartupMeetingRoom(password);
                        if (guardField) guardField->clearFocus();
                        return;
                      }
                      // The empty entry has already closed this prompt, so a new one follows once
                      // the message is dismissed. If no prompt is on record, the join is cancelled
                      // instead of being left waiting.
                      messageBox("PasswordEmptyMsg", [this, alive] {
                        if (!RoomListVcAlive(alive)) return;
                        if (!passwordAlert_) {
                          if (model_) model_->cancelJoinMeetingCommand().execute({});
                          return;
                        }
                        presentPasswordAlert(this);
                      });
                    }});
  // Recorded before it is shown, so that incorrectPassword can find the prompt and clear its
  // field.
  passwordAlert_ = alert;
  // The focus is set once the alert is up, and the field is tested again because the alert may
  // have gone by then.
  AlertController::Show(presenter ? presenter : this, alert, true, [guardField] {
    if (guardField) guardField->setFocus();
  });
}

// Clears the rejected password, tells the user, and prompts again after the message is closed.
// Without an earlier prompt there is nothing to return to, so the join is cancelled.
void RoomListViewController::incorrectPassword() {
  if (passwordAlert_) {
    for (QLineEdit* f : passwordAlert_->textFields()) f->clear();
  }
  std::weak_ptr<bool> alive = alive_;
  messageBox("WrongMeetingPassword", [this, alive] {
    if (!RoomListVcAlive(alive)) return;
    if (!passwordAlert_) {
      if (model_) model_->cancelJoinMeetingCommand().execute({});
      return;
    }
    presentPasswordAlert(alertWindowVC());
  });
}

// ---------------------------------------------------------------------------
// Sign-outs the platform forces.

void RoomListViewController::paasOnlineKicked() {
  // The sign-out is started before the alert goes up, so it does not wait for the user to close
  // the message.
  loginOut();
  showSignedOutAlert("forceLogoutTips");
}

// A running meeting is left first, and the sign-out follows in the callback once that is done.
// When either of the two program hooks is unset, or no meeting is open, the sign-out happens
// straight away.
void RoomListViewController::paasOnlineReconnectFail() {
  const bool meeting = program_.hasMeetingScreen && program_.hasMeetingScreen();
  if (meeting && program_.quitMeetingRoom) {
    if (model_) model_->isRelogin = true;
    std::weak_ptr<bool> alive = alive_;
    program_.quitMeetingRoom([this, alive] {
      if (RoomListVcAlive(alive)) loginOutAndReconnectFailTips();
    });
  } else {
    loginOutAndReconnectFailTips();
  }
}

void RoomListViewController::loginOutAndReconnectFailTips() {
  loginOut();
  showSignedOutAlert("paasDisconnectedTips");
}

// Puts the user's name in place of the first placeholder, trying "%@" and then "%s"; both are two
// characters long, hence the 2. With the name "Ann", "Hello %@" becomes "Hello Ann". The loop
// stops after one replacement, so a name that contains "%s" is not searched. A text without a
// placeholder is shown as it is.
void RoomListViewController::showSignedOutAlert(const std::string& formatKey) {
  std::string text = Localized(formatKey);
  const std::string name = program_.userName ? program_.userName() : std::string();
  for (const char* placeholder : {"%@", "%s"}) {
    const size_t at = text.find(placeholder);
    if (at != std::string::npos) {
      text.replace(at, 2, name);
      break;
    }
  }
  shell::views::AlertHelper::alertWithTitle(Localized("AlertViewTitleInfo"), text, Localized("iknow"), std::nullopt,
                                            nullptr, {});
}

void RoomListViewController::noInternetBox() { messageBox("noInternetTip"); }

// ---------------------------------------------------------------------------
// Search bar.

void RoomListViewController::searchBegan() {
  // The search bar's state is 0 while editing and becomes 1 on Return. A new layout is needed only
  // when Cancel was hidden, because the field has to make room for it. The list also returns to
  // its top.
  if (model_) model_->setSearchBarState(0);
  if (!searchCancel_->isVisible()) {
    searchCancel_->show();
    layoutContent();
  }
  table_->verticalScrollBar()->setValue(0);
}

// Reached from the Cancel button and from Escape. The button is hidden before layoutContent, which
// checks its visibility and then gives the field its full width again.
void RoomListViewController::searchCancelled() {
  if (model_) model_->setSearchText("");
  searchField_->SetTextCut(QString());
  searchCancel_->hide();
  searchField_->clearFocus();
  table_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  layoutContent();
}

// ---------------------------------------------------------------------------
// Appearance.

void RoomListViewController::viewDidAppear(bool animated) {
  RoutableScreen::viewDidAppear(animated);
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  // The tip is shown once: the presence of any stored value counts, not what it says.
  if (defaults.Get(kRoomListVcTipKey).has_value()) return;
  // Returns before the key is written, so a start through a link does not use up the tip and it
  // can still come at a later appearance.
  if (program_.openedByURLOrLink && program_.openedByURLOrLink()) return;
  defaults.SetString(kRoomListVcTipKey, "yes");
  const std::string image = shell::GlobalMethods::Shared().imageNamedString("JoinMeetingTip_");
  const int top = shell::GlobalMethods::Shared().isiPhoneX() ? 66 : 46;
  // The image name and offset are captured by value, so building the tip does not depend on this
  // screen.
  shell::views::IntroductionCoverView::instance()->showWithUI([image, top](shell::views::IntroductionCoverView* cover) {
    auto* tip = new QLabel(cover);
    tip->setObjectName("joinTip");
    const QPixmap picture = shell::views::ImageNamed(QString::fromStdString(image));
    tip->setPixmap(picture);
    tip->setGeometry(15, top, picture.width(), picture.height());
    tip->show();
  });
}

void RoomListViewController::viewWillDisappear(bool animated) {
  RoutableScreen::viewWillDisappear(animated);
  if (!model_) return;
  // Forgets which refresh control asked for the current load, so handleRefresh does nothing more
  // for it.
  model_->reloadType = 0;
  // Works for one departure: the flag is cleared as it is read, and the search is kept for the
  // return. When the screen is left in any other way, the search text is cleared in the field and
  // in the model below.
  if (model_->isEditMeetingRoom) {
    model_->isEditMeetingRoom = false;
    return;
  }
  if (!model_->searchText().empty()) {
    searchField_->SetTextCut(QString());
    model_->setSearchText("");
    searchCancel_->hide();
    searchField_->clearFocus();
    layoutContent();
  }
}

// ---------------------------------------------------------------------------
// Registration.

void RegisterRoomListScreens(shell::ControllerFactories& factories, RoomListProgram program) {
  // The check lets this function run again without registering the view model a second time.
  if (!shell::ViewModel::IsRegistered(kRoomListViewModelName)) {
    shell::ViewModel::Register<home::RoomListViewModel>(kRoomListViewModelName);
  }
  // Fills in a default when the caller gives no source for the name. It asks the front service at
  // the time of use, and yields an empty name while there is no service.
  if (!program.userName) {
    program.userName = [] {
      auto front = services::MeetingFrontService::instance();
      return front ? front->userInfoObj.userName : std::string();
    };
  }
  // Holds its own copy of program and passes a copy to each screen it makes. A missing view model,
  // or one of another type, is replaced by a new RoomListViewModel.
  auto make = [program](std::shared_ptr<shell::ViewModel> vm) -> shell::ControllerPtr {
    auto model = std::dynamic_pointer_cast<home::RoomListViewModel>(vm);
    if (!model) model = shell::ViewModel::Create<home::RoomListViewModel>();
    return std::make_shared<RoomListViewController>(std::move(model), program);
  };
  // The same maker serves both ways of reaching the screen, by controller name and by storyboard
  // scene.
  factories.registerController(kRoomListControllerName, make);
  factories.registerScene(kRoomListStoryboard, kRoomListSceneIdentifier, make);
}

}  // namespace home::views
