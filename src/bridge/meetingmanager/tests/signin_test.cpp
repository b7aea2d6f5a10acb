// Sign-in and room list on a private server: the front-server login's
// answers reach the manager as its receiver (here called as its notify
// object calls them, on the main loop).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "platform/mainloop.h"

namespace bridge {
namespace {

struct AccessCall {
  int64_t id;
  bool ok;
  int64_t code;
  friend bool operator==(const AccessCall&, const AccessCall&) = default;
};

struct ListCall {
  int64_t code;
  tagRoomListObj list;
};

RoomInfoObj PrivateRoom(uint64_t id, const std::string& name, uint64_t users) {
  RoomInfoObj room;
  room.dwRoomID = id;
  room.strRoomName = name;
  room.dwMaxUserCount = 50;
  room.dwCurUserCount = users;
  room.strRoomNodeID = "node-" + std::to_string(id);
  return room;
}

class PrivateSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_->publicLogin = false;
    services_->logOut = false;
    SetWebClientServices(services_);
  }
  void TearDown() override {
    front_.reset();
    SetWebClientServices(nullptr);
  }
  AccessBlock Access() {
    return [this](int64_t id, bool ok, int64_t code) { access_.push_back({id, ok, code}); };
  }
  RequestBlock<tagRoomListObj> Lists() {
    return [this](int64_t code, const tagRoomListObj* list) {
      ASSERT_NE(list, nullptr);
      lists_.push_back({code, *list});
    };
  }
  void SignedIn() {
    EXPECT_EQ(front_->accessUser("ann", "pw", Access()), 0);  // no access text: no token request
    front_->OnActionResult(0);
    ASSERT_TRUE(front_->isPrivateLoginSuccess());
    access_.clear();
  }

  std::shared_ptr<StandInWebClientServices> services_ = std::make_shared<StandInWebClientServices>();
  std::shared_ptr<MeetingFrontManager> front_ = MeetingFrontManager::create();
  std::vector<AccessCall> access_;
  std::vector<ListCall> lists_;
};

TEST_F(PrivateSignInTest, LoginServerResultReachesTheAccessBlockOnce) {
  struct Case {
    int32_t result;
    AccessCall expected;
    bool success;
  } cases[] = {{0, {1, true, 0}, true}, {6146, {1, false, 6146}, false}, {6145, {1, false, 6145}, false},
               {17, {1, false, 17}, false}};
  for (const auto& c : cases) {
    access_.clear();
    EXPECT_EQ(front_->accessUser("ann", "pw", Access()), 0);
    EXPECT_FALSE(front_->isPrivateLoginSuccess());
    front_->OnActionResult(c.result);
    front_->OnActionResult(c.result);  // a second answer finds no block
    EXPECT_EQ(access_, (std::vector<AccessCall>{c.expected})) << c.result;
    EXPECT_EQ(front_->isPrivateLoginSuccess(), c.success) << c.result;
  }
}

TEST_F(PrivateSignInTest, UnansweredSignInRunsTheTimeOutHandlerNotTheBlock) {
  front_->setRequestTimeOut(0.2);
  int timeOuts = 0;
  front_->setTimeOutBlock([&] { ++timeOuts; });
  EXPECT_EQ(front_->accessUser("ann", "pw", Access()), 0);
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return timeOuts == 1; }, 30000));
  // A late success still counts, without a block to call.
  front_->OnActionResult(0);
  EXPECT_TRUE(access_.empty());
  EXPECT_TRUE(front_->isPrivateLoginSuccess());
}

TEST_F(PrivateSignInTest, AnEarlierSignInsTimeOutDoesNotEndALaterOne) {
  int timeOuts = 0;
  front_->setTimeOutBlock([&] { ++timeOuts; });
  front_->setRequestTimeOut(0.1);
  EXPECT_EQ(front_->accessUser("ann", "old", Access()), 0);
  front_->setRequestTimeOut(30);
  EXPECT_EQ(front_->accessUser("ann", "pw", Access()), 0);
  // The first attempt's check comes due; the second attempt still waits.
  platform::MainLoop::Main().RunFor(500);
  EXPECT_EQ(timeOuts, 0);
  front_->OnActionResult(0);
  EXPECT_EQ(access_, (std::vector<AccessCall>{{1, true, 0}}));
}

// Without a sign-in nothing is asked of the login server and nothing could
// answer: the list fails at once (on a later turn) with an empty failed
// list, instead of leaving its caller waiting for good.
TEST_F(PrivateSignInTest, RoomListWithoutSignInOrCacheFailsOnALaterTurn) {
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, Lists()), 0);
  EXPECT_FALSE(front_->isQueryMeetingRoom());
  EXPECT_TRUE(lists_.empty()) << "not within the call";
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return !lists_.empty(); }, 5000));
  ASSERT_EQ(lists_.size(), 1u);
  EXPECT_EQ(lists_[0].code, -1);
  EXPECT_TRUE(lists_[0].list.roomList.empty());
  // The login server's late answers find no block.
  front_->OnLoadRoomList({PrivateRoom(1, "a", 1)});
  front_->OnLoadRoomFailed(0);
  EXPECT_EQ(lists_.size(), 1u);
}

TEST_F(PrivateSignInTest, GatesOfTheRoomList) {
  services_->logOut = true;
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, Lists()), -1);
  services_->logOut = false;
  services_->internet = false;
  int calls = 0;
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20,
                                                 [&](int64_t code, const tagRoomListObj* list) {
                                                   ++calls;
                                                   EXPECT_EQ(code, kNoInternetCode);
                                                   EXPECT_EQ(list, nullptr);
                                                 }),
            0);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(lists_.empty());
}

TEST_F(PrivateSignInTest, RoomListsMergeByRoomIdAndAreCached) {
  SignedIn();
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, Lists()), 0);
  EXPECT_TRUE(front_->isQueryMeetingRoom());
  front_->OnLoadRoomList({PrivateRoom(1, "a", 1), PrivateRoom(2, "b", 0)});
  // The server lists room 1 again with another user count, and a new room.
  front_->OnLoadRoomList({PrivateRoom(1, "a", 4), PrivateRoom(3, "c", 2)});
  ASSERT_EQ(lists_.size(), 2u);
  const tagRoomListObj& merged = lists_[1].list;
  EXPECT_EQ(lists_[1].code, 0);
  EXPECT_EQ(merged.rep.nCode, 1);
  ASSERT_EQ(merged.roomList.size(), 3u);
  EXPECT_EQ(merged.totalCount, 3);
  EXPECT_EQ(merged.roomList[0].roomId, 1);
  EXPECT_EQ(merged.roomList[0].curUserCount, 4);
  EXPECT_EQ(merged.roomList[0].nodeID, "node-1");
  EXPECT_EQ(merged.roomList[2].roomName, "c");
  EXPECT_TRUE(front_->isQueryMeetingRoom());  // kept for further lists
  // A failure now answers from the cache and ends the wait.
  front_->OnLoadRoomFailed(5);
  ASSERT_EQ(lists_.size(), 3u);
  EXPECT_EQ(lists_[2].code, 0);
  EXPECT_EQ(lists_[2].list.roomList.size(), 3u);
  EXPECT_FALSE(front_->isQueryMeetingRoom());
  // Signed out of the login server, a request is answered from the cache.
  front_->accessUser("ann", "pw", Access());
  front_->OnActionResult(6146);
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, Lists()), 0);
  ASSERT_EQ(lists_.size(), 4u);
  EXPECT_EQ(lists_[3].list.roomList.size(), 3u);
  // Logging out drops the cache: the next list fails.
  front_->loginout();
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, Lists()), 0);
  EXPECT_EQ(lists_.size(), 4u);
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return lists_.size() == 5u; }, 5000));
  EXPECT_EQ(lists_[4].code, -1);
  EXPECT_TRUE(lists_[4].list.roomList.empty());
}

TEST_F(PrivateSignInTest, UnansweredRoomListEndsWithAnEmptyFailedList) {
  SignedIn();
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, Lists()), 0);
  // The private wait is fixed at ten seconds.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return !lists_.empty(); }, 30000));
  ASSERT_EQ(lists_.size(), 1u);
  EXPECT_EQ(lists_[0].code, -1);
  EXPECT_TRUE(lists_[0].list.roomList.empty());
  EXPECT_FALSE(front_->isQueryMeetingRoom());
}

// Blocks that start again: each new request keeps its block and its wait.
TEST_F(PrivateSignInTest, ASignInRetriedFromItsBlockIsKept) {
  bool retried = false;
  EXPECT_EQ(front_->accessUser("ann", "bad", [&](int64_t, bool ok, int64_t code) {
    access_.push_back({1, ok, code});
    if (!retried) {
      retried = true;
      front_->accessUser("ann", "pw", Access());
    }
  }),
            0);
  front_->OnActionResult(6146);
  ASSERT_EQ(access_.size(), 1u);
  EXPECT_EQ(access_[0].code, 6146);
  // The retry's answer reaches the retry's block.
  front_->OnActionResult(0);
  ASSERT_EQ(access_.size(), 2u);
  EXPECT_TRUE(access_[1].ok);
}

TEST_F(PrivateSignInTest, ACachedListSurvivesABlockThatLogsOut) {
  SignedIn();
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, Lists()), 0);
  front_->OnLoadRoomList({PrivateRoom(1, "a", 1), PrivateRoom(2, "b", 0)});
  front_->accessUser("ann", "pw", Access());
  front_->OnActionResult(6146);
  size_t rooms = 0;
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, [&](int64_t, const tagRoomListObj* list) {
    front_->loginout();  // drops the cache while the list is being read
    rooms = list->roomList.size();
  }),
            0);
  EXPECT_EQ(rooms, 2u);
}

TEST_F(PrivateSignInTest, ARoomListAskedFromItsBlockKeepsItsWait) {
  SignedIn();
  bool again = false;
  EXPECT_EQ(front_->queryAllMeetingRoomWithCount(20, [&](int64_t, const tagRoomListObj*) {
    if (!again) {
      again = true;
      front_->queryAllMeetingRoomWithCount(20, Lists());
    }
  }),
            0);
  front_->OnLoadRoomList({PrivateRoom(1, "a", 1)});
  ASSERT_TRUE(again);
  // The second request is never answered: its own ten seconds end it.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return !lists_.empty(); }, 30000));
  EXPECT_EQ(lists_[0].code, 0);  // the cache answers the failed wait
  EXPECT_FALSE(front_->isQueryMeetingRoom());
}

}  // namespace
}  // namespace bridge
