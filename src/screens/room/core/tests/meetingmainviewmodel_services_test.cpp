// The main view model's reach into the meeting's own services: the users
// service's local user, the room service's layout model, the audio-video
// service's switches and subjects, the permission manager and the app's
// globals.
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
#include "screens/room/meetingmainviewmodel.h"
#include "screens/room/toolbarmodel.h"
#include "services/avservice.h"
#include "services/hardwaremanager.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/appglobals.h"
#include "testing/temphome.h"
#include "testing/avservicefakes.h"

namespace room_main_services_test {

using platform::reactive::Unit;

// The same id goes into the engine's user list, is set as its local user, and is looked for in the
// results.
constexpr uint32_t kLocalId = 700;

using QuietDevices = testing_support::QuietAVDevices;

// Refuses the camera and remembers the flags it was given.
class RefusingHardware : public services::MeetingHardwareManager {
 public:
  // Only the camera is refused, so an answer taken from the wrong check would show.
  void checkMicphoneAndCamera() override {}
  bool checkCamera() override { return false; }
  bool checkMicphone() override { return true; }
};

class MeetingMainServicesTest : public ::testing::Test {
 protected:
  // Order matters: the engine's user and the adaptor over it come first, then the timer and the
  // room services, then the audio-video service on the same hub. The shared instances and `main_`
  // are fetched only once all of these are installed.
  void SetUp() override {
    RoomUserInfo engineLocal;
    engineLocal.dwUserID = kLocalId;
    engineLocal.bUserRight = 2;
    engineLocal.strNickName = "Ana";
    engineLocal.strUserName = "ana";
    engineUsers_.AddUser(engineLocal);
    engineUsers_.SetLocalUserID(kLocalId);
    // The adaptor is given a plain pointer to the fixture's `engineUsers_`, which is why
    // `TearDown` resets this global before the fixture is destroyed.
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    services::SetRoomTimer(std::make_shared<services::ManualRoomTimer>());
    services::InstallRoomServices(hub_);
    services::AVServiceParts parts;
    parts.devices = std::make_shared<QuietDevices>();
    parts.interruptions = std::make_shared<platform::audio::InjectedAudioInterruptions>();
    parts.calls = std::make_shared<platform::audio::InjectedCallCenter>();
    services::InstallAVService(*hub_, parts);
    room_ = services::MeetingRoomService::shareInstance();
    av_ = services::AVService::sharedInstance();
    ASSERT_TRUE(av_);
    main_ = room::RoomMeetingMainServices();
  }
  // Users of the services are released before the services, and the globals are then put back, so
  // that the next test does not find this fixture's hub, timer or permission manager.
  void TearDown() override {
    main_.reset();
    services::MeetingHardwareManager::setInstance(nullptr);
    av_->destory();
    av_.reset();
    room_.reset();
    services::MeetingRoomService::destroy();
    services::UsersService::destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    // Work still queued on the main loop is run now, with a limit, while the fixture's members
    // exist.
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }

  testing_support::TempHome home_;
  CUserManager engineUsers_;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<services::MeetingRoomService> room_;
  std::shared_ptr<services::AVService> av_;
  std::shared_ptr<room::MeetingMainServices> main_;
};

TEST_F(MeetingMainServicesTest, LocalUserComesFromTheUserManagerIntoTheList) {
  // The engine already knows the user at this point, but the list stays empty until `addLocalUser`
  // copies the record in.
  EXPECT_FALSE(main_->localUser());
  std::vector<int64_t> states;
  auto watch = main_->localDataState().Subscribe([&](const int64_t& s) { states.push_back(s); });
  main_->addLocalUser();
  auto listed = services::UsersService::shareInstance()->localUser();
  ASSERT_TRUE(listed);
  EXPECT_EQ(kLocalId, listed->userInfo.dwUserID);
  auto local = main_->localUser();
  ASSERT_TRUE(local);
  EXPECT_EQ(kLocalId, local->userId);
  EXPECT_TRUE(local->isAttender());
  EXPECT_EQ("Ana", local->nickName);
  EXPECT_EQ("ana", local->userName);
  EXPECT_FALSE(local->videoOpen);

  // The data state follows the local user's record.
  bridge::RoomUserInfoObj presenter = listed->userInfo;
  presenter.bDataState = 2;
  services::UsersService::shareInstance()->updateByUserInfo(&presenter);
  // Stops here if no state arrived, because `back()` on an empty vector is undefined.
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(2, states.back());
  EXPECT_TRUE(main_->localUser()->isMainSpeaker());
}

TEST_F(MeetingMainServicesTest, LayoutAndVideoSwitchesReachTheRoomServices) {
  main_->setMainViewLayout(1);
  // Read from the room's model as well as through `main_`, so a value kept only inside the wrapper
  // would not pass.
  EXPECT_EQ(1, room_->layoutModel().mainViewLayout.get());
  EXPECT_EQ(1, main_->mainViewLayout());
  main_->setVideoAreaDisply(1);
  EXPECT_EQ(1, room_->layoutModel().videoAreaDisply.get());
  EXPECT_EQ(room_->productType(), main_->productType());

  av_->localCameraType = 1;
  EXPECT_EQ(1, main_->localCameraType());
  // Set before the subscriptions below, so `switches` counts just the change made through `main_`.
  av_->displayingLocalVideo = true;
  EXPECT_TRUE(main_->displayingLocalVideo());
  int switches = 0, closes = 0;
  auto s1 = room::AVSwitchesChanged().Subscribe([&](const Unit&) { ++switches; });
  auto s2 = av_->closeLocalVideoSignal.Subscribe([&](const Unit&) { ++closes; });
  main_->setDisplayingLocalVideo(false);
  EXPECT_FALSE(av_->displayingLocalVideo);
  EXPECT_EQ(1, switches);
  // Closing has its own signal; `closes` rises only through this call.
  main_->closeLocalVideo();
  EXPECT_EQ(1, closes);
}

TEST_F(MeetingMainServicesTest, PermissionsAppStateAndTimer) {
  auto hardware = std::make_shared<RefusingHardware>();
  services::MeetingHardwareManager::setInstance(hardware);
  EXPECT_FALSE(main_->checkCamera());
  EXPECT_TRUE(main_->checkMicphone());
  main_->setAccessToCamera(false);
  // The setter changes the flag of the installed manager, and the microphone's flag keeps its
  // value.
  EXPECT_FALSE(hardware->accessToCamera.Get());
  EXPECT_TRUE(hardware->accessToMicrophone.Get());

  // The delegate is shared by the whole process, so the flag is given a known start and put back
  // afterwards.
  shell::AppDelegate::Shared().isOnMeetingRoom = false;
  main_->setOnMeetingRoom(true);
  EXPECT_TRUE(shell::AppDelegate::Shared().isOnMeetingRoom);
  shell::AppDelegate::Shared().isOnMeetingRoom = false;

  // A different value first, so that the reset to `kLayoutNotSet` is visible.
  shell::AppGlobals::shareInstance().firstMainViewLayout = 1;
  main_->setFirstMainViewLayout(shell::AppGlobals::kLayoutNotSet);
  EXPECT_EQ(shell::AppGlobals::kLayoutNotSet, shell::AppGlobals::shareInstance().firstMainViewLayout);

  // The view model's timer is the one installed in `SetUp`, which is what allows its countdowns to
  // run on a manual clock.
  EXPECT_EQ(services::CurrentRoomTimer(), main_->timer());
}

}  // namespace room_main_services_test
