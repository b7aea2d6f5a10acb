// The cell hosting one video tile: the tile fills the cell, a new view
// model pauses the tile before it is handed over and shown, the one held
// does nothing, none pauses the tile and leaves it its old view model.
#include "screens/room/views/singlevideocell.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "screens/room/views/singlevideoview.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "testing/qtwidgets.h"
#include "testing/roomtilemedia.h"

namespace {

using room::SingleVideoViewModel;
using room::views::SingleVideoCell;
using room::views::SingleVideoView;

class SingleVideoCellTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    engineUsers_.SetLocalUserID(900);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    SingleVideoViewModel::SetMediaFactory(
        [this] { return std::make_shared<room_test::RecordingTileMedia>(calls_); });
    shell::AppDelegate::Shared().isAppActived = true;
  }
  void TearDown() override {
    testing_support::PumpEvents();
    SingleVideoViewModel::SetMediaFactory({});
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
  }
  std::shared_ptr<SingleVideoViewModel> Model(uint64_t userId, uint64_t mediaId) {
    bridge::RoomUserInfoObj info;
    info.dwUserID = userId;
    info.strNickName = "User " + std::to_string(userId);
    auto vm = SingleVideoViewModel::Create();
    vm->setUser(services::BaseUser::baseUserWithUserInfo(info));
    vm->setMediaID(mediaId);
    return vm;
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out = *calls_;
    calls_->clear();
    return out;
  }

  CUserManager engineUsers_;
  std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(SingleVideoCellTest, HostsOneTileHeldToItsEdges) {
  SingleVideoCell cell;
  cell.resize(118, 89);
  cell.show();
  ASSERT_NE(cell.videoView(), nullptr);
  EXPECT_EQ(cell.videoView()->parentWidget(), &cell);
  EXPECT_EQ(cell.videoView()->geometry(), QRect(0, 0, 118, 89));
  cell.resize(200, 150);
  EXPECT_EQ(cell.videoView()->geometry(), QRect(0, 0, 200, 150));
  EXPECT_EQ(cell.viewModel(), nullptr);

  // Another tile replaces the first, which goes.
  QPointer<SingleVideoView> first(cell.videoView());
  auto* second = new SingleVideoView();
  cell.setVideoView(second);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(cell.videoView(), second);
  EXPECT_EQ(second->parentWidget(), &cell);
  EXPECT_EQ(second->geometry(), QRect(0, 0, 200, 150));
}

TEST_F(SingleVideoCellTest, ANewViewModelPausesTheTileThenIsShown) {
  SingleVideoCell cell;
  cell.resize(118, 89);
  cell.show();
  auto bob = Model(7, 1);
  cell.setViewModel(bob);
  EXPECT_EQ(cell.viewModel(), bob);
  EXPECT_EQ(cell.videoView()->viewModel(), bob);
  EXPECT_EQ((std::vector<std::string>{"addRender(view)=41", "startRecvMedia(7,2,1,41)", "setDisplayMode(41,2)"}),
            Calls());

  // The one it holds: nothing.
  cell.setViewModel(bob);
  EXPECT_TRUE(Calls().empty());

  // Another: Bob's stream pauses first, then Carol's starts in the tile.
  auto carol = Model(8, 3);
  cell.setViewModel(carol);
  EXPECT_EQ((std::vector<std::string>{"pauseRender(41,1)", "pauseRecvMedia(7,2,1,1)", "addRender(view)=41",
                                      "startRecvMedia(8,2,3,41)", "setDisplayMode(41,2)"}),
            Calls());
  EXPECT_EQ(cell.videoView()->viewModel(), carol);
  EXPECT_EQ(cell.viewModel(), carol);

  // None: the tile pauses and keeps Carol's view model.
  cell.setViewModel(nullptr);
  EXPECT_EQ((std::vector<std::string>{"pauseRender(41,1)", "pauseRecvMedia(8,2,3,1)"}), Calls());
  EXPECT_EQ(cell.viewModel(), nullptr);
  EXPECT_EQ(cell.videoView()->viewModel(), carol);
  EXPECT_TRUE(cell.videoView()->maskLayer()->isVisible());

  // Carol again differs from none: the tile pauses once more, then is
  // resumed, not started anew.
  cell.setViewModel(carol);
  EXPECT_EQ((std::vector<std::string>{"pauseRender(41,1)", "pauseRecvMedia(8,2,3,1)", "pauseRender(41,0)",
                                      "pauseRecvMedia(8,2,3,0)"}),
            Calls());
}

}  // namespace
