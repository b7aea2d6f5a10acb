// The contacts load end to end over a fake web API: the collection check,
// the user pages, the retries, the timers, the rebuild handed over in one
// step, presence, collection changes during a load and group creation.
#include "screens/contacts/contactsviewmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testing/contactsfakes.h"
#include "platform/notificationcenter.h"

namespace contacts {
namespace {

using testing_fakes::Dept;
using testing_fakes::FakeContactsServer;
using testing_fakes::FakeGroup;
using testing_fakes::User;

// Drives the contacts view model against a fake server whose replies, background work and
// main-loop work sit in queues until the test runs them. The fixture sets up a small company,
// creates the model and records its error texts; Load() starts a load and drains the queues, while
// tests about timing call loadData() and step the queues by hand. The results are then read from
// the server's request log and the model's users, departments, groups and collection. A completed
// load replaces the screens' data; a failed or cancelled one leaves it alone.
class ContactsLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.signedInUser = 1;
    // User 1 is the signed-in one and must be filtered out. "anna" is in lower case to show that
    // sorting ignores case, and Carl's department 99 does not exist in the tree below.
    server.users = {User(1, "Me", 10), User(2, "Bob", 10), User(3, "anna", 11), User(4, "Carl", 99)};
    server.root = Dept(1, "Company", {Dept(10, "Sales"), Dept(11, "Dev")});
    // The third field is the group's type: 0 is the collection group, 1 a group the list shows.
    // Team includes the signed-in user, so two of its three members are expected in the model.
    server.groups = {FakeGroup{7, "收藏群组", 0, {3}}, FakeGroup{8, "Team", 1, {2, 3, 1}}};
    Make();
  }
  // Also used inside tests to start again with an empty model. It keeps the texts already in
  // errors, so a test that checks them per case has to clear the vector itself.
  void Make() {
    vm = shell::ViewModel::Create<ContactsViewModel>(server.Seam());
    errorsSub = vm->errors()->Subscribe([this](const shell::ViewModel::Error& e) { errors.push_back(e.description); });
  }
  // True needs both an accepted start and a completion reported as successful. A load still
  // waiting for a silent request when the queues are empty therefore gives false, just like a
  // failed one.
  bool Load() {
    bool completed = false;
    const bool started = vm->loadData([&completed](bool ok) { completed = ok; });
    server.Run();
    return started && completed;
  }
  std::vector<int64_t> Ids(const OnlineUserList& list) {
    std::vector<int64_t> ids;
    for (const auto& u : list) ids.push_back(u->userId());
    return ids;
  }
  // The group's ID is part of the notification's name and the user's ID travels in the dictionary,
  // so a post for group 7 is heard by observers of that group's name.
  void PostCollection(bool add, int32_t group, int64_t user) {
    platform::Value::Dictionary info;
    info[kContactUserIdKey] = platform::Value(user);
    platform::NotificationCenter::Default().Post(
        std::string(add ? kAddGroupUserPrefix : kRemoveGroupUserPrefix) + std::to_string(group), info);
  }

  FakeContactsServer server;
  ContactsViewModel::Ptr vm;
  std::vector<std::string> errors;
  // Declared last so that it is destroyed first: the subscription's callback writes to errors and
  // belongs to a model that uses the server.
  platform::reactive::Disposable errorsSub;
};

TEST_F(ContactsLoadTest, FirstLoadCreatesTheMissingCollectionGroupAndTheNextSkipsTheCheck) {
  server.groups.clear();
  ASSERT_TRUE(Load());
  // The range needs at least five requests. The check and the creation come first because the
  // collection group must exist before the directory is read.
  const std::vector<std::string> first(server.sent.begin(), server.sent.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::string>{"groups?type=Collection", "create 收藏群组 Collection []",
                                              "?currentPage=1&pageSize=10000", "dept", "groups"}));
  // Creating the collection reads no group list again.
  EXPECT_EQ(server.Count("groups"), 1);
  // The server started without groups, so ID 100 can only belong to the group this load created.
  EXPECT_EQ(vm->collectionViewModel()->groupInfo().ID, 100);
  EXPECT_EQ(vm->collectionViewModel()->groupInfo().name, kCollectionGroupName);
  server.sent.clear();
  ASSERT_TRUE(Load());
  EXPECT_EQ(server.Count("groups?type=Collection"), 0);
  // The same model remembers that the collection group was checked, so its second load begins with
  // the users.
  EXPECT_EQ(server.sent.front(), "?currentPage=1&pageSize=10000");
  EXPECT_TRUE(errors.empty());
}

TEST_F(ContactsLoadTest, AnExistingCollectionGroupIsFoundAndNotCreated) {
  ASSERT_TRUE(Load());
  EXPECT_EQ(server.sent.front(), "groups?type=Collection");
  for (const auto& s : server.sent) EXPECT_EQ(s.find("create"), std::string::npos) << s;
  EXPECT_EQ(vm->collectionViewModel()->groupInfo().ID, 7);
  EXPECT_EQ(Ids(vm->collectionViewModel()->userList()), (std::vector<int64_t>{3}));
  EXPECT_TRUE(vm->allUserViewModelMap()->at(3)->isCollection());
  EXPECT_FALSE(vm->allUserViewModelMap()->at(2)->isCollection());
}

TEST_F(ContactsLoadTest, TwentyFiveThousandUsersComeInThreePagesOfTenThousand) {
  server.users.clear();
  // The IDs include 1, the signed-in user: the server counts 25,000 users while the model ends up
  // with 24,999.
  for (int64_t id = 1; id <= 25000; ++id) server.users.push_back(User(id, "u" + std::to_string(id), 10));
  std::vector<double> progress;
  auto sub = vm->userLoadProgress().Subscribe([&progress](const double& v) { progress.push_back(v); });
  ASSERT_TRUE(Load());
  std::vector<std::string> pages;
  for (const auto& s : server.sent)
    if (s.rfind("?currentPage=", 0) == 0) pages.push_back(s);
  EXPECT_EQ(pages, (std::vector<std::string>{"?currentPage=1&pageSize=10000", "?currentPage=2&pageSize=10000",
                                              "?currentPage=3&pageSize=10000"}));
  // Progress is the users received over the reported total: 10,000 / 25,000 = 0.4, then 20,000 /
  // 25,000 = 0.8, then 1 with the last 5,000.
  EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1}));
  EXPECT_EQ(vm->allUserViewModelList().size(), 24999u);  // without the signed-in user
  EXPECT_EQ(vm->allUserViewModelMap()->size(), 24999u);
}

TEST_F(ContactsLoadTest, PagesStopAtAnEmptyOrShortPageWhateverTheTotalSays) {
  struct Case {
    int64_t users;
    int64_t total;
    int pages;
  };
  // With 10,000 users the first page is full, so a second is asked for and comes back empty. With
  // 12,000 the second page holds 2,000 and ends the chain. Three users against a total of 2 are
  // all kept, and an empty first page still completes the load.
  for (const Case& c : {Case{10000, 50000, 2}, Case{12000, 90000, 2}, Case{3, 2, 1}, Case{0, 10, 1}}) {
    server.users.clear();
    // IDs start at 2 so that none is the signed-in user and the model's count equals the number of
    // users served.
    for (int64_t id = 2; id < 2 + c.users; ++id) server.users.push_back(User(id, "u", 10));
    server.reportedTotal = c.total;
    server.sent.clear();
    Make();
    ASSERT_TRUE(Load()) << c.users;
    int pages = 0;
    for (const auto& s : server.sent) pages += s.rfind("?currentPage=", 0) == 0;
    EXPECT_EQ(pages, c.pages) << c.users << " of " << c.total;
    EXPECT_EQ(vm->allUserViewModelList().size(), static_cast<size_t>(c.users)) << c.users;
  }
}

TEST_F(ContactsLoadTest, ThreeFailedRequestsOfALoadAreRetriedAndTheFourthFailsIt) {
  struct Case {
    std::map<std::string, int> failures;
    bool completes;
  };
  server.users.clear();
  // 15,000 users make two pages, the second with 5,000, so that failures can be spread over both.
  for (int64_t id = 2; id <= 15001; ++id) server.users.push_back(User(id, "u", 10));
  const std::string p1 = "?currentPage=1&pageSize=10000", p2 = "?currentPage=2&pageSize=10000";
  // The map says how often a request fails before it is answered. The three retries are shared by
  // the whole load, not granted per request: 2 + 1 failures pass, while 2 + 2 fail it, whether
  // they fall on pages or on members of two groups.
  for (const Case& c : {Case{{{p1, 3}}, true}, Case{{{p1, 2}, {p2, 1}}, true}, Case{{{p1, 2}, {p2, 2}}, false},
                        Case{{{p2, 4}}, false}, Case{{{"/8/users", 3}}, true}, Case{{{"/7/users", 2}, {"/8/users", 2}}, false}}) {
    server.failures = c.failures;
    errors.clear();
    // A new model starts empty, which lets the failing cases show that nothing of a half-read load
    // was applied.
    Make();
    EXPECT_EQ(Load(), c.completes);
    EXPECT_FALSE(vm->isLoading());
    if (c.completes) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(vm->allUserViewModelList().size(), 15000u);
      EXPECT_EQ(vm->groupListViewModel()->groupVMList().at(0)->userList().size(), 2u);
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{"server says no"});
      // The screens' models keep the last completed load (none here).
      EXPECT_TRUE(vm->allUserViewModelList().empty());
      EXPECT_TRUE(vm->rootDeptViewModel()->children().empty());
    }
  }
}

TEST_F(ContactsLoadTest, AFailedMemberRequestAsksTheSameGroupAgainAndAppendsNothing) {
  server.groups = {FakeGroup{7, "c", 0, {3}}, FakeGroup{8, "A", 1, {2, 3}}, FakeGroup{9, "B", 1, {4}}};
  server.failures = {{"/8/users", 1}};
  ASSERT_TRUE(Load());
  std::vector<std::string> members;
  for (const auto& s : server.sent)
    if (s.find("/users") != std::string::npos) members.push_back(s);
  // Group 8 is asked for twice in a row before 9: the retry repeats the failed step and does not
  // restart the chain.
  EXPECT_EQ(members, (std::vector<std::string>{"/7/users", "/8/users", "/8/users", "/9/users"}));
  ASSERT_EQ(vm->groupListViewModel()->groupVMList().size(), 2u);
  EXPECT_EQ(Ids(vm->groupListViewModel()->groupVMList()[0]->userList()), (std::vector<int64_t>{3, 2}));
  // Index 1 here is group 8, since this raw list still has the collection group at 0, while the
  // view models above leave it out. More than two members would mean the failed attempt had left
  // some behind.
  EXPECT_EQ(vm->tagGroupListObj().groupList.at(1).userList.size(), 2u);
}

TEST_F(ContactsLoadTest, TheSignedInUserIsNowhere) {
  ASSERT_TRUE(Load());
  const auto ids = Ids(vm->allUserViewModelList());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1), 0);
  EXPECT_EQ(vm->allUserViewModelMap()->count(1), 0u);
  // Carl is missing as well, because his department is not in the tree.
  EXPECT_EQ(Ids(vm->rootDeptViewModel()->deptAllUserList()), (std::vector<int64_t>{3, 2}));
  EXPECT_EQ(Ids(vm->groupListViewModel()->groupVMList().at(0)->userList()), (std::vector<int64_t>{3, 2}));
  ASSERT_FALSE(server.presenceAsked.empty());
  const auto& asked = server.presenceAsked.back();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 1), 0);
  // In nickname order, case aside: anna, Bob, Carl.
  EXPECT_EQ(asked, (std::vector<int64_t>{3, 2, 4}));
}

TEST_F(ContactsLoadTest, AContactWithoutADepartmentIsListedButInNoDepartment) {
  ASSERT_TRUE(Load());
  EXPECT_EQ(vm->allUserViewModelMap()->count(4), 1u);
  const auto all = Ids(vm->rootDeptViewModel()->deptAllUserList());
  EXPECT_EQ(std::count(all.begin(), all.end(), 4), 0);
}

TEST_F(ContactsLoadTest, PresenceAnswersSetTheStateOfKnownContactsOnly) {
  ASSERT_TRUE(Load());
  struct Case {
    bool inMeeting;
    uint64_t status;
    uint64_t shown;
  };
  auto bob = vm->allUserViewModelMap()->at(2);
  // Being in a meeting wins over the status and shows 1, even with status 0. Otherwise 0 stays 0,
  // 2 stays 2, and the out-of-range 7 is shown as 2.
  for (const Case& c : {Case{true, 2, 1}, Case{true, 0, 1}, Case{false, 2, 2}, Case{false, 7, 2}, Case{false, 0, 0}}) {
    server.presence.answered(2, c.inMeeting, c.status);
    EXPECT_EQ(bob->status(), c.shown) << c.inMeeting << "/" << c.status;
    EXPECT_EQ(bob->userInfo().status, c.shown);
  }
  // Bob is put back to 2 first, so a wrong match by either of the next two answers, which would
  // show 1, can be seen.
  server.presence.answered(2, false, 2);
  server.presence.answered(12345, true, 2);  // unknown: ignored
  server.presence.answered(1, true, 2);      // the signed-in user: not a contact
  EXPECT_EQ(bob->status(), 2u);
  server.presenceAsked.clear();
  // Coming online asks about all contacts again in list order; a change asks about just the IDs it
  // names, in the order given.
  server.presence.online();
  server.presence.changed({4, 2});
  EXPECT_EQ(server.presenceAsked, (std::vector<std::vector<int64_t>>{{3, 2, 4}, {4, 2}}));
  server.presence.changed({});
  EXPECT_EQ(server.presenceAsked.size(), 2u);  // an empty list asks nothing
}

TEST_F(ContactsLoadTest, CollectionChangesDuringALoadReachTheNewItems) {
  ASSERT_TRUE(Load());
  auto oldBob = vm->allUserViewModelMap()->at(2);
  // Started without running the queues, so the load stays open while the notifications below
  // arrive.
  ASSERT_TRUE(vm->loadData());
  ASSERT_TRUE(vm->isLoading());
  // Bob collected and anna uncollected while the load waits for replies.
  PostCollection(true, 7, 2);
  // The server's own member list for group 7 stays {3}. The expected {2} can thus come only from
  // applying the recorded changes on top of the reply.
  PostCollection(false, 7, 3);
  server.Run();
  ASSERT_FALSE(vm->isLoading());
  auto bob = vm->allUserViewModelMap()->at(2);
  auto anna = vm->allUserViewModelMap()->at(3);
  // A load builds new user items, so a change made to the old Bob alone would be lost once the new
  // ones take over.
  EXPECT_NE(bob, oldBob);
  EXPECT_TRUE(bob->isCollection());
  EXPECT_FALSE(anna->isCollection());
  EXPECT_EQ(Ids(vm->collectionViewModel()->userList()), (std::vector<int64_t>{2}));
  // Outside a load nothing is recorded, and the collection model follows
  // the notifications itself.
  PostCollection(true, 7, 4);
  EXPECT_EQ(Ids(vm->collectionViewModel()->userList()), (std::vector<int64_t>{2, 4}));
}

TEST_F(ContactsLoadTest, ASecondLoadWhileOneRunsIsRefused) {
  ASSERT_TRUE(vm->loadData());
  // Taken after the first load has sent its opening request; a refused load must add nothing to
  // it.
  const size_t sent = server.sent.size();
  EXPECT_FALSE(vm->loadData());
  EXPECT_EQ(server.sent.size(), sent);
  server.Run();
  EXPECT_FALSE(vm->isLoading());
  EXPECT_EQ(vm->allUserViewModelList().size(), 3u);
}

TEST_F(ContactsLoadTest, TheRebuildIsHandedToTheMainLoopInOneStep) {
  int reloads = 0;
  const uint64_t obs = platform::NotificationCenter::Default().AddObserver(
      kContactsDataReload, [&reloads](const platform::Notification&) { ++reloads; });
  ASSERT_TRUE(vm->loadData());
  // Answers the replies by hand, including those that earlier answers trigger, without touching
  // the background and main-loop queues that Run() would drain too.
  while (!server.pending.empty()) {
    auto p = server.pending.front();
    server.pending.pop_front();
    p->answer();
  }
  // Every reply is in; the rebuild waits for its thread.
  ASSERT_EQ(server.background.size(), 1u);
  EXPECT_TRUE(vm->allUserViewModelList().empty());
  auto work = server.background.front();
  server.background.pop_front();
  work();
  // Built, not yet handed over: the screens' models are untouched.
  EXPECT_TRUE(vm->allUserViewModelList().empty());
  EXPECT_TRUE(vm->rootDeptViewModel()->children().empty());
  EXPECT_TRUE(vm->isLoading());
  EXPECT_EQ(reloads, 0);
  // The whole result waits as a single main-loop task, so the screens cannot see new users beside
  // old departments.
  ASSERT_EQ(server.main.size(), 1u);
  server.Run();
  EXPECT_EQ(vm->allUserViewModelList().size(), 3u);
  EXPECT_EQ(vm->rootDeptViewModel()->children().size(), 2u);
  EXPECT_FALSE(vm->isLoading());
  EXPECT_EQ(reloads, 1);
  ASSERT_EQ(server.logs.size(), 1u);
  EXPECT_EQ(server.logs[0].rfind("通讯录排序时间 ", 0), 0u);
  EXPECT_NE(server.logs[0].find(" ms"), std::string::npos);
  // The notification centre outlives this test and the observer refers to a local counter, so it
  // has to be removed before returning.
  platform::NotificationCenter::Default().RemoveObserver(obs);
}

TEST_F(ContactsLoadTest, ALoadCancelledWhileItsPagesRunNeverAppendsToALaterLoad) {
  server.users.clear();
  for (int64_t id = 2; id <= 15001; ++id) server.users.push_back(User(id, "u", 10));
  ASSERT_TRUE(Load());
  ASSERT_TRUE(vm->loadData());
  // Answer the first page only, then cancel.
  while (!server.pending.empty() && server.pending.front()->what != "?currentPage=1&pageSize=10000") {
    auto p = server.pending.front();
    server.pending.pop_front();
    p->answer();
  }
  auto first = server.pending.front();
  server.pending.pop_front();
  vm->cancelLoadData();
  EXPECT_FALSE(vm->isLoading());
  first->answer();  // its reply comes late: the chain stops
  server.Run();
  EXPECT_EQ(server.Count("?currentPage=2&pageSize=10000"), 1);  // only the first load's
  // Far fewer users than before: if the late page were appended to this load, the count would
  // exceed 5,000.
  server.users.resize(5000);
  ASSERT_TRUE(Load());
  EXPECT_EQ(vm->allUserViewModelList().size(), 5000u);
}

TEST_F(ContactsLoadTest, TheSixtySecondTimerFailsTheLoad) {
  // The request is sent but gets no answer, so the load stays open once everything else has been
  // delivered.
  server.silent = {"dept"};
  ASSERT_TRUE(vm->loadData());
  server.Run();
  EXPECT_EQ(server.timerSeconds, kLoadDataTimeOutSeconds);
  ASSERT_TRUE(server.timer);
  EXPECT_TRUE(vm->isLoading());
  // Firing ends the load, which cancels the timer and empties server.timer. The copy keeps the
  // function alive while it runs.
  auto fire = server.timer;
  fire();
  EXPECT_FALSE(vm->isLoading());
  EXPECT_EQ(errors, std::vector<std::string>{"<TimeOutHint>"});
  EXPECT_FALSE(server.timer);  // cancelled with the run
  // A completed load cancels its timer too.
  server.silent.clear();
  ASSERT_TRUE(Load());
  EXPECT_FALSE(server.timer);
}

TEST_F(ContactsLoadTest, ARequestsOwnTimeOutFailsItsOwnLoadOnly) {
  ASSERT_TRUE(Load());
  // Together with the four users from the fixture this makes 10,004, enough for the second page
  // the loop below silences. None of those loads completes, so the model keeps its three contacts.
  for (int64_t id = 100; id < 100 + 10000; ++id) server.users.push_back(User(id, "u", 10));
  // The first request, a later page and a later group's members: each one
  // without a reply fails its own load.
  for (const char* request : {"dept", "?currentPage=2&pageSize=10000", "/8/users"}) {
    SCOPED_TRACE(request);
    server.silent = {request};
    server.silentOnes.clear();
    errors.clear();
    ASSERT_TRUE(vm->loadData());
    server.Run();
    ASSERT_TRUE(vm->isLoading());
    // Another run arms a handler meanwhile: the silent request keeps its own.
    bridge::tagCreateGroupInfoObj record;
    record.groupName = "x";
    server.silent.insert("create x Group []");
    // A group creation runs beside the load. Timing out the load's request must end the load and
    // leave the creation running, and the creation's own time-out then ends that.
    ASSERT_TRUE(vm->createGroup(record));
    EXPECT_TRUE(server.TimeOut(request));
    EXPECT_FALSE(vm->isLoading());
    EXPECT_EQ(errors, std::vector<std::string>{"<TimeOutHint>"});
    EXPECT_TRUE(vm->isCreatingGroup());
    EXPECT_TRUE(server.TimeOut("create x Group []"));
    EXPECT_FALSE(vm->isCreatingGroup());
    // The models keep the data of the completed load.
    EXPECT_EQ(vm->allUserViewModelList().size(), 3u);
  }
  // A later load is not failed by the earlier requests' handlers.
  server.silent.clear();
  errors.clear();
  ASSERT_TRUE(Load());
  EXPECT_TRUE(errors.empty());
}

TEST_F(ContactsLoadTest, WithoutANetworkTheLoadFailsWithTheNoInternetText) {
  server.online = false;
  EXPECT_FALSE(Load());
  // Load() gives false for a refused start and for a failed run alike, so the text is what
  // identifies the cause.
  EXPECT_EQ(errors, std::vector<std::string>{"<noInternetTip>"});
  EXPECT_FALSE(vm->isLoading());
}

TEST_F(ContactsLoadTest, ReloadsKeepTheModelsAndTheirFlagsAndTellOnlyShapeChanges) {
  int changes = 0;
  auto sub = vm->structChangeSubject().Subscribe([&changes](const shell::ViewModel::Unit&) { ++changes; });
  ASSERT_TRUE(Load());
  EXPECT_EQ(changes, 1);  // from empty to the company
  auto root = vm->rootDeptViewModel();
  auto collection = vm->collectionViewModel();
  auto list = vm->groupListViewModel();
  auto team = list->groupVMList().at(0);
  // Dev stands before Sales in the model although the server lists Sales first, hence index 1.
  auto sales = root->children().at(1);
  ASSERT_EQ(sales->deptInfo().name, "Sales");
  // Set by hand and unknown to the server, so it survives the next load only if the same
  // department model is updated in place.
  sales->setIsSelected(true);
  // Renamed department, new contact, other members: same shape.
  server.root = Dept(1, "Company", {Dept(10, "Sales team"), Dept(11, "Dev")});
  server.users.push_back(User(5, "Dora", 10));
  server.groups[1].members = {5};
  ASSERT_TRUE(Load());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(vm->rootDeptViewModel(), root);
  EXPECT_EQ(vm->collectionViewModel(), collection);
  EXPECT_EQ(vm->groupListViewModel(), list);
  EXPECT_EQ(list->groupVMList().at(0), team);
  EXPECT_EQ(Ids(team->userList()), (std::vector<int64_t>{5}));
  EXPECT_EQ(root->children().at(1), sales);
  EXPECT_EQ(sales->deptInfo().name, "Sales team");
  EXPECT_TRUE(sales->isSelected());
  EXPECT_EQ(Ids(sales->deptAllUserList()), (std::vector<int64_t>{2, 5}));
  // A new department, or a new group, is a change of structure.
  server.root = Dept(1, "Company", {Dept(10, "Sales"), Dept(11, "Dev", {Dept(12, "QA")})});
  ASSERT_TRUE(Load());
  EXPECT_EQ(changes, 2);
  server.groups.push_back(FakeGroup{20, "New", 1, {2}});
  ASSERT_TRUE(Load());
  EXPECT_EQ(changes, 3);
  // External and collection groups are not listed.
  server.groups.push_back(FakeGroup{21, "Ext", 2, {2}});
  ASSERT_TRUE(Load());
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(list->groupVMList().size(), 2u);
}

TEST_F(ContactsLoadTest, CreatingAGroupReadsTheGroupsAgain) {
  ASSERT_TRUE(Load());
  int reloads = 0;
  auto sub = vm->groupListViewModel()->reloadSubject().Subscribe([&reloads](const shell::ViewModel::Unit&) { ++reloads; });
  bridge::tagCreateGroupInfoObj record;
  record.groupName = "Pair";
  record.type = kUserGroupType;
  record.userList = {2, 4};
  server.sent.clear();
  bool created = false;
  // The return value says the creation was accepted; the callback reports its outcome later, once
  // the replies are run.
  ASSERT_TRUE(vm->createGroup(record, [&created](bool ok) { created = ok; }));
  EXPECT_TRUE(vm->isCreatingGroup());
  EXPECT_FALSE(vm->createGroup(record));  // one at a time
  server.Run();
  EXPECT_TRUE(created);
  EXPECT_FALSE(vm->isCreatingGroup());
  EXPECT_FALSE(vm->isRefreshingGroupList());
  EXPECT_EQ(server.sent.at(0), "create Pair Group [2,4]");
  EXPECT_EQ(server.sent.at(1), "groups");
  // Creation and the following read of the groups lead to one reload of the list, not one for each
  // step.
  EXPECT_EQ(reloads, 1);
  ASSERT_EQ(vm->groupListViewModel()->groupVMList().size(), 2u);
  EXPECT_EQ(Ids(vm->groupListViewModel()->groupVMList()[1]->userList()), (std::vector<int64_t>{2, 4}));
  // Refused by the server: the error reaches the screen.
  server.failures = {{"create Bad Group []", 1}};
  record.groupName = "Bad";
  record.userList.clear();
  // Set to true beforehand, so a false afterwards proves that the callback ran and reported the
  // refusal.
  created = true;
  ASSERT_TRUE(vm->createGroup(record, [&created](bool ok) { created = ok; }));
  server.Run();
  EXPECT_FALSE(created);
  EXPECT_EQ(errors, std::vector<std::string>{"server says no"});
}

TEST_F(ContactsLoadTest, ACancelEndsTheLoadButNotAGroupCreation) {
  ASSERT_TRUE(Load());
  // Keeps the load open, so that it is still running when the creation starts and the cancel
  // comes.
  server.silent = {"dept"};
  ASSERT_TRUE(vm->loadData());
  bridge::tagCreateGroupInfoObj record;
  record.groupName = "Trio";
  record.userList = {2, 3, 4};
  bool created = false;
  ASSERT_TRUE(vm->createGroup(record, [&created](bool ok) { created = ok; }));
  vm->cancelLoadData();
  EXPECT_FALSE(vm->isLoading());
  EXPECT_TRUE(vm->isCreatingGroup());
  // Delivers the creation's replies and also those the cancelled load had requested; the latter
  // must be ignored.
  server.Run();
  EXPECT_TRUE(created);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(vm->groupListViewModel()->groupVMList().size(), 2u);
  EXPECT_EQ(vm->groupListViewModel()->groupVMList()[1]->groupInfo().name, "Trio");
  // The cancelled load applied nothing: the items are those of the first.
  EXPECT_EQ(vm->allUserViewModelList().size(), 3u);
}

TEST_F(ContactsLoadTest, DeletingAGroupTheServerRefusesKeepsItsModel) {
  ASSERT_TRUE(Load());
  auto list = vm->groupListViewModel();
  auto team = list->groupVMList().at(0);
  server.failures = {{"delete 8", 1}};
  bool ok = true;
  ASSERT_TRUE(list->removeGroup(team, [&ok](bool done) { ok = done; }));
  // Refused without a request: the count of two at the end covers the failed deletion and the
  // successful one.
  EXPECT_FALSE(list->removeGroup(team));  // one deletion at a time
  server.Run();
  EXPECT_FALSE(ok);
  // A refused deletion is shown as a toast by the list, unlike load and creation errors, which
  // arrive through the view model's errors.
  EXPECT_EQ(server.toasts, std::vector<std::string>{"server says no"});
  ASSERT_EQ(list->groupVMList().size(), 1u);
  ASSERT_TRUE(list->removeGroup(team, [&ok](bool done) { ok = done; }));
  server.Run();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(list->groupVMList().empty());
  EXPECT_EQ(server.Count("delete 8"), 2);
}

}  // namespace
}  // namespace contacts
