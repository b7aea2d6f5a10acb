// The participant list screen's sources over the meeting's own services: a
// room event hub of the test's own feeding the real user list, the count
// and the sort switch of the user service, the room's landscape value and
// chat-check events, and the online-count notification on the default
// centre, which the meeting information screen listens to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "screens/people/participantscreen.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "ownhubfixture.h"
#include "testing/participantfakes.h"

namespace {

using people::testing::UserRecord;

constexpr uint64_t kPssLocalId = 710;

class ParticipantScreenSourcesTest : public people_test::OwnHubServicesTest {
 protected:
  ParticipantScreenSourcesTest() : OwnHubServicesTest(kPssLocalId) {}
};

TEST_F(ParticipantScreenSourcesTest, TheUserServicesCountAndSortSwitch) {
  people::ParticipantScreenSources s = people::RoomParticipantScreenSources();
  hub_->OnUserEnter(UserRecord(kPssLocalId, 3, "Guest"));
  hub_->OnUserEnter(UserRecord(21, 2, "Bob"));
  hub_->OnUserEnter(UserRecord(22, 2, "Carol"));
  EXPECT_EQ(s.currentUserNumber(), 3u);
  s.setNeedSort(true);
  EXPECT_TRUE(services::UsersService::shareInstance()->needSort());
  s.sortUserList();
  s.setNeedSort(false);
  EXPECT_FALSE(services::UsersService::shareInstance()->needSort());
  hub_->OnUserLeave(22);
  EXPECT_EQ(s.currentUserNumber(), 2u);
}

TEST_F(ParticipantScreenSourcesTest, TheRoomsLandscapeValueAndChatCheckEvents) {
  people::ParticipantScreenSources s = people::RoomParticipantScreenSources();
  auto room = services::MeetingRoomService::shareInstance();
  room->isLandscape.set(true);
  std::vector<bool> landscape;
  platform::reactive::Disposable watch = s.isLandscape().Subscribe([&](const bool& v) { landscape.push_back(v); });
  room->isLandscape.set(false);
  EXPECT_EQ(landscape, (std::vector<bool>{true, false})) << "the value now, then each change";
  std::vector<bool> checks;
  platform::reactive::Disposable check = s.roomEnableChatCheck().Subscribe([&](const bool& v) { checks.push_back(v); });
  hub_->OnRoomEnableChatCheck(true);
  hub_->OnRoomEnableChatCheck(false);
  EXPECT_EQ(checks, (std::vector<bool>{true, false}));
  room->currentRoomInfo().bEnableChatCheck = true;
  EXPECT_TRUE(s.roomChatCheck());
  // A camera command without a room to send it to is dropped.
  watch.Dispose();
  services::MeetingRoomService::destroy();
  EXPECT_FALSE(s.roomChatCheck());
  s.userVideoState(21, 1, 2);
}

TEST_F(ParticipantScreenSourcesTest, TheOnlineCountIsPostedOnTheDefaultCentre) {
  people::ParticipantScreenSources s = people::RoomParticipantScreenSources();
  int heard = 0;
  const uint64_t id = platform::NotificationCenter::Default().AddObserver(
      "refreshCurrentRoomOnlineCount", [&](const platform::Notification&) { ++heard; });
  s.postOnlineCount();
  platform::NotificationCenter::Default().RemoveObserver(id);
  EXPECT_EQ(heard, 1);
}

}  // namespace
