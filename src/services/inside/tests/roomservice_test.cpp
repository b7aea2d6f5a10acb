// The room service without a room: window states from the hub rewriting
// the layout model (main view and first layout, the active tab under the
// index and the data-type forms, the media-share reset, the video area),
// never echoed; a presenter's layout edits assembled into the window state
// only after the room sent one; the room switches; the end of the service.
#include "services/roomservice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/eventobjects.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "services/roomservices.h"
#include "services/shellstandins.h"
#include "services/usersservice.h"

namespace {

using bridge::DataBlockObj;
using bridge::RoomWndStateObj;
using services::BlockList;
using services::LocalLayoutModel;
using services::MeetingRoomService;
using services::UsersService;

// The engine's user manager, the record made by SetLocal and the video in the echo test must all
// carry this id. Other ids used for videos, such as 501 and 502, have no user record here.
constexpr uint64_t kRoomLocalId = 300;

// A case leaves pos out unless it matters; the default then shows as "@0" in the text of
// RoomBlockText.
DataBlockObj RoomBlock(int32_t type, uint64_t id, uint8_t pos = 0, uint32_t userData = 0) {
  DataBlockObj block;
  block.dataType = type;
  block.dataID = id;
  block.pos = pos;
  block.userData = userData;
  return block;
}

// Copies each block into an object of its own, so two calls with equal blocks still give different
// pointers. HoldsRoomBlocks relies on that to tell the room's blocks from assembled ones.
std::vector<std::shared_ptr<DataBlockObj>> RoomShared(const BlockList& blocks) {
  std::vector<std::shared_ptr<DataBlockObj>> out;
  for (const DataBlockObj& b : blocks) out.push_back(std::make_shared<DataBlockObj>(b));
  return out;
}

// tabData has two readings, chosen by isNew: with true it is an index into the tabs, with false a
// data type. So 1 means the second tab in the first form and the whiteboard type in the other. The
// full-screen block is left as it is by default; tests that need one set it on the event.
bridge::insideOnWndState RoomWnd(int32_t mode, const BlockList& tabs, int32_t tabData, bool isNew,
                                 const BlockList& videos = {}) {
  bridge::insideOnWndState event;
  event.state.layoutMode = mode;
  event.state.tabArea.dataBlockList = RoomShared(tabs);
  event.state.tabArea.userData = tabData;
  event.state.splitArea.dataBlockList = RoomShared(videos);
  // Read from the event when it is put straight into signalWndState. OnWndState takes the flag as
  // an argument instead, so a test calling it has to pass the flag along.
  event.isNewProtocol = isNew;
  return event;
}

// Type, id and position as one string, "5/40@1" for type 5, id 40, position 1. An empty optional
// gives "none"; userData is not part of the text.
std::string RoomBlockText(const services::OptionalBlock& block) {
  if (!block) return "none";
  return std::to_string(block->dataType) + "/" + std::to_string(block->dataID) + "@" + std::to_string(block->pos);
}

// A hub of the test's own, installed; a user manager naming the local user;
// the users service holding it as a presenter or not.
class RoomServiceTest : public ::testing::Test {
 protected:
  // The test's hub goes in before the room service is asked for at the end, because the tests
  // drive the service through hub_.
  void SetUp() override {
    engineUsers_.SetLocalUserID(kRoomLocalId);
    // The adaptor is given the address of a fixture member, so TearDown has to take it out of the
    // container before the fixture goes away.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    services::SetRoomTimer(std::make_shared<services::ManualRoomTimer>());
    services::InstallRoomServices(hub_);
    // This value is global and would carry over from one test to the next; the first-layout rule
    // depends on whether it is still unset.
    services::Shell().globals.firstMainViewLayout = services::AppGlobals::kLayoutNotSet;
    // Counts only states with all four fields zero, which is what a reset looks like. Other
    // media-share states go by uncounted.
    notices_ = hub_->signalMediaShare.Subscribe([this](const bridge::insideOnMediaShareState& s) {
      if (s.dwStateUserID == 0 && s.bAudioShareID == 0 && s.bVideoShareID == 0 && s.bMediaShareState == 0) ++resets_;
    });
    room_ = MeetingRoomService::shareInstance();
  }
  // Undoes SetUp in a fixed order: subscription and own reference first, then the services, then
  // the hub, timer and user manager they worked with. The main loop runs last, once everything
  // that queues deletions has been released.
  void TearDown() override {
    notices_.Dispose();
    // destroy() cannot free an object that is still held here; without this line the service would
    // outlive its own shutdown.
    room_.reset();
    MeetingRoomService::destroy();
    UsersService::destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    // The adaptors' callback objects are deleted on the main loop.
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }

  // Makes the local user the only one in the list, replacing an earlier record. The tests pass 2
  // for a presenter and 0 for an audience member.
  void SetLocal(uint8_t dataState) {
    bridge::RoomUserInfoObj local;
    local.dwUserID = kRoomLocalId;
    // The same right for both kinds of user, so that only the data state separates the presenter
    // tests from the audience test.
    local.bUserRight = 3;
    local.bDataState = dataState;
    UsersService::shareInstance()->removeAllUser();
    UsersService::shareInstance()->addUser(&local);
  }
  // Goes through room_ on every call, so it still finds the right model after a test has replaced
  // the service.
  LocalLayoutModel& Model() { return room_->layoutModel(); }
  // Whether the window state still holds the blocks the room sent (a
  // broadcast assembles blocks of its own).
  bool HoldsRoomBlocks(const bridge::insideOnWndState& sent) const {
    // Compares the shared pointers and not the contents: equal blocks in new objects count as
    // different. Two empty lists would compare equal, so a test using this must send at least one
    // tab.
    return room_->roomWndModel().tabArea.dataBlockList == sent.state.tabArea.dataBlockList;
  }

  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  CUserManager engineUsers_;
  std::shared_ptr<MeetingRoomService> room_;
  platform::reactive::Disposable notices_;
  int resets_ = 0;
};

// Mode 3 gives main view 0, the other modes 1. The first layout is written only by mode 3 and only
// while unset: unset becomes 0, but a 1 already there stays 1, and mode 1 leaves it unset.
TEST_F(RoomServiceTest, MainViewAndFirstLayout) {
  struct Case {
    int32_t mode;
    uint64_t firstBefore;
    int64_t mainView;
    uint64_t firstAfter;
  };
  const uint64_t unset = services::AppGlobals::kLayoutNotSet;
  const std::vector<Case> cases = {
      {3, unset, 0, 0}, {3, 1, 0, 1}, {3, 0, 0, 0}, {1, unset, 1, unset},
      {2, unset, 1, unset}, {4, unset, 1, unset}, {5, unset, 1, unset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " first " + std::to_string(c.firstBefore));
    services::Shell().globals.firstMainViewLayout = c.firstBefore;
    // Starts from the opposite of the expected value, so a state that changed nothing would fail.
    Model().mainViewLayout.set(c.mode == 3 ? 1 : 0);
    hub_->OnWndState(RoomWnd(c.mode, {}, 0, true).state, true, true);
    EXPECT_EQ(c.mainView, Model().mainViewLayout.get());
    EXPECT_EQ(c.firstAfter, services::Shell().globals.firstMainViewLayout);
  }
}

// One room state applied to a fresh service. Whatever local does not set keeps its initial value.
struct RoomTabCase {
  const char* name;
  std::function<void(LocalLayoutModel&)> local;  // the local tabs before
  bridge::insideOnWndState event;
  std::string active;  // the active tab after
  int32_t activeType;
  int resets;  // media-share resets sent
};

TEST_F(RoomServiceTest, TheRoomsActiveTab) {
  // The cases capture this list by reference. It has two entries, so index 2 is the first one past
  // its end.
  const BlockList twoBoards = {RoomBlock(1, 11), RoomBlock(1, 12)};
  const std::vector<RoomTabCase> cases = {
      {"index form: a local tab becomes active at the room's position",
       [&](LocalLayoutModel& m) { m.dataBlockList.set({RoomBlock(1, 11), RoomBlock(5, 40)}); },
       RoomWnd(1, {RoomBlock(1, 11), RoomBlock(5, 40, 7)}, 1, true), "5/40@1", 5, 0},
      {"index form: an index past the list changes nothing",
       [&](LocalLayoutModel& m) {
         // The second board and a nonzero type are set beforehand, so falling back to the first
         // tab or zeroing the type would show.
         m.dataBlockList.set(twoBoards);
         m.dataActiveBlockObj.set(RoomBlock(1, 12, 1));
         m.activeDataType.set(1);
       },
       RoomWnd(1, twoBoards, 2, true), "1/12@1", 1, 0},
      {"index form: a negative index changes nothing",
       [&](LocalLayoutModel& m) {
         // Same start as the case before; -1 has to be turned away just like an index equal to the
         // length.
         m.dataBlockList.set(twoBoards);
         m.dataActiveBlockObj.set(RoomBlock(1, 12, 1));
         m.activeDataType.set(1);
       },
       RoomWnd(1, twoBoards, -1, true), "1/12@1", 1, 0},
      {"index form: an empty tab list zeroes the type, the tab stays",
       [&](LocalLayoutModel& m) {
         // Index 0 points at nothing in an empty list. Only the type goes to 0, so afterwards it
         // no longer matches the tab 2/9 that stays.
         m.dataActiveBlockObj.set(RoomBlock(2, 9));
         m.activeDataType.set(2);
       },
       RoomWnd(1, {}, 0, true), "2/9@0", 0, 0},
      {"index form: shared media not held locally resets the media share",
       [&](LocalLayoutModel& m) {
         // 4/77 is missing from the local list, so 1/11 stays active. Its position still takes the
         // room's index, going from 0 to 1, and the type becomes 4.
         m.dataBlockList.set({RoomBlock(1, 11)});
         m.dataActiveBlockObj.set(RoomBlock(1, 11));
       },
       RoomWnd(1, {RoomBlock(1, 11), RoomBlock(4, 77)}, 1, true), "1/11@1", 4, 1},
      {"type form: the whiteboard type takes the current whiteboard",
       [&](LocalLayoutModel& m) {
         // Board 11 comes first in the list but 12 is the current one. The result 1/12@2 can only
         // come from wbActiveBlockObj, position included.
         m.dataBlockList.set({RoomBlock(5, 40), RoomBlock(1, 11), RoomBlock(1, 12)});
         m.dataActiveBlockObj.set(RoomBlock(5, 40));
         m.wbActiveBlockObj.set(RoomBlock(1, 12, 2));
       },
       RoomWnd(1, {}, 1, false), "1/12@2", 1, 0},
      {"type form: another type takes the first tab of that type",
       [&](LocalLayoutModel& m) { m.dataBlockList.set({RoomBlock(1, 11), RoomBlock(5, 40), RoomBlock(5, 41)}); },
       RoomWnd(1, {}, 5, false), "5/40@0", 5, 0},
      {"type form: type 0 without local tabs clears the active tab",
       [&](LocalLayoutModel& m) { m.dataActiveBlockObj.set(RoomBlock(2, 9)); }, RoomWnd(1, {}, 0, false), "none", 0,
       0},
      {"type form: shared media without a local tab resets the media share",
       [&](LocalLayoutModel& m) {
         // Unlike the index form, there is no index to take over, so the kept tab also keeps
         // position 0.
         m.dataBlockList.set({RoomBlock(1, 11)});
         m.dataActiveBlockObj.set(RoomBlock(1, 11));
       },
       RoomWnd(1, {}, 4, false), "1/11@0", 4, 1},
      {"type form: shared media already active sends no reset",
       [&](LocalLayoutModel& m) {
         // The same room state as in the case before; the type 4 tab being active already is what
         // holds the reset back.
         m.dataBlockList.set({RoomBlock(4, 77)});
         m.dataActiveBlockObj.set(RoomBlock(4, 77));
       },
       RoomWnd(1, {}, 4, false), "4/77@0", 4, 0},
  };
  for (const RoomTabCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new service, so neither the model nor the fact that a room state has
    // arrived carries over.
    MeetingRoomService::destroy();
    room_ = MeetingRoomService::shareInstance();
    resets_ = 0;
    c.local(Model());
    hub_->OnWndState(c.event.state, true, c.event.isNewProtocol);
    EXPECT_EQ(c.active, RoomBlockText(Model().dataActiveBlockObj.get()));
    EXPECT_EQ(c.activeType, Model().activeDataType.get());
    EXPECT_EQ(c.resets, resets_);
  }
}

TEST_F(RoomServiceTest, TheRoomsVideoArea) {
  // Set beforehand so that its clearing by the room's state can be seen.
  Model().isFullLocalVideo.set(true);
  bridge::insideOnWndState event = RoomWnd(3, {}, 0, true, {RoomBlock(6, 501, 0, 1), RoomBlock(6, 502, 1, 0)});
  event.state.fullDataBlock = RoomBlock(6, 502, 1, 0);
  hub_->OnWndState(event.state, true, true);
  ASSERT_EQ(2u, Model().videoBlockList.get().size());
  EXPECT_EQ(501u, Model().videoBlockList.get()[0].dataID);
  EXPECT_EQ(1u, Model().videoBlockList.get()[0].userData);
  EXPECT_FALSE(Model().isFullLocalVideo.get());
  EXPECT_EQ("6/502@1", RoomBlockText(Model().fullVideoBlockObj.get()));
  // A state taken from the room turns this on; the destroy test relies on it staying off when no
  // state was taken.
  EXPECT_TRUE(room_->needBroadcastLayout());
}

// The local user is a presenter here, whose edits do go out; so only the origin of the changes can
// keep a broadcast from happening.
TEST_F(RoomServiceTest, ARoomWindowStateIsNeverEchoed) {
  SetLocal(2);
  Model().dataBlockList.set({RoomBlock(1, 11)});
  hub_->OnWndState(RoomWnd(1, {RoomBlock(1, 11)}, 0, true).state, true, true);
  // The first state opens the gate; a second one, changing every observed
  // property, is still the room's own.
  bridge::insideOnWndState second =
      RoomWnd(3, {RoomBlock(1, 11), RoomBlock(5, 40)}, 1, true, {RoomBlock(6, kRoomLocalId)});
  second.state.fullDataBlock = RoomBlock(6, kRoomLocalId);
  // Gives the local list the tab that index 1 will name. Being a presenter's edit after the first
  // state, it assembles a window state itself, which the room's second state then has to replace.
  Model().dataBlockList.set({RoomBlock(1, 11), RoomBlock(5, 40)});
  const bridge::insideOnWndState& held = second;
  hub_->signalWndState.OnNext(held);
  // An echo would have put newly made blocks in place of these.
  EXPECT_TRUE(HoldsRoomBlocks(held));
  EXPECT_EQ(3, room_->roomWndModel().layoutMode);
}

TEST_F(RoomServiceTest, APresentersEditsAreAssembledOnlyAfterTheRoomsFirstState) {
  SetLocal(2);
  // Before any window state from the room nothing is assembled.
  Model().dataBlockList.set({RoomBlock(1, 11)});
  // Both edits come from a presenter, so the missing first state is the only thing holding them
  // back.
  Model().mainViewLayout.set(1);
  EXPECT_TRUE(room_->roomWndModel().tabArea.dataBlockList.empty());

  // Video 501 is never edited below, yet must appear in the assembled state.
  bridge::insideOnWndState first = RoomWnd(1, {RoomBlock(1, 11)}, 0, true, {RoomBlock(6, 501)});
  hub_->signalWndState.OnNext(first);
  ASSERT_TRUE(HoldsRoomBlocks(first));

  // A tab added by assigning the edited list, then a new active tab: each
  // change goes out, the tabs numbered in list order and the tab area
  // naming the active tab's position.
  BlockList tabs = Model().dataBlockList.get();
  // Position 9 is wrong on purpose: numbering in list order has to turn the two into 1 and 2.
  tabs.push_back(RoomBlock(5, 40, 9));
  tabs.push_back(RoomBlock(2, 77, 9));
  Model().dataBlockList.set(tabs);
  EXPECT_FALSE(HoldsRoomBlocks(first));
  // Given without a position; as second in the list it must end up at 1, both in the model and as
  // the tab area's userData.
  Model().dataActiveBlockObj.set(RoomBlock(5, 40));
  const RoomWndStateObj& wnd = room_->roomWndModel();
  ASSERT_EQ(3u, wnd.tabArea.dataBlockList.size());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(i, wnd.tabArea.dataBlockList[i]->pos);
  EXPECT_EQ(1, wnd.tabArea.userData);
  EXPECT_EQ("5/40@1", RoomBlockText(Model().dataActiveBlockObj.get()));
  EXPECT_EQ(1, wnd.layoutMode);  // data with videos, standard room
  ASSERT_EQ(1u, wnd.splitArea.dataBlockList.size());
  EXPECT_EQ(501u, wnd.splitArea.dataBlockList[0]->dataID);

  // A video edit and the main view go out too.
  BlockList videos = Model().videoBlockList.get();
  videos.push_back(RoomBlock(6, 502, 1));
  Model().videoBlockList.set(videos);
  EXPECT_EQ(2u, room_->roomWndModel().splitArea.dataBlockList.size());
  // The reverse of the mapping for incoming states: main view 0 goes out as mode 3.
  Model().mainViewLayout.set(0);
  EXPECT_EQ(3, room_->roomWndModel().layoutMode);
}

// The room's state has arrived and the edit is like the presenter's; only data state 0 differs,
// and the room's blocks stay.
TEST_F(RoomServiceTest, AnAudienceMembersEditsStayLocal) {
  SetLocal(0);
  bridge::insideOnWndState first = RoomWnd(1, {RoomBlock(1, 11)}, 0, true);
  hub_->signalWndState.OnNext(first);
  Model().dataBlockList.set({RoomBlock(1, 11), RoomBlock(5, 40)});
  EXPECT_TRUE(HoldsRoomBlocks(first));
}

TEST_F(RoomServiceTest, RoomSwitches) {
  // Silence is on from the start: volume 0 must leave it on, volume 30 must end it.
  room_->isSlience.set(true);
  bridge::AudioParamObj quiet;
  quiet.nPlayVolume = 0;
  hub_->OnSetAudioParamByRemote(quiet);
  EXPECT_TRUE(room_->isSlience.get());
  bridge::AudioParamObj loud;
  loud.nPlayVolume = 30;
  hub_->OnSetAudioParamByRemote(loud);
  EXPECT_FALSE(room_->isSlience.get());
  hub_->OnRoomEnableChatCheck(true);
  EXPECT_TRUE(room_->currentRoomInfo().bEnableChatCheck);
  hub_->OnRoomEnableChatCheck(false);
  EXPECT_FALSE(room_->currentRoomInfo().bEnableChatCheck);
}

// Each subscription has an empty value handler and a completion handler, so the four completions
// come from the end of the four subjects.
TEST_F(RoomServiceTest, DestroyEndsTheService) {
  int completed = 0;
  platform::reactive::Disposable a = room_->applyMaster.Subscribe({}, [&] { ++completed; });
  platform::reactive::Disposable b = room_->showToolsBar.Subscribe({}, [&] { ++completed; });
  platform::reactive::Disposable c = room_->exitMeetingRoomSubject.Subscribe({}, [&] { ++completed; });
  platform::reactive::Disposable d = room_->networkIsNotAvailabeleSignal.Subscribe({}, [&] { ++completed; });
  // Keeps the destroyed object alive, so it can be asked whether it still listens. It also keeps
  // its address taken, which makes the last comparison with the new instance meaningful.
  std::shared_ptr<MeetingRoomService> held = room_;
  MeetingRoomService::destroy();
  EXPECT_EQ(4, completed);
  // A listening service would turn mode 1 into main view 1.
  hub_->OnWndState(RoomWnd(1, {}, 0, true).state, true, true);
  EXPECT_EQ(0, held->layoutModel().mainViewLayout.get());  // still the initial value: the state was not taken
  EXPECT_FALSE(held->needBroadcastLayout());
  EXPECT_NE(held.get(), MeetingRoomService::shareInstance().get());
}

TEST_F(RoomServiceTest, ProductTypeWithoutAClientConfiguration) {
  // No configuration read: video is not enabled, a room without video.
  EXPECT_EQ(2, room_->productType());
  EXPECT_NE(nullptr, room_->adaptor_MeetingRoomState());
}

}  // namespace
