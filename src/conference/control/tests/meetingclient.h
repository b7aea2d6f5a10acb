#pragma once
// What the conference's end-to-end tests share: a client that walks the
// conference states from the login into a room as an app does, the pattern
// camera written into a video device, and the count of executor entries.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/confmainaction.h"
#include "conference/confrecords.h"
#include "conference/confstate.h"
#include "conference/loginactions.h"
#include "conference/startuproomaction.h"
#include "mediacommon/mediaformats.h"
#include "mediacommon/videodevice.h"
#include "platform/camera/videocapture.h"
#include "platform/mainloop.h"
#include "wmultiavmp/sessionexecutor.h"

namespace conftest {

inline constexpr uint32_t kWaitMs = 30000;

// The capture the tests start the room's camera with: CIF at 15 frames a
// second, H.264 at 300 kbit/s, a key frame a second.
inline Video_CapEnc_Param CifCapture() {
  Video_CapEnc_Param cap;
  cap.CapParam.nWidth = 352;
  cap.CapParam.nHeight = 288;
  cap.CapParam.nFrameRate = 15;
  cap.CapParam.nVideoCsp = kCspBGRA;
  cap.EncParam.nEncoderID = kVideoCodecH264;
  cap.EncParam.nFrameRate = 15;
  cap.EncParam.nBitRate = 300000;
  cap.EncParam.nKeyFrameInterval = 15;
  return cap;
}

// Writes the pattern camera's pictures into a video device.
class CameraFeed : public platform::camera::VideoCaptureDelegate {
 public:
  explicit CameraFeed(IVideoDevice* device) : device_(device) {
    platform::camera::CameraConfig config;
    config.mode = platform::camera::CameraConfig::Mode::kPattern;
    camera_ = std::make_unique<platform::camera::VideoCapture>(config);
    camera_->setDelegate(this);
    camera_->start(true);
    camera_->prepareWithWidth(352, 288, 15);
  }
  ~CameraFeed() override {
    camera_->setDelegate(nullptr);
    camera_.reset();
  }
  void captureOutput(platform::camera::VideoCapture*, const platform::camera::PixelBuffer& p) override {
    picture_.resize(static_cast<size_t>(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) {
      const uint8_t* row = p.data + static_cast<size_t>(y) * p.bytesPerRow;
      std::copy(row, row + p.width * 4, picture_.begin() + static_cast<long>(y) * p.width * 4);
    }
    device_->WriteVideoSample(picture_.data(), static_cast<uint32_t>(picture_.size()), 0.0);
  }

 private:
  IVideoDevice* device_;
  std::unique_ptr<platform::camera::VideoCapture> camera_;
  std::vector<uint8_t> picture_;
};


inline size_t ExecutorEntries() {
  auto& center = wmultiavmp::CSessionExecutorCenter::GetInstance();
  size_t n = 0;
  for (uint32_t i = 1; i <= 2; ++i)
    if (auto* t = center.GetThread(i)) n += t->TableSize();
  return n;
}

// Walks the conference states from the login to the room, as an app does.
class MeetingClient final : public ILoginFrontServerActionNotify,
                            public StartuptRoomConfStateCallback,
                            public IConfMainNotify {
 public:
  MeetingClient(CConfDataContainer* c, uint32_t roomId) : c_(c), roomId_(roomId) {
    Front()->SetUICallback(static_cast<ILoginFrontServerActionNotify*>(this));
    Startup()->SetUICallback(static_cast<StartuptRoomConfStateCallback*>(this));
    Room()->SetUICallback(static_cast<IConfMainNotify*>(this));
  }

  // Logs in, finds the room and enters it (again after a leave, as a user
  // coming back does); true once inside.
  bool Join() {
    failed = false;
    inRoom = false;
    loggedIn = false;
    Front()->LoginServer();
    platform::MainLoop::Main().RunUntil([&] { return inRoom || failed; }, kWaitMs);
    return inRoom;
  }
  bool Leave() {
    left = false;
    Room()->ExitMeetingRoom();
    platform::MainLoop::Main().RunUntil([&] { return left; }, kWaitMs);
    inRoom = false;
    return left;
  }

  // ILoginFrontServerActionNotify (and the start-up's result, told apart by
  // the state that is current).
  void OnActionResult(int32_t result) override {
    if (State() == confstate::kStartupRoom) {
      startupResults.push_back(result);
      // A room whose modules failed is entered all the same when asked to
      // (as the main program does).
      if (result == startupresult::kOk || (enterDespiteModules && result == startupresult::kModuleFailed)) {
        Startup()->StartupSuccess();
      } else {
        failed = true;
      }
      return;
    }
    if (result != 0) {
      failed = true;
      return;
    }
    if (!loggedIn) {
      loggedIn = true;
      Front()->QueryRoomList();
    }
  }
  void OnSessionClosed() override {
    if (!left) failed = true;
  }
  void OnSessionCreateFailed() override { failed = true; }
  void OnLoadRoomList(const std::vector<ConfRoomInfo>& rooms, bool) override {
    for (const ConfRoomInfo& r : rooms) {
      if (r.dwRoomID != roomId_) continue;
      nodeId_ = r.strRoomNodeID;
      c_->SetCurrentRoomInfoByID(roomId_, nodeId_);
      Front()->StartupRoom();
      return;
    }
    failed = true;
  }
  // Step 1 of the front state (room chosen) and of the room (started).
  void OnStateStep1(const HandlerMsg&) override {
    if (State() == confstate::kMainRoom) {
      inRoom = true;
      return;
    }
    Startup()->StartupMeetingRoomWhenUserSelectedRoom();
  }
  void OnStateStep2(const HandlerMsg&) override {}
  // StartuptRoomConfStateCallback
  void OnState(int32_t stage) override {
    if (stage == startupstage::kRoomSetUp && c_->GetOnlineStatusMode() == 0)
      c_->GetHub()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  void OnModuleLoginResult(int32_t module, int32_t result) override { modules.emplace_back(module, result); }
  bool InputRoomPassword() override {
    failed = true;
    return false;
  }
  void OnStartupMeetingRoom(const HandlerMsg&) override {}
  void OnStartupMeetingRoomWhenInputRoomPassWord(const HandlerMsg&) override {}
  void OnStartupMeetingRoomWhenUpdateLater(const HandlerMsg&) override {}
  void OnCancelStartup(const HandlerMsg&) override {}
  void OnStartupSuccess(const HandlerMsg&) override { Room()->StartMeetingRoom(); }
  void OnExitStartupMeetingRoom(const HandlerMsg&) override {}
  // IConfMainNotify
  void OnStateStep4(const HandlerMsg&) override { left = true; }
  void OnChatMsg(const ChatMsgInfo& msg) override { chats.push_back(msg.Text); }
  void OnSessionClosed(uint16_t) override {
    if (!left) failed = true;
  }

  bool enterDespiteModules = false;
  std::vector<int32_t> startupResults;
  std::vector<std::pair<int32_t, int32_t>> modules;
  std::vector<std::string> chats;
  bool loggedIn = false;
  bool inRoom = false;
  bool left = false;
  bool failed = false;

  StartupRoomConfState* Startup() {
    return static_cast<StartupRoomConfState*>(c_->GetStateController()->GetState(confstate::kStartupRoom));
  }
  MainRoomConfState* Room() {
    return static_cast<MainRoomConfState*>(c_->GetStateController()->GetState(confstate::kMainRoom));
  }

 private:
  LoginFrontServerConfState* Front() {
    return static_cast<LoginFrontServerConfState*>(c_->GetStateController()->GetState(confstate::kLoginFrontServer));
  }
  int State() { return c_->GetStateController()->GetCurrentStateID(); }

  CConfDataContainer* c_;
  uint32_t roomId_;
  std::string nodeId_;
};

}  // namespace conftest
