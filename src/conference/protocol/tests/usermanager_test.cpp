/*
 * Checks CUserManager, which keeps the users of a conference together with a node list and a
 * department tree, by changing it through its methods and reading the result back. Small helpers
 * build users and tree nodes with only the fields a test needs, and others reduce a result list to
 * ids or levels so that its order can be compared in one expectation. Many tests set the local
 * user id and add users before they ask for a list, because that id decides who is sorted first or
 * left out. Records come back as copies in an out parameter, so a test fetches again after a
 * change to see it. The final test lets a second thread read the local user while the list
 * changes.
 */
#include "conference/usermanager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// An empty nick becomes "u" plus the id, so User(2) is called "u2" and users made without a nick
// still differ when sorted. The attender right is set here because the tests on rights and on
// searching need a known starting value.
RoomUserInfo User(uint32_t id, const std::string& nick = "") {
  RoomUserInfo u;
  u.dwUserID = id;
  u.strNickName = nick.empty() ? "u" + std::to_string(id) : nick;
  u.bUserRight = roomuser::kRightAttender;
  return u;
}

// Keeps the order of the list, so one comparison of ids checks both who was selected and how they
// were sorted.
std::vector<uint32_t> Ids(const RoomUserList& users) {
  std::vector<uint32_t> out;
  for (const auto& u : users) out.push_back(u.dwUserID);
  return out;
}

// The level is not set here, since the tests check the one the manager works out from the parent
// ids.
DeptNodeInfo Node(const std::string& id, const std::string& parent) {
  DeptNodeInfo n;
  n.strNodeID = id;
  n.strParentID = parent;
  n.strNodeName = "name " + id;
  return n;
}

std::vector<int> Levels(const DeptNodeList& nodes) {
  std::vector<int> out;
  for (const auto& n : nodes) out.push_back(n.nLevel);
  return out;
}

// Several cases let the lower criteria speak against the one being tested. In "online before
// offline" user 1 has a seat, the higher level, the higher right and the earlier nick, and still
// comes after user 2 because of its state alone.
TEST(UserManagerTest, SortOrderRules) {
  struct Case {
    const char* name;
    uint32_t localId;
    std::vector<RoomUserInfo> users;
    std::vector<uint32_t> expected;
  };
  // A state of 0 is online and 1 is offline. A seat of 0 means no seat, which sorts behind every
  // real seat.
  auto with = [](uint32_t id, uint8_t state, uint32_t seat, uint8_t level, uint8_t right,
                 const std::string& nick) {
    RoomUserInfo u = User(id, nick);
    u.bUserState = state;
    u.nSeatList = seat;
    u.bUserLevel = level;
    u.bUserRight = right;
    return u;
  };
  // Two cases depend on how raw values are read. Seat 0xFFFFFFFF is -1 as a signed number: it is
  // not 0, so the user counts as seated, and it lies before seat 5. Nicks are compared as unsigned
  // bytes: "B" is 0x42, "a" 0x61, "b" 0x62, and the Chinese character starts with 0xE4, which
  // gives 2, 4, 1, 3. With signed bytes user 3 would come first.
  const std::vector<Case> cases = {
      {"local user first even when offline", 7,
       {with(3, 0, 0, 1, 3, "a"), with(7, 1, 0, 0, 1, "z")}, {7, 3}},
      {"online before offline", 0,
       {with(1, 1, 1, 9, 3, "a"), with(2, 0, 0, 0, 1, "z")}, {2, 1}},
      {"seated first, seats ascending", 0,
       {with(1, 0, 2, 0, 2, "x"), with(2, 0, 0, 0, 2, "x"), with(3, 0, 1, 0, 2, "x")}, {3, 1, 2}},
      {"seats compared signed", 0,
       {with(1, 0, 5, 0, 2, "x"), with(2, 0, 0xFFFFFFFF, 0, 2, "x")}, {2, 1}},
      {"higher level first", 0,
       {with(1, 0, 0, 1, 3, "a"), with(2, 0, 0, 5, 1, "z")}, {2, 1}},
      {"higher right first", 0,
       {with(1, 0, 0, 0, 1, "a"), with(2, 0, 0, 0, 3, "z"), with(3, 0, 0, 0, 2, "m")}, {2, 3, 1}},
      {"nick names in byte order", 0,
       {with(1, 0, 0, 0, 2, "b"), with(2, 0, 0, 0, 2, "B"), with(3, 0, 0, 0, 2, "\xE4\xB8\xAD"),
        with(4, 0, 0, 0, 2, "a")},
       {2, 4, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUserManager m;
    m.SetLocalUserID(c.localId);
    // The case is const and the sort works in place, so it needs a copy of the users.
    RoomUserList users = c.users;
    m.SortUserList(users);
    EXPECT_EQ(Ids(users), c.expected);
    // The comparison agrees with the sort and is antisymmetric.
    EXPECT_LT(m.CompareUser(users.front(), users.back()), 0);
    EXPECT_GT(m.CompareUser(users.back(), users.front()), 0);
  }
  CUserManager m;
  // The id is no tie-breaker: users that agree in all compared fields give 0 although their ids
  // differ. A test that expects an exact order therefore has to give its users different nicks.
  EXPECT_EQ(m.CompareUser(User(1, "same"), User(2, "same")), 0);
}

// Both managers sort the same two users but have different local users. The b list is sorted
// between setting a's id and sorting a's list, so an id shared by the instances would show up as a
// wrong order.
TEST(UserManagerTest, TwoListsSortByTheirOwnLocalUser) {
  CUserManager a;
  CUserManager b;
  a.SetLocalUserID(2);
  b.SetLocalUserID(1);
  RoomUserList la = {User(1, "a"), User(2, "b")};
  RoomUserList lb = la;
  b.SortUserList(lb);
  a.SortUserList(la);
  EXPECT_EQ(Ids(la), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(Ids(lb), (std::vector<uint32_t>{1, 2}));
  // By nick alone "a" would come before "z"; user 1 wins because it is the local user of b.
  EXPECT_LT(b.CompareUser(User(1, "z"), User(2, "a")), 0);
}

TEST(UserManagerTest, CompareUserByID) {
  CUserManager m;
  m.AddUser(User(1, "a"));
  m.AddUser(User(2, "b"));
  EXPECT_LT(m.CompareUserByID(1, 2), 0);
  EXPECT_GT(m.CompareUserByID(2, 1), 0);
  // Missing users are settled without comparing fields. A missing first id gives -1, even if the
  // second is missing too, and 1 is returned when only the second is missing.
  EXPECT_EQ(m.CompareUserByID(1, 9), 1);
  EXPECT_EQ(m.CompareUserByID(9, 1), -1);
  EXPECT_EQ(m.CompareUserByID(9, 8), -1);
}

// The flag bits widen the result: 1 lets in offline users, 2 lets in users with a group state and
// 4 lets in the local user. With flags 0 only the chair and the listener remain, because each of
// the other three is held back by one of these conditions.
TEST(UserManagerTest, ListFiltersByFlagsAndRight) {
  CUserManager m;
  m.SetLocalUserID(1);
  RoomUserInfo local = User(1, "me");
  RoomUserInfo offline = User(2, "off");
  offline.bUserState = roomuser::kStateOffline;
  RoomUserInfo group = User(3, "grp");
  group.bGroupState = 2;
  RoomUserInfo chair = User(4, "chair");
  chair.bUserRight = roomuser::kRightChair;
  RoomUserInfo listener = User(5, "lis");
  listener.bUserRight = roomuser::kRightListener;
  for (const auto& u : {local, offline, group, chair, listener}) m.AddUser(u);

  struct Case {
    uint32_t flags;
    uint8_t right;
    std::vector<uint32_t> expected;
  };
  // Sorted: local first, online before offline, right descending, then nick.
  const std::vector<Case> cases = {
      {0, 0, {4, 5}},
      {4, 0, {1, 4, 5}},
      {1, 0, {4, 5, 2}},
      {2, 0, {4, 3, 5}},
      {7, 0, {1, 4, 3, 5, 2}},
      {7, roomuser::kRightAttender, {1, 3, 2}},
      {4, roomuser::kRightChair, {4}},
      {0, roomuser::kRightListener, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " right " << int(c.right));
    RoomUserList out;
    // Right 0 in a case means that no right is asked for. The flags work the same way in both
    // calls, so a user must pass the flags and, in the second call, also have exactly the given
    // right.
    if (c.right == 0) {
      m.GetUserList(out, c.flags);
    } else {
      m.GetUserListByRight(out, c.right, c.flags);
    }
    EXPECT_EQ(Ids(out), c.expected);
  }
  // The counts take no flags: all five users are counted, the local one included, and only user 2
  // is offline.
  EXPECT_EQ(m.GetUserCount(), 5u);
  EXPECT_EQ(m.GetOnlineCount(), 4u);
}

// GetUserList does not empty the vector it is given. User 9 was in it before and is not known to
// the manager, yet it stays and is sorted along with user 5, ahead of it by nick. A caller that
// reuses a vector has to clear it first.
TEST(UserManagerTest, GetUserListAppendsThenSortsWholeVector) {
  CUserManager m;
  m.AddUser(User(5, "b"));
  RoomUserList out = {User(9, "a")};
  m.GetUserList(out, 0);
  EXPECT_EQ(Ids(out), (std::vector<uint32_t>{9, 5}));
}

// Hanna and Joanna contain "nn" as well, but one is a listener and the other is offline, so both
// are left out. An empty text matches everyone else. Users are added in the reverse of the
// expected order, which shows that the result is sorted by nick.
TEST(UserManagerTest, SearchUser) {
  CUserManager m;
  RoomUserInfo a = User(1, "Anna Lee");
  RoomUserInfo b = User(2, "Hanna");
  b.bUserRight = roomuser::kRightListener;
  RoomUserInfo c = User(3, "Joanna");
  c.bUserState = roomuser::kStateOffline;
  RoomUserInfo d = User(4, "Banner");
  for (const auto& u : {d, c, b, a}) m.AddUser(u);
  struct Case {
    const char* text;
    std::vector<uint32_t> expected;
  };
  for (const Case& k : std::vector<Case>{{"nn", {1, 4}}, {"", {1, 4}}, {"Lee", {1}}, {"zz", {}}}) {
    SCOPED_TRACE(k.text);
    RoomUserList out;
    m.SearchUser(k.text, out);
    EXPECT_EQ(Ids(out), k.expected);
  }
  RoomUserList out;
  // A null text finds nobody, unlike the empty text, which finds everyone who may be found at all.
  m.SearchUser(nullptr, out);
  EXPECT_TRUE(out.empty());
}

// A single slash is turned into a space, and it is the last one: "a/b/c" becomes "a/b c". A nick
// whose only slash is its final character stays as it is, while "a//", with another slash before
// the final one, becomes "a/ ".
TEST(UserManagerTest, NickNameForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::vector<Case>{{"Ann/Sales", "Ann Sales"},
                                         {"a/b/c", "a/b c"},
                                         {"trailing/", "trailing/"},
                                         {"/lead", " lead"},
                                         {"none", "none"},
                                         {"a//", "a/ "}}) {
    SCOPED_TRACE(c.in);
    CUserManager m;
    m.AddUser(User(1, c.in));
    RoomUserInfo got;
    ASSERT_EQ(m.GetUser(1, got), 1);
    EXPECT_EQ(got.strNickName, c.out);
    // The same form is applied to a modified record.
    ASSERT_EQ(m.ModifyUser(1, User(1, c.in)), 1);
    ASSERT_EQ(m.GetUser(1, got), 1);
    EXPECT_EQ(got.strNickName, c.out);
  }
}

// Adding an id that is already there keeps the stored record, so the nick stays "first" and the
// data state 0. Presenter and chair are still taken from the new record. The manager therefore
// holds them apart from the records, and GetDataUser finds user 1 although its stored data state
// is 0.
TEST(UserManagerTest, AddKeepsExistingRecordButTakesPresenterAndChair) {
  CUserManager m;
  // 0xFFFFFFFF is the answer as long as no chair has been added.
  EXPECT_EQ(m.GetChairUserID(), 0xFFFFFFFFu);
  m.AddUser(User(1, "first"));
  RoomUserInfo again = User(1, "second");
  again.bDataState = roomuser::kDataPresenter;
  again.bUserRight = roomuser::kRightChair;
  m.AddUser(again);
  RoomUserInfo got;
  ASSERT_EQ(m.GetUser(1, got), 1);
  EXPECT_EQ(got.strNickName, "first");
  EXPECT_EQ(got.bDataState, 0);
  EXPECT_TRUE(m.HasDataUser());
  EXPECT_EQ(m.GetDataUser(got), 1);
  EXPECT_EQ(got.dwUserID, 1u);
  EXPECT_EQ(m.GetChairUserID(), 1u);

  RoomUserInfo chair2 = User(2);
  chair2.bUserRight = roomuser::kRightChair;
  // The chair added last takes over, so the id moves from 1 to 2.
  m.AddUser(chair2);
  EXPECT_EQ(m.GetChairUserID(), 2u);
  EXPECT_EQ(m.RemoveUser(2), 1);
  EXPECT_EQ(m.GetChairUserID(), 2u);  // the last chair's id stays
  m.Clear();
  EXPECT_EQ(m.GetChairUserID(), 2u);
}

TEST(UserManagerTest, ModifyUserKeepsSourceIdAndTracksPresenter) {
  CUserManager m;
  // An unknown id is refused and not added. Had a record been stored here, the AddUser below would
  // have kept that one and source id 55 would not have got in.
  EXPECT_EQ(m.ModifyUser(1, User(1)), 0);
  RoomUserInfo u = User(1);
  u.audioChannel.dwSourceID = 55;
  m.AddUser(u);

  RoomUserInfo change = User(1, "new");
  // Source id 0 in a change counts as not given, so the stored 55 survives while the rest of the
  // record is replaced. A value other than 0, like the 66 further down, is taken over.
  change.audioChannel.dwSourceID = 0;
  change.bDataState = roomuser::kDataPresenter;
  change.bUserRight = roomuser::kRightChair;
  ASSERT_EQ(m.ModifyUser(1, change), 1);
  RoomUserInfo got;
  m.GetUser(1, got);
  EXPECT_EQ(got.audioChannel.dwSourceID, 55u);
  EXPECT_EQ(got.strNickName, "new");
  EXPECT_TRUE(m.HasDataUser());
  EXPECT_EQ(m.GetChairUserID(), 0xFFFFFFFFu);  // a modify never names the chair

  change.audioChannel.dwSourceID = 66;
  // The data state is no longer the presenter value, so the same user loses the presenter role
  // through an ordinary modify.
  change.bDataState = 1;
  ASSERT_EQ(m.ModifyUser(1, change), 1);
  m.GetUser(1, got);
  EXPECT_EQ(got.audioChannel.dwSourceID, 66u);
  EXPECT_FALSE(m.HasDataUser());
  EXPECT_EQ(m.GetDataUser(got), 0);
}

// Going offline resets what the user is doing at the moment, such as data, group, marking and
// audio states, and ends the presenter role. Source id 9 and level 4 stay in the record, and the
// user is still counted by GetUserCount.
TEST(UserManagerTest, OfflineKeepsRecordAndClearsStates) {
  CUserManager m;
  RoomUserInfo u = User(3);
  u.bDataState = roomuser::kDataPresenter;
  u.bVNCState = 1;
  u.bGroupState = 2;
  u.bWBMarkState = 2;
  u.audioChannel.bState = 1;
  u.audioChannel.bHasAudio = 1;
  u.audioChannel.dwSourceID = 9;
  u.bUserLevel = 4;
  m.AddUser(u);
  ASSERT_TRUE(m.HasDataUser());
  m.ModifyUserOffline(3);
  m.ModifyUserOffline(99);  // unknown: nothing
  RoomUserInfo got;
  ASSERT_EQ(m.GetUser(3, got), 1);
  EXPECT_EQ(got.bUserState, 1);
  EXPECT_EQ(got.bDataState, 0);
  EXPECT_EQ(got.bVNCState, 0);
  EXPECT_EQ(got.bGroupState, 0);
  EXPECT_EQ(got.bWBMarkState, 0);
  EXPECT_EQ(got.audioChannel.bState, 0);
  EXPECT_EQ(got.audioChannel.bHasAudio, 0);
  EXPECT_EQ(got.audioChannel.dwSourceID, 9u);
  EXPECT_EQ(got.bUserLevel, 4);
  EXPECT_FALSE(m.HasDataUser());
  RoomUserList list;
  // Flag 4 does not let in offline users, that is flag 1, so the only user is missing from the
  // list.
  m.GetUserList(list, 4);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(m.GetUserCount(), 1u);
  EXPECT_EQ(m.GetOnlineCount(), 0u);
}

// The presenter role ends only with the presenter's own record: removing user 5 leaves it alone,
// removing user 4 clears it. The chair id behaves differently and outlives its user.
TEST(UserManagerTest, RemoveUserAndPresenter) {
  CUserManager m;
  RoomUserInfo p = User(4);
  p.bDataState = roomuser::kDataPresenter;
  m.AddUser(p);
  m.AddUser(User(5));
  EXPECT_EQ(m.RemoveUser(5), 1);
  EXPECT_TRUE(m.HasDataUser());
  EXPECT_EQ(m.RemoveUser(5), 0);
  EXPECT_EQ(m.RemoveUser(4), 1);
  EXPECT_FALSE(m.HasDataUser());
  RoomUserInfo got;
  got.strNickName = "untouched";
  // A failed lookup leaves the out parameter as it was, so callers must look at the return value
  // and not at the record.
  EXPECT_EQ(m.GetUser(4, got), 0);
  EXPECT_EQ(got.strNickName, "untouched");
}

TEST(UserManagerTest, LocalUserAndLookupByName) {
  CUserManager m;
  RoomUserInfo got;
  EXPECT_EQ(m.GetLocalUser(got), 0);
  RoomUserInfo a = User(8, "A");
  a.strUserName = "acct";
  RoomUserInfo b = User(3, "B");
  b.strUserName = "acct";
  // The higher id is added first, so that id order and order of adding would give different
  // answers for the shared name.
  m.AddUser(a);
  m.AddUser(b);
  m.SetLocalUserID(8);
  m.SetLinkedUserID(80);
  ASSERT_EQ(m.GetLocalUser(got), 1);
  EXPECT_EQ(got.strNickName, "A");
  ASSERT_EQ(m.GetUserByName("acct", got), 1);
  EXPECT_EQ(got.dwUserID, 3u);  // first in id order
  EXPECT_EQ(m.GetUserByName("other", got), 0);
  EXPECT_EQ(m.GetUserByName(nullptr, got), 0);

  m.SetShowUserTree(1);
  m.SetNodeList({Node("n", "")});
  m.AddDeptNodeList({Node("d", "")}, true);
  // Clear drops the users, both trees and the local and linked ids, but the setting for showing
  // the tree remains.
  m.Clear();
  EXPECT_EQ(m.GetUserCount(), 0u);
  EXPECT_EQ(m.GetLocalUserID(), 0u);
  EXPECT_EQ(m.GetLinkedUserID(), 0u);
  EXPECT_EQ(m.GetShowUserTree(), 1);
  EXPECT_FALSE(m.HasDeptNodeList());
  DeptNodeList nodes;
  m.GetNodeList(nodes);
  EXPECT_TRUE(nodes.empty());
}

TEST(UserManagerTest, TreeLevels) {
  struct Case {
    const char* name;
    DeptNodeList nodes;
    std::vector<int> levels;
  };
  // A node's level is one more than that of its parent, which is searched only among the nodes
  // before it; without a match the level is 1. Parents must therefore come first in the list. In
  // "first matching id wins" the second "p" has level 3, but "z" finds the first "p" at level 1
  // and gets 2.
  const std::vector<Case> cases = {
      {"chain", {Node("a", ""), Node("b", "a"), Node("c", "b")}, {1, 2, 3}},
      {"parent after child stays root", {Node("b", "a"), Node("a", "")}, {1, 1}},
      {"missing parent", {Node("a", "x")}, {1}},
      {"first matching id wins", {Node("p", ""), Node("q", "p"), Node("p", "q"), Node("z", "p")},
       {1, 2, 3, 2}},
      {"ids compared whole", {Node("ab", ""), Node("c", "a"), Node("d", "abc")}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CUserManager m;
    m.SetNodeList(c.nodes);
    DeptNodeList out;
    ASSERT_EQ(m.GetNodeList(out), 1);
    EXPECT_EQ(Levels(out), c.levels);
  }
  // A very deep chain saturates instead of wrapping back to a root level.
  DeptNodeList deep;
  deep.push_back(Node("0", ""));
  for (int i = 1; i < 300; ++i) deep.push_back(Node(std::to_string(i), std::to_string(i - 1)));
  CUserManager m;
  m.SetNodeList(deep);
  DeptNodeList out;
  m.GetNodeList(out);
  // Node i is at level i + 1, so node 253 has 254. Node 299 would have 300 and is held at 255.
  EXPECT_EQ(out[253].nLevel, 254);
  EXPECT_EQ(out[299].nLevel, 255);
}

TEST(UserManagerTest, DepartmentBatchesWaitForTheLast) {
  CUserManager m;
  m.AddDeptNodeList({Node("root", "")}, false);
  EXPECT_FALSE(m.HasDeptNodeList());
  DeptNodeList out;
  m.GetUserTreeNodeList(out);
  EXPECT_TRUE(out.empty());
  // The parent came with the earlier batch. Level 2 for "kid" shows that levels are worked out
  // over all batches of a series together.
  m.AddDeptNodeList({Node("kid", "root")}, true);
  EXPECT_TRUE(m.HasDeptNodeList());
  m.GetDeptNodeList(out);
  EXPECT_EQ(Levels(out), (std::vector<int>{1, 2}));
  // The tree kind is the department tree: node list and node id are not used.
  m.SetNodeList({Node("n1", "")});
  m.GetUserTreeNodeList(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].strNodeID, "root");
  RoomUserInfo u;
  u.strNodeID = "node";
  u.strDeptID = "dept";
  EXPECT_EQ(m.GetUserTreeNodeID(u), "dept");
  // A later series starts afresh.
  m.AddDeptNodeList({Node("other", "")}, true);
  m.GetDeptNodeList(out);
  // One node is left, neither two nor three: the new series replaced the old tree, and the getter
  // replaced the nodes still in the vector instead of appending to them as GetUserList does.
  ASSERT_EQ(out.size(), 1u);
}

TEST(UserManagerTest, ResetRecvVideoAndChannelsTravelWithTheRecord) {
  CUserManager m;
  for (uint32_t id : {1u, 2u}) {
    RoomUserInfo u = User(id);
    for (uint8_t ch : {0, 1}) {
      VideoChannel v;
      v.bID = ch;
      v.bRecvVideo = 1;
      v.bState = 2;
      v.strName = "cam";
      u.vclMgr.AddChannel(v);
    }
    m.AddUser(u);
  }
  RoomUserInfo got;
  ASSERT_EQ(m.GetUser(2, got), 1);
  EXPECT_EQ(got.vclMgr.GetChannelCount(), 2u);
  EXPECT_EQ(got.vclMgr.HasRecvVideo(), 1);
  // Changing the copy leaves the stored channels alone.
  got.vclMgr.Clear();
  m.GetUser(2, got);
  EXPECT_EQ(got.vclMgr.GetChannelCount(), 2u);

  // Acts on the channels of all users at once, which is why both records are fetched again below.
  m.ResetRecvVideo();
  for (uint32_t id : {1u, 2u}) {
    ASSERT_EQ(m.GetUser(id, got), 1);
    EXPECT_EQ(got.vclMgr.HasRecvVideo(), 0);
    EXPECT_EQ(got.vclMgr.GetChannelCount(), 2u);
    EXPECT_EQ(got.vclMgr.GetChannelState(1), 2);  // only the receive flag changes
  }
}

// The users, the finished department tree and the batch still waiting for its end are copied, but
// the local user id is not: it is 1 in the source and stays 0 in the copy.
TEST(UserManagerTest, CopyListsFromKeepsOwnIds) {
  CUserManager main;
  main.SetLocalUserID(1);
  main.AddUser(User(1));
  main.AddUser(User(2));
  main.SetNodeList({Node("n", "")});
  main.AddDeptNodeList({Node("d", "")}, true);
  main.AddDeptNodeList({Node("staged", "")}, false);
  CUserManager kept;
  kept.CopyListsFrom(main);
  // Emptying the source before the checks shows that the copy does not depend on it.
  main.Clear();
  EXPECT_EQ(kept.GetUserCount(), 2u);
  EXPECT_EQ(kept.GetLocalUserID(), 0u);
  EXPECT_TRUE(kept.HasDeptNodeList());
  // An empty last batch closes the series. The waiting node then replaces "d"; without it the tree
  // would end up empty.
  kept.AddDeptNodeList({}, true);  // the staged batch came along
  DeptNodeList out;
  kept.GetDeptNodeList(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].strNodeID, "staged");
}

// The audio-energy thread reads the local user while the main thread keeps
// changing the list; the reads must see whole records.
TEST(UserManagerTest, LocalUserReadWhileListChanges) {
  CUserManager m;
  m.SetLocalUserID(1);
  // The nicks differ in every letter and in length, so a half-written one equals neither. At 40
  // and 80 characters they do not fit the small buffer inside common std::string versions, so each
  // change also touches heap memory.
  const std::string nickA(40, 'a');
  const std::string nickB(80, 'b');
  m.AddUser(User(1, nickA));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    RoomUserInfo got;
    while (!stop.load()) {
      if (m.GetLocalUser(got) != 1 || (got.strNickName != nickA && got.strNickName != nickB)) ++bad;
      (void)m.GetLocalUserID();
    }
  });
  // Ids 100 to 149 come and go in turn to keep the container changing. User 1 is modified but
  // never removed, so the reader may expect to find it every time.
  for (uint32_t i = 0; i < 20000; ++i) {
    RoomUserInfo u = User(100 + i % 50, "someone with a long enough name to allocate");
    m.AddUser(u);
    m.ModifyUser(u.dwUserID, u);
    m.RemoveUser(u.dwUserID);
    m.ModifyUser(1, User(1, i % 2 ? nickA : nickB));
  }
  // Has to come before the join, because the reader loops until it sees the flag.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
