#include "clientrunner_internal.h"

#include <cstdlib>

#include "host/devicelines.h"
#include "mediacommon/videodevice.h"
#include "platform/audio/audiodevicefactory.h"
#include "platform/camera/videocapture.h"
#include "platform/documents.h"
#include "wvncmp/vncviewmp.h"

namespace host {

namespace {

const char* Environment(const char* name) { return std::getenv(name); }

}  // namespace

// ---- in the room (state 6)

void ClientRunner::OnRoomStarted() {
  if (phase_ != Phase::kStartup) return;
  phase_ = Phase::kInRoom;
  CUserManager* users = container_->GetUserManager();
  localUserId_ = users->GetLocalUserID();
  const ConfRoomInfo& room = container_->GetCurrentRoomInfo();
  PrintLine("joined room " + std::to_string(options_.roomId) + " \"" + OneLine(room.strRoomName) + "\" as " +
            UserName(localUserId_));
  // One line per service a failed module took away; the room works without.
  for (const char* service : {"media", "files"}) {
    std::string why;
    for (const auto& [module, result] : moduleFailures_) {
      if (std::string(ModuleService(module)) != service) continue;
      why += (why.empty() ? "" : ", ") + std::string(ModuleName(module)) + " failed (code " +
             std::to_string(result) + ")";
    }
    if (!why.empty()) PrintLine(std::string(service) + " unavailable: " + why + "; chat still works");
  }
  // The room's file list: its files are printed as the list names them, and
  // the file commands act on it.
  roomFiles_ = std::make_unique<RoomFiles>(
      container_.get(), platform::DocumentsFolder() + "downloads/", [this](const std::string& l) { PrintLine(l); },
      [this](const std::string& l) { PrintError(l); }, [this](uint32_t userId) { return UserName(userId); },
      localUserId_);
  roomFiles_->Start();
  // The room's whiteboard session starts now; its events are printed.
  roomWhiteboard_ = std::make_unique<RoomWhiteboard>([this](const std::string& l) { PrintLine(l); },
                                                     [this](const std::string& l) { PrintError(l); });
  if (container_->GetWhiteBoard() != nullptr && container_->CreateWhiteBoard(roomWhiteboard_.get()) == nullptr)
    PrintLine("whiteboard unavailable: the whiteboard did not start; chat still works");
  WatchMediaLink();
  if (IVideoRenderManager* renders = container_->GetRemoteRenderManager(); renders != nullptr && VideoWanted()) {
    CConfDataContainer* c = container_.get();
    remoteVideo_ = std::make_unique<RemoteVideo>(
        renders,
        [c](uint32_t userId, uint32_t renderId, uint32_t channelId) {
          return c->StartRecvVideo(userId, renderId, channelId);
        },
        [c](uint32_t userId, uint32_t channelId) { c->StopRecvVideo(userId, channelId); });
  }
  {
    CConfDataContainer* c = container_.get();
    remoteScreen_ = std::make_unique<RemoteScreen>(
        [c](uint32_t userId, const vncview::VNCViewConfig& config) {
          return c->StartVncViewEx(userId, config, nullptr) != nullptr;
        },
        [c] { c->StopVncView(); },
        [c](vncview::VNCViewConfig* config) {
          IVncViewMP* viewer = c->GetVncViewer();
          return viewer != nullptr && SUCCEEDED(viewer->GetConfig(config));
        });
  }
  RoomUserList present;
  users->GetUserList(present, 0);
  for (const RoomUserInfo& u : present) {
    if (u.dwUserID == localUserId_) continue;
    PrintLine("present: " + UserName(u.dwUserID));
    AnnounceStreams(u);
    for (const auto& [channelId, channel] : u.vclMgr.GetChannelMap())
      if (channel.bState == 2) FollowVideo(u.dwUserID, channelId, true);
    if (u.bVNCState == kShareStateOn) FollowShare(u.dwUserID, kShareStateOn);
  }
  for (const auto& [key, on] : earlyVideo_)
    FollowVideo(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key & 0x7FFFFFFFu), on);
  earlyVideo_.clear();
  for (const auto& [userId, state] : earlyShares_) FollowShare(userId, state);
  earlyShares_.clear();
  FollowPlatform();
  NameMissingDevices();
  NameStandInAudio();
  OpenLocalAudio();
  OpenLocalVideo();
  while (!waitingLines_.empty()) {
    RoomLine(waitingLines_.front());
    waitingLines_.pop_front();
  }
  if (inputEnded_) return Leave(kExitOk);
  if (server_) StartDemoScript();
}

void ClientRunner::NameMissingDevices() {
  CConfConfig* settings = container_->GetConfConfig();
  if (settings == nullptr) return;
  AudioParam audio;
  settings->ReadAudioParam(&audio);
  if (!options_.microphone.empty() && audio.LastCapDevName != options_.microphone)
    PrintError("no microphone \"" + OneLine(options_.microphone) + "\"; using \"" + OneLine(audio.LastCapDevName) + "\"");
  if (!options_.speaker.empty() && audio.LastPlayDevName != options_.speaker)
    PrintError("no speaker \"" + OneLine(options_.speaker) + "\"; using \"" + OneLine(audio.LastPlayDevName) + "\"");
}

void ClientRunner::NameStandInAudio() {
  CConfConfig* settings = container_->GetConfConfig();
  if (settings == nullptr || !RoomHasMedia()) return;
  AudioParam audio;
  settings->ReadAudioParam(&audio);
  if (!IsVirtualMicrophone(audio.LastCapDevName)) return;
  // The user hears nothing and the others hear what the virtual device
  // makes up: said where the room's lines are read, not only in the log.
  const platform::audio::VirtualAudioConfig config = platform::audio::VirtualConfigFromEnvironment();
  virtualMicrophone_ = VirtualMicrophoneText(config);
  PrintLine(VirtualAudioLine(config, platform::audio::VirtualAudioForced()));
}

bool ClientRunner::RoomHasMedia() const {
  for (const auto& failure : moduleFailures_) {
    if (std::string(ModuleService(failure.first)) == "media") return false;
  }
  return container_ && container_->GetMultiAVMP() != nullptr;
}

bool ClientRunner::VideoWanted() const {
  // A demo without its media (as the idle benchmark runs it) keeps the
  // camera closed and shows nobody: nothing would come, and a render waits
  // for frames every few milliseconds.
  return RoomHasMedia() && (!server_ || options_.demoMedia);
}

void ClientRunner::OpenLocalAudio() {
  // A meeting client opens its microphone in a room with media: the room
  // start-up has captured it and started the speaker; asking the room for
  // the open audio state publishes it, and the other participants start
  // hearing it once the server announces the state. A room whose media
  // module failed has nobody to hear it.
  if (!RoomHasMedia()) return;
  RoomUserInfo local;
  if (container_->GetMultiAVMP() == nullptr || container_->GetUserManager()->GetLocalUser(local) == 0 ||
      local.audioChannel.bHasAudio == 0)
    return;
  auto* room = static_cast<MainRoomConfState*>(container_->GetStateController()->GetState(confstate::kMainRoom));
  IConfMainAction* action = room != nullptr ? room->GetConfMainAction() : nullptr;
  // A request that cannot be sent means the connection is going: its loss
  // is reported by itself.
  if (action != nullptr) action->UserAudioState(localUserId_, local.audioChannel.bID, kAudioStateOpen);
}

void ClientRunner::OpenLocalVideo() {
  // The room start-up made a video device per camera and gave each its
  // parameters; the media processor publishes camera 0's encoded frames.
  // The camera's pictures go into that device, and asking the room for the
  // open video state tells the others to view it.
  if (!VideoWanted() || camera_) return;
  RoomUserInfo local;
  VideoChannel channel;
  if (container_->GetUserManager()->GetLocalUser(local) == 0 || !local.vclMgr.GetChannel(0, channel) ||
      channel.bHasVideo == 0)
    return;
  IVideoDevice* device = container_->GetVideoCapture(static_cast<int>(channel.nCapDevIndex));
  if (device == nullptr) return;
  const platform::camera::CameraConfig cameraConfig = platform::camera::CameraConfigFromEnvironment();
  // The user keeps the camera closed: the others see no video of ours.
  if (cameraConfig.mode == platform::camera::CameraConfig::Mode::kOff) return;
  std::vector<std::string> errors;
  const CameraWriteSettings settings = CameraWriteSettingsFrom(&Environment, &errors);
  for (const std::string& e : errors) PrintError(OneLine(e));
  camera_ = std::make_unique<LocalCamera>(device, settings, cameraConfig);
  if (!camera_->Start()) {
    PrintError("the camera did not start");
    camera_.reset();
    return;
  }
  // The pattern camera stands in when no camera is found (asked for by
  // name, the user knows it already).
  if (cameraConfig.mode == platform::camera::CameraConfig::Mode::kAuto) {
    const auto camera = platform::camera::VideoCamera::frontFacingCamera(cameraConfig);
    if (camera != nullptr && camera->kind == platform::camera::CameraDevice::Kind::kPattern) PrintLine(kNoCameraLine);
  }
  auto* room = static_cast<MainRoomConfState*>(container_->GetStateController()->GetState(confstate::kMainRoom));
  IConfMainAction* action = room != nullptr ? room->GetConfMainAction() : nullptr;
  if (action != nullptr) action->UserVideoState(localUserId_, channel.bID, kVideoStateOpen);
}

void ClientRunner::FollowVideo(uint32_t userId, uint32_t channelId, bool on) {
  if (userId == localUserId_ || !remoteVideo_) return;
  if (!on) {
    // A stream that ends is reported as it goes: the leave's report can no
    // longer find it.
    PrintVideoReport(userId, channelId);
    return remoteVideo_->Hide(userId, channelId);
  }
  if (!remoteVideo_->Show(userId, channelId))
    PrintError("cannot show the video of " + UserName(userId) + " (camera " + std::to_string(channelId) + ")");
}

void ClientRunner::PrintVideoReport() { PrintVideoReport(0, 0xFFFFFFFFu); }

void ClientRunner::PrintVideoReport(uint32_t userId, uint32_t channelId) {
  if (!remoteVideo_) return;
  for (const RemoteVideo::Stream& s : remoteVideo_->Streams()) {
    if (userId != 0 && (s.userId != userId || (channelId != 0xFFFFFFFFu && s.channelId != channelId))) continue;
    const RemoteVideo::Counts c = remoteVideo_->CountsOf(s.userId, s.channelId);
    PrintLine("video: " + UserName(s.userId) + " (camera " + std::to_string(s.channelId) + "): received " +
              std::to_string(c.received) + " frames, decoded " + std::to_string(c.decoded) + ", drawn " +
              std::to_string(c.drawn));
  }
}

void ClientRunner::WatchMediaLink() {
  IMultiAVMP* avmp = container_ ? container_->GetMultiAVMP() : nullptr;
  if (avmp == nullptr || mediaLinkEvents_) return;
  mediaLinkEvents_ = std::make_unique<MediaLinkEvents>(this);
  if (FAILED(avmp->SetMediaLinkNotify(mediaLinkEvents_.get()))) mediaLinkEvents_.reset();
}

void ClientRunner::StopWatchingMediaLink() {
  if (!mediaLinkEvents_) return;
  // Once this returns the processor calls no more; lines already posted are
  // dropped by OnMediaLink.
  if (IMultiAVMP* avmp = container_ ? container_->GetMultiAVMP() : nullptr) avmp->SetMediaLinkNotify(nullptr);
  mediaLinkEvents_.reset();
}

void ClientRunner::OnMediaLink(bool back) {
  if (phase_ != Phase::kInRoom || !mediaLinkEvents_ || mediaLinkLost_ == !back) return;
  mediaLinkLost_ = !back;
  PrintLine(back ? "media connection is back" : "media connection lost, reconnecting");
}

void ClientRunner::StopVideo() {
  HideShare();
  remoteScreen_.reset();
  if (camera_) {
    camera_->Stop();
    camera_.reset();
  }
  if (remoteVideo_) {
    remoteVideo_->HideAll();
    remoteVideo_.reset();
  }
}

// ---- the room's end and its connection

void ClientRunner::OnRoomLeft() {
  if (phase_ != Phase::kLeaving) return;
  if (leaveCode_ == kExitOk) PrintLine("left room " + std::to_string(options_.roomId));
  Finish(leaveCode_);
}

void ClientRunner::OnLocalKicked() {
  PrintError("removed from room " + std::to_string(options_.roomId) + " by the server");
  Leave(kExitError);
}

void ClientRunner::OnRoomClosed() {
  PrintLine("room closed");
  Leave(kExitOk);
}

void ClientRunner::OnConnectionLost(const char* what) {
  if (phase_ == Phase::kLeaving || phase_ == Phase::kDone) return;
  Fail(what);
}

void ClientRunner::OnReconnecting() {
  if (phase_ != Phase::kInRoom || reconnecting_) return;
  reconnecting_ = true;
  PrintLine("connection to the room lost, reconnecting");
}

void ClientRunner::OnReconnected() {
  if (phase_ != Phase::kInRoom || !reconnecting_) return;
  reconnecting_ = false;
  PrintLine("connection to the room is back");
}

void ClientRunner::AnnounceStreams(const RoomUserInfo& user) {
  // A stream first seen closed is not news; one first seen open is, as if
  // it had been opened now, and so is any later change.
  const auto announce = [this, &user](bool video, uint32_t channel, bool on) {
    const uint64_t key = StreamKey(user.dwUserID, video, channel);
    const bool known = streamOn_.count(key) != 0;
    if (!StreamChanged(user.dwUserID, video, channel, on) || (!known && !on)) return;
    const std::string name = UserName(user.dwUserID);
    PrintLine(video ? "video: " + name + " " + (on ? "on" : "off") + " (camera " + std::to_string(channel) + ")"
                    : "audio: " + name + " " + (on ? "on" : "off"));
  };
  if (user.audioChannel.bHasAudio != 0) announce(false, user.audioChannel.bID, user.audioChannel.bState == 2);
  for (const auto& [channelId, channel] : user.vclMgr.GetChannelMap()) announce(true, channelId, channel.bState == 2);
}

bool ClientRunner::StreamChanged(uint32_t userId, bool video, uint32_t channel, bool on) {
  const auto [it, inserted] = streamOn_.emplace(StreamKey(userId, video, channel), on);
  if (inserted) return true;
  if (it->second == on) return false;
  it->second = on;
  return true;
}

}  // namespace host
