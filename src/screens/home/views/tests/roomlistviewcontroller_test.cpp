// The room list under Xvfb, on a navigation stack of the window, over a
// view model whose services are fakes answered by the test: the layout at
// level 0 and with a level at 375x667 and 667x375 (switcher, search bar,
// rows 70/100 high about 5 apart, sorted, role texts), the switcher, the
// refresh header and load-more footer and their titles, the empty views,
// joining (mobile-data question, room password with its cuts and loops,
// start-up texts, cancel), deleting on tab 1, the foreground reload, the
// join tip, the platform's forced sign-outs and the registration.
#include "screens/home/views/roomlistviewcontroller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <deque>
#include <filesystem>
#include <map>

#include "platform/network/reachability.h"
#include "platform/notificationcenter.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/refreshcontrol.h"
#include "platform/ui/textfield.h"
#include "platform/userdefaults.h"
#include "services/networkuse.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/loadingviews.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"
#include "testing/qtwidgets.h"

namespace {

using home::RoomListSeam;
using home::RoomListViewModel;
using home::views::RoomListCell;
using home::views::RoomListViewController;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::RefreshState;
using testing_support::PixelAt;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

// Expected texts come from the same table as the screen's lookup, so the checks follow the
// language set in SetUp instead of fixed words.
std::string RoomListVcText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }
QString RoomListVcQText(const std::string& key) { return QString::fromStdString(RoomListVcText(key)); }

// Keeps scheduled work until Drain is called. As it is both the main and the background scheduler
// of the seam, all of that work runs on the test's thread in the order it was posted.
struct RoomListVcQueue : platform::reactive::Scheduler {
  std::deque<std::function<void()>> work;
  void Schedule(std::function<void()> w) override { work.push_back(std::move(w)); }
  void Drain() {
    // Work may schedule more work, which this loop also runs. The limit of 10000 ends a chain that
    // never stops, and what is left stays queued.
    for (int guard = 0; !work.empty() && guard < 10000; ++guard) {
      // The work leaves the queue before it runs, so it can schedule more or drain again without
      // running twice.
      auto w = std::move(work.front());
      work.pop_front();
      w();
    }
  }
};

// The loading view the start-up texts go to.
struct RoomListVcLoading : shell::views::EnterLoadingView {
  // Calls in the order they came, as "start:" with the text, "stop" or "disable", so a test can
  // compare whole sequences.
  std::vector<std::string> calls;
  // A value sent here acts as a press of the loading view's Cancel.
  platform::reactive::Subject<Unit> cancel;
  void startLoading(const std::string& content, QWidget*) override { calls.push_back("start:" + content); }
  void stopLoading() override { calls.push_back("stop"); }
  void disableCancel() override { calls.push_back("disable"); }
  platform::reactive::Subject<Unit>& onCancel() override { return cancel; }
};

// One call held open until the test answers it. kind is "join", "manage" or "remove"; arg is the
// number of rooms asked for or, for a removal, the room's id. Of the two replies only the one that
// fits the kind is filled.
struct RoomListVcRequest {
  std::string kind;
  int32_t arg = 0;
  RoomListSeam::Reply<bridge::tagRoomListObj> rooms;
  RoomListSeam::Reply<bridge::tagRespondInfoObj> removed;
};

// The services behind the view model.
struct RoomListVcFakes {
  // Shared, so a view model keeps the queue it was given even after a test has replaced f with new
  // fakes.
  std::shared_ptr<RoomListVcQueue> queue = std::make_shared<RoomListVcQueue>();
  bool isPublic = true, internet = true;
  std::vector<RoomListVcRequest> requests;
  std::vector<std::string> log;
  std::vector<bridge::TagRoomInfoObj> joins;
  // Receives the start-up values of the latest join. It is null until a join has been subscribed
  // to, which is what the tests wait for.
  SubscriberPtr<int64_t> startup;
  std::vector<std::string> passwords, routes;
  RoomListSeam::Reply<bridge::tagUserLevelObj> userRight;
  std::vector<int32_t> detailIds;
  RoomListSeam::Reply<bridge::tagRoomDetailInfoObj> detail;

  // The functions capture this and not a copy of the state. Assigning a new RoomListVcFakes to f
  // keeps the address, so functions handed out earlier then write into the new records.
  RoomListSeam Seam() {
    RoomListSeam s;
    s.main = queue;
    s.background = queue;
    s.bPublicLogin = [this] { return isPublic; };
    s.isEnableInterNet = [this] { return internet; };
    s.isPaasOnlineReconnecting = [] { return false; };
    s.meetingStep = [] { return uint64_t{1}; };
    s.bLoginByURL = [] { return false; };
    s.cleanedDataBeforeURLLogin = [] { return true; };
    // The two list queries only store their reply. The view model stays in its loading state until
    // the test calls Answer, which lets a test look at the screen in between.
    s.queryAllMeetingRoomWithCount = [this](int32_t n, RoomListSeam::Reply<bridge::tagRoomListObj> r) {
      requests.push_back({"join", n, std::move(r), {}});
    };
    s.queryAllManagerMeetingRoomWithCount = [this](int32_t n, RoomListSeam::Reply<bridge::tagRoomListObj> r) {
      requests.push_back({"manage", n, std::move(r), {}});
    };
    s.queryUserRight = [this](RoomListSeam::Reply<bridge::tagUserLevelObj> r) { userRight = std::move(r); };
    s.queryMeetingRoomInfo = [this](int32_t id, RoomListSeam::Reply<bridge::tagRoomDetailInfoObj> r) {
      detailIds.push_back(id);
      detail = std::move(r);
    };
    s.removeMeetingRoom = [this](int32_t id, RoomListSeam::Reply<bridge::tagRespondInfoObj> r) {
      requests.push_back({"remove", id, {}, std::move(r)});
    };
    s.webLoginout = [this] { log.push_back("loginout"); };
    s.fetchNetFeature = [] { return Observable<Unit>::Empty(); };
    s.joinMeetingWithRoomInfo = [this](const bridge::TagRoomInfoObj& room, bool) {
      joins.push_back(room);
      // The subscriber is stored when the sequence is subscribed to, while the room is recorded as
      // soon as the join is called. Waiting for joins to grow therefore does not prove that
      // startup is set.
      return Observable<int64_t>::Create([this](const SubscriberPtr<int64_t>& sub) { startup = sub; });
    };
    s.inputMeetingPassword = [this](const std::string& p) { passwords.push_back(p); };
    s.cancelStartup = [this] { log.push_back("cancelStartup"); };
    s.route = [this](const std::string& r) { routes.push_back(r); };
    s.showLoginRoot = [this] { log.push_back("showLoginRoot"); };
    s.text = [](const std::string& k) { return RoomListVcText(k); };
    return s;
  }
  // Counts whole entries that are equal, not parts of them.
  size_t Count(const std::string& what) const { return size_t(std::count(log.begin(), log.end(), what)); }
};

// Rooms with present users 0, 1, ... so that the list shows them in the
// reverse order; userRight by the table of roles.
bridge::tagRoomListObj RoomListVcRooms(int n, int64_t firstId = 1) {
  // Repeats after six rooms. Starting at id 1, Room 1 gets "1", Room 4 gets "0" and Room 6 the
  // empty text.
  static const char* rights[] = {"1", "2", "3", "0", "4", ""};
  bridge::tagRoomListObj list;
  list.rep.nCode = 1;
  for (int i = 0; i < n; ++i) {
    bridge::TagRoomInfoObj r;
    r.roomId = firstId + i;
    r.roomName = "Room " + std::to_string(firstId + i);
    // With three rooms from id 50 the counts are 0, 1 and 2, so room 52 comes first in the list.
    r.curUserCount = i;
    r.maxUserCount = 20;
    r.userRight = rights[i % 6];
    list.roomList.push_back(r);
  }
  return list;
}

// An empty screen to push over the list, so that the list is no longer on top.
class RoomListVcRootScreen : public shell::views::BaseViewController {};

// Runs the real list and view model over the fakes in f. Show builds them and answers the first
// load; after that a test acts on the screen, calls Settle so that queued work and Qt events run,
// reads the recorded requests and replies with Answer or Startup.
class RoomListVcTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return shell::LocalizedStrings::CommonString(key); });
    loading = std::make_shared<RoomListVcLoading>();
    shell::views::AppAdditions::SetEnterLoadingView(loading);
    defaultsPath = testing_support::ScreensDir() + "/../roomlistvc_defaults.json";
    // Settings written by an earlier test or run would otherwise decide whether a join asks about
    // mobile data.
    std::filesystem::remove(defaultsPath);
    defaults = std::make_unique<platform::UserDefaults>(defaultsPath);
    monitor = platform::network::ReachabilityMonitor::Create({platform::network::kReachableViaWiFi});
    // The network sources are shared by the process and point into this fixture, so TearDown
    // clears them again before defaults is destroyed.
    services::NetworkConfigUtils::useSources(monitor, defaults.get());
    // The join tip shows only when a test asks.
    platform::UserDefaults::Standard().SetString("istipForJoin", "yes");
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    // Keyboard focus works only in an active window, and several tests type into fields or press
    // keys on rows.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  void TearDown() override {
    // Alerts and presented screens are closed while the screens that show them still exist.
    CloseAlerts();
    if (nav && nav->presentedViewController()) nav->dismissViewController(false);
    shell::views::IntroductionCoverView::instance()->dismiss();
    shell::views::BaseViewController::ClearTopVC();
    shell::views::AppAdditions::stopBusyHUD(false);
    PumpEvents();
    // The screens go before the view model they use. The queue is drained after that, while f is
    // still alive for any work that calls into it.
    screen.reset();
    nav.reset();
    window.reset();
    vm.reset();
    f.queue->Drain();
    services::NetworkConfigUtils::useSources(nullptr, nullptr);
    shell::views::AppAdditions::SetEnterLoadingView(nullptr);
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    PumpEvents();
  }

  // Shows the list with a user level, answering the first load with rows.
  void Show(int64_t level, int rows, home::views::RoomListProgram program = {}) {
    // Made from the fakes as they are now, so a test sets isPublic or replaces f before it calls
    // Show.
    vm = shell::ViewModel::Create<RoomListViewModel>(f.Seam());
    screen = std::make_shared<RoomListViewController>(vm, std::move(program));
    nav = std::make_shared<shell::views::StyledNavigationController>(screen);
    window->setRootViewController(nav);
    // The view model's first calls go through the queue, so neither userRight nor requests can be
    // read before it has run.
    Settle();
    // Answers the user level only if it was asked for. A level of 0 leaves the switcher and the
    // create button hidden; the tests use 1 to show them.
    if (f.userRight) {
      bridge::tagUserLevelObj lv;
      lv.rep.nCode = 1;
      lv.userLevel = static_cast<uint8_t>(level);
      f.userRight(0, &lv);
    }
    // Answer reads the last request, which must not be done on an empty vector.
    ASSERT_FALSE(f.requests.empty());
    Answer(RoomListVcRooms(rows));
  }
  // Queued work can post Qt events and events can queue more work, so both are run in turn. Five
  // rounds cover such chains without waiting for a timer.
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      f.queue->Drain();
      PumpEvents();
    }
  }
  // Replies to the newest request only, which must be a list request that is still open. The reply
  // object stays alive through the Settle below, so work queued by the answer runs before it goes
  // away.
  void Answer(const bridge::tagRoomListObj& reply) {
    ASSERT_TRUE(f.requests.back().rooms);
    // Taken out before the call, because the answer may add a request, and a growing vector would
    // move the function while it runs.
    auto answer = std::move(f.requests.back().rooms);
    answer(0, &reply);
    Settle();
  }
  void Resize(QSize size) {
    window->resize(size);
    PumpEvents();
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }
  QRect InWindow(QWidget* w) const { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
  // Returns the same picture that it saves, so the pixel checks and the stored screenshot cannot
  // differ.
  QImage SaveScreen(const std::string& name) {
    QImage img = testing_support::GrabImage(window.get());
    img.save(QString::fromStdString(testing_support::ScreensDir() + "/" + name + ".png"), "PNG");
    return img;
  }
  // The alert shown last: over the window's root, or over the list itself.
  std::shared_ptr<AlertController> ShownAlert() const {
    // Follows each chain of presented screens to its end and lets later finds replace earlier
    // ones. The innermost alert wins, and one above the list wins over one found from the window's
    // root. A null start is simply skipped.
    std::shared_ptr<AlertController> alert;
    for (std::shared_ptr<platform::ui::ViewController> vc :
         {window->rootViewController(), std::static_pointer_cast<platform::ui::ViewController>(screen)}) {
      while (vc) {
        if (auto a = std::dynamic_pointer_cast<AlertController>(vc)) alert = a;
        vc = vc->presentedViewController();
      }
    }
    return alert;
  }
  // The scripted network, once the monitor has taken it.
  void SetNetwork(platform::network::ReachabilityStatus status) {
    monitor->SetScriptedStatus(status);
    ASSERT_TRUE(PumpUntil([&] { return monitor->Status() == status; }));
  }
  // Gives null when no alert turns up in time, so callers check the result before they use it.
  std::shared_ptr<AlertController> WaitAlert() {
    PumpUntil([this] { return ShownAlert() != nullptr; }, 5000);
    return ShownAlert();
  }
  // Looks the action up by its shown title, since the order differs between alerts, and passes its
  // index to trigger. An unknown title fails the test but does not stop it.
  void Press(const std::shared_ptr<AlertController>& alert, const std::string& title) {
    const auto& actions = alert->actions();
    for (size_t i = 0; i < actions.size(); ++i) {
      if (actions[i].title == title) {
        alert->trigger(static_cast<int>(i));
        Settle();
        return;
      }
    }
    ADD_FAILURE() << "no action " << title;
  }
  void CloseAlerts() {
    // Closing one alert can uncover another, so this repeats until none is left; the limit keeps
    // an alert that will not close from hanging the test.
    for (int i = 0; i < 10; ++i) {
      auto a = ShownAlert();
      if (!a) return;
      a->dismissViewController(false);
      PumpEvents();
    }
  }
  std::vector<std::string> ActionTitles(const std::shared_ptr<AlertController>& a) const {
    std::vector<std::string> t;
    for (const auto& act : a->actions()) t.push_back(act.title);
    return t;
  }
  // The names in the order of the rows on screen, which makes both sorting and filtering visible
  // in one comparison.
  std::vector<std::string> RowNames() const {
    std::vector<std::string> names;
    for (RoomListCell* row : screen->rows()) names.push_back(row->roomNameLabel()->text().toStdString());
    return names;
  }
  void TapRow(int i) {
    // at() throws if the row does not exist, so a missing row ends the test instead of clicking on
    // nothing.
    QTest::mouseClick(screen->rows().at(size_t(i)), Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    Settle();
  }
  // A join of the first row, up to the start-up's first value.
  void JoinFirstRow() {
    // The join passes through several queued steps, so the queue is drained again on each try
    // until the start-up is subscribed to. startup stays set afterwards; a test that joins this
    // way more than once needs new fakes for each join.
    TapRow(0);
    ASSERT_TRUE(PumpUntil([this] {
      f.queue->Drain();
      return f.startup != nullptr;
    }));
  }
  // Sends one value of the running start-up. In these tests -1 asks for the room password, -2 says
  // it was wrong, and 3 and 5 are states with a text. It must not be called before a join has set
  // startup.
  void Startup(int64_t value) {
    f.startup->SendNext(value);
    Settle();
  }

  // Declared first and so destroyed last, because the functions in the seam point to it.
  RoomListVcFakes f;
  std::shared_ptr<RoomListVcLoading> loading;
  std::string defaultsPath;
  std::unique_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<platform::network::ReachabilityMonitor> monitor;
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<RoomListViewModel> vm;
  std::shared_ptr<RoomListViewController> screen;
  std::shared_ptr<shell::views::StyledNavigationController> nav;
};

TEST_F(RoomListVcTest, LevelZeroHasNoSwitcherNorCreateButtonAndTheSearchBarOnTop) {
  Show(0, 4);
  EXPECT_EQ(screen->title(), RoomListVcText("Meeting"));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    EXPECT_FALSE(screen->segmentedView()->isVisible());
    EXPECT_EQ(screen->searchBarTopConstraint(), 0);
    // The switcher's parent is the page itself, so its top is the line from which the search bar's
    // place is measured.
    const QRect page = InWindow(screen->segmentedView()->parentWidget());
    EXPECT_EQ(InWindow(screen->searchBar()).top(), page.top());
    EXPECT_EQ(InWindow(screen->searchBar()).width(), size.width());
    EXPECT_TRUE(nav->navigationBar()->isLineHidden());
    ASSERT_NE(screen->joinMeetingBarButton(), nullptr);
    EXPECT_TRUE(screen->joinMeetingBarButton()->isVisible());
    // The button is made at level 0 too and only hidden, so the pointer must be there while the
    // button is not visible.
    ASSERT_NE(screen->createMeetingBarButton(), nullptr);
    EXPECT_FALSE(screen->createMeetingBarButton()->isVisible());
    EXPECT_EQ(screen->searchField()->placeholderText(), RoomListVcQText("searchCanJoin"));
    QImage img = SaveScreen("RoomListViewController_level0_" + Tag());
    // The list's grey between the search bar and the first row.
    const QRect first = InWindow(screen->rows()[0]);
    // Two pixels above the first row lie in the gap between search bar and row; two pixels below
    // its top lie on the row.
    EXPECT_EQ(PixelAt(img, 5, first.top() - 2), shell::views::ColorFromHex("F0F2F6"));
    EXPECT_EQ(PixelAt(img, 5, first.top() + 2), QColor(Qt::white));
  }
}

TEST_F(RoomListVcTest, WithALevelTheSwitcherShowsAndTheSearchBarIsFortyLower) {
  Show(1, 4);
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    ASSERT_TRUE(screen->segmentedView()->isVisible());
    EXPECT_EQ(screen->canJoinButton()->property("tag").toInt(), 1000);
    EXPECT_EQ(screen->myCreateButton()->property("tag").toInt(), 1001);
    EXPECT_EQ(screen->canJoinButton()->text(), RoomListVcQText("canJoin"));
    EXPECT_EQ(screen->myCreateButton()->text(), RoomListVcQText("myCreate"));
    EXPECT_EQ(screen->searchBarTopConstraint(), 40);
    const QRect page = InWindow(screen->segmentedView()->parentWidget());
    // The 40 of the constraint have to arrive as real pixels, not just as a stored number.
    EXPECT_EQ(InWindow(screen->searchBar()).top(), page.top() + 40);
    EXPECT_FALSE(nav->navigationBar()->isLineHidden());
    ASSERT_NE(screen->createMeetingBarButton(), nullptr);
    const QRect create = InWindow(screen->createMeetingBarButton());
    EXPECT_EQ(create.size(), QSize(44, 44));
    // A 44 wide button that starts at width - 60 or later ends at most 16 from the right edge; at
    // a width of 375 it starts at 315 or beyond.
    EXPECT_GE(create.left(), size.width() - 60);
    EXPECT_TRUE(screen->createMeetingBarButton()->isVisible());
    // Tab 0: its underline shows, titles blue and dark.
    EXPECT_TRUE(screen->canJoinLine()->isVisible());
    EXPECT_FALSE(screen->myCreateLine()->isVisible());
    EXPECT_TRUE(screen->canJoinButton()->styleSheet().contains("#3290f6"));
    EXPECT_TRUE(screen->myCreateButton()->styleSheet().contains("#28282d"));
    QImage img = SaveScreen("RoomListViewController_tab0_" + Tag());
    const QRect line = InWindow(screen->canJoinLine());
    EXPECT_EQ(PixelAt(img, line.center().x(), line.center().y()), shell::views::ColorFromHex("3290F6"));
    const QRect otherLine = InWindow(screen->myCreateLine());
    // A hidden widget keeps its geometry, so the place of the other tab's line can be looked at
    // and must show the white behind it.
    EXPECT_EQ(PixelAt(img, otherLine.center().x(), otherLine.center().y()), QColor(Qt::white));
  }
  // The create button opens the room form for a new room.
  QTest::mouseClick(screen->createMeetingBarButton(), Qt::LeftButton);
  Settle();
  ASSERT_FALSE(f.routes.empty());
  // editType:0 in the route stands for a new room; the edit button of a row sends 1 together with
  // the room's id.
  EXPECT_EQ(f.routes.back(), "/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel/(editType:0)");
}

TEST_F(RoomListVcTest, TheSwitcherLoadsTheOtherTabAndTheCurrentTabDoesNotReload) {
  Show(1, 3);
  // Taken after Show, so the first load does not count as a reload by the switcher.
  const size_t before = f.requests.size();
  QTest::mouseClick(screen->canJoinButton(), Qt::LeftButton);
  Settle();
  EXPECT_EQ(f.requests.size(), before);
  QTest::mouseClick(screen->myCreateButton(), Qt::LeftButton);
  Settle();
  // Exactly one more request, of the other kind, shows that the tap loaded the second tab once.
  ASSERT_EQ(f.requests.size(), before + 1);
  EXPECT_EQ(f.requests.back().kind, "manage");
  EXPECT_EQ(vm->roomType, 1);
  EXPECT_EQ(screen->searchField()->placeholderText(), RoomListVcQText("searchmyCreate"));
  EXPECT_TRUE(screen->myCreateLine()->isVisible());
  EXPECT_FALSE(screen->canJoinLine()->isVisible());
  Answer(RoomListVcRooms(3, 100));
  QTest::mouseClick(screen->myCreateButton(), Qt::LeftButton);
  Settle();
  // The second tab is now the current one, so another tap on it asks for nothing.
  EXPECT_EQ(f.requests.size(), before + 1);
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SaveScreen("RoomListViewController_tab1_" + Tag());
  }
}

TEST_F(RoomListVcTest, RowsAreSeventyOrAHundredHighAboutFiveApartSortedWithRoleTexts) {
  Show(1, 6);
  struct Case {
    int tab;
    int height;
    const char* kind;
  } cases[] = {{0, 70, "CanJoinIdentifier"}, {1, 100, "MyCreateIdentifier"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    if (c.tab == 1) {
      QTest::mouseClick(screen->myCreateButton(), Qt::LeftButton);
      Settle();
      // The second tab gets the same six rooms, so the same order and role texts are expected
      // there.
      Answer(RoomListVcRooms(6));
    }
    ASSERT_EQ(screen->rows().size(), 6u);
    // Sorted by users present: the reply's last room first.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Room 6", "Room 5", "Room 4", "Room 3", "Room 2", "Room 1"}));
    for (size_t i = 0; i < screen->rows().size(); ++i) {
      RoomListCell* row = screen->rows()[i];
      EXPECT_EQ(row->objectName().toStdString(), c.kind);
      EXPECT_EQ(row->height(), c.height);
      // With rows of 70 at tops 0 and 75 this gives 75 - 69 - 1 = 5, as bottom() is still inside
      // the row above.
      if (i > 0) EXPECT_EQ(InWindow(row).top() - InWindow(screen->rows()[i - 1]).bottom() - 1, 5);
    }
    // Room 1 userRight "1", 2 "2", 3 "3", 4 "0", 5 "4", 6 "" (wide enough
    // for whole roles; a narrow row ends a long one in an ellipsis).
    Resize(QSize(667, 375));
    const std::string role = RoomListVcText("myrole") + ":";
    // Of the six values only "1", "2" and "3" have a role text. For the other three the whole
    // label is empty, including the leading "myrole" part.
    std::map<std::string, std::string> want = {{"Room 1", role + RoomListVcText("UserRightObservers")},
                                               {"Room 2", role + RoomListVcText("UserRightParticipant")},
                                               {"Room 3", role + RoomListVcText("UserRightHost")},
                                               {"Room 4", ""},
                                               {"Room 5", ""},
                                               {"Room 6", ""}};
    for (RoomListCell* row : screen->rows()) {
      EXPECT_EQ(row->roleLabel()->text().toStdString(), want[row->roomNameLabel()->text().toStdString()]);
    }
    Resize(QSize(375, 667));
    for (RoomListCell* row : screen->rows()) {
      const QString text = row->roleLabel()->text();
      // Without its closing ellipsis, a shortened text must be the beginning of the full role
      // text; a text that was not shortened must itself be such a beginning.
      EXPECT_TRUE(QString::fromStdString(row->viewModel()->roleString())
                      .startsWith(text.chopped(text.endsWith(QChar(0x2026)) ? 1 : 0)));
      EXPECT_LE(row->roleLabel()->fontMetrics().horizontalAdvance(text), row->roleLabel()->width());
    }
    // The last row is the reply's first room, with no users present of at most 20.
    EXPECT_EQ(screen->rows()[5]->userCountLabel()->text(), "0/20");
    EXPECT_EQ(screen->rows()[5]->roomIDLabel()->text(), RoomListVcQText("meetingroomid") + ":1");
  }
  // The managed rows' buttons.
  auto* create = dynamic_cast<home::views::RoomListCreateCell*>(screen->rows()[0]);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->editorButton()->text(), RoomListVcQText("meeting_edit"));
  EXPECT_EQ(create->shareButton()->text(), RoomListVcQText("meeting_share"));
  QImage img = SaveScreen("RoomListViewController_rows_tab1_" + Tag());
  const QRect edit = InWindow(create->editorButton());
  // Forty pixels left of the centre keeps clear of the button's text, while the pixel at the top
  // edge belongs to its border.
  EXPECT_EQ(PixelAt(img, edit.center().x() - 40, edit.center().y()), shell::views::ColorFromHex("F6F7FA"));
  EXPECT_EQ(PixelAt(img, edit.center().x(), edit.top()), shell::views::ColorFromHex("ECEDEE"));
  // Editing a room goes to its form with the row's data.
  QTest::mouseClick(create->editorButton(), Qt::LeftButton);
  Settle();
  ASSERT_FALSE(f.routes.empty());
  // The first row is room 6, the one with the most users, so the id shows that the row's own data
  // was passed and not just an index.
  EXPECT_EQ(f.routes.back(), "/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel/(editType:1,roomID:6)");
}

TEST_F(RoomListVcTest, PullDownRefreshShowsUpdatedThenPullToUpdateAgain) {
  // Seventeen rooms are more than one load of 15, so the refresh below can show that it asks for
  // all rooms held.
  Show(0, 17);
  QWidget* vp = screen->tableView()->viewport();
  auto* header = screen->refreshHeader();
  EXPECT_EQ(header->stateLabel()->palette().color(QPalette::WindowText), QColor(150, 150, 150));
  EXPECT_EQ(header->stateLabel()->font().pixelSize(), 14);
  // A drag past the top: "release2update" while held.
  const QPoint start(100, 100);
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
  // Moves in steps of 10 to 100 below the start, each event carrying the left button as held, so
  // the view sees a drag and not a bare move.
  for (int dy = 10; dy <= 100; dy += 10) {
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(0, dy)), vp->mapToGlobal(QPointF(start + QPoint(0, dy))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
  }
  PumpEvents();
  // Going past the trigger distance changes only the title; the refresh waits for the release.
  EXPECT_EQ(header->stateLabel()->text(), RoomListVcQText("release2update"));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    QImage img = SaveScreen("RoomListViewController_header_pulling_" + Tag());
    const QRect h = InWindow(header);
    EXPECT_EQ(h.height(), platform::ui::RefreshControl::kTriggerDistance);
  }
  Resize(QSize(375, 667));
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 100));
  Settle();
  EXPECT_EQ(header->stateLabel()->text(), RoomListVcQText("updating"));
  // The reload type is 1 from the release until the reply and then back to 0.
  EXPECT_EQ(vm->reloadType, 1);
  EXPECT_EQ(f.requests.back().arg, 17);  // a refresh asks for the held count
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SaveScreen("RoomListViewController_header_refreshing_" + Tag());
    EXPECT_EQ(InWindow(header).height(), platform::ui::RefreshControl::kTriggerDistance);
  }
  Resize(QSize(375, 667));
  Answer(RoomListVcRooms(17));
  EXPECT_EQ(header->state(), RefreshState::Idle);
  EXPECT_EQ(header->stateLabel()->text(), RoomListVcQText("updated"));
  EXPECT_EQ(vm->reloadType, 0);
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SaveScreen("RoomListViewController_header_updated_" + Tag());
  }
  Resize(QSize(375, 667));
  // The "updated" title stays for a moment only, so the test waits for the header to return to its
  // first text.
  ASSERT_TRUE(PumpUntil([&] { return header->stateLabel()->text() == RoomListVcQText("pull2update"); }, 5000));
  // F5 refreshes too.
  screen->searchField()->setFocus();
  // The key goes to the search field, which shows that F5 refreshes while the user is in the field
  // and not only on the list.
  QTest::keyClick(screen->searchField(), Qt::Key_F5);
  Settle();
  EXPECT_EQ(header->state(), RefreshState::Refreshing);
  EXPECT_EQ(f.requests.back().arg, 17);
}

TEST_F(RoomListVcTest, WithoutNetworkAPullEndsWithTheNoInternetBox) {
  Show(0, 3);
  // The network goes away after the first load, so the page has rows and only the new refresh is
  // affected.
  SetNetwork(platform::network::kNotReachable);
  const size_t before = f.requests.size();
  screen->refreshHeader()->beginRefreshing();
  Settle();
  EXPECT_EQ(f.requests.size(), before);
  // The header must return to idle by itself, because no reply will come to end the refresh.
  EXPECT_EQ(screen->refreshHeader()->state(), RefreshState::Idle);
  auto box = WaitAlert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->message(), RoomListVcText("noInternetTip"));
  // The box is closed first, so that it does not cover the list while the footer is tried.
  CloseAlerts();
  screen->refreshFooter()->beginRefreshing();
  Settle();
  EXPECT_EQ(f.requests.size(), before);
  EXPECT_EQ(screen->refreshFooter()->state(), RefreshState::Idle);
}

// The footer keeps one count per tab of loads that brought less than a full 15. A count of 1 shows
// "allloaded" and 2 shows "nomore"; a full load sets the counts of both tabs back to 0.
TEST_F(RoomListVcTest, LoadMoreShowsAllLoadedThenNoMoreAndRoomsResetBothTabs) {
  Show(1, 20);
  auto* footer = screen->refreshFooter();
  EXPECT_EQ(footer->stateLabel()->palette().color(QPalette::WindowText), QColor(171, 171, 173));
  EXPECT_EQ(footer->stateLabel()->text(), RoomListVcQText("pull2load"));
  struct Step {
    int more;
    const char* title;  // the footer's title after the load
    int canJoinCount;
  } steps[] = {{14, "allloaded", 1}, {0, "nomore", 2}, {15, nullptr, 0}, {3, "allloaded", 1}};
  // Each step asks for held + 15. From 20 it asks for 35 and gets 34, then asks for 49 and gets 34
  // again, then gets the full 49, and finally asks for 64 and gets 52. The counts go 1, 2, 0, 1.
  int held = 20;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.more);
    // After a short load the footer is in NoMoreData, which has to be lifted before it can load
    // again.
    footer->resetNoMoreData();
    footer->beginRefreshing();
    Settle();
    ASSERT_EQ(vm->reloadType, 2);
    EXPECT_EQ(f.requests.back().arg, held + 15);
    held += s.more;
    Answer(RoomListVcRooms(held));
    if (s.title) {
      EXPECT_EQ(footer->state(), RefreshState::NoMoreData);
      EXPECT_EQ(footer->stateLabel()->text(), RoomListVcQText(s.title));
      // One short load for each of the two titles is enough for the screenshots.
      if (s.more == 14 || s.more == 0) {
        screen->tableView()->verticalScrollBar()->setValue(screen->tableView()->verticalScrollBar()->maximum());
        for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
          Resize(size);
          // A new window size changes the scroll range, so the old position is no longer the end
          // and the footer could be out of sight.
          screen->tableView()->verticalScrollBar()->setValue(screen->tableView()->verticalScrollBar()->maximum());
          QImage img = SaveScreen(std::string("RoomListViewController_footer_") + s.title + "_" + Tag());
          const QRect r = InWindow(footer);
          EXPECT_EQ(r.height(), 44);
          EXPECT_LE(r.bottom(), window->height());
        }
        Resize(QSize(375, 667));
      }
    } else {
      EXPECT_EQ(footer->state(), RefreshState::Idle);
    }
    EXPECT_EQ(screen->showNoDataCountCanJoinRoom(), s.canJoinCount);
    EXPECT_EQ(screen->showNoDataCountMyCreateRoom(), 0);
  }
  // Three seconds later the footer is ready again with an empty title.
  ASSERT_TRUE(PumpUntil([&] { return footer->state() == RefreshState::Idle; }, 8000));
  EXPECT_EQ(footer->stateLabel()->text(), "");

  // Tab 1 counts on its own; a load-more that brings rooms resets both.
  QTest::mouseClick(screen->myCreateButton(), Qt::LeftButton);
  Settle();
  Answer(RoomListVcRooms(5, 300));
  footer->beginRefreshing();
  Settle();
  Answer(RoomListVcRooms(5, 300));
  // Nothing new came, yet the title is "allloaded": this is the first short load of this tab, and
  // the count that tab 0 still holds does not add to it.
  EXPECT_EQ(footer->stateLabel()->text(), RoomListVcQText("allloaded"));
  EXPECT_EQ(screen->showNoDataCountMyCreateRoom(), 1);
  EXPECT_EQ(screen->showNoDataCountCanJoinRoom(), 1);
  footer->resetNoMoreData();
  footer->beginRefreshing();
  Settle();
  // Twenty rooms after five are a full load of 15. It also clears the count of tab 0, although
  // that tab is not on screen.
  Answer(RoomListVcRooms(20, 300));
  EXPECT_EQ(screen->showNoDataCountMyCreateRoom(), 0);
  EXPECT_EQ(screen->showNoDataCountCanJoinRoom(), 0);
  EXPECT_EQ(footer->state(), RefreshState::Idle);
}

TEST_F(RoomListVcTest, SharingAManagedRoomHandsItsLinkToTheShellsShare) {
  // The environment is shared by the whole process, so the old clipboard and link opener are kept
  // and put back at the end.
  auto& env = shell::GlobalMethods::Shared().environment();
  auto oldClipboard = env.clipboard;
  auto oldLinks = env.links;
  auto clipboard = std::make_shared<shell::ClipboardStandIn>();
  auto links = std::make_shared<shell::LinkOpenerStandIn>();
  env.clipboard = clipboard;
  env.links = links;
  Show(1, 2);
  QTest::mouseClick(screen->myCreateButton(), Qt::LeftButton);
  Settle();
  Answer(RoomListVcRooms(2, 70));
  auto* row = dynamic_cast<home::views::RoomListCreateCell*>(screen->rows()[0]);
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row->shareButton(), Qt::LeftButton);
  Settle();
  // Of the rooms 70 and 71 the second has more users and is the first row. Its details are asked
  // for first, because the link comes with them.
  ASSERT_EQ(f.detailIds, (std::vector<int32_t>{71}));
  bridge::tagRoomDetailInfoObj detail;
  detail.nonRegUserAttendURL = "https://meet.example/j/71";
  f.detail(0, &detail);
  Settle();
  // The link stands inside a longer text, so it is searched for and not compared.
  EXPECT_NE(clipboard->text.find("https://meet.example/j/71"), std::string::npos);
  ASSERT_EQ(links->opened.size(), 1u);
  // rfind from position 0 finds the prefix only at the very start, so the opened link must begin
  // with "mailto:".
  EXPECT_EQ(links->opened[0].rfind("mailto:", 0), 0u);
  env.clipboard = oldClipboard;
  env.links = oldLinks;
}

TEST_F(RoomListVcTest, SearchWithoutMatchShowsEmptyResultAndNoRoomsShowTheNoMeetingView) {
  Show(0, 4);
  auto* field = screen->searchField();
  field->setFocus();
  PumpEvents();
  EXPECT_TRUE(screen->searchCancelButton()->isVisible());
  QTest::keyClicks(field, "zzz");
  Settle();
  // Typing alone is enough to filter; no Return is sent.
  EXPECT_EQ(vm->searchText(), "zzz");
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    EXPECT_TRUE(screen->searchResultLabel()->isVisible());
    EXPECT_EQ(screen->searchResultLabel()->text(), RoomListVcQText("EmptyResult"));
    // The label takes the place of the list, and the view for having no rooms stays hidden because
    // there are rooms, just none that match.
    EXPECT_FALSE(screen->tableView()->isVisible());
    EXPECT_FALSE(screen->noMeetingView()->isVisible());
    EXPECT_GT(InWindow(screen->searchResultLabel()).top(), InWindow(screen->searchBar()).bottom());
    SaveScreen("RoomListViewController_EmptyResult_" + Tag());
  }
  // Cancel brings the rows back.
  QTest::mouseClick(screen->searchCancelButton(), Qt::LeftButton);
  Settle();
  // Cancel has to clear both the field and the view model's search text; if one stayed, field and
  // rows would not agree.
  EXPECT_EQ(vm->searchText(), "");
  EXPECT_EQ(field->text(), "");
  EXPECT_FALSE(screen->searchCancelButton()->isVisible());
  EXPECT_TRUE(screen->tableView()->isVisible());
  EXPECT_FALSE(screen->searchResultLabel()->isVisible());
  EXPECT_EQ(screen->rows().size(), 4u);
  // A matching search keeps its rows.
  field->setFocus();
  QTest::keyClicks(field, "room 3");
  Settle();
  // The lower-case "room 3" finds "Room 3", so the search ignores case.
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Room 3"}));
  QTest::keyClick(field, Qt::Key_Escape);
  Settle();
  EXPECT_EQ(screen->rows().size(), 4u);
  // No rooms at all.
  screen->refreshHeader()->beginRefreshing();
  Settle();
  // With an empty search text and no rooms the page must show the view for having no rooms and not
  // the label for an empty search.
  Answer(RoomListVcRooms(0));
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    EXPECT_TRUE(screen->noMeetingView()->isVisible());
    EXPECT_FALSE(screen->searchResultLabel()->isVisible());
    EXPECT_FALSE(screen->tableView()->isVisible());
    EXPECT_EQ(InWindow(screen->noMeetingView()).width(), size.width());
    SaveScreen("RoomListViewController_noMeeting_" + Tag());
  }
}

// Follows the password prompt through all its turns: too long, empty, wrong and cancelled. Each
// new turn is a new alert, so the test fetches the prompt again after each box.
TEST_F(RoomListVcTest, RoomPasswordIsCutTypedOrPastedAndLoopsOnEmptyAndWrongPasswords) {
  struct Case {
    bool isPublic;
    int max;
  } cases[] = {{true, 16}, {false, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    // New fakes clear startup and passwords, so that the second pass waits for its own join. The
    // screen of the pass before is already gone by now.
    f = RoomListVcFakes();
    f.isPublic = c.isPublic;
    Show(0, 2);
    EXPECT_EQ(vm->maxPasswordLength, c.max);
    JoinFirstRow();
    Startup(-1);
    auto alert = WaitAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), RoomListVcText("EnterTheMeetingPasswordToAttendTheMeeting"));
    EXPECT_EQ(ActionTitles(alert), (std::vector<std::string>{RoomListVcText("Cancel"), RoomListVcText("confirm")}));
    EXPECT_EQ(alert->actions()[0].style, AlertActionStyle::Default);
    EXPECT_EQ(alert->actions()[1].style, AlertActionStyle::Default);
    QLineEdit* field = alert->textFields().at(0);
    EXPECT_EQ(field->property("tag").toInt(), 238);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), RoomListVcQText("InputConfPassword"));
    field->setFocus();
    QTest::keyClicks(field, QString(c.max + 4, 'a'));
    // Four characters too many are typed; for a length of 16 that is 20 typed and 16 kept.
    EXPECT_EQ(field->text().size(), c.max);
    // No undo step may remain after the text was cut.
    EXPECT_FALSE(field->isUndoAvailable());
    field->clear();
    QApplication::clipboard()->setText(QString("p") + QString(c.max + 20, 'x'));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    // For 16 the pasted text has 37 characters, and "p" with 15 "x" stays. The first letter
    // differs so that one can see that the beginning is kept and the end cut.
    EXPECT_EQ(field->text(), QString("p") + QString(c.max - 1, 'x'));
    // Return does not end the prompt.
    QTest::keyClick(field, Qt::Key_Return);
    Settle();
    // The same alert must still be shown, so Return neither confirms nor replaces it.
    EXPECT_EQ(ShownAlert(), alert);
    if (c.isPublic) {
      for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
        Resize(size);
        QImage img = SaveScreen("RoomListViewController_password_" + Tag());
        const QRect box = InWindow(alert->box());
        EXPECT_EQ(box.width(), AlertController::kAlertWidth);
        EXPECT_NEAR(box.center().x(), size.width() / 2, 2);
      }
      Resize(QSize(375, 667));
    }
    // Empty: the box, then the prompt again.
    field->clear();
    Press(alert, RoomListVcText("confirm"));
    auto box = WaitAlert();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message(), RoomListVcText("PasswordEmptyMsg"));
    box->trigger(0);
    Settle();
    auto again = WaitAlert();
    ASSERT_TRUE(again);
    // The second prompt is a new alert; the first one is not shown again.
    EXPECT_NE(again, alert);
    EXPECT_EQ(again->title(), RoomListVcText("EnterTheMeetingPasswordToAttendTheMeeting"));
    again->textFields().at(0)->setText("secret");
    Press(again, RoomListVcText("confirm"));
    // One entry only, so the empty password before it was never passed on.
    EXPECT_EQ(f.passwords, (std::vector<std::string>{"secret"}));
    // Wrong: emptied, the box, the prompt again.
    Startup(-2);
    auto wrong = WaitAlert();
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->message(), RoomListVcText("WrongMeetingPassword"));
    // The test still holds the closed prompt, so it can see that its field was emptied after the
    // wrong password.
    EXPECT_EQ(again->textFields().at(0)->text(), "");
    wrong->trigger(0);
    Settle();
    auto third = WaitAlert();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->textFields().at(0)->text(), "");
    // Cancel ends the join.
    Press(third, RoomListVcText("Cancel"));
    EXPECT_EQ(f.Count("cancelStartup"), 1u);
    CloseAlerts();
    // The old list is taken down inside the loop, so the next pass starts on an empty window and
    // its alerts cannot be mixed up with old ones.
    screen.reset();
    nav.reset();
    window->setRootViewController(nullptr);
    Settle();
  }
}

TEST_F(RoomListVcTest, StartupStatesShowTheirTextsAndStateFiveDisablesCancel) {
  Show(0, 2);
  // The loading view's Cancel of another screen's join (none of the list's
  // runs) leaves the list alone.
  loading->cancel.OnNext({});
  Settle();
  // Without a join of its own the list must not cancel anything.
  EXPECT_EQ(f.Count("cancelStartup"), 0u);
  // The row's join button joins as a tap on the row does.
  EXPECT_EQ(screen->rows()[1]->joinButton()->text(), RoomListVcQText("Join"));
  // Of the two rows the second is room 1, which has no users, so the id checked below shows that
  // the button joins its own row's room.
  QTest::mouseClick(screen->rows()[1]->joinButton(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([this] {
    f.queue->Drain();
    return f.startup != nullptr;
  }));
  ASSERT_EQ(f.joins.size(), 1u);
  EXPECT_EQ(f.joins[0].roomId, 1);
  ASSERT_FALSE(loading->calls.empty());
  EXPECT_EQ(loading->calls.back(), "start:" + RoomListVcText("v2_Logining"));
  // Cleared, so that the comparison below sees only the calls of the two states.
  loading->calls.clear();
  Startup(3);
  Startup(5);
  // State 3 only shows its text. State 5 first switches Cancel off and then shows its text, and
  // the order is part of the check.
  EXPECT_EQ(loading->calls,
            (std::vector<std::string>{"start:" + RoomListVcText("startupMeetingRoomWnd_StartupState_3"), "disable",
                                      "start:" + RoomListVcText("startupMeetingRoomWnd_StartupState_5")}));
  // The loading view's Cancel cancels the start-up.
  loading->cancel.OnNext({});
  Settle();
  EXPECT_EQ(f.Count("cancelStartup"), 1u);
  // The join stops: the loading view goes.
  f.startup->SendCompleted();
  Settle();
  // When the start-up completes, the list itself has to close the loading view.
  EXPECT_EQ(loading->calls.back(), "stop");
}

TEST_F(RoomListVcTest, DeletingIsOfferedOnTabOneOnlyAndAsksFirst) {
  Show(1, 3);
  // Tab 0: neither the Delete key nor a context menu.
  RoomListCell* row = screen->rows()[0];
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Delete);
  Settle();
  // On tab 0 the key must not even bring up the question, as these rooms cannot be deleted there.
  EXPECT_EQ(ShownAlert(), nullptr);
  EXPECT_NE(row->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_FALSE(screen->canDeleteRow(0));
  // Tab 1.
  QTest::mouseClick(screen->myCreateButton(), Qt::LeftButton);
  Settle();
  Answer(RoomListVcRooms(3, 50));
  // The switch and the reply have filled the list anew, so the row is fetched again and not taken
  // from the first tab.
  row = screen->rows()[0];
  // The event goes straight to the row and needs its place both within the row and on the screen.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, 20), row->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(row, &menuEvent);
  PumpEvents();
  auto* menu = row->findChild<QMenu*>("roomListRowMenu");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), RoomListVcQText("RoomListDelete"));
  menu->actions()[0]->trigger();
  menu->close();
  auto alert = WaitAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), RoomListVcText("sure2delete"));
  EXPECT_EQ(ActionTitles(alert), (std::vector<std::string>{RoomListVcText("delete"), RoomListVcText("Cancel")}));
  EXPECT_EQ(alert->actions()[0].style, AlertActionStyle::Destructive);
  EXPECT_EQ(alert->actions()[1].style, AlertActionStyle::Cancel);
  Press(alert, RoomListVcText("Cancel"));
  // The last request is still the load of the tab, so Cancel has sent no removal.
  EXPECT_EQ(f.requests.back().kind, "manage");
  // The Delete key asks the same; confirming removes the row's room (the
  // most-used room, 52, is the first row).
  row = screen->rows()[0];
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Delete);
  alert = WaitAlert();
  ASSERT_TRUE(alert);
  Press(alert, RoomListVcText("delete"));
  ASSERT_EQ(f.requests.back().kind, "remove");
  // The reply held the rooms 50 to 52 with 0 to 2 users, which puts 52 in the first row.
  EXPECT_EQ(f.requests.back().arg, 52);
  // Without network the confirmation ends in the box.
  row->setFocus();
  SetNetwork(platform::network::kNotReachable);
  const size_t before = f.requests.size();
  // The question still appears without network; the connection matters only once the deletion is
  // confirmed.
  screen->confirmDeleteRow(1);
  alert = WaitAlert();
  ASSERT_TRUE(alert);
  Press(alert, RoomListVcText("delete"));
  // The room list asks for nothing here, so no removal is left waiting for an answer.
  EXPECT_EQ(f.requests.size(), before);
  auto box = WaitAlert();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->message(), RoomListVcText("noInternetTip"));
}

TEST_F(RoomListVcTest, OnMobileDataWithVideoAllowedTheJoinAsksAndAudioOnlySwitchesTheSetting) {
  Show(0, 2);
  struct Case {
    platform::network::ReachabilityStatus network;
    int64_t setting;
    bool asks;
  } cases[] = {{platform::network::kReachableViaWWAN, 1, true},
               {platform::network::kReachableViaWWAN, 0, false},
               {platform::network::kReachableViaWiFi, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.network) + "/" + std::to_string(c.setting));
    SetNetwork(c.network);
    // Only mobile data together with a setting of 1 makes the list ask; with 0 or on Wi-Fi the tap
    // joins directly.
    defaults->SetInteger("configNetWorkSwith", c.setting);
    // The same fakes serve all cases, so a new join shows as one entry more than before the tap.
    const size_t joins = f.joins.size();
    TapRow(0);
    if (!c.asks) {
      ASSERT_TRUE(PumpUntil([&] {
        f.queue->Drain();
        return f.joins.size() == joins + 1;
      }));
      EXPECT_EQ(ShownAlert(), nullptr);
      // The start-up of this test never completes on its own, so the running join is cut off
      // before the next case taps again.
      vm->joinMeetingCommand().cutOff();
      Settle();
      continue;
    }
    auto alert = WaitAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "");
    EXPECT_EQ(alert->message(), RoomListVcText("WiFiAndWWANEnterWithWWAN"));
    EXPECT_EQ(ActionTitles(alert),
              (std::vector<std::string>{RoomListVcText("RecieveVideo"), RoomListVcText("RecieveAudioOnly")}));
    EXPECT_EQ(alert->actions()[0].style, AlertActionStyle::Cancel);
    // While the question is open nothing has been joined yet.
    EXPECT_EQ(f.joins.size(), joins);
    Press(alert, RoomListVcText("RecieveAudioOnly"));
    ASSERT_TRUE(PumpUntil([&] {
      f.queue->Drain();
      return f.joins.size() == joins + 1;
    }));
    // Choosing audio only stores 0 and then goes on with the join, so the next join on mobile data
    // would not ask.
    EXPECT_EQ(defaults->GetInteger("configNetWorkSwith"), 0);
    EXPECT_EQ(f.joins.back().roomId, 2);
    vm->joinMeetingCommand().cutOff();
    Settle();
  }
}

TEST_F(RoomListVcTest, ReturningToTheForegroundReloadsOnlyWhenTheListIsOnTop) {
  Show(0, 2);
  size_t before = f.requests.size();
  platform::NotificationCenter::Default().Post("changeToForeground");
  Settle();
  EXPECT_EQ(f.requests.size(), before + 1);
  // The reload is answered, so that an unfinished load cannot be the reason why the second
  // notification asks for nothing.
  Answer(RoomListVcRooms(2));
  auto other = std::make_shared<RoomListVcRootScreen>();
  nav->pushViewController(other, false);
  Settle();
  before = f.requests.size();
  platform::NotificationCenter::Default().Post("changeToForeground");
  Settle();
  // The notification reaches the list also under another screen, but only the list on top may
  // reload.
  EXPECT_EQ(f.requests.size(), before);
}

TEST_F(RoomListVcTest, TheJoinTipShowsOnceAndNotAfterALinkLaunch) {
  struct Case {
    bool byLink;
    bool shows;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byLink);
    // SetUp has stored the mark that suppresses the tip, so it is taken away for this test.
    platform::UserDefaults::Standard().Remove("istipForJoin");
    home::views::RoomListProgram program;
    program.openedByURLOrLink = [&c] { return c.byLink; };
    Show(0, 1, program);
    PumpEvents();
    auto* cover = shell::views::IntroductionCoverView::instance();
    if (!c.shows) {
      // After a start by link the mark must stay unset, so that the tip can still be shown at a
      // later start.
      EXPECT_FALSE(platform::UserDefaults::Standard().Get("istipForJoin").has_value());
      EXPECT_FALSE(cover->isVisible());
      screen.reset();
      nav.reset();
      window->setRootViewController(nullptr);
      Settle();
      continue;
    }
    // The mark is stored when the tip is shown, without waiting for the user to close it.
    EXPECT_EQ(platform::UserDefaults::Standard().GetString("istipForJoin"), std::optional<std::string>("yes"));
    ASSERT_TRUE(PumpUntil([&] { return cover->findChild<QLabel*>("joinTip") != nullptr; }));
    QLabel* tip = cover->findChild<QLabel*>("joinTip");
    EXPECT_EQ(tip->pos(), QPoint(15, 46));
    EXPECT_FALSE(tip->pixmap().isNull());
    for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
      Resize(size);
      SaveScreen("RoomListViewController_jointip_" + Tag());
      // The tip keeps its place at both sizes; it does not move with the width.
      EXPECT_EQ(tip->mapTo(window.get(), QPoint(0, 0)), QPoint(15, 46));
    }
    EXPECT_TRUE(cover->isVisible());
    cover->dismiss();
    PumpEvents();
    ASSERT_FALSE(cover->isVisible());
    // Shown again later: no tip.
    nav->pushViewController(std::make_shared<RoomListVcRootScreen>(), false);
    Settle();
    // Going back makes the list appear a second time, which must not bring the tip up again.
    nav->popViewController(false);
    Settle();
    EXPECT_FALSE(cover->isVisible());
  }
}

TEST_F(RoomListVcTest, SignedInElsewhereSignsOutWithTheAlertAndOtherCodesAreIgnored) {
  std::function<void(uint64_t)> offline;
  bool stopped = false;
  home::views::RoomListProgram program;
  // The list hands in its callback and gets back a function that ends the observation. The test
  // calls the callback to play a sign-out and sees through stopped that the list let go.
  program.observeOffline = [&](std::function<void(uint64_t)> fn) {
    offline = std::move(fn);
    return std::function<void()>([&stopped] { stopped = true; });
  };
  program.userName = [] { return std::string("ann"); };
  Show(0, 1, program);
  ASSERT_TRUE(offline);
  offline(50001);
  Settle();
  // The first code, 50001, must change nothing; only 50002 signs the user out.
  EXPECT_EQ(f.Count("loginout"), 0u);
  offline(50002);
  Settle();
  EXPECT_EQ(f.Count("loginout"), 1u);
  EXPECT_EQ(f.Count("showLoginRoot"), 1u);
  // The sign-out keeps a running join (no cancel).
  EXPECT_EQ(f.Count("cancelStartup"), 0u);
  auto alert = WaitAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), RoomListVcText("AlertViewTitleInfo"));
  std::string want = RoomListVcText("forceLogoutTips");
  // The text has a "%@" where the user name goes, so the expected message is built the same way
  // with "ann".
  want.replace(want.find("%@"), 2, "ann");
  EXPECT_EQ(alert->message(), want);
  EXPECT_EQ(ActionTitles(alert), (std::vector<std::string>{RoomListVcText("iknow")}));
  CloseAlerts();
  shell::views::BaseViewController::ClearTopVC();
  screen.reset();
  nav.reset();
  window->setRootViewController(nullptr);
  Settle();
  // The observation must end with the list, or the callback would outlive the screen it belongs
  // to.
  EXPECT_TRUE(stopped);
}

// With a meeting on screen the sign-out has to wait until the room has been left; without one it
// follows at once. Both ways must end in the same alert.
TEST_F(RoomListVcTest, ALostPlatformConnectionLeavesAMeetingFirst) {
  struct Case {
    bool meeting;
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meeting);
    f = RoomListVcFakes();
    std::function<void()> leaveDone;
    home::views::RoomListProgram program;
    program.hasMeetingScreen = [&c] { return c.meeting; };
    // The callback is kept and not called, so the test can look at the state between leaving and
    // signing out.
    program.quitMeetingRoom = [&](std::function<void()> done) { leaveDone = std::move(done); };
    program.userName = [] { return std::string("ann"); };
    Show(0, 1, program);
    platform::NotificationCenter::Default().Post("kPaasOnlineReconnectFail");
    Settle();
    if (c.meeting) {
      EXPECT_TRUE(vm->isRelogin);
      // Nothing may be signed out while the meeting is still being left.
      EXPECT_EQ(f.Count("loginout"), 0u);
      ASSERT_TRUE(leaveDone);
      leaveDone();
      Settle();
    }
    EXPECT_EQ(f.Count("loginout"), 1u);
    auto alert = WaitAlert();
    ASSERT_TRUE(alert);
    std::string want = RoomListVcText("paasDisconnectedTips");
    want.replace(want.find("%@"), 2, "ann");
    EXPECT_EQ(alert->message(), want);
    CloseAlerts();
    // The notification centre is shared, so a list that was still alive could also react to the
    // notification of the next case.
    screen.reset();
    nav.reset();
    window->setRootViewController(nullptr);
    Settle();
  }
}

TEST_F(RoomListVcTest, LeavingClearsTheSearchUnlessTheRoomFormWasOpenedForEditing) {
  Show(0, 3);
  struct Case {
    bool editing;
    std::string searchAfter;
  } cases[] = {{true, "room"}, {false, ""}};
  for (const auto& c : cases) {
    screen->searchField()->setFocus();
    screen->searchField()->SetTextCut("room");
    vm->setSearchText("room");
    // The mark tells the list that it is left for the form of a room, in which case the search
    // must still be there on return.
    vm->isEditMeetingRoom = c.editing;
    // A load-more is pretended to be running, so that leaving can be seen to set the type back to
    // 0.
    vm->reloadType = 2;
    nav->pushViewController(std::make_shared<RoomListVcRootScreen>(), false);
    Settle();
    EXPECT_EQ(vm->reloadType, 0);
    EXPECT_EQ(vm->searchText(), c.searchAfter);
    EXPECT_EQ(screen->searchField()->text().toStdString(), c.searchAfter);
    // The mark holds for one leaving only and is cleared in both cases.
    EXPECT_FALSE(vm->isEditMeetingRoom);
    nav->popViewController(false);
    Settle();
    // Coming back may have started a load. It is answered only if its reply is still open, so the
    // next case begins with nothing pending.
    if (!f.requests.empty() && f.requests.back().rooms) Answer(RoomListVcRooms(3));
  }
}

TEST_F(RoomListVcTest, OperationsOfOtherScreensAndRegistration) {
  Show(0, 1);
  screen->setIsRelogin();
  EXPECT_TRUE(vm->isRelogin);
  screen->cancelStartupRoom();
  Settle();
  // The call reaches the start-up even though no join is running on the list.
  EXPECT_EQ(f.Count("cancelStartup"), 1u);
  screen->loginOut();
  Settle();
  EXPECT_EQ(f.Count("loginout"), 1u);
  // The count stays at 1 from the call before, so signing out has not cancelled a start-up.
  EXPECT_EQ(f.Count("cancelStartup"), 1u);
  EXPECT_EQ(screen->viewModel(), vm);
  QTest::mouseClick(screen->joinMeetingBarButton(), Qt::LeftButton);
  Settle();
  ASSERT_FALSE(f.routes.empty());

  shell::ControllerFactories factories;
  // An empty program is enough to register; none of its functions has to be set.
  home::views::RegisterRoomListScreens(factories, {});
  EXPECT_TRUE(shell::ViewModel::IsRegistered("RoomListViewModel"));
  auto made = factories.make("RoomListViewController", vm);
  auto list = std::dynamic_pointer_cast<RoomListViewController>(made);
  ASSERT_NE(list, nullptr);
  // The factory must use the view model it is given and not make one of its own.
  EXPECT_EQ(list->viewModel(), vm);
  EXPECT_EQ(made->controllerClassName(), "RoomListViewController");
  // The scene exists (a new view model is made when it runs).
  EXPECT_TRUE(static_cast<bool>(factories.maker("RoomListViewController")));
}

}  // namespace
