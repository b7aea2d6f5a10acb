#pragma once
// The room's services for widget tests of the video area and the screens
// that hold it: a hub of the test's own with the audio-video, room and users
// services on it, the engine's user manager with the local user, room
// configuration allowing 16 videos, a manual room timer, a recording media
// seam for the tiles (calls_) and the pattern camera (seed 5) for the local
// tile. A fixture derives from it and calls StartRoomServices in SetUp and
// StopRoomServices in TearDown.
#include <QPushButton>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/usermanager.h"
#include "platform/camera/roomvideocapture.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/animation.h"
#include "platform/userdefaults.h"
#include "screens/room/localvideo.h"
#include "screens/room/singlevideoviewmodel.h"
#include "screens/room/views/avviewcontroller.h"
#include "services/avservice.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "testing/avservicefakes.h"
#include "testing/qtwidgets.h"
#include "testing/roomtilemedia.h"

namespace testing_support {

// Audio devices that count their starts and a camera at 360x640, 15 fps.
class RoomAreaDevices : public QuietAVDevices {
 public:
  void startAudioDevice(int32_t, int32_t) override { ++audioStarts; }
  bool ReadAudioParam(bridge::AudioParamObj*) override { return true; }
  bool ReadVideoParam(bridge::VideoParamObj* param, uint8_t) override {
    param->nWidth = 360;
    param->nHeigth = 640;
    param->nFrameRate = 15;
    param->nBitrate = 300000;
    return true;
  }
  int audioStarts = 0;
};

// A local video device that takes every picture and sends nothing.
class RoomAreaVideoDevice : public room::LocalVideoDevice {
 public:
  int64_t startCapture(bridge::Video_CapEnc_ParamObj*) override { return 0; }
  int64_t stopCapture() override { return 0; }
  int64_t getParam(bridge::Video_CapEnc_ParamObj*) override { return 0; }
  void followFrameSize(int32_t, int32_t, int32_t) override {}
  int64_t writeVideoSample(double, const uint8_t*, int64_t) override { return 0; }
};

class RoomAreaServices {
 protected:
  static constexpr uint64_t kLocal = 700;

  explicit RoomAreaServices(const std::string& defaultsName)
      : defaults_(QtWidgetsState::Get().home() + defaultsName) {}

  void StartRoomServices() {
    engineUsers_.SetLocalUserID(kLocal);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    keptConfig_ = CConfDataContainer::GetInstance()->GetCurrentRoomInfo().roomConfig;
    CConfDataContainer::GetInstance()->GetCurrentRoomInfo().roomConfig.VideoBrdCount = 16;
    services::SetRoomTimer(std::make_shared<services::ManualRoomTimer>());
    services::InstallRoomServices(hub_);
    services::AVServiceParts parts;
    parts.devices = devices_;
    parts.links = std::make_shared<QuietAVLinks>();
    av_ = services::AVService::create(*hub_, parts);
    room_ = services::MeetingRoomService::shareInstance();
    users_ = services::UsersService::shareInstance();
    AddUser(kLocal, "Me");
    room::SingleVideoViewModel::SetMediaFactory([calls = calls_] {
      return std::make_shared<room_test::RecordingTileMedia>(calls);
    });
    shell::AppDelegate::Shared().isAppActived = true;
    room::views::AVViewController::SetArrangeDelayMs(10);
    platform::ui::SetAnimationDurationScale(0);
  }

  // After the fixture has released its screens.
  void StopRoomServices() {
    platform::ui::SetAnimationDurationScale(1);
    room::SingleVideoViewModel::SetMediaFactory({});
    av_->destory();
    av_.reset();
    room_.reset();
    users_.reset();
    services::MeetingRoomService::destroy();
    services::UsersService::destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    services::SetRoomTimer(nullptr);
    CConfDataContainer::GetInstance()->GetCurrentRoomInfo().roomConfig = keptConfig_;
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    shell::AppDelegate::Shared().isAppActived = true;
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }

  void AddUser(uint64_t id, const std::string& name) {
    bridge::RoomUserInfoObj info;
    info.dwUserID = id;
    info.bUserRight = 2;
    info.strNickName = name;
    users_->addUser(&info);
  }

  room::views::AVAreaLinks AreaLinks() {
    room::views::AVAreaLinks l;
    l.av = av_;
    l.room = room_;
    l.users = users_;
    l.networkSettingReceive = [] { return true; };
    l.localDataState = [this] { return dataState_.Signal(); };
    l.appActive = [this] { return active_.Signal(); };
    l.myVideo.av = av_;
    l.myVideo.hub = hub_;
    l.myVideo.currentRoomId = [] { return uint64_t{77}; };
    l.myVideo.defaults = &defaults_;
    l.myVideo.makeVideoDevice = [] { return std::make_unique<RoomAreaVideoDevice>(); };
    l.myVideo.makeCapture = [] {
      platform::camera::CameraConfig config;
      config.mode = platform::camera::CameraConfig::Mode::kPattern;
      config.patternSeed = 5;
      config.patternFps = 15;
      return std::make_unique<platform::camera::RoomVideoCapture>(config);
    };
    return l;
  }

  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  CUserManager engineUsers_;
  ::RoomConfig keptConfig_;
  std::shared_ptr<RoomAreaDevices> devices_ = std::make_shared<RoomAreaDevices>();
  std::shared_ptr<services::AVService> av_;
  std::shared_ptr<services::MeetingRoomService> room_;
  std::shared_ptr<services::UsersService> users_;
  std::shared_ptr<std::vector<std::string>> calls_ = std::make_shared<std::vector<std::string>>();
  platform::reactive::BehaviorSubject<int64_t> dataState_{0};
  platform::reactive::BehaviorSubject<bool> active_{true};
  platform::UserDefaults defaults_;
};

}  // namespace testing_support
