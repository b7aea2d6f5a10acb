// The tool bar over the meeting's own services: the users service's local
// user, the room service's layout model and orientation, the audio-video
// service's switches and the network-use service's receive flag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/usermanager.h"
#include "platform/audio/interruptions.h"
#include "platform/mainloop.h"
#include "platform/network/reachability.h"
#include "platform/userdefaults.h"
#include "screens/room/toolbarmodel.h"
#include "services/avservice.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "testing/temphome.h"
#include "testing/avservicefakes.h"

namespace room_toolbar_services_test {

using namespace room;
using platform::reactive::Unit;

// The engine, the user's record and the video-state signal all carry this id, which makes their
// changes count as the local user's.
constexpr uint32_t kLocalId = 700;

using QuietDevices = testing_support::QuietAVDevices;

// The services are shared by the whole process, so SetUp puts them on this fixture's hub, settings
// and device fakes, and TearDown has to undo that before the members they point to are gone.
class RoomToolBarServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "defaults.json");
    platform::network::ReachabilityMonitor::Options options;
    // A scripted network keeps the result independent of the machine the test runs on.
    options.scripted = platform::network::kReachableViaWiFi;
    monitor_ = platform::network::ReachabilityMonitor::Create(options);
    services::NetworkConfigUtils::useSources(monitor_, defaults_.get());
    engineUsers_.SetLocalUserID(kLocalId);
    // The adaptor holds the address of a fixture member, which is why TearDown resets userMgr.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    services::SetRoomTimer(std::make_shared<services::ManualRoomTimer>());
    services::InstallRoomServices(hub_);
    services::AVServiceParts parts;
    parts.devices = std::make_shared<QuietDevices>();
    parts.interruptions = std::make_shared<platform::audio::InjectedAudioInterruptions>();
    parts.calls = std::make_shared<platform::audio::InjectedCallCenter>();
    services::InstallAVService(*hub_, parts);
    // Puts the local user on the list with both states at 0, so that a later SetLocal updates the
    // record and the model finds a user when it binds.
    SetLocal(0, 0);
    room_ = services::MeetingRoomService::shareInstance();
    av_ = services::AVService::sharedInstance();
    ASSERT_TRUE(av_);
  }
  void TearDown() override {
    // The model goes first, while the services it observes still exist.
    model_.reset();
    // One test has already called this and destroyed the users service itself, so both calls must
    // bear being repeated.
    av_->destory();
    av_.reset();
    room_.reset();
    services::MeetingRoomService::destroy();
    services::UsersService::destroy();
    services::NetworkUseService::shareInstance()->destroy();
    // The sources were given as a raw pointer to defaults_, which dies with the fixture.
    services::NetworkConfigUtils::useSources(nullptr, nullptr);
    // Puts the services back on the process-wide hub, as hub_ belongs to this test alone.
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    // Runs what is still queued on the main loop, so that no task of this test is left to run
    // during the next one.
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }
  // The local user's record changes the way the room-event hub changes it:
  // the list first, the last states after.
  void SetLocal(uint8_t audio, uint8_t data) {
    bridge::RoomUserInfoObj local;
    local.dwUserID = kLocalId;
    local.bUserRight = 3;
    local.bDataState = data;
    local.audioChannel.bState = audio;
    auto users = services::UsersService::shareInstance();
    // The call in SetUp finds no such user and adds it; later calls find it and update it in
    // place.
    if (users->queryUserByUserId(kLocalId)) users->updateByUserInfo(&local);
    else users->addUser(&local);
    users->setLastAudioState(audio);
    users->setLastDataState(data);
  }
  // An empty image on the video button means that the receive flag has not come yet, so the wait
  // ends when the image is filled in. Without it the first checks of the camera look would run too
  // early.
  void Bind() {
    model_ = std::make_unique<ToolBarModel>(ServiceToolBarSources());
    model_->onTip = [this](const std::string& key) { tips_.push_back(key); };
    model_->Bind();
    // The receive flag comes over the main loop.
    ASSERT_TRUE(platform::MainLoop::Main().RunUntil(
        [this] { return !model_->look(ToolButton::Video).normalImage.empty(); }, 20000));
  }

  // Comes before defaults_, whose file lies inside this directory, so it is built earlier and
  // destroyed later.
  testing_support::TempHome home_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::network::ReachabilityMonitor> monitor_;
  CUserManager engineUsers_;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<services::MeetingRoomService> room_;
  std::shared_ptr<services::AVService> av_;
  std::unique_ptr<ToolBarModel> model_;
  std::vector<std::string> tips_;
};

TEST_F(RoomToolBarServicesTest, FollowsTheLocalUserAndTheRoom) {
  Bind();
  EXPECT_EQ(model_->toolsButtons(), ToolBarButtons(room_->productType()));
  EXPECT_EQ(model_->look(ToolButton::Audio).normalImage, "mic_normal");
  EXPECT_EQ(model_->look(ToolButton::Share).normalImage, "share_normal");
  EXPECT_EQ(model_->look(ToolButton::Video).normalImage, "camera_normal");

  // Changes of the local user reach the model within the call; the main loop need not run before
  // the look is read.
  SetLocal(2, 0);
  EXPECT_EQ(model_->look(ToolButton::Audio).normalImage, "mic_selected");
  EXPECT_EQ(tips_, std::vector<std::string>{"Speaking"});
  tips_.clear();
  SetLocal(0, 0);
  EXPECT_EQ(tips_, std::vector<std::string>{"GiveUpSpeak"});

  // Presenting alone does not change the share button. It takes the layout value 1, set next, to
  // turn it into share_close.
  SetLocal(0, 2);
  EXPECT_EQ(model_->look(ToolButton::Share).normalImage, "share_normal");
  room_->layoutModel().mainViewLayout.set(1);
  EXPECT_EQ(model_->look(ToolButton::Share).normalImage, "share_close");
  EXPECT_EQ(model_->look(ToolButton::Share).titleColour, "19c576");

  EXPECT_FALSE(model_->landscape());
  room_->isLandscape.set(true);
  EXPECT_TRUE(model_->landscape());

  // The flag travels over the main loop, so both changes are still queued here and are delivered
  // to the living model by the run below. The flag ends at true again.
  services::NetworkUseService::shareInstance()->setNetworkSettingReceive(false);
  services::NetworkUseService::shareInstance()->setNetworkSettingReceive(true);
  EXPECT_TRUE(platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000));
}

TEST_F(RoomToolBarServicesTest, SwitchesOfTheAudioVideoServiceAreReadWhenTold) {
  Bind();
  av_->disableMicrophone = true;
  EXPECT_EQ(model_->look(ToolButton::Audio).normalImage, "mic_normal");  // a plain field: not seen yet
  // The switches are plain fields that announce nothing. Whoever changes one has to send this
  // signal, or the bar goes on showing the old look.
  AVSwitchesChanged().OnNext(Unit{});
  EXPECT_EQ(model_->look(ToolButton::Audio).normalImage, "mic_disable_icon");
  EXPECT_EQ(model_->look(ToolButton::Audio).titleKey, "Disabled");
  av_->disableMicrophone = false;
  AVSwitchesChanged().OnNext(Unit{});
  EXPECT_EQ(model_->look(ToolButton::Audio).titleKey, "Audio");

  av_->displayingLocalVideo = true;
  AVSwitchesChanged().OnNext(Unit{});
  EXPECT_EQ(model_->look(ToolButton::Video).normalImage, "toolbar_camera_view_applied");
  // The local display is enough to show the change-camera button, with no video state reported.
  EXPECT_TRUE(model_->changeCameraVisible());
  // The service clears the local display itself as it reports a video state.
  av_->displayingLocalVideo = false;
  // The report makes the model read the display switch again, so this change needs no
  // AVSwitchesChanged.
  av_->changeVideoStateSignal.OnNext(services::AVService::VideoStateChange{kLocalId, 0, 2});
  EXPECT_EQ(model_->look(ToolButton::Video).normalImage, "camera_normal");
  EXPECT_FALSE(model_->changeCameraVisible());

  // The services gone (the room left) while the bar lives: nothing more
  // arrives, nothing breaks.
  av_->destory();
  // Both services end before the model does. The signal after it and the model's own end must then
  // work without them.
  services::UsersService::destroy();
  AVSwitchesChanged().OnNext(Unit{});
  model_.reset();
}

}  // namespace room_toolbar_services_test
