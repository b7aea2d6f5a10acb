// The user manager adaptor over the engine's own user manager, filled
// through the manager's calls as the room events fill it.
#include "bridge/usermanageradaptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace bridge {
namespace {

// Fills a CUserManager by hand, calls a UserMgrAdaptor laid over it, and checks both the objects
// handed back and the manager's own records. The two share one set of users, so a change made
// through either is seen through the other. Lookups and edits work on copies: a record or object
// changed by a test has no effect until it is passed to a modify call. The tests outside the
// fixture cover a manager with no users and an adaptor with no manager.
RoomUserInfo UserMgrTestUser(uint32_t id, const char* nick) {
  RoomUserInfo u;
  u.dwUserID = id;
  u.strNickName = nick;
  u.bUserRight = roomuser::kRightAttender;
  return u;
}

// Keeps the order of the list, so comparing the ids checks the sorting as well as who is in it.
std::vector<uint64_t> UserMgrTestIds(const std::vector<RoomUserInfoObj>& users) {
  std::vector<uint64_t> ids;
  for (const RoomUserInfoObj& u : users) ids.push_back(u.dwUserID);
  return ids;
}

// Five users, each there for a reason: 5 is local, 2 is the chair, 3 is a plain attender, 4 is
// offline and 6 is in a group room. That makes four online, three of them outside group rooms; the
// expected lists and counts below follow from this.
class UserMgrAdaptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RoomUserInfo local = UserMgrTestUser(5, "Zed");  // sorts last by every other rule
    local.bUserRight = roomuser::kRightListener;
    manager_.AddUser(local);
    RoomUserInfo chair = UserMgrTestUser(2, "Ann");
    chair.bUserRight = roomuser::kRightChair;
    manager_.AddUser(chair);
    manager_.AddUser(UserMgrTestUser(3, "Bob"));
    RoomUserInfo offline = UserMgrTestUser(4, "Cid");
    offline.bUserState = roomuser::kStateOffline;
    manager_.AddUser(offline);
    RoomUserInfo grouped = UserMgrTestUser(6, "Dan");
    grouped.bGroupState = 2;
    manager_.AddUser(grouped);
    manager_.SetLocalUserID(5);
  }

  // Declared before the adaptor that takes its address: members are destroyed in reverse order, so
  // the manager outlives the adaptor.
  CUserManager manager_;
  UserMgrAdaptor adaptor_{&manager_};
};

TEST_F(UserMgrAdaptorTest, UserListHoldsTheOnlineUsersOutsideGroupRoomsLocalFirst) {
  std::vector<RoomUserInfoObj> users(3);  // emptied first
  adaptor_.getUserList(&users);
  // User 4 is left out as offline and 6 for its group state. The local user 5 leads, and the
  // chair's higher right puts 2 before 3.
  EXPECT_EQ(UserMgrTestIds(users), (std::vector<uint64_t>{5, 2, 3}));
  EXPECT_EQ(users[1].strNickName, "Ann");
  EXPECT_EQ(users[1].bUserRight, roomuser::kRightChair);
}

TEST_F(UserMgrAdaptorTest, OnlineCountIncludesTheLocalUserAndGroupRoomUsers) {
  // Users 5, 2, 3 and 6 count. This is one more than getUserList gives, as that leaves out user 6.
  EXPECT_EQ(adaptor_.getOnlineCount(), 4u);
  EXPECT_TRUE(adaptor_.modifyUserOffline(5));
  EXPECT_EQ(adaptor_.getOnlineCount(), 3u);
}

TEST_F(UserMgrAdaptorTest, RemoveAndOfflineAnswerTrueAlsoForUnknownUsers) {
  EXPECT_TRUE(adaptor_.removeUser(99));
  EXPECT_TRUE(adaptor_.modifyUserOffline(99));
  // The manager's count takes in the offline user too, hence 5 here against an online count of 4.
  // The true answers above therefore do not mean that a user was found.
  EXPECT_EQ(manager_.GetUserCount(), 5u);

  EXPECT_TRUE(adaptor_.removeUser(3));
  // The value is 2^32 + 2 and its low 32 bits are 2, so Ann goes offline.
  EXPECT_TRUE(adaptor_.modifyUserOffline(0x100000002ULL));  // cut to user 2
  std::vector<RoomUserInfoObj> users;
  adaptor_.getUserList(&users);
  // User 3 is removed, 2 and 4 are offline and 6 is in a group room, which leaves the local user.
  EXPECT_EQ(UserMgrTestIds(users), (std::vector<uint64_t>{5}));
}

TEST_F(UserMgrAdaptorTest, TheLocalUserSortsFirstWhateverTheOtherFieldsHold) {
  RoomUserInfoObj local;
  local.dwUserID = 5;
  // The local user is made to lose on state and seat, and the other also has the better level and
  // right. Only the match with the manager's local id, 5, can put it first.
  local.bUserState = roomuser::kStateOffline;
  local.nSeatList = 0;
  RoomUserInfoObj other;
  other.dwUserID = 2;
  other.nSeatList = 1;
  other.bUserLevel = 9;
  other.bUserRight = roomuser::kRightChair;
  EXPECT_LT(adaptor_.compareUser(&local, &other), 0);
  EXPECT_GT(adaptor_.compareUser(&other, &local), 0);
}

// In each case the first user wins by the rule named. Where the second is given an edge, it is on
// a later rule, so rules applied in the wrong order would turn the result round.
TEST_F(UserMgrAdaptorTest, CompareFollowsStateSeatLevelRightThenName) {
  struct Case {
    const char* what;
    RoomUserInfoObj first;
    RoomUserInfoObj second;
  };
  // Ids 10 and 11 keep clear of the local id 5, so the local-first rule does not decide any case.
  auto user = [](uint64_t id) {
    RoomUserInfoObj u;
    u.dwUserID = id;
    return u;
  };
  std::vector<Case> cases;
  {
    Case c{"online before offline", user(10), user(11)};
    c.second.bUserState = roomuser::kStateOffline;
    c.first.strNickName = "z";
    cases.push_back(c);
  }
  {
    Case c{"a seat before none", user(10), user(11)};
    // The second user's seat field is left at its default, which counts as no seat. Seat 9 must
    // still win, and the second user's level 9 must not matter because seats are compared before
    // levels.
    c.first.nSeatList = 9;
    c.second.bUserLevel = 9;
    cases.push_back(c);
  }
  {
    Case c{"lower seat first", user(10), user(11)};
    c.first.nSeatList = 2;
    c.second.nSeatList = 3;
    cases.push_back(c);
  }
  {
    Case c{"higher level first", user(10), user(11)};
    c.first.bUserLevel = 2;
    c.second.bUserRight = roomuser::kRightChair;
    cases.push_back(c);
  }
  {
    Case c{"higher right first", user(10), user(11)};
    c.first.bUserRight = roomuser::kRightChair;
    c.first.strNickName = "z";
    c.second.strNickName = "a";
    cases.push_back(c);
  }
  {
    Case c{"nick names byte by byte", user(10), user(11)};
    // The names part at the second byte, b before c, with the earlier rules all tied.
    c.first.strNickName = "Ab";
    c.second.strNickName = "Ac";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    EXPECT_LT(adaptor_.compareUser(&c.first, &c.second), 0) << c.what;
    // Swapping the arguments must turn the sign round, or a sort built on this comparison would
    // have no consistent order.
    EXPECT_GT(adaptor_.compareUser(&c.second, &c.first), 0) << c.what;
  }
}

TEST_F(UserMgrAdaptorTest, AMissingUserComparesAsADefaultOne) {
  RoomUserInfoObj offline;
  offline.dwUserID = 10;
  offline.bUserState = roomuser::kStateOffline;
  // The null is compared as a default record, which counts as online and so comes before the
  // offline user.
  EXPECT_LT(adaptor_.compareUser(nullptr, &offline), 0);
  EXPECT_EQ(adaptor_.compareUser(nullptr, nullptr), 0);
}

TEST_F(UserMgrAdaptorTest, GetUserFillsAKnownUserAndLeavesTheObjectForAnUnknownOne) {
  RoomUserInfoObj user;
  // These values must survive the failed lookup, so an object that was cleared or partly filled
  // would show.
  user.strNickName = "kept";
  user.bUserRight = 9;
  EXPECT_FALSE(adaptor_.getUser(99, &user));
  EXPECT_EQ(user.strNickName, "kept");
  EXPECT_EQ(user.bUserRight, 9);

  EXPECT_TRUE(adaptor_.getUser(0x100000002ULL, &user));  // cut to user 2
  EXPECT_EQ(user.dwUserID, 2u);
  EXPECT_EQ(user.strNickName, "Ann");
  EXPECT_EQ(user.bUserRight, roomuser::kRightChair);
}

TEST_F(UserMgrAdaptorTest, DataUserIsThePresenter) {
  RoomUserInfoObj user;
  user.strNickName = "kept";
  // No user of the fixture is the presenter, so both calls answer false and the object keeps its
  // name.
  EXPECT_FALSE(adaptor_.hasDataUser());
  EXPECT_FALSE(adaptor_.getDataUser(&user));
  EXPECT_EQ(user.strNickName, "kept");

  RoomUserInfo presenter;
  // GetUser fills a copy, so the presenter state counts only once ModifyUser has written it back.
  ASSERT_EQ(manager_.GetUser(3, presenter), 1);
  presenter.bDataState = roomuser::kDataPresenter;
  ASSERT_EQ(manager_.ModifyUser(3, presenter), 1);
  EXPECT_TRUE(adaptor_.hasDataUser());
  EXPECT_TRUE(adaptor_.getDataUser(&user));
  EXPECT_EQ(user.dwUserID, 3u);
  EXPECT_EQ(user.strNickName, "Bob");
}

TEST_F(UserMgrAdaptorTest, LocalUser) {
  EXPECT_EQ(adaptor_.getLocalUserID(), 5u);
  RoomUserInfoObj user;
  EXPECT_TRUE(adaptor_.getLocalUser(&user));
  EXPECT_EQ(user.dwUserID, 5u);
  EXPECT_EQ(user.strNickName, "Zed");
}

TEST(UserMgrAdaptorEmpty, LocalUserNotYetKnownStillConvertsADefaultRecord) {
  CUserManager manager;
  UserMgrAdaptor adaptor(&manager);
  RoomUserInfoObj user;
  user.dwUserID = 77;
  user.bEnableChat = 2;
  user.bVNCAudioID = 3;
  user.strNickName = "kept";
  // False does not mean untouched here, unlike getUser for an unknown id: the id goes from 77 to 0
  // and chat from 2 to 0, while the name stays. A caller has to look at the result before using
  // the object.
  EXPECT_FALSE(adaptor.getLocalUser(&user));
  EXPECT_EQ(user.dwUserID, 0u);
  EXPECT_EQ(user.TerminalType, 1);
  EXPECT_EQ(user.bEnableChat, 0);
  EXPECT_EQ(user.bVNCAudioID, 0);
  EXPECT_EQ(user.strNickName, "kept");
}

TEST_F(UserMgrAdaptorTest, ModifyUserStoresTheObjectAndKeepsWhatItDoesNotCarry) {
  RoomUserInfo stored;
  ASSERT_EQ(manager_.GetUser(3, stored), 1);
  // Set in the manager's record ahead of the edit: the device id 2 and the short number 800 must
  // both still be there after modifyUser.
  stored.nDefVideoDevID = 2;
  stored.dwShortNumber = 800;
  stored.audioChannel.dwSourceID = 0;
  ASSERT_EQ(manager_.ModifyUser(3, stored), 1);

  RoomUserInfoObj user;
  ASSERT_TRUE(adaptor_.getUser(3, &user));
  user.strNickName = "Bobby";
  // Stored as 1, not as 2: the check below shows that the value is not copied as it stands.
  user.bEnableChat = 2;
  user.nDefVideoDevID = 7;  // not the app's to change
  // A null channel must not keep the real one added after it from being stored.
  user.vclMgr.addChannel(nullptr);
  VideoChannelObj camera;
  camera.bID = 1;
  camera.bState = 2;
  user.vclMgr.addChannel(&camera);
  EXPECT_TRUE(adaptor_.modifyUser(3, &user));

  RoomUserInfo after;
  ASSERT_EQ(manager_.GetUser(3, after), 1);
  EXPECT_EQ(after.strNickName, "Bobby");
  EXPECT_EQ(after.bEnableChat, 1);
  EXPECT_EQ(after.nDefVideoDevID, 2u);
  EXPECT_EQ(after.dwShortNumber, 800u);
  // The camera's state of 2 has gone from the object's channel list into the manager's record
  // under channel id 1.
  EXPECT_EQ(after.vclMgr.GetChannelState(1), 2);
}

TEST_F(UserMgrAdaptorTest, ModifyUserRefusesAMissingObjectAndAnUnknownUser) {
  EXPECT_FALSE(adaptor_.modifyUser(3, nullptr));
  RoomUserInfoObj user;
  user.dwUserID = 99;
  // The object's id agrees with the argument, so the refusal comes from the missing record. The
  // unchanged count shows that modifyUser does not add a user.
  EXPECT_FALSE(adaptor_.modifyUser(99, &user));
  EXPECT_EQ(manager_.GetUserCount(), 5u);
}

TEST_F(UserMgrAdaptorTest, TreeNodesAreAppendedInTheManagersOrder) {
  // Each node names the one before it as its parent. No level is set here; the levels 1, 2 and 3
  // expected below follow from that chain.
  DeptNodeList nodes(3);
  nodes[0].nNodeType = 2;
  nodes[0].strNodeID = "root";
  nodes[0].strNodeName = "Company";
  nodes[1].nNodeType = 2;
  nodes[1].strNodeID = "sales";
  nodes[1].strNodeName = "Sales \xE9\x94\x80";
  nodes[1].strParentID = "root";
  nodes[2].nNodeType = 2;
  nodes[2].strNodeID = "bad";
  nodes[2].strNodeName = "bad\xC3";  // not UTF-8: gives the empty name
  nodes[2].strParentID = "sales";
  manager_.AddDeptNodeList(nodes, true);

  // One entry is there beforehand and the three nodes go after it, which makes 4. getUserList, by
  // contrast, empties its list first.
  std::vector<DeptNodeInfoObj> list(1);
  list[0].strNodeID = "earlier";
  EXPECT_TRUE(adaptor_.getUserTreeNodeList(&list));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].strNodeID, "earlier");
  EXPECT_EQ(list[1].strNodeID, "root");
  EXPECT_EQ(list[1].strParentID, "");
  EXPECT_EQ(list[1].nLevel, 1);
  EXPECT_EQ(list[1].nNodeType, 2);
  EXPECT_EQ(list[2].strNodeName, "Sales \xE9\x94\x80");
  EXPECT_EQ(list[2].strParentID, "root");
  EXPECT_EQ(list[2].nLevel, 2);
  // Only the name is lost. The node itself is still listed, at level 3 under its parent.
  EXPECT_EQ(list[3].strNodeName, "");
  EXPECT_EQ(list[3].nLevel, 3);
}

TEST_F(UserMgrAdaptorTest, ShowUserTreeReachesTheManager) {
  adaptor_.setShowUserTree(true);
  // The manager holds the switch as a number, so true is expected as 1.
  EXPECT_EQ(manager_.GetShowUserTree(), 1);
  EXPECT_TRUE(adaptor_.getShowUserTree());
  adaptor_.setShowUserTree(false);
  EXPECT_FALSE(adaptor_.getShowUserTree());
}

TEST(UserMgrAdaptorEmpty, WithoutAManagerItAnswersAsAnEmptyList) {
  UserMgrAdaptor adaptor;
  RoomUserInfoObj user;
  user.strNickName = "kept";
  // Two entries to begin with, so the check below shows that the list is cleared even with no
  // manager to read.
  std::vector<RoomUserInfoObj> users(2);
  std::vector<DeptNodeInfoObj> nodes;
  EXPECT_FALSE(adaptor.getUser(1, &user));
  EXPECT_FALSE(adaptor.getLocalUser(&user));
  EXPECT_FALSE(adaptor.getDataUser(&user));
  EXPECT_FALSE(adaptor.modifyUser(1, &user));
  EXPECT_EQ(user.strNickName, "kept");
  adaptor.getUserList(&users);
  EXPECT_TRUE(users.empty());
  EXPECT_FALSE(adaptor.getUserTreeNodeList(&nodes));
  EXPECT_EQ(adaptor.getOnlineCount(), 0u);
  EXPECT_EQ(adaptor.getLocalUserID(), 0u);
  // True as for an unknown user when there is a manager, so the answer never tells whether someone
  // was removed.
  EXPECT_TRUE(adaptor.removeUser(1));
  EXPECT_EQ(adaptor.compareUser(&user, &user), 0);
}

}  // namespace
}  // namespace bridge
