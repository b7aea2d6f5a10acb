/*
 * Drives the room list's view model through its commands and checks what it asks of the services,
 * what it publishes and what it shows. Requests, replies, time-outs and sign-in answers pass
 * through a fake seam that records each call and keeps the reply function until the test uses it.
 * Main and background work share one hand-run queue, so a test drains it after a command and again
 * after a reply. The fakes live longer than a single view model, so a test that makes a new one
 * still sees the old records unless it clears them. The last test checks the real seam's screen
 * hooks.
 */
#include "screens/home/roomlistviewmodel.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace home {
namespace {

using platform::reactive::Error;
using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;

// Work queued in order; the test runs it when it likes (the main loop and
// the background queue of the view model).
struct RlvQueue : platform::reactive::Scheduler {
  std::deque<std::function<void()>> work;
  void Schedule(std::function<void()> w) override { work.push_back(std::move(w)); }
  // Runs queued work, including work added along the way, until nothing is left. The limit of
  // 10000 items ends a run in which work keeps scheduling itself, so such a test fails instead of
  // hanging.
  void Drain() {
    for (int guard = 0; !work.empty() && guard < 10000; ++guard) {
      // Each item is moved out and removed before it runs, so what it schedules queues up behind
      // the rest and a nested drain could not run it twice.
      auto w = std::move(work.front());
      work.pop_front();
      w();
    }
  }
};

// One record serves four kinds of request: "join" and "manage" ask for a list and carry a count in
// arg, "detail" and "remove" carry a room id. Only the reply function that fits the kind is
// filled, so a test has to check the kind before it answers.
struct RlvRequest {
  std::string kind;
  int32_t arg = 0;
  RoomListSeam::Reply<bridge::tagRoomListObj> rooms;
  RoomListSeam::Reply<bridge::tagRoomDetailInfoObj> detail;
  RoomListSeam::Reply<bridge::tagRespondInfoObj> removed;
};

// The services behind the room list, recorded and answered by the test.
struct RlvFakes {
  std::shared_ptr<RlvQueue> queue = std::make_shared<RlvQueue>();
  bool isPublic = true, internet = true, reconnecting = false, byURL = false, cleaned = true;
  uint64_t step = 1, loginRoom = 0;
  std::vector<RlvRequest> requests;
  // Holds the block set last. A test that fires it therefore times out the latest request that set
  // one, and it stays callable after that request has ended.
  std::function<void()> timeOut;
  std::vector<std::string> log;  // calls that have an effect, in order
  std::map<std::string, std::string> defaults;
  std::vector<std::string> events, notifications, routes;
  std::vector<uint64_t> steps;
  std::vector<std::pair<int32_t, std::optional<bool>>> rewrites;
  std::vector<std::pair<bridge::TagRoomInfoObj, bool>> joins;
  SubscriberPtr<Unit> feature;
  SubscriberPtr<int64_t> startup;
  std::vector<std::string> passwords;
  std::function<void(int64_t, bool, int64_t)> access;
  std::vector<std::string> alerts;
  std::vector<bool> busy;
  // The busy indicator's Cancel, when the program offers one.
  bool cancellableBusy = false;
  std::string loginServer;  // none: the seam names no server
  std::function<void()> busyCancel;
  RoomListSeam::Reply<bridge::tagUserLevelObj> userRight;
  RoomListSeam::Reply<bridge::tagUserInfoObj> userInfo;
  std::optional<uint8_t> lastLevel;
  std::function<void()> onRoot;  // what the program does when the first screen becomes the root

  // The functions read the fakes' fields at each call, so most settings can change while a view
  // model lives. Which optional functions exist is decided here, so loginServer and
  // cancellableBusy must be set before the view model is made.
  RoomListSeam Seam() {
    RoomListSeam s;
    s.main = queue;
    s.background = queue;
    s.bPublicLogin = [this] { return isPublic; };
    s.isEnableInterNet = [this] { return internet; };
    s.isPaasOnlineReconnecting = [this] { return reconnecting; };
    s.meetingStep = [this] { return step; };
    s.bLoginByURL = [this] { return byURL; };
    s.cleanedDataBeforeURLLogin = [this] { return cleaned; };
    s.setIsLogOut = [this](bool out) { log.push_back(out ? "isLogOut=YES" : "isLogOut=NO"); };
    s.queryAllMeetingRoomWithCount = [this](int32_t n, RoomListSeam::Reply<bridge::tagRoomListObj> r) {
      requests.push_back({"join", n, std::move(r), {}, {}});
    };
    s.queryAllManagerMeetingRoomWithCount = [this](int32_t n, RoomListSeam::Reply<bridge::tagRoomListObj> r) {
      requests.push_back({"manage", n, std::move(r), {}, {}});
    };
    s.queryUserRight = [this](RoomListSeam::Reply<bridge::tagUserLevelObj> r) { userRight = std::move(r); };
    s.queryUserInfo = [this](RoomListSeam::Reply<bridge::tagUserInfoObj> r) { userInfo = std::move(r); };
    s.queryMeetingRoomInfo = [this](int32_t id, RoomListSeam::Reply<bridge::tagRoomDetailInfoObj> r) {
      requests.push_back({"detail", id, {}, std::move(r), {}});
    };
    s.removeMeetingRoom = [this](int32_t id, RoomListSeam::Reply<bridge::tagRespondInfoObj> r) {
      requests.push_back({"remove", id, {}, {}, std::move(r)});
    };
    s.accessUser = [this](const std::string& u, const std::string& p,
                          std::function<void(int64_t, bool, int64_t)> done) {
      log.push_back("accessUser " + u + " " + p);
      access = std::move(done);
    };
    s.setTimeOutBlock = [this](std::function<void()> b) { timeOut = std::move(b); };
    s.webLoginout = [this] { log.push_back("loginout"); };
    s.setLastUserLevel = [this](uint8_t l) { lastLevel = l; };
    s.cachedLoginRoomID = [this] { return loginRoom; };
    s.cachedAccount = [] { return std::pair<std::string, std::string>("ann", "pw"); };
    s.rewriteCachedLoginParam = [this](int32_t t, std::optional<bool> u) { rewrites.push_back({t, u}); };
    // The subscriber is stored on subscription, not when the observable is made, so a filled
    // feature means that the fetch really started.
    s.fetchNetFeature = [this] {
      return Observable<Unit>::Create([this](const SubscriberPtr<Unit>& sub) { feature = sub; });
    };
    // The call is recorded at once but the subscriber only when someone subscribes. This lets a
    // test tell a start-up that was prepared from one that is running.
    s.joinMeetingWithRoomInfo = [this](const bridge::TagRoomInfoObj& room, bool contain) {
      joins.push_back({room, contain});
      return Observable<int64_t>::Create([this](const SubscriberPtr<int64_t>& sub) { startup = sub; });
    };
    s.inputMeetingPassword = [this](const std::string& p) { passwords.push_back(p); };
    s.cancelStartup = [this] { log.push_back("cancelStartup"); };
    s.startupSuccess = [this] { log.push_back("startupSuccess"); };
    s.clearMark = [this] { log.push_back("clearMark"); };
    s.setMeetingStep = [this](uint64_t st) { steps.push_back(st); };
    s.paasLogout = [this] { log.push_back("paasLogout"); };
    s.setDefault = [this](const std::string& k, const std::string& v) { defaults[k] = v; };
    s.postEvent = [this](const std::string& e) { events.push_back(e); };
    s.postNotification = [this](const std::string& n) { notifications.push_back(n); };
    s.route = [this](const std::string& r) { routes.push_back(r); };
    s.showBusy = [this](bool b) { busy.push_back(b); };
    // Without a login server this function and the time-out's length stay empty, and the seam
    // offers neither.
    if (!loginServer.empty()) {
      s.loginServer = [this] { return loginServer; };
      s.requestTimeOut = [] { return 15.0; };
    }
    if (cancellableBusy) {
      // Showing this indicator is recorded as busy just like the plain one, so the expected
      // sequence of true and false is the same with and without a Cancel.
      s.showCancellableBusy = [this](std::function<void()> onCancel) {
        busy.push_back(true);
        busyCancel = std::move(onCancel);
      };
    }
    s.showAlert = [this](const std::string& t, const std::string& m, const std::string& b) {
      alerts.push_back(t + "|" + m + "|" + b);
    };
    s.destroyContactCall = [this] { log.push_back("destroyContactCall"); };
    // The entry is logged before onRoot runs, because onRoot may release the view model in the
    // middle of its sign-out.
    s.showLoginRoot = [this] {
      log.push_back("showLoginRoot");
      if (onRoot) onRoot();
    };
    // The no-answer text keeps its placeholders, to be filled in.
    s.text = [](const std::string& k) { return "t:" + k + (k == "ServerNoAnswerMsg" ? " %@ %d s" : ""); };
    return s;
  }
  size_t Count(const std::string& what) const { return size_t(std::count(log.begin(), log.end(), what)); }
};

// Makes a successful reply (nCode 1) with rising ids. The user counts run 0 to 6 and start again,
// so the shown order, most users first, differs from the reply's order as soon as there are two
// rooms.
bridge::tagRoomListObj RlvRooms(int n, int64_t firstId = 1, const char* prefix = "Room") {
  bridge::tagRoomListObj list;
  list.rep.nCode = 1;
  for (int i = 0; i < n; ++i) {
    bridge::TagRoomInfoObj r;
    r.roomId = firstId + i;
    r.roomName = std::string(prefix) + " " + std::to_string(firstId + i);
    r.curUserCount = i % 7;
    r.maxUserCount = 20;
    list.roomList.push_back(r);
  }
  return list;
}

class RoomListViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }
  // Starts over with a new view model and empty records of what it published. The fakes keep their
  // settings, requests and log, so tests that call this in a loop clear what they count. The old
  // view model is released first, so that it cannot write into the new records.
  void Make() {
    vm.reset();
    subs.clear();
    errors.clear();
    executing.clear();
    joinValues.clear();
    published = loadValues = joinCompleted = 0;
    // The subscriptions come after creation, so whatever the constructor causes is seen in the
    // fakes' records and not in these lists.
    vm = shell::ViewModel::Create<RoomListViewModel>(f.Seam());
    subs.push_back(vm->errors()->Subscribe([this](const Error& e) { errors.push_back(e); }));
    subs.push_back(vm->executing()->Subscribe([this](const bool& b) { executing.push_back(b); }));
    subs.push_back(vm->dataSourceChanged().Subscribe([this](const Unit&) { ++published; }));
    subs.push_back(vm->loadRoomListCommand().values().Subscribe([this](const Unit&) { ++loadValues; }));
    subs.push_back(vm->joinMeetingCommand().values().Subscribe([this](const int64_t& v) { joinValues.push_back(v); }));
    subs.push_back(vm->joinMeetingCommand().completions().Subscribe([this](const Unit&) { ++joinCompleted; }));
  }
  // Runs a load and answers it with the rooms (code 0).
  void Load(const bridge::tagRoomListObj& reply, int64_t code = 0) {
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(vm->loadRoomListCommand().execute({}));
    // The first drain lets the request reach the seam, so that there is something to answer; the
    // one after the reply carries the result through to the published rows.
    f.queue->Drain();
    ASSERT_FALSE(f.requests.empty());
    f.requests.back().rooms(code, &reply);
    f.queue->Drain();
  }
  std::vector<int64_t> Ids(const RoomListViewModel::Rows& rows) {
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(r->roomInfo().roomId);
    return ids;
  }
  void Appear() {
    vm->willAppearSignal()->OnNext({});
    f.queue->Drain();
  }

  // Declared before the view model and so destroyed after it, since the seam's functions point
  // into this object.
  RlvFakes f;
  std::shared_ptr<RoomListViewModel> vm;
  std::vector<platform::reactive::Disposable> subs;
  std::vector<Error> errors;
  std::vector<bool> executing;
  std::vector<int64_t> joinValues;
  int published = 0, loadValues = 0, joinCompleted = 0;
};

// The password limit depends on the kind of server: 16 on the public service and 64 on a private
// one. Creation already posts meeting_search, and of the two later states just one adds an event.
TEST_F(RoomListViewModelTest, CreationSetsStartingValuesAndRecordsTheSearchBarState) {
  EXPECT_EQ(vm->maxPasswordLength, 16);
  EXPECT_EQ(vm->joinRoomCount, 15);
  EXPECT_TRUE(vm->isReloadAll);
  EXPECT_TRUE(vm->isLoading);
  EXPECT_EQ(f.log, (std::vector<std::string>{"isLogOut=NO"}));
  EXPECT_EQ(f.events, (std::vector<std::string>{"meeting_search"}));
  vm->setSearchBarState(1);
  vm->setSearchBarState(2);
  EXPECT_EQ(f.events, (std::vector<std::string>{"meeting_search", "meeting_search_ok"}));
  f.isPublic = false;
  Make();
  EXPECT_EQ(vm->maxPasswordLength, 64);
}

// The held count starts at 15 and then follows the number of rooms that arrived, not the number
// asked for. So the first load asks for 30 and gets 17, the refresh asks for 17, and the load-more
// asks for 17 + 15 = 32 and leaves 20.
TEST_F(RoomListViewModelTest, RequestedCountsFollowTheHeldCount) {
  Appear();  // the first load after sign-in
  ASSERT_EQ(f.requests.size(), 1u);
  EXPECT_EQ(f.requests[0].kind, "join");
  EXPECT_EQ(f.requests[0].arg, 30);
  auto reply = RlvRooms(17);
  f.requests[0].rooms(0, &reply);
  f.queue->Drain();
  EXPECT_EQ(vm->joinRoomCount, 17);
  EXPECT_EQ(vm->dataSource().size(), 17u);
  EXPECT_EQ(vm->canJoinRoomList().size(), 17u);

  vm->reloadType = 1;
  Load(RlvRooms(17));
  EXPECT_EQ(f.requests.back().arg, 17);
  vm->reloadType = 2;
  Load(RlvRooms(20));
  EXPECT_EQ(f.requests.back().arg, 32);
  EXPECT_EQ(vm->joinRoomCount, 20);

  // Tab 1 keeps its own count.
  vm->roomType = 1;
  vm->reloadType = 0;
  Load(RlvRooms(4));
  EXPECT_EQ(f.requests.back().kind, "manage");
  // This is 15 + 15 again: the other tab starts from its own count, not from the 20 held by the
  // first one.
  EXPECT_EQ(f.requests.back().arg, 30);
  EXPECT_EQ(vm->createRoomCount, 4);
  EXPECT_EQ(vm->joinRoomCount, 20);
  EXPECT_EQ(vm->myCreateRoomList().size(), 4u);
  EXPECT_EQ(vm->canJoinRoomList().size(), 20u);
}

TEST_F(RoomListViewModelTest, LoadMoreSetsReloadAllUnlessExactlyFifteenMoreArrive) {
  struct Case {
    int more;
    bool reloadAll;
  } cases[] = {{14, true}, {15, false}, {16, true}};
  for (const auto& c : cases) {
    Make();
    Load(RlvRooms(20));  // holds 20
    // The flag is first set to the opposite of what is expected, so the check passes only if the
    // load itself writes it. With 20 held the request is for 35, and only a reply of exactly 35
    // clears the flag.
    vm->isReloadAll = !c.reloadAll;
    vm->reloadType = 2;
    Load(RlvRooms(20 + c.more));
    EXPECT_EQ(f.requests.back().arg, 35);
    EXPECT_EQ(vm->isReloadAll, c.reloadAll) << c.more << " more";
    EXPECT_EQ(vm->joinRoomCount, 20 + c.more);
  }
  // A plain load leaves it alone.
  vm->reloadType = 0;
  vm->isReloadAll = false;
  Load(RlvRooms(3));
  EXPECT_FALSE(vm->isReloadAll);
}

TEST_F(RoomListViewModelTest, RowsAreSortedByPresentUsers) {
  bridge::tagRoomListObj reply = RlvRooms(3);
  reply.roomList[0].curUserCount = 1;
  reply.roomList[1].curUserCount = 9;
  reply.roomList[2].curUserCount = 4;
  Load(reply);
  EXPECT_EQ(Ids(vm->dataSource()), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(Ids(vm->canJoinRoomList()), (std::vector<int64_t>{2, 3, 1}));
}

// Room 3 has ten users and leads the matches, so filtering keeps the sorted order. The filter
// works on the stored list each time: after a search that finds nothing, clearing the text brings
// back all three rooms without a new request.
TEST_F(RoomListViewModelTest, SearchFiltersCaseAndAccentInsensitivelyAndClearingShowsTheStoredList) {
  bridge::tagRoomListObj reply = RlvRooms(3);
  reply.roomList[0].roomName = "CAFÉ Nord";
  reply.roomList[1].roomName = "Board";
  reply.roomList[2].roomName = "café sud";
  reply.roomList[2].curUserCount = 10;
  Load(reply);
  vm->setSearchText("cafe");
  EXPECT_EQ(Ids(vm->dataSource()), (std::vector<int64_t>{3, 1}));
  vm->setSearchText("nothing");
  EXPECT_TRUE(vm->dataSource().empty());
  vm->setSearchText("");
  EXPECT_EQ(vm->dataSource().size(), 3u);

  // A load while a search is set shows the matches; the stored list keeps all.
  vm->setSearchText("BOARD");
  Load(reply);
  EXPECT_EQ(Ids(vm->dataSource()), (std::vector<int64_t>{2}));
  EXPECT_EQ(vm->canJoinRoomList().size(), 3u);

  // The search works on the current tab's stored list.
  vm->roomType = 1;
  vm->setSearchText("");
  EXPECT_TRUE(vm->dataSource().empty());
}

// The search looks at the rooms' names only: a row's number, which the row
// shows ("Room number:1000"), is no name.
TEST_F(RoomListViewModelTest, TheSearchLooksAtTheNamesOnly) {
  // The rooms' ids are 1000 and 1001, and the one called "Lab 1000" has the id 1001. A search for
  // 1000 must therefore find 1001, and a search for 1001 must find nothing.
  bridge::tagRoomListObj reply = RlvRooms(2, 1000);
  reply.roomList[0].roomName = "Board";
  reply.roomList[1].roomName = "Lab 1000";
  Load(reply);
  ASSERT_EQ(vm->dataSource().size(), 2u);
  struct Case {
    const char* search;
    std::vector<int64_t> want;
  } cases[] = {
      {"1000", {1001}},
      {"1001", {}},
      {"board", {1000}},
      {"LAB", {1001}},
  };
  for (const Case& c : cases) {
    vm->setSearchText(c.search);
    EXPECT_EQ(Ids(vm->dataSource()), c.want) << c.search;
  }
}

// On a private server a load-more that brings 50 rooms or more is dropped: the count and the rows
// stay, and the command sends a value to say so. The next reply of 49 is taken and adds no value,
// which is why loadValues stays at 1.
TEST_F(RoomListViewModelTest, PrivateLoadMoreOfFiftyOrMoreChangesNothing) {
  f.isPublic = false;
  Make();
  Load(RlvRooms(20));
  vm->reloadType = 2;
  Load(RlvRooms(50));
  EXPECT_EQ(loadValues, 1);
  EXPECT_EQ(vm->joinRoomCount, 20);
  EXPECT_EQ(vm->dataSource().size(), 20u);
  // The dropped reply still has to finish the command, or no further load could start.
  EXPECT_FALSE(vm->loadRoomListCommand().isExecuting());
  Load(RlvRooms(49));
  EXPECT_EQ(loadValues, 1);
  EXPECT_EQ(vm->joinRoomCount, 49);

  // The public service takes a large load-more.
  f.isPublic = true;
  Make();
  vm->reloadType = 2;
  Load(RlvRooms(60));
  EXPECT_EQ(loadValues, 0);
  EXPECT_EQ(vm->joinRoomCount, 60);
}

// Two codes decide a list's fate: the one given to the reply function, which tells of the
// transport, and rep.nCode inside the reply. A search is set before each failure, so the test can
// tell the filtered list being kept (one row) from the stored list coming back (five rows).
TEST_F(RoomListViewModelTest, FailedListCodesAndTimeOutShowTheStoredList) {
  Load(RlvRooms(5));
  vm->setSearchText("Room 1");
  ASSERT_EQ(vm->dataSource().size(), 1u);

  // -1: the shown list is published again, unchanged, and a tip says the
  // server's list failed.
  int before = published;
  Load(bridge::tagRoomListObj{}, -1);
  EXPECT_EQ(published, before + 1);
  EXPECT_EQ(Ids(vm->dataSource()), (std::vector<int64_t>{1}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "t:RoomListLoadFailed");
  EXPECT_EQ(errors[0].messageType, 1);
  errors.clear();

  // 10000 (no network): the stored list comes back, counts stay.
  Load(bridge::tagRoomListObj{}, 10000);
  EXPECT_EQ(vm->dataSource().size(), 5u);
  EXPECT_EQ(vm->joinRoomCount, 5);

  // A reply that failed changes nothing.
  vm->setSearchText("Room 2");
  // Nine rooms arrive with rep.nCode 0 although the call's own code is 0. The rows must be ignored
  // and nothing published, so the one match and the count of 5 stay.
  bridge::tagRoomListObj refused = RlvRooms(9);
  refused.rep.nCode = 0;
  before = published;
  Load(refused);
  EXPECT_EQ(published, before);
  EXPECT_EQ(vm->joinRoomCount, 5);
  EXPECT_EQ(vm->dataSource().size(), 1u);

  EXPECT_TRUE(errors.empty()) << "no network and a refused reply say nothing here";

  // Time-out: the stored list, the load ends, and a tip says the server did
  // not answer.
  ASSERT_TRUE(vm->loadRoomListCommand().execute({}));
  f.queue->Drain();
  // The block was left with the seam by the load just started; running it plays the part of the
  // elapsed wait.
  ASSERT_TRUE(f.timeOut);
  f.timeOut();
  f.queue->Drain();
  EXPECT_EQ(vm->dataSource().size(), 5u);
  EXPECT_FALSE(vm->loadRoomListCommand().isExecuting());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "t:RoomListLoadTimeOut");
  EXPECT_EQ(errors[0].messageType, 1);
}

TEST_F(RoomListViewModelTest, AppearingAsksForLevelAndUserIdOnThePublicServiceOnly) {
  Appear();
  ASSERT_TRUE(f.userRight && f.userInfo);
  // The level is taken when rep.nCode is 1 and is also handed on through the seam as the last
  // user's level. The refused reply further down carries 9 and must leave the 3 in place.
  bridge::tagUserLevelObj level;
  level.rep.nCode = 1;
  level.userLevel = 3;
  f.userRight(0, &level);
  EXPECT_EQ(vm->userLevel(), 3);
  EXPECT_EQ(f.lastLevel, uint8_t(3));
  bridge::tagUserInfoObj info;
  info.userId = 4711;
  info.rep.nCode = 1;
  f.userInfo(0, &info);
  EXPECT_EQ(f.defaults["configLastloginUserID"], "4711");
  // A refused or unanswered query keeps the last user's id (never "0").
  info.userId = 0;
  info.rep.nCode = 0;
  f.userInfo(0, &info);
  // No reply object comes with this failure, so the code has to be looked at before the pointer is
  // used.
  f.userInfo(10000, nullptr);
  EXPECT_EQ(f.defaults["configLastloginUserID"], "4711");
  level.rep.nCode = 0;
  level.userLevel = 9;
  f.userRight(0, &level);
  EXPECT_EQ(vm->userLevel(), 3);

  // A pending relogin keeps the list; a private server asks nothing more.
  f.isPublic = false;
  Make();
  f.requests.clear();
  f.userRight = nullptr;
  // With a relogin pending, appearing must not load the list.
  vm->isRelogin = true;
  Appear();
  EXPECT_TRUE(f.requests.empty());
  EXPECT_FALSE(f.userRight);
}

TEST_F(RoomListViewModelTest, ShareLink) {
  Load(RlvRooms(2, 40));
  // Only the registered users' link: that one is shared.
  ASSERT_TRUE(vm->shareMeetingCommand().execute({1, {}, {}}));
  f.queue->Drain();
  ASSERT_EQ(f.requests.back().kind, "detail");
  const int32_t asked = f.requests.back().arg;
  EXPECT_EQ(asked, int32_t(vm->dataSource()[1]->roomInfo().roomId));
  EXPECT_EQ(executing, (std::vector<bool>{true}));
  bridge::tagRoomDetailInfoObj detail;
  detail.rep.nCode = 0;  // not consulted
  detail.regUserAttendURL = "https://example.test/r";
  f.requests.back().detail(0, &detail);
  f.queue->Drain();
  EXPECT_EQ(vm->shareUrl(), "https://example.test/r");
  EXPECT_EQ(executing.back(), false);

  // Neither link: unchanged, no sheet.
  std::vector<std::string> shared;
  // Subscribed only after the first link was shared, so any entry here would come from the reply
  // without links. The old link stays readable but is not announced again.
  subs.push_back(vm->shareUrlChanged().Subscribe([&](const std::string& u) { shared.push_back(u); }));
  bridge::tagRoomDetailInfoObj empty;
  ASSERT_TRUE(vm->shareMeetingCommand().execute({0, {}, {}}));
  f.queue->Drain();
  f.requests.back().detail(0, &empty);
  f.queue->Drain();
  EXPECT_TRUE(shared.empty());
  EXPECT_EQ(vm->shareUrl(), "https://example.test/r");

  // Time-out: a tip.
  ASSERT_TRUE(vm->shareMeetingCommand().execute({0, {}, {}}));
  f.queue->Drain();
  f.timeOut();
  f.queue->Drain();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "t:QueryMeetingInfoTimeOut");
  // The message types seen in these tests are 0 for a message box, 1 for a tip and 2 for the short
  // HUD text.
  EXPECT_EQ(errors[0].messageType, 1);

  // An index past the list asks nothing; no network is a message box.
  const size_t requests = f.requests.size();
  // Two rooms are listed, so 2 is the first index past the end. It and -1 are accepted by the
  // command but end without a request or a message.
  ASSERT_TRUE(vm->shareMeetingCommand().execute({2, {}, {}}));
  f.queue->Drain();
  ASSERT_TRUE(vm->shareMeetingCommand().execute({-1, {}, {}}));
  f.queue->Drain();
  EXPECT_EQ(f.requests.size(), requests);
  f.internet = false;
  ASSERT_TRUE(vm->shareMeetingCommand().execute({0, {}, {}}));
  f.queue->Drain();
  EXPECT_EQ(f.requests.size(), requests);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].description, "t:noInternetTip");
  EXPECT_EQ(errors[1].messageType, 0);
}

// With nCode 1 the fixed text "deleted" is shown; otherwise the server's own message is used as
// the text key, which gives "t:roomInUse". The list is reloaded in both cases, since a refused
// deletion also means that the shown list may be out of date.
TEST_F(RoomListViewModelTest, DeleteReportsOutcomeAsHudTextAndReloadsWithoutBusyIndicator) {
  struct Case {
    int64_t nCode;
    const char* message;
    const char* shown;
  } cases[] = {{1, "", "t:deleted"}, {0, "roomInUse", "t:roomInUse"}};
  for (const auto& c : cases) {
    Make();
    errors.clear();
    Load(RlvRooms(1, 77));
    ASSERT_TRUE(vm->deleteMeetingCommand().execute({0, {}, {}}));
    f.queue->Drain();
    ASSERT_EQ(f.requests.back().kind, "remove");
    EXPECT_EQ(f.requests.back().arg, 77);
    bridge::tagRespondInfoObj reply{c.nCode, c.message};
    // Taken just before the answer, so the check below proves that one request follows from it,
    // namely the reload.
    const size_t before = f.requests.size();
    f.requests.back().removed(0, &reply);
    f.queue->Drain();
    EXPECT_FALSE(vm->isLoading);
    ASSERT_EQ(f.requests.size(), before + 1);  // the reload
    EXPECT_EQ(f.requests.back().kind, "join");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].description, c.shown);
    EXPECT_EQ(errors[0].messageType, 2);
    EXPECT_FALSE(vm->deleteMeetingCommand().isExecuting());
  }
  // Time-out only ends it; no network is a message box and asks nothing.
  errors.clear();
  Make();
  Load(RlvRooms(1, 77));
  ASSERT_TRUE(vm->deleteMeetingCommand().execute({0, {}, {}}));
  f.queue->Drain();
  f.timeOut();
  f.queue->Drain();
  EXPECT_FALSE(vm->deleteMeetingCommand().isExecuting());
  EXPECT_TRUE(errors.empty());
  f.internet = false;
  const size_t before = f.requests.size();
  ASSERT_TRUE(vm->deleteMeetingCommand().execute({0, {}, {}}));
  f.queue->Drain();
  EXPECT_EQ(f.requests.size(), before);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "t:noInternetTip");
}

// With no network, editType:0 still opens the editor, while editType:1 gives the message box and
// no route. isEditMeetingRoom is set only when editing really opens, so the refused attempt must
// leave it false.
TEST_F(RoomListViewModelTest, EditorRoutesAndChecksTheNetworkOnlyForEditing) {
  f.internet = false;
  ASSERT_TRUE(vm->editorMeetingCommand().execute({{}, "(editType:0)", {}}));
  f.queue->Drain();
  EXPECT_EQ(f.routes, (std::vector<std::string>{"/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel/(editType:0)"}));
  ASSERT_TRUE(vm->editorMeetingCommand().execute({{}, "(editType:1,roomID:5)", {}}));
  f.queue->Drain();
  EXPECT_EQ(f.routes.size(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "t:noInternetTip");
  EXPECT_FALSE(vm->isEditMeetingRoom);
  f.internet = true;
  ASSERT_TRUE(vm->editorMeetingCommand().execute({{}, "(editType:1,roomID:5)", {}}));
  f.queue->Drain();
  EXPECT_TRUE(vm->isEditMeetingRoom);
  EXPECT_EQ(f.routes.back(), "/push/RoomList/EditRoomInfoVC/EditRoomInfoViewModel/(editType:1,roomID:5)");

  ASSERT_TRUE(vm->go2SettingCommand().execute({}));
  ASSERT_TRUE(vm->go2JoinMeetingCommand().execute({}));
  f.queue->Drain();
  // The refused edit added no route, so the two successful ones hold places 0 and 1 and these
  // start at 2.
  EXPECT_EQ(f.routes[2], "/push/SettingsViewModel");
  EXPECT_EQ(f.routes[3], "/push/JoinMeetingViewModel");
}

// Follows one join from start to end. The cached login is rewritten, the features are fetched, and
// only when that completes is the start-up subscribed to. Its values are passed on as they come,
// and its completion sets the meeting step to 2 and opens the meeting page.
TEST_F(RoomListViewModelTest, JoinReportsStatesAndPasswordRequestsThenEnters) {
  bridge::TagRoomInfoObj room;
  room.roomId = 555;
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  EXPECT_FALSE(vm->joinMeetingCommand().execute({{}, {}, room}));  // one at a time
  f.queue->Drain();
  ASSERT_TRUE(f.feature);
  EXPECT_FALSE(f.startup);  // the start-up waits for the feature fetch
  EXPECT_EQ(f.rewrites, (std::vector<std::pair<int32_t, std::optional<bool>>>{{1, std::nullopt}}));
  ASSERT_EQ(f.joins.size(), 1u);
  EXPECT_EQ(f.joins[0].first.roomId, 555);
  // The join hands over the flag as it was before and sets it afterwards, so the first one passes
  // false and a later one true.
  EXPECT_FALSE(f.joins[0].second);
  EXPECT_TRUE(vm->isRoomListContainLoginRoomID());
  f.feature->SendCompleted();
  f.queue->Drain();
  ASSERT_TRUE(f.startup);
  for (int64_t v : {3, -1, -2, 5}) f.startup->SendNext(v);
  f.queue->Drain();
  EXPECT_EQ(joinValues, (std::vector<int64_t>{3, -1, -2, 5}));
  // The password goes straight to the running start-up; the join command keeps executing and is
  // not started again.
  vm->continueStartupMeetingRoom("secret");
  EXPECT_EQ(f.passwords, (std::vector<std::string>{"secret"}));
  f.startup->SendCompleted();
  f.queue->Drain();
  EXPECT_EQ(joinCompleted, 1);
  EXPECT_EQ(f.steps, (std::vector<uint64_t>{2}));
  EXPECT_EQ(f.Count("startupSuccess"), 1u);
  EXPECT_EQ(f.routes, (std::vector<std::string>{"/push/MeetingMainViewModel"}));

  // The second join hands YES to the start-up.
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  EXPECT_TRUE(f.joins.back().second);
}

// Goes through the places where a join can fail, in the order they are reached. Each failure sets
// the meeting step back to 1 and ends the command, so the next join in this test can start.
TEST_F(RoomListViewModelTest, JoinFailures) {
  bridge::TagRoomInfoObj room;
  room.roomId = 9;
  // No network, then a reconnecting platform: message boxes, nothing asked.
  f.internet = false;
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  f.internet = true;
  f.reconnecting = true;
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].description, "t:noInternetTip");
  EXPECT_EQ(errors[1].description, "t:paasReconnectingTips");
  EXPECT_EQ(errors[1].messageType, 0);
  EXPECT_TRUE(f.joins.empty());
  // A join stopped by the first checks must not mark the login room as contained in the list; that
  // happens once the join goes on.
  EXPECT_FALSE(vm->isRoomListContainLoginRoomID());
  EXPECT_EQ(f.steps, (std::vector<uint64_t>{1, 1}));

  // The feature fetch fails: the same message, no start-up.
  f.reconnecting = false;
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  f.feature->SendError(Error{"d", 1, "feature broke", 0});
  f.queue->Drain();
  EXPECT_EQ(errors.back().description, "feature broke");
  EXPECT_FALSE(f.startup);

  // The start-up fails: message, isLoading NO, a relogin (private, URL login).
  f.isPublic = false;
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  f.feature->SendCompleted();
  f.queue->Drain();
  f.startup->SendError(Error{"d", 2, "t:room closed", 0});
  f.queue->Drain();
  EXPECT_EQ(errors.back().description, "t:room closed");
  EXPECT_FALSE(vm->isLoading);
  EXPECT_EQ(f.steps.back(), 1u);
  EXPECT_EQ(f.Count("accessUser ann pw"), 1u);
  EXPECT_FALSE(vm->joinMeetingCommand().isExecuting());
}

TEST_F(RoomListViewModelTest, CancelEndsTheJoinAndSignsInAgainOnlyOnAPrivateServer) {
  for (bool isPublic : {true, false}) {
    f.isPublic = isPublic;
    // The fakes outlive the view model of the first round, so its entries would otherwise be
    // counted again in the second.
    f.log.clear();
    f.rewrites.clear();
    Make();
    bridge::TagRoomInfoObj room;
    ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
    f.queue->Drain();
    f.feature->SendCompleted();
    f.queue->Drain();
    // The copy keeps the subscriber at hand after the cancel, to show that it was stopped and that
    // a value sent to it late goes nowhere.
    auto startup = f.startup;
    ASSERT_TRUE(vm->cancelJoinMeetingCommand().execute({}));
    // Checked before the queue is drained: the command has to be free at once, not after the
    // queued clean-up.
    EXPECT_FALSE(vm->joinMeetingCommand().isExecuting());  // at once
    f.queue->Drain();
    EXPECT_TRUE(startup->Stopped());
    EXPECT_EQ(f.Count("cancelStartup"), 1u);
    EXPECT_EQ(f.steps.back(), 1u);
    startup->SendNext(7);
    f.queue->Drain();
    EXPECT_TRUE(joinValues.empty());
    EXPECT_EQ(f.Count("accessUser ann pw"), isPublic ? 0u : 1u) << isPublic;
    // Only the private server's relogin rewrites the cached parameters.
    EXPECT_EQ(f.rewrites.back(),
              (std::pair<int32_t, std::optional<bool>>{1, isPublic ? std::nullopt : std::optional<bool>(false)}));
  }
  // Without a URL-scheme login's clean-up, the relogin only rewrites.
  f.cleaned = false;
  f.log.clear();
  Make();
  // No join is running here; the cancel command can be executed all the same. The server is still
  // private from the loop's last round, so the missing clean-up alone keeps accessUser from being
  // called.
  ASSERT_TRUE(vm->cancelJoinMeetingCommand().execute({}));
  f.queue->Drain();
  EXPECT_EQ(f.Count("accessUser ann pw"), 0u);
}

// An input of 1 tells the sign-out to leave a running join alone; no input and 0 both cancel it.
// Both a join and a load are running when it starts, so one run shows that the load always ends
// while the join depends on the input.
TEST_F(RoomListViewModelTest, SignOutCancelsAJoinUnlessGivenOne) {
  struct Case {
    std::optional<int64_t> input;
    bool cancels;
  } cases[] = {{std::nullopt, true}, {1, false}, {0, true}};
  for (const auto& c : cases) {
    f.log.clear();
    f.defaults = {{"configLastUserName", "ann"}, {"configLastloginUserID", "12"}};
    Make();
    bridge::TagRoomInfoObj room;
    ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
    ASSERT_TRUE(vm->loadRoomListCommand().execute({}));
    f.queue->Drain();
    ASSERT_TRUE(vm->loginOutCommand().execute({c.input, {}, {}}));
    EXPECT_FALSE(vm->loadRoomListCommand().isExecuting());  // the load ends at once
    f.queue->Drain();
    // A reply that arrives after the sign-out must not fill the list again.
    auto late = RlvRooms(3);
    f.requests.back().rooms(0, &late);
    f.queue->Drain();
    EXPECT_TRUE(vm->dataSource().empty());
    EXPECT_EQ(f.defaults["configLastUserName"], "");
    EXPECT_EQ(f.defaults["configLastloginUserID"], "");
    // The whole log is compared, so the order counts. The first entry comes from making the view
    // model. cancelStartup has to stand before showLoginRoot, because showing the login screen may
    // release the view model.
    std::vector<std::string> expected{"isLogOut=NO", "isLogOut=YES", "clearMark",
                                      "loginout",    "paasLogout",   "destroyContactCall"};
    if (c.cancels) expected.push_back("cancelStartup");
    expected.push_back("showLoginRoot");
    EXPECT_EQ(f.log, expected);
    EXPECT_EQ(vm->joinMeetingCommand().isExecuting(), !c.cancels);
  }
}

TEST_F(RoomListViewModelTest, SignOutThatReleasesTheListStillCancelsTheJoin) {
  bridge::TagRoomInfoObj room;
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  // Acts as a program that drops the room list as soon as the login screen is the root. The view
  // model is then destroyed during its own sign-out, so the cancel must already be done and
  // nothing after this point may need the object.
  f.onRoot = [this] {
    subs.clear();
    vm.reset();
  };
  ASSERT_TRUE(vm->loginOutCommand().execute({}));
  f.queue->Drain();
  EXPECT_FALSE(vm);
  EXPECT_EQ(f.Count("cancelStartup"), 1u);
  EXPECT_EQ(f.Count("showLoginRoot"), 1u);
  // The function captures the fixture and its work is done; it is removed so that no later
  // sign-out runs it.
  f.onRoot = nullptr;
}

// Three outcomes of signing in again. Success clears isRelogin and reloads the list. Refusal and
// time-out both sign the user out with an alert, but only the refusal cancels a running join.
TEST_F(RoomListViewModelTest, ReloginSuccessRefusalAndTimeOut) {
  f.isPublic = false;
  Make();
  // Success: the list reloads and a pending invitation join may go on.
  vm->isRelogin = true;
  vm->relogin();
  EXPECT_EQ(f.busy, (std::vector<bool>{true}));
  ASSERT_TRUE(f.access);
  const size_t before = f.requests.size();
  // The second argument says whether the server let the user in; the third is its result code,
  // which matters for a refusal.
  f.access(1, true, 0);
  f.queue->Drain();
  EXPECT_FALSE(vm->isRelogin);
  EXPECT_EQ(f.busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.requests.size(), before + 1);
  EXPECT_EQ(f.notifications, (std::vector<std::string>{"callOnMeetingPrivateJoinMeeting"}));
  EXPECT_TRUE(f.alerts.empty());

  // Refusal: sign-out that cancels a running join, and the alert.
  const std::string alert = "t:AlertViewTitleInfo|t:theNetworkIsAbnormalPleaseCheckAndTryAgain|t:iknow";
  f.notifications.clear();
  f.log.clear();
  bridge::TagRoomInfoObj room;
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  vm->relogin();
  f.access(1, false, 0);
  f.queue->Drain();
  EXPECT_EQ(f.notifications, (std::vector<std::string>{"ServerLoginStyleChange"}));
  EXPECT_EQ(f.alerts, (std::vector<std::string>{alert}));
  EXPECT_EQ(f.Count("showLoginRoot"), 1u);
  EXPECT_EQ(f.Count("cancelStartup"), 1u);
  EXPECT_FALSE(vm->joinMeetingCommand().isExecuting());

  // Time-out: the same alert; the sign-out leaves the join alone.
  f.notifications.clear();
  f.log.clear();
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  vm->relogin();
  f.timeOut();
  f.queue->Drain();
  EXPECT_EQ(f.notifications, (std::vector<std::string>{"ServerLoginStyleChange"}));
  // The alerts were not cleared after the refusal, so two means that the time-out added one.
  EXPECT_EQ(f.alerts.size(), 2u);
  EXPECT_EQ(f.busy.back(), false);
  EXPECT_EQ(f.Count("showLoginRoot"), 1u);
  EXPECT_EQ(f.Count("cancelStartup"), 0u);
  EXPECT_TRUE(vm->joinMeetingCommand().isExecuting());
}

// The relogin's busy indicator has a Cancel: the wait ends at once, the user
// is signed out without the failure's alert (a running join stays), and the
// login server's late answer or time-out changes nothing.
TEST_F(RoomListViewModelTest, ReloginsWaitEndsByItsCancel) {
  f.isPublic = false;
  // Set before Make(), because the seam offers the cancellable indicator only if this is true when
  // it is built.
  f.cancellableBusy = true;
  Make();
  bridge::TagRoomInfoObj room;
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, room}));
  f.queue->Drain();
  vm->isRelogin = true;
  vm->relogin();
  EXPECT_EQ(f.busy, (std::vector<bool>{true}));
  ASSERT_TRUE(f.busyCancel);
  EXPECT_TRUE(vm->isRelogging());
  // Emptied after the relogin has begun, so the counts below cover what the Cancel causes and
  // nothing from creation or the join.
  f.log.clear();
  f.busyCancel();
  f.queue->Drain();
  EXPECT_FALSE(vm->isRelogging());
  EXPECT_EQ(f.busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.notifications, (std::vector<std::string>{"ServerLoginStyleChange"}));
  EXPECT_EQ(f.Count("showLoginRoot"), 1u);
  EXPECT_EQ(f.Count("loginout"), 1u);
  EXPECT_EQ(f.Count("cancelStartup"), 0u);
  EXPECT_TRUE(f.alerts.empty()) << "the user chose to stop: no alert";
  // A second Cancel, the late answer and the time-out do nothing more.
  f.busyCancel();
  ASSERT_TRUE(f.access);
  // This late answer is a success. Were it still heard, it would clear isRelogin, reload the list
  // and send the join notification; the checks below rule that out for the flag and the
  // notification.
  f.access(1, true, 0);
  if (f.timeOut) f.timeOut();
  f.queue->Drain();
  EXPECT_EQ(f.busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.Count("showLoginRoot"), 1u);
  EXPECT_TRUE(f.alerts.empty());
  EXPECT_TRUE(vm->isRelogin);
  EXPECT_EQ(f.notifications, (std::vector<std::string>{"ServerLoginStyleChange"}));
}

// A relogin the login server refuses says why in the words the sign-in
// uses for the server's result code: a wrong password, an account it does
// not let in, any other code's text; without a code, the network text.
TEST_F(RoomListViewModelTest, ARefusedReloginSaysTheRefusalsWords) {
  struct Case {
    int64_t code;
    std::string message;
  } cases[] = {{6145, "t:Protocol_Error_6145"},
               {6146, "t:Protocol_Error_6146"},
               {300, "t:Client_Error_300"},
               {0, "t:theNetworkIsAbnormalPleaseCheckAndTryAgain"}};
  f.isPublic = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    f.alerts.clear();
    f.log.clear();
    // Without this the function kept from the round before would satisfy the check below even if
    // this round's relogin never asked the server.
    f.access = nullptr;
    Make();
    vm->isRelogin = true;
    vm->relogin();
    ASSERT_TRUE(f.access);
    // The code picks the text's key: 6145 gives Protocol_Error_6145 and 300 gives
    // Client_Error_300, while 0 carries no reason and falls back to the network text.
    f.access(1, false, c.code);
    f.queue->Drain();
    EXPECT_EQ(f.alerts, (std::vector<std::string>{"t:AlertViewTitleInfo|" + c.message + "|t:iknow"}));
    EXPECT_EQ(f.Count("showLoginRoot"), 1u);
    EXPECT_TRUE(vm->isRelogin) << "the relogin did not succeed";
  }
}

// A relogin left unanswered names the login server and the seconds waited.
TEST_F(RoomListViewModelTest, AnUnansweredReloginNamesTheLoginServer) {
  f.isPublic = false;
  // Has to be set before Make(), since the seam names a server only if there is one when it is
  // built. The alert's text then gets the server for %@ and the 15.0 seconds, written as 15, for
  // %d.
  f.loginServer = "10.1.2.3:1089";
  Make();
  vm->relogin();
  ASSERT_TRUE(f.timeOut);
  f.timeOut();
  f.queue->Drain();
  EXPECT_EQ(f.alerts, (std::vector<std::string>{"t:AlertViewTitleInfo|t:ServerNoAnswerMsg 10.1.2.3:1089 15 s|t:iknow"}));
  EXPECT_EQ(f.Count("showLoginRoot"), 1u);
}

// The list holds 122, 123 and 124, so the room asked for is found and joined by itself after the
// load. The URL flag is off here: a listed room does not need it, an unlisted one does. The join
// is told that the list contains the room.
TEST_F(RoomListViewModelTest, UrlLaunchJoinsTheListedRoom) {
  f.step = 2;
  f.loginRoom = 123;
  Make();
  bridge::tagRoomListObj reply = RlvRooms(3, 122);
  Load(reply);
  ASSERT_EQ(f.joins.size(), 1u);
  EXPECT_EQ(f.joins[0].first.roomId, 123);
  EXPECT_EQ(f.joins[0].first.roomName, "Room 123");  // the list's record
  EXPECT_TRUE(f.joins[0].second);
}

TEST_F(RoomListViewModelTest, UrlLaunchJoinsAnUnlistedRoomOnce) {
  f.step = 2;
  f.loginRoom = 123;
  f.byURL = true;
  Make();
  Load(RlvRooms(2, 1));
  ASSERT_EQ(f.joins.size(), 1u);
  // The list has no record to hand over, so one is made up from the id, with the other fields
  // empty or 0 apart from a single "1".
  EXPECT_EQ(f.joins[0].first, (bridge::TagRoomInfoObj{123, "", 0, 0, "1", "", 0}));
  // Ends the first join, so that the command is free again. That the second load starts none is
  // then due to the once-only rule and not to a join still running.
  f.feature->SendError(Error{"d", 1, "x", 0});
  f.queue->Drain();
  Load(RlvRooms(2, 1));
  EXPECT_EQ(f.joins.size(), 1u);
}

// Each row lacks one condition and meets the other two: the meeting step is not 2, the clean-up
// was not done, or the login did not come by URL. Room 123 is not among rooms 1 and 2, so this is
// the unlisted case throughout.
TEST_F(RoomListViewModelTest, UrlLaunchWaitsForItsConditions) {
  struct Case {
    uint64_t step;
    bool cleaned, byURL;
  } cases[] = {{1, true, true}, {2, false, true}, {2, true, false}};
  for (const auto& c : cases) {
    f.step = c.step;
    f.cleaned = c.cleaned;
    f.byURL = c.byURL;
    f.loginRoom = 123;
    f.joins.clear();
    Make();
    Load(RlvRooms(2, 1));
    Load(RlvRooms(0));  // a load that leaves no rows never looks
    EXPECT_TRUE(f.joins.empty()) << c.step << c.cleaned << c.byURL;
  }
}

}  // namespace
}  // namespace home

namespace {

// The product's set reaches the screens through the hooks the program set,
// read at each call (a room list made before the program set them uses them).
TEST(RoomListProductSeamTest, ScreenHooksAreTheProgramsReadAtEachCall) {
  // Taken before the hooks are set, so the calls below reach them only if the seam looks them up
  // at each call instead of copying them now.
  home::RoomListSeam seam = home::RoomListProductSeam();
  std::vector<std::string> calls;
  home::RoomListScreenHooks hooks;
  hooks.route = [&](const std::string& path) { calls.push_back("route " + path); };
  hooks.showBusy = [&](bool busy) { calls.push_back(busy ? "busy" : "idle"); };
  hooks.showAlert = [&](const std::string& t, const std::string& m, const std::string& b) {
    calls.push_back("alert " + t + "/" + m + "/" + b);
  };
  hooks.destroyContactCall = [&] { calls.push_back("contact call"); };
  hooks.showLoginRoot = [&] { calls.push_back("login root"); };
  home::SetRoomListScreenHooks(hooks);
  seam.route("/push/MeetingMainViewModel");
  seam.showBusy(true);
  seam.showBusy(false);
  seam.showAlert("T", "M", "B");
  seam.destroyContactCall();
  seam.showLoginRoot();
  // The hooks are kept outside the seam and capture this test's local list by reference, so they
  // must be taken back before the test returns.
  home::SetRoomListScreenHooks({});
  // Without hooks nothing is called (and nothing breaks).
  seam.showBusy(true);
  seam.showLoginRoot();
  EXPECT_EQ(calls, (std::vector<std::string>{"route /push/MeetingMainViewModel", "busy", "idle", "alert T/M/B",
                                             "contact call", "login root"}));
}

}  // namespace
