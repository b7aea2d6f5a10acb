// The video area's view model: trimming the received videos to the room's
// allowance (never the presenter's, never a user who left), the routing of
// single taps, the video blocks of tiles, equality of received videos and
// the end of its subjects.
#include "screens/room/avviewmodel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "shell/viewmodel.h"

namespace {

using bridge::DataBlockObj;
using platform::reactive::Disposable;
using room::AVViewModel;
using room::UserMediaInfoObj;
using room::VideoTileIds;
using room::VideoTileTap;
using services::MeetingRoomService;
using services::UsersService;

// Differs from the ids the tests give to room users (1 to 3), so none of those is taken for the
// local user.
constexpr uint64_t kAreaLocalId = 500;

// A hub of the test's own, a user manager naming the local user, the room's
// allowance of received videos and the users of the room.
class AVViewModelTest : public ::testing::Test {
 protected:
  // The view model is created last, once the user manager, the manual timer and the hub are in
  // place, so whatever it looks up while being built comes from this fixture.
  void SetUp() override {
    engineUsers_.SetLocalUserID(kAreaLocalId);
    // The adaptor is given the address of a fixture member, which is why TearDown resets userMgr
    // while engineUsers_ still exists.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    services::SetRoomTimer(std::make_shared<services::ManualRoomTimer>());
    services::InstallRoomServices(hub_);
    // The room configuration belongs to a process-wide singleton and SetAllowance writes straight
    // into it, so a copy is kept for TearDown to put back.
    keptConfig_ = CConfDataContainer::GetInstance()->GetCurrentRoomInfo().roomConfig;
    vm_ = shell::ViewModel::Create<AVViewModel>();
  }
  void TearDown() override {
    // The view model goes first, while the services it was built on still stand; the singletons
    // are destroyed and the default hub put back after that.
    vm_.reset();
    CConfDataContainer::GetInstance()->GetCurrentRoomInfo().roomConfig = keptConfig_;
    MeetingRoomService::destroy();
    UsersService::destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    // Drains the main loop so that work queued by one test doesn't run in the middle of the next.
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }

  void SetAllowance(uint32_t videos) {
    CConfDataContainer::GetInstance()->GetCurrentRoomInfo().roomConfig.VideoBrdCount = videos;
  }
  // A user of the room: right 2 (attender), data state 2 for the presenter.
  void AddUser(uint64_t id, bool presenter) {
    bridge::RoomUserInfoObj info;
    info.dwUserID = id;
    info.bUserRight = 2;
    info.bDataState = presenter ? 2 : 0;
    UsersService::shareInstance()->addUser(&info);
  }

  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  CUserManager engineUsers_;
  ::RoomConfig keptConfig_;
  std::shared_ptr<AVViewModel> vm_;
};

// For the five signals only their existence is checked here; what they carry is covered by the
// tests below.
TEST_F(AVViewModelTest, ANewViewModelReceivesNothingAndShowsNoTileFullScreen) {
  EXPECT_TRUE(vm_->userMediaInfos().empty());
  EXPECT_FALSE(vm_->isOpenLocalVideo());
  EXPECT_FALSE(vm_->isSingleVideoFullScreen());
  EXPECT_EQ(UserMediaInfoObj(0, 0), vm_->fullUserMedia());
  EXPECT_TRUE(vm_->updateVideoPostionSignal());
  EXPECT_TRUE(vm_->singleTapGestureSignal());
  EXPECT_TRUE(vm_->singleViewFullScreenSignal());
  EXPECT_TRUE(vm_->singleViewExitFullScreenSignal());
  EXPECT_TRUE(vm_->switchSmallAndLargeVideoSignal());
}

TEST_F(AVViewModelTest, TrimmingRemovesTheFirstVideoOfAnAttenderWhoIsStillThere) {
  // Users: 1 presenter, 2 and 3 attenders, 4 has left (unknown).
  struct Case {
    std::string name;
    uint32_t allowance;
    std::vector<int64_t> received;
    std::vector<int64_t> left;
  };
  // In the first case three videos exceed an allowance of 2, so one must go: 1 is the presenter, 2
  // is the first attender still in the room, and {1, 3} remains. The last case is over by two, yet
  // a single call removes only user 2, so one call need not bring the list within the allowance.
  const std::vector<Case> cases = {
      {"presenter first, two attenders, room allows 2", 2, {1, 2, 3}, {1, 3}},
      {"allowance 0, one attender", 0, {2}, {}},
      {"allowance 0, the presenter only", 0, {1}, {1}},
      {"a user who left is never trimmed", 1, {4, 2}, {4}},
      {"only the presenter and users who left", 0, {4, 1, 4}, {4, 1, 4}},
      {"within the allowance nothing goes", 3, {1, 2, 3}, {1, 2, 3}},
      {"one entry per call", 1, {2, 3, 1}, {3, 1}},
  };
  // User 4 is deliberately not added, which is how the cases express someone who has left while
  // their video is still listed.
  AddUser(1, true);
  AddUser(2, false);
  AddUser(3, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetAllowance(c.allowance);
    // userMediaInfos() gives access to the view model's own list, so each case empties and refills
    // it in place. The order of filling matters, because the first removable entry is the one
    // taken.
    vm_->userMediaInfos().clear();
    for (int64_t id : c.received) vm_->userMediaInfos().emplace_back(id, 0);
    vm_->deleteOverflowedVideo();
    // The ids are collected in list order, so the comparison also shows that the remaining entries
    // keep their order.
    std::vector<int64_t> left;
    for (const UserMediaInfoObj& m : vm_->userMediaInfos()) left.push_back(m.userID());
    EXPECT_EQ(c.left, left);
  }
}

TEST_F(AVViewModelTest, ReceivedVideosAreFoundByTheirIds) {
  // Both entries belong to user 7 and differ only in the second id, so a search that compared user
  // ids alone would stop at index 0 instead of 1.
  vm_->userMediaInfos().emplace_back(7, 1);
  vm_->userMediaInfos().emplace_back(7, 2);
  const UserMediaInfoObj wanted = UserMediaInfoObj::initWithUserID(7, 2);
  auto found = std::find(vm_->userMediaInfos().begin(), vm_->userMediaInfos().end(), wanted);
  ASSERT_NE(vm_->userMediaInfos().end(), found);
  EXPECT_EQ(1, found - vm_->userMediaInfos().begin());
  EXPECT_TRUE(wanted.isEqual(UserMediaInfoObj(7, 2)));
  // The same two numbers swapped must not be equal, which rules out a comparison that ignores
  // which id is which.
  EXPECT_FALSE(wanted.isEqual(UserMediaInfoObj(2, 7)));
  EXPECT_FALSE(wanted.isEqual(UserMediaInfoObj(7, 1)));
}

TEST_F(AVViewModelTest, SingleTapsShowTheToolBarOrSwapTheTileWithTheLargeView) {
  struct Case {
    std::string name;
    VideoTileTap tap;
    int toolBar;
    std::vector<VideoTileIds> swaps;
    bool fullScreen = false;
  };
  // Each tap states whether it hit the large view, then the ids of the tile. Outside full screen a
  // tap either raises the tool bar or asks for a swap, or does nothing for an empty small tile. In
  // full screen the same small tile {7, 1} that would be swapped raises the tool bar instead.
  const std::vector<Case> cases = {
      {"the large view shows the tool bar", {true, 7, 1}, 1, {}},
      {"an empty large view shows it too", {true, 0, 0}, 1, {}},
      {"a small tile with a user is swapped", {false, 7, 1}, 0, {{7, 1}}},
      {"an empty small tile does nothing", {false, 0, 0}, 0, {}},
      // The tile filling the room is all there is to tap: the bars come.
      {"a strip tile filling the room shows the tool bar", {false, 7, 1}, 1, {}, true},
      {"the large tile filling the room shows it too", {true, 7, 1}, 1, {}, true},
  };
  std::shared_ptr<MeetingRoomService> room = MeetingRoomService::shareInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int toolBar = 0;
    std::vector<VideoTileIds> swaps;
    // Both subscriptions are declared after the counter and the list they capture by reference, so
    // they are destroyed before them at the end of each round.
    Disposable shown = room->showToolsBar.Subscribe([&](const platform::reactive::Unit&) { ++toolBar; });
    Disposable swapped =
        vm_->switchSmallAndLargeVideoSignal()->Subscribe([&](const VideoTileIds& ids) { swaps.push_back(ids); });
    // The mode has to be set before the tap is sent, as it decides how the tap is routed.
    vm_->setIsSingleVideoFullScreen(c.fullScreen);
    vm_->singleTapGestureSignal()->OnNext(c.tap);
    vm_->setIsSingleVideoFullScreen(false);
    EXPECT_EQ(c.toolBar, toolBar);
    EXPECT_EQ(c.swaps, swaps);
  }
}

TEST_F(AVViewModelTest, ATilesVideoBlockKeepsThePositionItHasInTheLayout) {
  services::LocalLayoutModel& layout = MeetingRoomService::shareInstance()->layoutModel();
  DataBlockObj listed;
  listed.dataType = 6;
  listed.dataID = 7;
  listed.userData = 2;
  listed.pos = 5;
  // The second block shares type and id with the first and is stored ahead of it, so a lookup that
  // ignored userData would return position 9 instead of 5.
  DataBlockObj other = listed;
  other.userData = 1;
  other.pos = 9;
  layout.videoBlockList.set({other, listed});
  struct Case {
    std::string name;
    uint64_t dataID;
    uint64_t userData;
    int64_t pos;
    uint8_t wantPos;
    uint32_t wantUserData;
  };
  // User data is compared after being cut to 32 bits: 0x100000002 becomes 2 and finds the listed
  // block. A given position is cut to 8 bits when the block isn't listed: 300 - 256 = 44. For
  // listed blocks the given position has no effect.
  const std::vector<Case> cases = {
      {"listed: its position whatever was given", 7, 2, 0, 5, 2},
      {"listed under the user data's low 32 bits", 7, 0x100000002ull, 3, 5, 2},
      {"another media of the user: its own", 7, 1, 3, 9, 1},
      {"not listed: the given position", 8, 2, 3, 3, 2},
      {"not listed: the given position's low 8 bits", 8, 2, 300, 44, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DataBlockObj block = AVViewModel::creatDataBlock(c.dataID, c.userData, 6, c.pos);
    EXPECT_EQ(6, block.dataType);
    EXPECT_EQ(c.dataID, block.dataID);
    EXPECT_EQ(c.wantUserData, block.userData);
    EXPECT_EQ(c.wantPos, block.pos);
  }
  // Asking for the block of an unlisted tile must not add that block to the layout.
  EXPECT_EQ(2u, layout.videoBlockList.get().size());
}

TEST_F(AVViewModelTest, ReleasingTheViewModelEndsItsSubjectsAndPrintsItsLine) {
  // One counter serves all five subjects, so the expected 5 means that each has completed once.
  int completed = 0;
  std::vector<Disposable> subscriptions;
  subscriptions.push_back(vm_->updateVideoPostionSignal()->Subscribe({}, [&] { ++completed; }));
  subscriptions.push_back(vm_->singleTapGestureSignal()->Subscribe({}, [&] { ++completed; }));
  subscriptions.push_back(vm_->singleViewFullScreenSignal()->Subscribe({}, [&] { ++completed; }));
  subscriptions.push_back(vm_->singleViewExitFullScreenSignal()->Subscribe({}, [&] { ++completed; }));
  subscriptions.push_back(vm_->switchSmallAndLargeVideoSignal()->Subscribe({}, [&] { ++completed; }));
  ::testing::internal::CaptureStdout();
  // The fixture's pointer is the owner being released here. TearDown resets it again, which does
  // nothing on an empty pointer.
  vm_.reset();
  // Fetching the text also ends the capture, so messages from the expectations that follow reach
  // the console again.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(5, completed);
  // The printed text is matched in two pieces, leaving the source line number between them open,
  // so edits to the view model's file don't break this test.
  EXPECT_NE(std::string::npos, printed.find("\n\n\n<avviewmodel.cpp | line:")) << printed;
  EXPECT_NE(std::string::npos, printed.find("> Print: AVViewModel dealloc\n\n\n")) << printed;
}

}  // namespace
