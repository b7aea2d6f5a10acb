// The front manager's life: task ids from 1, requests before Init, Exit with
// tasks waiting, main-loop messages it must ignore.
#include <gtest/gtest.h>

#include "webclientfixture.h"

namespace meetingmanager {
namespace {

TEST(FrontManagerLife, NothingIsQueuedBeforeInit) {
  CMeetingFrontManager front;
  EXPECT_EQ(front.QueryDemoRoomInfo([](unsigned, const DemoRoomInfo&) {}), 0u);
  EXPECT_FALSE(front.Init(nullptr, "/nonexistent/meetingMgrCfg.xml", 0));
  EXPECT_EQ(front.QueryDemoRoomInfo([](unsigned, const DemoRoomInfo&) {}), 0u);
  // Other messages and task id 0 are ignored.
  EXPECT_FALSE(CMainThreadWndProcess::GetInstance().OnMessage(100, 1, 0));
  EXPECT_FALSE(CMainThreadWndProcess::GetInstance().OnMessage(101, 0, 0));
  EXPECT_FALSE(CMainThreadWndProcess::GetInstance().OnMessage(101, 12345, 0));
}

class Life : public WebClientFixture {};

TEST_F(Life, TaskIdsCountUpFromOne) {
  // The first tasks of this process.
  EXPECT_EQ(front_.QueryDemoRoomInfo(nullptr), 1u);
  RequestContent c;
  EXPECT_EQ(front_.QueryMobileCode(c, nullptr), 2u);
  EXPECT_EQ(front_.QueryUserInfo(nullptr), 3u);
}

TEST_F(Life, ExitWithTasksPendingDestroysThemWithoutCallbacks) {
  front_.SetNetState(false);
  int calls = 0;
  for (int i = 0; i < 5; ++i) front_.QueryDemoRoomInfo([&](unsigned, const DemoRoomInfo&) { ++calls; });
  front_.QueryUserInfo([&](unsigned, const UserInfo&) { ++calls; });  // waits for a token too
  EXPECT_EQ(CMeetingMgrTaskManager::GetInstance().PendingCount(), 6u);
  front_.Exit();
  EXPECT_EQ(CMeetingMgrTaskManager::GetInstance().PendingCount(), 0u);
  platform::MainLoop::Main().RunFor(50);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(server_.counters().requests, 0);
}

TEST_F(Life, TaskIdsAreUniqueAcrossThreadsAndReplyTypes) {
  IRequestTask::SetNextTaskIdForTesting(0xFFFFFFFEu);
  const unsigned a = front_.QueryDemoRoomInfo(nullptr);
  const unsigned b = front_.QueryUserInfo(nullptr);
  const unsigned c = front_.QueryDeptInfo(nullptr);
  EXPECT_EQ(a, 0xFFFFFFFEu);
  EXPECT_EQ(b, 0xFFFFFFFFu);
  EXPECT_EQ(c, 1u) << "0 never names a task";
}

}  // namespace
}  // namespace meetingmanager
