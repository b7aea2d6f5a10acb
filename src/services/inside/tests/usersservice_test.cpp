// The users service: one row per user, the participant order by role (with
// users of no group kept, last), the throttled sort on a manual clock and
// its cancellation by destroy, the listener audience count, removal and its
// notice, the local user, the record's role tests and signals, and the
// room hub keeping the list through the installed link.
#include "services/usersservice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "services/roomservices.h"

namespace {

using bridge::RoomUserInfoObj;
using services::BaseUser;
using services::ManualRoomTimer;
using services::UsersService;

// SetUp gives this id to the user manager as the local user. The order cases expect it at the head
// of the sorted list wherever it arrived.
constexpr uint64_t kUsersLocalId = 100;

// Braced values follow the field order: {2, 2, 0, 4, "x"} is user 2 with right 2, data state 0,
// terminal 4 and nickname "x". In these tests right 1 is a listener, 2 an attender and 3 a chair;
// data state 1 is applying and 2 presenting; terminal 4 is a telephone.
struct UsersSpec {
  uint64_t id;
  uint8_t right;
  uint8_t dataState = 0;
  int32_t terminal = 1;
  std::string nick = "";
};

// An empty nick becomes "u" plus the id, so user 7 is named "u7". A spec therefore cannot describe
// a user whose nickname is empty.
RoomUserInfoObj UsersRecord(const UsersSpec& spec) {
  RoomUserInfoObj user;
  user.dwUserID = spec.id;
  user.bUserRight = spec.right;
  user.bDataState = spec.dataState;
  user.TerminalType = spec.terminal;
  user.strNickName = spec.nick.empty() ? "u" + std::to_string(spec.id) : spec.nick;
  return user;
}

std::vector<uint64_t> UsersIds(const services::UserList& list) {
  std::vector<uint64_t> ids;
  for (const auto& user : list) ids.push_back(user->userInfo.dwUserID);
  return ids;
}

// A user manager of the test's own behind the core adaptor (it names the
// local user), a manual clock, and a service of the test's own.
class UsersServiceTest : public ::testing::Test {
 protected:
  // The adaptor and the timer are process-wide, so both are in place before a test adds its first
  // user, and TearDown has to take both back out.
  void SetUp() override {
    engineUsers_.SetLocalUserID(kUsersLocalId);
    // The adaptor gets the plain address of a fixture member. TearDown drops it from the container
    // before that member dies.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    services::SetRoomTimer(timer_);
    // Counts list notices. Subscribing sends nothing by itself, and neither does adding a row
    // without a sort, so the tests can read the count as the number of sorts.
    sorts_ = users_->usersListChanged().Subscribe([this](const services::UserList&) { ++sortCount_; });
  }
  // The subscription goes first because its callback writes to this fixture. Both services go
  // next, while the manual clock is still installed, since destroying the shared one cancels its
  // pending sort on that clock.
  void TearDown() override {
    sorts_.Dispose();
    users_.reset();
    // Some tests fill the shared instance instead of users_. Without this its rows and its sort
    // state would reach the next test.
    UsersService::destroy();
    services::SetRoomTimer(nullptr);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
  }

  // The record lives only for this call while the tests look the user up afterwards, so addUser
  // must not hold on to the pointer.
  void Add(const UsersSpec& spec) {
    RoomUserInfoObj user = UsersRecord(spec);
    users_->addUser(&user);
  }

  CUserManager engineUsers_;
  std::shared_ptr<ManualRoomTimer> timer_ = std::make_shared<ManualRoomTimer>();
  std::shared_ptr<UsersService> users_ = std::make_shared<UsersService>();
  platform::reactive::Disposable sorts_;
  int sortCount_ = 0;
};

// One table row: the users as they arrive and the ids expected after a single sort.
struct UsersOrderCase {
  const char* name;
  std::vector<UsersSpec> users;  // in arrival order
  std::vector<uint64_t> order;
};

TEST_F(UsersServiceTest, SortOrdersByRole) {
  // In the first case 100 is local, 5 presents (data state 2), 4 and 7 are chairs, 3 is an
  // attender and 1 and 6 are listeners. User 2 also has right 2, but its terminal 4 puts it last.
  // Inside a group the arrival order stays: 4 before 7, 1 before 6.
  const std::vector<UsersOrderCase> cases = {
      {"local, presenter, chairs, attenders, listeners, telephone users",
       {{kUsersLocalId, 2}, {1, 1}, {2, 2, 0, 4}, {3, 2}, {4, 3}, {5, 2, 2}, {6, 1}, {7, 3}},
       {kUsersLocalId, 5, 4, 7, 3, 1, 6, 2}},
      {"a telephone chair is a chair, a telephone listener a listener",
       {{kUsersLocalId, 2}, {1, 1, 0, 4}, {2, 3, 0, 4}, {3, 2, 0, 4}, {4, 2}},
       {kUsersLocalId, 2, 4, 1, 3}},
      {"a presenting local user is listed once, first",
       {{1, 3}, {kUsersLocalId, 2, 2}, {2, 2}},
       {kUsersLocalId, 1, 2}},
      {"only the first presenter goes before the chairs",
       {{kUsersLocalId, 1}, {1, 2, 2}, {2, 2, 2}, {3, 3}},
       {kUsersLocalId, 1, 3, 2}},
      {"users of no group are kept, last, in their order",
       {{8, 0}, {kUsersLocalId, 2}, {9, 0}, {1, 1}},
       {kUsersLocalId, 1, 8, 9}},
  };
  for (const UsersOrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    users_->removeAllUser();
    // The sort that ended the previous case left needSort true. Clearing it keeps the adds below
    // from sorting, so the list is still in arrival order when the one explicit sort runs.
    users_->setNeedSort(false);
    for (const UsersSpec& spec : c.users) Add(spec);
    // Called directly, this sorts at once without the clock moving. It also sets needSort again,
    // which the last check of the loop relies on.
    users_->delaySortList();
    EXPECT_EQ(c.order, UsersIds(users_->usersList()));
    EXPECT_TRUE(users_->needSort());
  }
}

// The id is the key of a row. Three adds with two ids leave two rows and a count of 2, and the
// later record for user 7 wins with its new name and its right raised from 2 to 3.
TEST_F(UsersServiceTest, AddingAListedUserReplacesItsRow) {
  Add({kUsersLocalId, 2});
  Add({7, 2, 0, 1, "first"});
  Add({7, 3, 0, 1, "again"});
  ASSERT_EQ(2u, users_->usersList().size());
  EXPECT_EQ("again", users_->queryUserByUserId(7)->userInfo.strNickName);
  EXPECT_TRUE(users_->queryUserByUserId(7)->isChair());
  EXPECT_EQ(2u, users_->currentUserNumber());
}

TEST_F(UsersServiceTest, GatewayEntriesAreNotListedAndSortNothing) {
  users_->setNeedSort(true);
  // The clock moves a full second before each add, so the throttle cannot be the reason why no
  // sort happens; the terminal type is.
  for (int32_t terminal : {16, 26}) {
    timer_->Advance(1000);
    Add({50, 2, 0, terminal});
  }
  EXPECT_TRUE(users_->usersList().empty());
  EXPECT_EQ(0u, users_->currentUserNumber());
  EXPECT_EQ(0, sortCount_);
  // Not counted as a request either: the next one sorts at once.
  Add({kUsersLocalId, 2});
  // Had one of the skipped entries counted as a request, this add would have come 0 ms after it
  // and been delayed instead of sorting immediately.
  EXPECT_EQ(1, sortCount_);
}

// Three events 100 ms apart while the participant list wants sorting: the
// first sorts at once, the second schedules one sort 0.3 s later, the third
// does nothing; then a request 600 ms after the last sorts at once.
TEST_F(UsersServiceTest, ThrottledSortOnAManualClock) {
  // On the clock: the first add sorts at 0 ms, the second at 100 ms schedules a sort for 400 ms,
  // the third at 200 ms changes nothing, the delayed sort runs at 400 ms, and the add at 1000 ms
  // sorts at once.
  users_->setNeedSort(true);
  Add({kUsersLocalId, 2});
  EXPECT_EQ(1, sortCount_);
  timer_->Advance(100);
  Add({1, 3});
  EXPECT_EQ(1, sortCount_);
  // needSort is false while a delayed sort waits, so later events do not schedule another one.
  // Running the sort sets it back to true.
  EXPECT_FALSE(users_->needSort());
  EXPECT_EQ(1u, timer_->Pending());
  timer_->Advance(100);
  Add({2, 3});
  EXPECT_EQ(1, sortCount_);
  EXPECT_EQ(1u, timer_->Pending());
  // The delay counts from the second event, 100 ms ago.
  timer_->Advance(199);
  // The clock stands at 399 ms here, one short of the due time. Had the third event restarted the
  // delay, the sort would not be due until 500 ms and the check after the next step would fail.
  EXPECT_EQ(1, sortCount_);
  timer_->Advance(1);
  EXPECT_EQ(2, sortCount_);
  EXPECT_TRUE(users_->needSort());
  // The one delayed sort also covers user 2, who arrived after it was scheduled.
  EXPECT_EQ((std::vector<uint64_t>{kUsersLocalId, 1, 2}), UsersIds(users_->usersList()));
  timer_->Advance(600);
  Add({3, 1});
  EXPECT_EQ(3, sortCount_);
  // A sort done on the spot leaves nothing behind on the timer.
  EXPECT_EQ(0u, timer_->Pending());
}

// Nothing here calls setNeedSort, so this also fixes the starting state: a new service does not
// sort until asked. The one-second gaps rule the throttle out as the cause.
TEST_F(UsersServiceTest, NoSortWhileTheListDoesNotWantIt) {
  Add({kUsersLocalId, 1});
  timer_->Advance(1000);
  Add({1, 3});
  timer_->Advance(100);
  Add({2, 3});
  timer_->Advance(1000);
  EXPECT_EQ(0, sortCount_);
  // The rows are still added, each at the end. The local user is first here because it arrived
  // first, not because of a sort.
  EXPECT_EQ((std::vector<uint64_t>{kUsersLocalId, 1, 2}), UsersIds(users_->usersList()));
}

TEST_F(UsersServiceTest, DestroyCancelsTheDelayedSort) {
  // destroy acts on the shared instance, so this test cannot use users_. The pointer held here
  // also keeps the old service alive, so the cancelling has to come from destroy itself and not
  // from the destructor.
  std::shared_ptr<UsersService> shared = UsersService::shareInstance();
  int sorted = 0;
  platform::reactive::Disposable watch =
      shared->usersListChanged().Subscribe([&](const services::UserList&) { ++sorted; });
  shared->setNeedSort(true);
  RoomUserInfoObj local = UsersRecord({kUsersLocalId, 2});
  RoomUserInfoObj other = UsersRecord({1, 3});
  shared->addUser(&local);
  timer_->Advance(50);
  shared->addUser(&other);
  ASSERT_EQ(1, sorted);
  // Guards the test's own setup: without a sort waiting, the checks after destroy would pass
  // without proving anything.
  ASSERT_TRUE(shared->delayedSortPending());
  UsersService::destroy();
  EXPECT_EQ(0u, timer_->Pending());
  // Goes well past the 300 ms delay, so a sort that had survived would have shown up in the count.
  timer_->Advance(1000);
  EXPECT_EQ(1, sorted);
  // The old service is still held by shared, so its address cannot be reused and different
  // pointers do mean a new instance.
  EXPECT_NE(shared.get(), UsersService::shareInstance().get());
}

TEST_F(UsersServiceTest, RemovalSendsTheIdAfterTheResort) {
  users_->setNeedSort(true);
  std::vector<std::string> events;
  platform::reactive::Disposable sorted =
      users_->usersListChanged().Subscribe([&](const services::UserList&) { events.push_back("sorted"); });
  platform::reactive::Disposable left =
      users_->userLeaveDataDeleteSubject.Subscribe([&](const uint64_t& id) { events.push_back("left " + std::to_string(id)); });
  Add({kUsersLocalId, 2});
  Add({5, 2});
  // Adding user 5 right after the local user only scheduled a sort. This second lets that sort run
  // and the throttle interval pass, so the removal below can sort at once.
  timer_->Advance(1000);
  events.clear();
  users_->removeUserByUserId(5);
  // An observer of the leave notice thus finds the list already sorted without the user.
  EXPECT_EQ((std::vector<std::string>{"sorted", "left 5"}), events);
  EXPECT_EQ(1u, users_->currentUserNumber());
  EXPECT_EQ(nullptr, users_->queryUserByUserId(5));
  // An unknown user changes nothing, and its id is still sent.
  events.clear();
  users_->removeUserByUserId(77);
  EXPECT_EQ(1u, users_->usersList().size());
  EXPECT_EQ(1u, users_->currentUserNumber());
  // Only the last event is checked, so a sort notice before the id is neither required nor
  // forbidden for an unknown user.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ("left 77", events.back());
}

// The marker is the nickname of the third user added, not a separate setting of the service.
struct UsersCountCase {
  const char* name;
  uint8_t localRight;
  std::string marker;
  uint64_t count;
};

TEST_F(UsersServiceTest, ListenerAudienceCount) {
  // With three rows stored, a listener who sees the marker gets the number after the first colon
  // plus 3 minus 2: 25 gives 26, 7 gives 8, 40 gives 41 and no digits give 1. Without a valid
  // marker, or when the local user is an attender, the count stays 3.
  const std::vector<UsersCountCase> cases = {
      {"a listener counts the audience", 1, "旁听人数:25", 25 + 3 - 2},
      {"the number ends at the next colon", 1, "旁听人数:7:12", 7 + 3 - 2},
      {"leading digits only", 1, "旁听人数:40x", 40 + 3 - 2},
      {"no digits count 0", 1, "旁听人数:", 0 + 3 - 2},
      {"four characters are no marker", 1, "旁听人数", 3},
      {"no colon: the stored count", 1, "旁听人数abc", 3},
      {"another name: the stored count", 1, "audience:25", 3},
      {"an attender: the stored count", 2, "旁听人数:25", 3},
  };
  for (const UsersCountCase& c : cases) {
    SCOPED_TRACE(c.name);
    users_->removeAllUser();
    // The local user has to be added first, since the service takes the first record as local and
    // its right decides whether the marker is read.
    Add({kUsersLocalId, c.localRight});
    Add({2, 2});
    Add({3, 1, 0, 1, c.marker});
    EXPECT_EQ(c.count, users_->currentUserNumber());
  }
}

// The number has more digits than 64 bits can hold, and the row count is still added to it. The
// check asks for a very large result and leaves the exact limit open.
TEST_F(UsersServiceTest, AHugeAudienceDoesNotWrap) {
  Add({kUsersLocalId, 1});
  Add({3, 1, 0, 1, "旁听人数:99999999999999999999999"});
  EXPECT_GT(users_->currentUserNumber(), 1000000000u);
}

TEST_F(UsersServiceTest, TheFirstRecordIsTheLocalUser) {
  EXPECT_EQ(nullptr, users_->localUser());
  std::vector<std::string> told;
  // Told of replacements only: neither subscribing nor adding the first record sends anything
  // here, which is why the list below holds just "me again".
  platform::reactive::Disposable watch = users_->localUserChanged().Subscribe(
      [&](const std::shared_ptr<BaseUser>& user) { told.push_back(user ? user->userInfo.strNickName : "none"); });
  Add({kUsersLocalId, 2, 0, 1, "me"});
  Add({4, 2});
  ASSERT_NE(nullptr, users_->localUser());
  EXPECT_EQ(kUsersLocalId, users_->localUser()->userInfo.dwUserID);
  // Replacing the first record tells the observers of the local user; a
  // refresh puts in a new record.
  const std::shared_ptr<BaseUser> before = users_->localUser();
  // The update finds the row by id and puts a new BaseUser in it. Code that keeps the old pointer
  // goes on seeing the old record.
  RoomUserInfoObj renamed = UsersRecord({kUsersLocalId, 2, 0, 1, "me again"});
  users_->updateByUserInfo(&renamed);
  EXPECT_NE(before, users_->localUser());
  EXPECT_EQ((std::vector<std::string>{"me again"}), told);
  // Emptied, the list still answers the record remembered last.
  users_->removeAllUser();
  ASSERT_NE(nullptr, users_->localUser());
  EXPECT_EQ("me again", users_->localUser()->userInfo.strNickName);
}

// Only an id is passed in, so the new right and name have to come from engineUsers_ through the
// adaptor that SetUp installed.
TEST_F(UsersServiceTest, UpdateByIdReadsTheUserManager) {
  Add({kUsersLocalId, 2});
  Add({9, 2});
  RoomUserInfo engine;
  engine.dwUserID = 9;
  engine.bUserRight = 3;
  engine.strNickName = "Nine";
  engineUsers_.AddUser(engine);
  users_->updateByUserId(9);
  EXPECT_TRUE(users_->queryUserByUserId(9)->isChair());
  EXPECT_EQ("Nine", users_->queryUserByUserId(9)->userInfo.strNickName);
  // Unknown to the user manager: nothing changes.
  users_->updateByUserId(31);
  EXPECT_EQ(2u, users_->usersList().size());
}

struct UsersRoleCase {
  const char* name;
  RoomUserInfoObj info;
  const char* expected;  // the true tests, in a fixed order
};

// Puts the role tests into one string, so a case also fails when a test it does not name turns
// true. The call type is added last in every case, with no space after it.
std::string UsersRoles(const BaseUser& u) {
  std::string s;
  if (u.isListener()) s += "listener ";
  if (u.isAttender()) s += "attender ";
  if (u.isChair()) s += "chair ";
  if (u.isApplingSpeaker()) s += "applying ";
  if (u.isMainSpeaker()) s += "presenter ";
  if (u.isTelephoneUser()) s += "telephone ";
  if (u.isChatEnable()) s += "chat ";
  if (u.isGroupState()) s += "group ";
  if (u.enabelMark()) s += "mark ";
  s += "call" + std::to_string(u.meetingCallType());
  return s;
}

TEST(UsersServiceBaseUser, RoleTestsAndCallRight) {
  // Starts from a default record with id 1, so each case states only the fields that matter to it.
  auto info = [](auto&& edit) {
    RoomUserInfoObj u;
    u.dwUserID = 1;
    edit(u);
    return u;
  };
  // The call type is 3 with dwBuyServer left alone or set to 2, 1 with dwBuyServer 1 and no call
  // right, and 2 with dwBuyServer 3 and the call right.
  const std::vector<UsersRoleCase> cases = {
      {"listener without gateway", info([](RoomUserInfoObj& u) { u.bUserRight = 1; }), "listener call3"},
      {"attender applying, gateway, no right",
       info([](RoomUserInfoObj& u) {
         u.bUserRight = 2;
         u.bDataState = 1;
         u.dwBuyServer = 1;
       }),
       "attender applying call1"},
      {"chair presenting, gateway and right",
       info([](RoomUserInfoObj& u) {
         u.bUserRight = 3;
         u.bDataState = 2;
         u.dwBuyServer = 3;
         u.bCallRight = 1;
       }),
       "chair presenter call2"},
      {"telephone user who may chat, mark, in a group",
       info([](RoomUserInfoObj& u) {
         u.TerminalType = 4;
         u.bEnableChat = 2;
         u.bWBMarkState = 2;
         u.bGroupState = 2;
         u.dwBuyServer = 2;
       }),
       "telephone chat group mark call3"},
  };
  for (const UsersRoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, UsersRoles(*BaseUser::baseUserWithUserInfo(c.info)));
  }
}

TEST(UsersServiceBaseUser, SignalsSendNowAndOnEachNewRecord) {
  RoomUserInfoObj info;
  info.dwUserID = 3;
  info.bUserRight = 2;
  info.audioChannel.bHasAudio = 1;
  auto user = BaseUser::baseUserWithUserInfo(info);
  std::vector<bool> microphone;
  std::vector<bool> applying;
  platform::reactive::Disposable a = user->isHaveMicrophone().Subscribe([&](const bool& v) { microphone.push_back(v); });
  platform::reactive::Disposable b = user->isApplyingPresenter().Subscribe([&](const bool& v) { applying.push_back(v); });
  // The audio flag stays 1, so it is the change of right from 2 to 1 that turns the microphone
  // signal false.
  info.bUserRight = 1;  // a listener has no microphone in the room
  info.bDataState = 1;
  user->setUserInfo(info);
  EXPECT_EQ((std::vector<bool>{true, false}), microphone);
  EXPECT_EQ((std::vector<bool>{false, true}), applying);
  // Without a channel manager a user has no camera.
  std::vector<bool> camera;
  platform::reactive::Disposable c = user->isHaveCamera().Subscribe([&](const bool& v) { camera.push_back(v); });
  EXPECT_EQ((std::vector<bool>{false}), camera);
}

// The room hub keeps the list through the installed link: a user is listed
// before its arrival is published and still listed while its departure is;
// the local user's data state is stored after it was published.
TEST_F(UsersServiceTest, TheHubKeepsTheListThroughTheLink) {
  auto hub = std::make_shared<bridge::MeetingInsideManager>();
  // Points the process-wide link at this test's hub. The last line hands it back to the regular
  // hub, because this one ends with the test.
  services::InstallRoomServices(hub);
  std::vector<std::string> seen;
  platform::reactive::Disposable enter = hub->signalUserEnter.Subscribe([&](const RoomUserInfoObj& u) {
    // Queries the list from inside the notice, where the order of storing and publishing shows: 1
    // means the user was listed at that moment, 0 that it was not.
    seen.push_back("enter listed " + std::to_string(UsersService::shareInstance()->queryUserByUserId(u.dwUserID) != nullptr));
  });
  platform::reactive::Disposable leave = hub->signalUserLeave.Subscribe([&](const uint64_t& id) {
    seen.push_back("leave listed " + std::to_string(UsersService::shareInstance()->queryUserByUserId(id) != nullptr));
  });
  platform::reactive::Disposable data = hub->signalUserDataState.Subscribe([&](const bridge::insideOnUserDataState&) {
    seen.push_back("data last " + std::to_string(UsersService::shareInstance()->lastDataState()));
  });
  hub->OnUserEnter(UsersRecord({kUsersLocalId, 2}));
  // The same user coming online adds no second row and publishes no second arrival: the list stays
  // at two users and only two "enter" events are seen.
  hub->OnUserOnline(UsersRecord({kUsersLocalId, 2}));
  hub->OnUserEnter(UsersRecord({6, 3}));
  EXPECT_EQ(2u, UsersService::shareInstance()->usersList().size());
  // The observer still reads 0 during this call, and the value is 2 once it returns.
  hub->OnUserDataState(kUsersLocalId, 2);
  EXPECT_EQ(2u, UsersService::shareInstance()->lastDataState());
  hub->OnUserLeave(6);
  EXPECT_EQ(nullptr, UsersService::shareInstance()->queryUserByUserId(6));
  EXPECT_EQ((std::vector<std::string>{"enter listed 1", "enter listed 1", "data last 0", "leave listed 1"}), seen);
  // A new room's service starts empty; the hub reaches it through the link.
  UsersService::destroy();
  // The hub was not installed again after destroy, so the link must look up the current shared
  // instance on each event and not keep the one it met first.
  hub->OnUserEnter(UsersRecord({8, 2}));
  EXPECT_EQ(1u, UsersService::shareInstance()->usersList().size());
  services::InstallRoomServices(bridge::MeetingInsideManager::instance());
}

}  // namespace
