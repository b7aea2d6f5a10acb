// The contacts models without a load: the department tree's rules, the
// groups, an item's collecting, the selected-contacts bar, the action
// sheet's options and widths, the search match and the group-name check.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/contactsfakes.h"
#include "platform/notificationcenter.h"
#include "screens/contacts/contactsearch.h"
#include "screens/contacts/contactselection.h"
#include "screens/contacts/contactsheetmodel.h"
#include "screens/contacts/deptnodeviewmodel.h"
#include "screens/contacts/groupviewmodel.h"
#include "screens/contacts/onlineuserviewmodel.h"

namespace contacts {
namespace {

using testing_fakes::Dept;
using testing_fakes::FakeContactsServer;
using testing_fakes::User;

// Most tests here send no request, so the seam may stay null; the collecting test passes one.
OnlineUserViewModel::Ptr Item(int64_t id, const std::string& nick, int64_t dept = 0,
                              std::shared_ptr<const ContactsSeam> seam = nullptr) {
  return OnlineUserViewModel::initWithUserInfo(User(id, nick, dept), std::move(seam));
}

std::vector<int64_t> Ids(const OnlineUserList& list) {
  std::vector<int64_t> ids;
  for (const auto& u : list) ids.push_back(u->userId());
  return ids;
}

std::vector<std::string> Names(const std::vector<DeptNodeViewModel::Ptr>& nodes) {
  std::vector<std::string> names;
  for (const auto& n : nodes) names.push_back(n->deptInfo().name);
  return names;
}

// --- Department tree --------------------------------------------------------

TEST(DeptNodeTest, BuildsInNameOrderWithEachDepartmentsOwnContacts) {
  auto a = Item(1, "Zoe", 10), b = Item(2, "adam", 10), c = Item(3, "Li", 11);
  // Department 1 has an empty entry, while 12 and 13 have none; both kinds must end up without
  // contacts.
  DeptNodeViewModel::DeptUserDict users = {{10, {a, b}}, {11, {c}}, {1, {}}};
  auto root = DeptNodeViewModel::initWithDepthNodeInfo(
      Dept(1, "Co", {Dept(11, "sales"), Dept(10, "Accounts", {Dept(12, "Empty")}), Dept(13, "1st")}), users);
  // Given as sales, Accounts, 1st: letters are sorted first and the digit goes last.
  EXPECT_EQ(Names(root->children()), (std::vector<std::string>{"Accounts", "sales", "1st"}));
  // Case is ignored, or "Zoe" would come before "adam" by its character code.
  EXPECT_EQ(Ids(root->children()[0]->userList()), (std::vector<int64_t>{2, 1}));
  // Own contacts first, then depth first.
  EXPECT_EQ(Ids(root->deptAllUserList()), (std::vector<int64_t>{2, 1, 3}));
  // No entry in the map: no contacts, the head count of the sub-departments.
  EXPECT_EQ(root->userList().size(), 0u);
  EXPECT_EQ(root->children()[2]->deptAllUserList().size(), 0u);
  auto lone = DeptNodeViewModel::initWithDepthNodeInfo(Dept(5, "Lone"), {});
  EXPECT_TRUE(lone->userList().empty());
  EXPECT_TRUE(lone->children().empty());
  EXPECT_EQ(lone->deptAllUserList().size(), 0u);
}

TEST(DeptNodeTest, AllSelectedNeedsEveryContactAndEveryEmptyDepartment) {
  auto a = Item(1, "A", 10), b = Item(2, "B", 10);
  // A chain 1 > 10 > 12, with both contacts in 10 and none in 12.
  auto root = DeptNodeViewModel::initWithDepthNodeInfo(Dept(1, "Co", {Dept(10, "D", {Dept(12, "Empty")})}),
                                                       {{10, {a, b}}});
  auto dept = root->children()[0];
  auto empty = dept->children()[0];
  // Having no contacts does not make a department count as chosen; its own flag decides.
  EXPECT_FALSE(empty->isAllUserSelected());
  a->setIsSelected(true);
  b->setIsSelected(true);
  // Every contact chosen one by one: the empty sub-department is not.
  EXPECT_FALSE(dept->isAllUserSelected());
  // Marks the subtree's contacts and departments, which gives the empty department the flag it
  // lacked.
  dept->changeSubDeptSelectStatus(true);
  EXPECT_TRUE(dept->isAllUserSelected());
  EXPECT_TRUE(empty->isSelected());
  // One contact switched off is enough to make the root incomplete, though the empty department's
  // flag is still on.
  b->setIsSelected(false);
  EXPECT_FALSE(root->isAllUserSelected());
  // An observer of a node sees its contacts and sub-departments changed first.
  std::vector<std::string> seen;
  auto sub = dept->isSelectedSignal().Subscribe([&](const bool& v) {
    // Writes down the state at the moment of the signal. If the contact or the sub-department were
    // still on, the entry would read "off a e" instead of "off".
    seen.push_back(std::string(v ? "on" : "off") + (a->isSelected() ? " a" : "") + (empty->isSelected() ? " e" : ""));
  });
  root->changeSubDeptSelectStatus(false);
  // Only the last entry counts, so it makes no difference whether subscribing delivers a value at
  // once.
  EXPECT_EQ(seen.back(), "off");
  EXPECT_FALSE(a->isSelected());
  EXPECT_FALSE(root->isSelected());
}

// Names and the order of siblings don't matter; the IDs, their number and their parents do. The
// "moved" case holds the same four IDs as the base but hangs 12 under 11, and "twice" has the
// right number of children with 10 standing in for 11, so comparing totals or looking up IDs one
// way would not be enough.
TEST(DeptNodeTest, EqualMeansTheSameDepartmentIdsInTheSameShape) {
  struct Case {
    const char* what;
    bridge::tagDeptNodeObj other;
    bool equal;
  };
  const auto base = Dept(1, "Co", {Dept(10, "A", {Dept(12, "C")}), Dept(11, "B")});
  const Case cases[] = {
      {"same", base, true},
      {"renamed and reordered", Dept(1, "X", {Dept(11, "Y"), Dept(10, "Z", {Dept(12, "W")})}), true},
      {"other root", Dept(2, "Co", {Dept(10, "A", {Dept(12, "C")}), Dept(11, "B")}), false},
      {"one more", Dept(1, "Co", {Dept(10, "A", {Dept(12, "C")}), Dept(11, "B"), Dept(13, "D")}), false},
      {"moved", Dept(1, "Co", {Dept(10, "A"), Dept(11, "B", {Dept(12, "C")})}), false},
      {"other id", Dept(1, "Co", {Dept(10, "A", {Dept(14, "C")}), Dept(11, "B")}), false},
      {"twice", Dept(1, "Co", {Dept(10, "A", {Dept(12, "C")}), Dept(10, "B")}), false},
  };
  auto mine = DeptNodeViewModel::initWithDepthNodeInfo(base, {});
  for (const Case& c : cases) {
    auto other = DeptNodeViewModel::initWithDepthNodeInfo(c.other, {});
    EXPECT_EQ(mine->isEqual(*other), c.equal) << c.what;
  }
}

// The merge works in place on the tree that views already hold, so surviving nodes must remain the
// same objects.
TEST(DeptNodeTest, UpdateKeepsSurvivingNodesAppendsNewOnesAndDropsGoneOnes) {
  auto a = Item(1, "A", 10), b = Item(2, "B", 11);
  auto mine = DeptNodeViewModel::initWithDepthNodeInfo(
      Dept(1, "Co", {Dept(10, "A", {Dept(15, "Gone", {Dept(16, "Deeper")})}), Dept(11, "B")}), {{10, {a}}});
  auto nodeA = mine->children()[0];
  auto nodeB = mine->children()[1];
  nodeA->setIsSelected(true);
  // Read once before the merge on purpose: a list remembered from this call would hold only
  // contact 1 and fail the last check.
  ASSERT_EQ(Ids(mine->deptAllUserList()), (std::vector<int64_t>{1}));
  // By name the new tree runs 10, 13, 11. The merged one must run 10, 11, 13, which shows that
  // survivors keep their places and new nodes are not sorted in.
  auto newer = DeptNodeViewModel::initWithDepthNodeInfo(
      Dept(1, "Co", {Dept(13, "Aaa new"), Dept(11, "B renamed"), Dept(10, "A")}), {{10, {a}}, {11, {b}}});
  mine->updateWithData(*newer);
  ASSERT_EQ(mine->children().size(), 3u);
  // Compares pointers, not contents: a rebuilt node with the same ID would fail here and lose its
  // selection.
  EXPECT_EQ(mine->children()[0], nodeA);
  EXPECT_EQ(mine->children()[1], nodeB);
  EXPECT_EQ(mine->children()[2]->deptInfo().ID, 13);  // new ones after the existing
  EXPECT_TRUE(nodeA->children().empty());             // gone with its subtree
  // The incoming node for 10 is unselected, so the merge must not copy that flag over.
  EXPECT_TRUE(nodeA->isSelected());
  EXPECT_EQ(nodeB->deptInfo().name, "B renamed");
  EXPECT_EQ(Ids(mine->deptAllUserList()), (std::vector<int64_t>{1, 2}));
}

// A recursive walk would need a stack frame for each of the 30000 levels, so each operation on the
// tree has to loop instead.
TEST(DeptNodeTest, AVeryDeepTreeIsBuiltComparedMergedAndReleasedWithoutTheStack) {
  constexpr int kDepth = 30000;
  // Builds the chain from the top down in a loop. Each node gets exactly one child, so its vector
  // doesn't grow again and the pointer to the child stays valid.
  auto chain = [](int depth, int64_t leafId) {
    bridge::tagDeptNodeObj root;
    root.data.ID = 1;
    bridge::tagDeptNodeObj* at = &root;
    for (int i = 2; i <= depth; ++i) {
      at->children.emplace_back();
      at = &at->children.back();
      // Only the last level takes leafId, so two chains can differ at the very bottom and nowhere
      // else.
      at->data.ID = i == depth ? leafId : i;
      at->data.name = "d";
    }
    return root;
  };
  // The only contact sits in the deepest department, so finding it proves that the walk got all
  // the way down.
  auto deepest = Item(1, "Deep", kDepth);
  auto mine = DeptNodeViewModel::initWithDepthNodeInfo(chain(kDepth, kDepth), {{kDepth, {deepest}}});
  auto same = DeptNodeViewModel::initWithDepthNodeInfo(chain(kDepth, kDepth), {{kDepth, {deepest}}});
  auto other = DeptNodeViewModel::initWithDepthNodeInfo(chain(kDepth, -1), {});
  EXPECT_TRUE(mine->isEqual(*same));
  // The difference lies at level 30000, so an early stop would wrongly report equal trees.
  EXPECT_FALSE(mine->isEqual(*other));
  EXPECT_EQ(mine->deptAllUserList().size(), 1u);
  mine->changeSubDeptSelectStatus(true);
  // Needs the flag on each of the departments without contacts above the leaf, not just the one
  // contact chosen.
  EXPECT_TRUE(mine->isAllUserSelected());
  // The leaf's ID becomes -1, so the old leaf is dropped with its contact and the list empties.
  mine->updateWithData(*other);
  EXPECT_EQ(mine->deptAllUserList().size(), 0u);
  // Released inside the test so that freeing the nested nodes is exercised here too.
  mine.reset();
  same.reset();
  other.reset();
}

TEST(OnlineUserTest, SortedByNicknameUsesTheNameOrder) {
  EXPECT_TRUE(OnlineUserViewModel::sortedByNickname({}).empty());
  // 张三 sorts as "zhang san", hence after bob and before the names that start with a digit or a
  // sign.
  auto list = OnlineUserViewModel::sortedByNickname(
      {Item(1, "9lives"), Item(2, "bob"), Item(3, "Ann"), Item(4, "张三"), Item(5, "#x"), Item(6, "")});
  // An ended name first, letters (pinyin for Chinese), digits, the rest.
  EXPECT_EQ(Ids(list), (std::vector<int64_t>{6, 3, 2, 4, 1, 5}));
}

TEST(OnlineUserTest, PresenceImagesAndStates) {
  EXPECT_EQ(PresenceImageForStatus(0), "state_offline");
  EXPECT_EQ(PresenceImageForStatus(1), "state_meeting");
  EXPECT_EQ(PresenceImageForStatus(2), "state_online");
  // A status outside the known ones gives an empty image name rather than a default picture.
  EXPECT_EQ(PresenceImageForStatus(3), "");
}

// Runs one change per case and checks the flag, the callback, the toast and the notification
// together, since a failure must leave the flag alone and tell no group.
TEST(OnlineUserTest, CollectingTellsTheCollectionGroupOnlyOnSuccess) {
  struct Case {
    const char* what;
    bool add;
    bool online;
    int failures;
    bool silent;
    bool ok;
    // Texts in angle brackets come from the text table; the refusal shows the server's own message
    // unchanged.
    std::string toast;
  };
  const Case cases[] = {
      {"collect", true, true, 0, false, true, "<successfulCollection>"},
      {"uncollect", false, true, 0, false, true, "<cancelCollectionSuccess>"},
      {"refused", true, true, 1, false, false, "server says no"},
      {"no network", true, false, 0, false, false, "<NetworkFailedMsg>"},
      {"no reply", false, true, 0, true, false, "<TimeOutHint>"},
  };
  for (const Case& c : cases) {
    // A new server for each case, so that requests and toasts of an earlier case can't leak into
    // the checks.
    FakeContactsServer server;
    server.online = c.online;
    // Group 7 and contact 42, spelled as the fake server writes the request; any difference would
    // leave the failure or the silence without effect.
    const std::string request = std::string(c.add ? "add" : "remove") + " 7 42";
    if (c.failures) server.failures[request] = c.failures;
    if (c.silent) server.silent.insert(request);
    auto seam = std::make_shared<ContactsSeam>(server.Seam());
    auto item = Item(42, "Zed", 0, seam);
    item->setCollectionGroupID(7);
    // Starts in the opposite state, so a success is visible as a change and a failure as none.
    item->setIsCollection(!c.add);
    std::vector<int64_t> told;
    // The group's ID is part of the notification name, so only the observers of group 7 hear about
    // it.
    const std::string name = std::string(c.add ? kAddGroupUserPrefix : kRemoveGroupUserPrefix) + "7";
    const uint64_t obs = platform::NotificationCenter::Default().AddObserver(name, [&told](const platform::Notification& n) {
      told.push_back(*n.userInfo.at(kContactUserIdKey).AsInteger());
    });
    std::vector<bool> done;
    if (c.add) {
      item->addCollection([&done](bool ok) { done.push_back(ok); });
    } else {
      item->cancelCollection([&done](bool ok) { done.push_back(ok); });
    }
    server.Run();
    // Run has nothing to answer for a silent request; the reply counts as missing only when its
    // time-out handler runs.
    if (c.silent) EXPECT_TRUE(server.TimeOut(request)) << c.what;
    // The notification centre is shared by the whole process and the observer refers to told, so
    // it has to go before this case ends.
    platform::NotificationCenter::Default().RemoveObserver(obs);
    // Exactly one request in every case: nothing is retried, and it is sent even without a
    // network.
    EXPECT_EQ(server.sent, std::vector<std::string>{request}) << c.what;
    EXPECT_EQ(done, std::vector<bool>{c.ok}) << c.what;
    EXPECT_EQ(server.toasts, std::vector<std::string>{c.toast}) << c.what;
    // After a failure the item keeps the state it started with.
    EXPECT_EQ(item->isCollection(), c.ok ? c.add : !c.add) << c.what;
    EXPECT_EQ(told, c.ok ? std::vector<int64_t>{42} : std::vector<int64_t>{}) << c.what;
  }
}

// --- Groups -----------------------------------------------------------------

bridge::tagGroupInfoObj GroupInfo(int32_t id, uint64_t type, std::vector<int64_t> members) {
  bridge::tagGroupInfoObj g;
  g.ID = id;
  g.name = "g" + std::to_string(id);
  g.type = type;
  for (int64_t m : members) g.userList.push_back(User(m, "x"));
  return g;
}

// Shares the items rather than copying them, which lets a test see changes that a group makes to
// its members. Of two items with one ID the later wins.
std::shared_ptr<OnlineUserMap> MapOf(const OnlineUserList& users) {
  auto map = std::make_shared<OnlineUserMap>();
  for (const auto& u : users) (*map)[u->userId()] = u;
  return map;
}

TEST(GroupModelTest, OnlyUserGroupsAreListedAndMembersResolveThroughTheMap) {
  auto a = Item(1, "Bea"), b = Item(2, "al"), c = Item(3, "Cy");
  auto map = MapOf({a, b, c});
  bridge::tagGroupListObj reply;
  // Types 0, 1, 2 and 1: only groups 6 and 8 should be listed, in the order of the reply. Contact
  // 99 is in no map.
  reply.groupList = {GroupInfo(5, 0, {1}), GroupInfo(6, 1, {1, 2, 99}), GroupInfo(7, 2, {3}), GroupInfo(8, 1, {})};
  auto list = GroupListViewModel::initWithGroupList(reply, map);
  ASSERT_EQ(list->groupVMList().size(), 2u);
  EXPECT_EQ(list->groupVMList()[0]->groupInfo().ID, 6);
  EXPECT_EQ(list->groupVMList()[1]->groupInfo().ID, 8);
  // Unknown members left out, nickname order, shared items.
  EXPECT_EQ(list->groupVMList()[0]->userList(), (OnlineUserList{b, a}));
  // Unlike an empty department, a group without members counts as fully selected.
  EXPECT_TRUE(list->groupVMList()[1]->isAllUserSelected());  // no members
  // A user group does not mark collections; the collection group does.
  EXPECT_FALSE(a->isCollection());
  auto collection = GroupViewModel::initWithGroupInfo(GroupInfo(5, 0, {1}), map);
  EXPECT_TRUE(a->isCollection());
  EXPECT_FALSE(b->isCollection());
}

TEST(GroupModelTest, MembersAddedOnceInNameOrderAndTheNotificationsOfItsOwnIdOnly) {
  auto a = Item(1, "Bea"), b = Item(2, "al"), c = Item(3, "Cy");
  auto map = MapOf({a, b, c});
  auto group = GroupViewModel::initWithGroupInfo(GroupInfo(5, 0, {1, 3}), map);
  int reloads = 0;
  auto sub = group->reloadSubject().Subscribe([&reloads](const shell::ViewModel::Unit&) { ++reloads; });
  // Adding a present member and removing an absent one must change nothing, so views aren't told
  // to reload for nothing.
  group->addUserVM(a);
  group->removeUserVM(b);
  EXPECT_EQ(reloads, 0);
  group->addUserVM(b);
  EXPECT_EQ(group->userList(), (OnlineUserList{b, a, c}));
  EXPECT_EQ(reloads, 1);
  // Posts by the literal name, so the prefix and the way the ID is appended are checked as well.
  auto post = [](const std::string& name, int64_t id) {
    platform::Value::Dictionary info;
    info[kContactUserIdKey] = platform::Value(id);
    platform::NotificationCenter::Default().Post(name, info);
  };
  post("kRemoveGroupUser6", 1);  // another group's
  post("kRemoveGroupUser5", 99); // not in the map
  EXPECT_EQ(group->userList().size(), 3u);
  post("kRemoveGroupUser5", 1);
  EXPECT_EQ(group->userList(), (OnlineUserList{b, c}));
  post("kAddGroupUser5", 1);
  EXPECT_EQ(group->userList(), (OnlineUserList{b, a, c}));
  // One reload for adding b by hand and one for each of the two notifications that took effect;
  // the two ignored posts add none.
  EXPECT_EQ(reloads, 3);
  group->setUserSelectStatus(true);
  EXPECT_TRUE(group->isAllUserSelected());
  // Choosing all the members leaves the group's own flag alone, so the two must be set separately.
  EXPECT_FALSE(group->isSelected());
  // A model whose ID changed follows its new ID.
  auto newer = GroupViewModel::initWithGroupInfo(GroupInfo(9, 0, {3}), map, false);
  group->updateWithData(*newer);
  EXPECT_EQ(group->userList(), (OnlineUserList{c}));
  // The old name must no longer reach the model after the merge, or group 9 would take in changes
  // meant for group 5.
  post("kAddGroupUser5", 1);
  EXPECT_EQ(group->userList().size(), 1u);
  post("kAddGroupUser9", 1);
  EXPECT_EQ(group->userList().size(), 2u);
}

TEST(GroupModelTest, ListsCompareByTheSetOfIdsAndMergeKeepingSurvivors) {
  auto map = MapOf({Item(1, "a")});
  auto make = [&map](std::vector<int32_t> ids) {
    bridge::tagGroupListObj reply;
    for (int32_t id : ids) reply.groupList.push_back(GroupInfo(id, 1, {1}));
    return GroupListViewModel::initWithGroupList(reply, map);
  };
  EXPECT_TRUE(make({1, 2, 3})->isEqual(*make({3, 1, 2})));
  EXPECT_FALSE(make({1, 2, 3})->isEqual(*make({1, 2, 3, 4})));
  // Same length but 4 in place of 3, which a comparison by count alone would miss.
  EXPECT_FALSE(make({1, 2, 3})->isEqual(*make({1, 2, 4})));
  auto mine = make({1, 2, 3});
  auto one = mine->groupVMList()[0], three = mine->groupVMList()[2];
  auto other = make({3, 4, 1});
  auto four = other->groupVMList()[1];
  mine->updateWithData(*other);
  // Merging 3, 4, 1 into 1, 2, 3 gives 1, 3, 4: survivors stay in the old order, 2 is dropped and
  // 4 goes to the end.
  ASSERT_EQ(mine->groupVMList().size(), 3u);
  EXPECT_EQ(mine->groupVMList()[0], one);
  EXPECT_EQ(mine->groupVMList()[1], three);
  // The new group is taken over from the other list as the same object, not copied.
  EXPECT_EQ(mine->groupVMList()[2], four);
}

// --- The selected-contacts bar ------------------------------------------------

OnlineUserList Items(int64_t from, int count) {
  OnlineUserList list;
  for (int64_t id = from; id < from + count; ++id) list.push_back(Item(id, "n" + std::to_string(id)));
  return list;
}

TEST(ContactSelectionTest, TheHundredthIsAcceptedAndTheHundredAndFirstRefused) {
  ContactSelection bar;
  bar.start(kContactsModeInvite, nullptr);
  auto people = Items(1, 101);
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(bar.addUser(people[i]));
  // With 99 chosen the count still has its normal colour; it changes on reaching 100, not on being
  // refused.
  EXPECT_EQ(bar.countColour(), kSelectCountColour);
  EXPECT_TRUE(bar.addUser(people[99]));
  EXPECT_EQ(bar.countText(), "100");
  EXPECT_EQ(bar.countColour(), "#FF9595");
  EXPECT_FALSE(bar.addUser(people[100]));
  EXPECT_EQ(bar.count(), 100u);
  EXPECT_TRUE(bar.addUser(people[5]) == false);  // full: even a listed one is refused
}

// A list that would pass the limit must leave the bar untouched, so a department is not chosen in
// part.
TEST(ContactSelectionTest, ListsAreAddedAllOrNothing) {
  ContactSelection bar;
  bar.start(kContactsModeInvite, nullptr);
  auto listed = Items(1, 80);
  ASSERT_TRUE(bar.addUserList(listed));
  // 15 of a department of 30 already listed: 95.
  OnlineUserList dept(listed.begin(), listed.begin() + 15);
  auto fresh = Items(200, 15);
  dept.insert(dept.end(), fresh.begin(), fresh.end());
  EXPECT_TRUE(bar.addUserList(dept));
  EXPECT_EQ(bar.count(), 95u);
  // 95 + 30 would be 125, and not even the five that would fit are taken.
  EXPECT_FALSE(bar.addUserList(Items(300, 30)));
  EXPECT_EQ(bar.count(), 95u);
  EXPECT_TRUE(bar.addUserList({}));
  EXPECT_TRUE(bar.addUser(listed[0]));  // listed already: true, unchanged
  EXPECT_EQ(bar.count(), 95u);
  // New contacts are appended in the order given, so the last one of the list ends up last in the
  // bar.
  EXPECT_EQ(bar.resultUserList().back(), fresh.back());
}

TEST(ContactSelectionTest, SubmitIsEnabledByModeAndTheBarSlidesOnFirstAndLast) {
  struct Case {
    uint64_t mode;
    std::vector<bool> enabledAt;  // with 0, 1, 2 contacts
  };
  // Submit needs two contacts in mode 2, one in mode 1 and none in mode 0.
  for (const Case& c : {Case{2, {false, false, true}}, Case{1, {false, true, true}}, Case{0, {true, true, true}}}) {
    ContactSelection bar;
    bar.start(c.mode, nullptr);
    int pushes = 0, pops = 0;
    auto s1 = bar.pushSheet().Subscribe([&pushes](const ContactSelection::Unit&) { ++pushes; });
    auto s2 = bar.popSheet().Subscribe([&pops](const ContactSelection::Unit&) { ++pops; });
    auto people = Items(1, 2);
    bar.addUser(people[0]);
    // Adds and removes once before checking the state with no contacts, so the zero entry covers a
    // bar that was emptied, not only one just started.
    bar.removeUser(people[0]);
    EXPECT_EQ(bar.submitEnabled(), c.enabledAt[0]) << c.mode;
    EXPECT_FALSE(bar.isPop());
    bar.addUser(people[0]);
    EXPECT_EQ(bar.submitEnabled(), c.enabledAt[1]) << c.mode;
    EXPECT_TRUE(bar.isPop());
    bar.addUser(people[1]);
    EXPECT_EQ(bar.submitEnabled(), c.enabledAt[2]) << c.mode;
    // pushSheet fires for each of the three adds, also for the second contact while the bar is
    // already up; popSheet fires only when the last contact leaves.
    EXPECT_EQ(pushes, 3);
    EXPECT_EQ(pops, 1);
    // Removing a contact that is not in the list is ignored.
    bar.removeUser(Item(9, "not listed"));
    EXPECT_EQ(bar.count(), 2u);
  }
  EXPECT_EQ(ContactSelection::height(true), 124);
  EXPECT_EQ(ContactSelection::height(false), 90);
}

// Observers of the list's change (the bar's view among them) read the whole
// state inside the notification: it must already agree with the new list.
TEST(ContactSelectionTest, ChangesAreToldOnceTheStateAgreesWithTheList) {
  // What an observer can read during a notification: the number chosen, whether Submit is on and
  // whether the bar is shown.
  struct Seen {
    size_t count;
    bool submit;
    bool pop;
    bool operator==(const Seen&) const = default;
  };
  auto people = Items(1, 3);
  struct Step {
    const char* what;
    std::function<void(ContactSelection&)> run;
    Seen after;
  };
  // The steps run in this order on one bar, and each starts from the state the one before left, so
  // a step can't be moved or dropped without changing the expected values after it.
  const std::vector<Step> steps = {
      {"start invite", [](ContactSelection& b) { b.start(kContactsModeInvite, nullptr); }, {0, false, false}},
      {"add first", [&](ContactSelection& b) { b.addUser(people[0]); }, {1, true, true}},
      {"restart as new group", [](ContactSelection& b) { b.start(kContactsModeNewGroup, nullptr); }, {0, false, false}},
      {"add one of a group", [&](ContactSelection& b) { b.addUser(people[0]); }, {1, false, true}},
      {"add a list", [&](ContactSelection& b) { b.addUserList({people[1], people[2]}); }, {3, true, true}},
      {"remove to two", [&](ContactSelection& b) { b.removeUser(people[2]); }, {2, true, true}},
      {"remove to one", [&](ContactSelection& b) { b.removeUser(people[1]); }, {1, false, true}},
      {"remove the last", [&](ContactSelection& b) { b.removeUserList({people[0]}); }, {0, false, false}},
      {"add again", [&](ContactSelection& b) { b.addUserList({people[0], people[1]}); }, {2, true, true}},
      {"dismiss", [](ContactSelection& b) { b.dismiss(); }, {0, false, false}},
  };
  ContactSelection bar;
  // A selection left shown with Submit on: the next start must settle both.
  bar.start(kContactsModeBrowse, nullptr);
  bar.addUser(people[2]);
  std::vector<Seen> seen;
  auto sub = bar.changed().Subscribe(
      [&bar, &seen](const int&) { seen.push_back({bar.count(), bar.submitEnabled(), bar.isPop()}); });
  for (const Step& step : steps) {
    // Emptied before each step, so an entry from an earlier one can't pass for this step's
    // notification.
    seen.clear();
    step.run(bar);
    const Seen now{bar.count(), bar.submitEnabled(), bar.isPop()};
    EXPECT_EQ(now, step.after) << step.what;
    ASSERT_FALSE(seen.empty()) << step.what;
    // A step may notify more than once; what counts is that the last notification already saw the
    // final state.
    EXPECT_EQ(seen.back(), step.after) << step.what;
  }
}

// The callback dismisses the bar while it is submitting. Since the contacts are handed over by
// value, emptying the bar's own list must not empty the ones received.
TEST(ContactSelectionTest, SubmitHandsOverACopyAndDismissClearsTheChecks) {
  ContactSelection bar;
  OnlineUserList got;
  bar.start(kContactsModeInvite, [&bar, &got](OnlineUserList chosen) {
    // The owner closes the selection first, as the contacts screen does.
    bar.dismiss();
    got = chosen;
  });
  auto people = Items(1, 3);
  for (const auto& p : people) {
    // Checked by hand so that dismissing has something to clear at the end.
    p->setIsSelected(true);
    bar.addUser(p);
  }
  int dismissed = 0;
  auto sub = bar.dismissed().Subscribe([&dismissed](const ContactSelection::Unit&) { ++dismissed; });
  bar.submit();
  EXPECT_EQ(got, people);
  EXPECT_EQ(bar.count(), 0u);
  EXPECT_EQ(dismissed, 1);
  for (const auto& p : people) EXPECT_FALSE(p->isSelected());
}

TEST(ContactSelectionTest, RotationKeepsTheBarOnOrJustBelowTheBottomEdge) {
  ContactSelection bar;
  bar.start(kContactsModeInvite, nullptr);
  struct Case {
    int orientation;
    bool shown;
    SelectBarFrame frame;
  };
  auto person = Item(1, "x");
  // The frame is worked out for the screen after the turn: 1 and 2 give 375 x 667, while 3, 4 and
  // 0 give 667 x 375. A shown bar starts its height above the bottom (375 - 90 = 285, 667 - 90 =
  // 577), a hidden one exactly at the bottom edge.
  for (const Case& c : {Case{1, false, {0, 667, 375, 90}}, Case{3, false, {0, 375, 667, 90}},
                        Case{4, true, {0, 285, 667, 90}}, Case{2, true, {0, 577, 375, 90}},
                        Case{0, true, {0, 285, 667, 90}}}) {
    // The bar counts as shown while it has a contact, so adding or removing one sets up the case.
    if (c.shown)
      bar.addUser(person);
    else
      bar.removeUser(person);
    // The screen as it is before the turn: 667 x 375.
    EXPECT_EQ(bar.frameFor(c.orientation, 667, 375, 90), c.frame) << c.orientation << c.shown;
  }
  EXPECT_TRUE(bar.orientationWillChange(3));
  // A repeat of the same orientation reports no change, so a caller can skip laying out again.
  EXPECT_FALSE(bar.orientationWillChange(3));
  EXPECT_TRUE(bar.orientationWillChange(1));
  EXPECT_EQ(bar.lastOrientation(), 1);
  // Half the bar's height, 45, above or below the bottom edge at 667: 622 when shown and 712 when
  // hidden.
  EXPECT_EQ(ContactSelection::shownCentre(667, 90), 622);
  EXPECT_EQ(ContactSelection::hiddenCentre(667, 90), 712);
}

TEST(ContactSelectionTest, RowChecksOfContactsDepartmentsAndGroups) {
  ContactSelection bar;
  bar.start(kContactsModeInvite, nullptr);
  auto a = Item(1, "a", 10), b = Item(2, "b", 11), c = Item(3, "c", 11);
  // A contact: mode 0 does nothing; chosen, then unchosen.
  EXPECT_EQ(ToggleContactChoice(bar, a, kContactsModeBrowse), ChoiceResult::kNone);
  EXPECT_EQ(ToggleContactChoice(bar, a, kContactsModeInvite), ChoiceResult::kChosen);
  EXPECT_TRUE(a->isSelected());
  EXPECT_EQ(bar.resultUserList(), (OnlineUserList{a}));
  // A department of b and c under a: all of its subtree joins.
  auto root = DeptNodeViewModel::initWithDepthNodeInfo(Dept(10, "A", {Dept(11, "B")}), {{10, {a}}, {11, {b, c}}});
  // Contact a is in the bar already, so choosing the department adds only b and c and makes three.
  EXPECT_EQ(ToggleDepartmentChoice(bar, *root), ChoiceResult::kChosen);
  EXPECT_EQ(bar.count(), 3u);
  EXPECT_TRUE(root->children()[0]->isSelected());
  EXPECT_TRUE(c->isSelected());
  // Unchosen as a whole, also the contact chosen on its own.
  EXPECT_EQ(ToggleDepartmentChoice(bar, *root), ChoiceResult::kUnchosen);
  EXPECT_EQ(bar.count(), 0u);
  EXPECT_FALSE(a->isSelected());
  // A full bar refuses a contact, a department and a group as a whole.
  for (const auto& filler : Items(100, 99)) bar.addUser(filler);
  EXPECT_EQ(ToggleDepartmentChoice(bar, *root->children()[0]), ChoiceResult::kRefused);
  EXPECT_FALSE(root->children()[0]->isSelected());
  EXPECT_FALSE(b->isSelected());
  auto group = GroupViewModel::initWithGroupInfo(GroupInfo(5, 1, {2, 3}), MapOf({a, b, c}));
  EXPECT_EQ(ToggleGroupChoice(bar, *group, true), ChoiceResult::kRefused);
  EXPECT_FALSE(group->isSelected());
  EXPECT_EQ(bar.count(), 99u);
  // A single contact still fits as the hundredth; the next is refused.
  EXPECT_EQ(ToggleContactChoice(bar, a, kContactsModeNewGroup), ChoiceResult::kChosen);
  EXPECT_EQ(ToggleContactChoice(bar, b, kContactsModeNewGroup), ChoiceResult::kRefused);
  EXPECT_FALSE(b->isSelected());
  // Takes a out of both the bar and its check by hand, then dismissing removes the fillers, so the
  // group refused before now fits.
  bar.removeUser(a);
  a->setIsSelected(false);
  bar.dismiss();
  bar.start(kContactsModeNewGroup, nullptr);
  EXPECT_EQ(ToggleGroupChoice(bar, *group, true), ChoiceResult::kChosen);
  EXPECT_TRUE(group->isSelected());
  EXPECT_TRUE(b->isSelected() && c->isSelected());
  // For a group the caller says which way to go through the last argument, where a department
  // works it out from its own selection.
  EXPECT_EQ(ToggleGroupChoice(bar, *group, false), ChoiceResult::kUnchosen);
  EXPECT_FALSE(b->isSelected() || c->isSelected());
  EXPECT_EQ(bar.count(), 0u);
}

// --- The action sheet --------------------------------------------------------

TEST(ContactSheetTest, RowWidthsAndOptions) {
  // One button takes 65 and each further one adds 115, so 2 give 180 and 3 give 295. From the
  // fourth on the width stays at 295.
  const std::pair<size_t, double> widths[] = {{0, 0}, {1, 65}, {2, 180}, {3, 295}, {4, 295}, {9, 295}};
  for (auto [n, w] : widths) EXPECT_EQ(ContactSheetRowWidth(n), w) << n;
  // The centre lies 119 above the bottom edge when shown and 119 below it when hidden, a travel of
  // 238.
  EXPECT_EQ(ContactSheetShownCentre(667), 667 - 119);
  EXPECT_EQ(ContactSheetHiddenCentre(667), 667 + 119);
  auto text = [](const std::string& k) { return k; };
  struct Case {
    uint64_t status;
    bool collected;
    std::vector<int64_t> flags;
  };
  // Flag 2 is the call, 0 collects and 1 cancels collecting. Status 0, the offline one, offers no
  // call; an unknown status such as 9 does. When there is a call it comes first.
  for (const Case& c : {Case{0, false, {0}}, Case{0, true, {1}}, Case{1, false, {2, 0}}, Case{2, true, {2, 1}},
                        Case{9, false, {2, 0}}}) {
    std::vector<int64_t> flags;
    for (const auto& o : ContactSheetOptions(c.status, c.collected, text)) flags.push_back(o.flag);
    EXPECT_EQ(flags, c.flags) << c.status << c.collected;
  }
  EXPECT_EQ(ContactSheetOptions(2, false, text)[0], (ContactSheetModel{"call", 2, "callbtn_call"}));
  EXPECT_EQ(ContactSheetOptions(2, false, text)[1], (ContactSheetModel{"collect", 0, "callbtn_collection_cancel"}));
  EXPECT_EQ(ContactSheetOptions(2, true, text)[1], (ContactSheetModel{"cancelCollection", 1, "callbtn_collection"}));
  EXPECT_EQ(GroupSheetOptions(text), (std::vector<ContactSheetModel>{{"call", 2, "callbtn_call"}, {"view", 3, "callbtn_view"}}));
}

// --- Search and group names ---------------------------------------------------

TEST(ContactSearchTest, MatchesTheNicknameOnlyWithoutRegardToCase) {
  // All but the last share department 5, and the login names are user1 to user4, so a match on
  // anything but the nickname would show up.
  auto anna = Item(1, "Anna", 5), bob = Item(2, "Bob", 5), joan = Item(3, "Joan", 5), eve = Item(4, "ÉVA");
  OnlineUserList all = {anna, bob, joan, eve};
  // Matches anywhere in the name, at the start of Anna and the end of Joan, and keeps the order of
  // the input.
  EXPECT_EQ(MatchContactsByNickname(all, "AN"), (OnlineUserList{anna, joan}));
  // An empty search finds nobody, not everybody.
  EXPECT_TRUE(MatchContactsByNickname(all, "").empty());
  EXPECT_TRUE(MatchContactsByNickname(all, "user2").empty());  // the login name is not searched
  EXPECT_TRUE(MatchContactsByNickname(all, " an").empty());    // taken as typed
  // Ignoring case has to work beyond the ASCII letters as well.
  EXPECT_EQ(MatchContactsByNickname(all, "éva"), (OnlineUserList{eve}));
}

TEST(ContactSearchTest, GroupNames) {
  // Chinese characters, ASCII letters, digits and the underscore pass; an empty name, spaces,
  // other signs and accented letters don't. 龥 (U+9FA5) is accepted while 〇 (U+3007) lies outside
  // the main block of Chinese characters and is not. The lone byte 0xFF is not valid UTF-8 and
  // must be refused rather than misread.
  const std::pair<const char*, bool> cases[] = {
      {"研发_2组", true}, {"Team42", true}, {"a", true}, {"", false}, {"my team", false}, {"team-a", false},
      {"组!", false},     {"é", false},     {"\xff", false}, {"龥", true}, {"〇", false},
  };
  for (auto [name, ok] : cases) EXPECT_EQ(CheckGroupName(name), ok) << name;
}

}  // namespace
}  // namespace contacts
