// The participant list over the meeting's own services: a room event hub
// of the test's own feeding the real user list, the list view model
// hearing entering, changed and leaving users in the hub's order (a leaver
// already gone from the list), a row following the local user's new
// records, and a presenter request reaching the room service's subject.
#include "screens/people/participantservices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/meetinginsidemanager.h"
#include "platform/mainloop.h"
#include "screens/people/participantitemviewmodel.h"
#include "screens/people/participantviewmodel.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "ownhubfixture.h"
#include "testing/participantfakes.h"

namespace {

using people::testing::UserRecord;

constexpr uint64_t kRoomLocalId = 700;

class ParticipantRoomServicesTest : public people_test::OwnHubServicesTest {
 protected:
  ParticipantRoomServicesTest() : OwnHubServicesTest(kRoomLocalId) {}
};

TEST_F(ParticipantRoomServicesTest, TheListHearsTheHubsUserEvents) {
  std::shared_ptr<people::ParticipantServices> services = people::RoomParticipantServices();
  EXPECT_EQ(services->localUserId(), kRoomLocalId);
  hub_->OnUserEnter(UserRecord(kRoomLocalId, 3, "Guest", 0));
  auto vm = people::ParticipantViewModel::Make(services);
  vm->subscribeMeetingInside();
  std::vector<std::string> heard;
  platform::reactive::CompositeDisposable subs;
  subs.Add(vm->userEnterSubject->Subscribe([&](const bridge::RoomUserInfoObj& u) {
    heard.push_back("enter " + u.strNickName + " listed " + std::to_string(services->usersList().size()));
  }));
  subs.Add(vm->userLeaveSubject->Subscribe([&](const uint64_t& id) {
    const bool listed = services::UsersService::shareInstance()->queryUserByUserId(id) != nullptr;
    heard.push_back("leave " + std::to_string(id) + (listed ? " listed" : " gone"));
  }));
  subs.Add(vm->userUpdateSubject->Subscribe([&](const uint64_t& id) { heard.push_back("update " + std::to_string(id)); }));
  subs.Add(vm->userDataStateSubject->Subscribe([&](const people::ParticipantViewModel::DataState& d) {
    heard.push_back("data " + std::to_string(d.first) + " " + std::to_string(d.second));
  }));

  hub_->OnUserEnter(UserRecord(7, 2, "Bob", 0));
  hub_->OnUserUpdateInfo(UserRecord(7, 2, "Bobby", 0));
  hub_->OnUserRight(7, 3);
  hub_->OnUserDataState(7, 2);
  hub_->OnUserLeave(7);
  EXPECT_EQ(heard, (std::vector<std::string>{"enter Bob listed 2", "update 7", "update 7", "update 7", "data 7 2",
                                             "leave 7 gone"}));
}

TEST_F(ParticipantRoomServicesTest, ARowFollowsTheLocalUsersNewRecords) {
  std::shared_ptr<people::ParticipantServices> services = people::RoomParticipantServices();
  hub_->OnUserEnter(UserRecord(kRoomLocalId, 2, "Guest", 0));
  people::ParticipantItemViewModel row(services);
  row.setUser(services->localUser());
  EXPECT_TRUE(row.isLocalRow());
  std::vector<bool> applying;
  platform::reactive::Disposable watch =
      row.applyingEnableSignal().Subscribe([&](const bool& v) { applying.push_back(v); });
  // The room makes the local user presenter: a new record in the list.
  hub_->OnUserUpdateInfo(UserRecord(kRoomLocalId, 2, "Guest", 2));
  EXPECT_EQ(applying, (std::vector<bool>{false, true}));
  // The row still holds the earlier record, yet it is the local row.
  EXPECT_NE(row.user(), services->localUser());
  EXPECT_TRUE(row.isLocalRow());
}

TEST_F(ParticipantRoomServicesTest, AnAttendersOwnCameraTapRequestsThePresenterRole) {
  // The request's outcome: 2 may apply, 1 a request is pending already.
  for (const uint8_t dataState : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int(dataState));
    std::shared_ptr<people::ParticipantServices> services = people::RoomParticipantServices();
    bridge::RoomUserInfoObj own = UserRecord(kRoomLocalId, 2, "Guest", dataState);
    own.vclMgr.setVideoChannelManager(std::make_unique<CVideoChannelManager>());
    bridge::VideoChannelObj camera;
    camera.bID = 1;
    own.vclMgr.addChannel(&camera);
    hub_->OnUserEnter(own);
    std::vector<int64_t> outcomes;
    platform::reactive::Disposable watch = services::MeetingRoomService::shareInstance()->applyMaster.Subscribe(
        [&](const int64_t& v) { outcomes.push_back(v); });
    people::ParticipantItemViewModel row(services);
    row.setUser(services->localUser());
    EXPECT_TRUE(row.videoCommand().execute({}));
    EXPECT_EQ(outcomes, std::vector<int64_t>{dataState == 0 ? 2 : 1});
    watch.Dispose();
    services::UsersService::destroy();
    services::MeetingRoomService::destroy();
  }
}

}  // namespace
