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

// ---- the room's media: local devices, the others' video, the media link

// The media link is watched, and the others' video and screens get their
// views, as the room starts.
void ClientRunner::StartRoomMedia() {
  WatchMediaLink();
  if (IVideoRenderManager* renders = container_->GetRemoteRenderManager(); renders != nullptr && VideoWanted()) {
    CConfDataContainer* c = container_;
    remoteVideo_ = std::make_unique<RemoteVideo>(
        renders,
        [c](uint32_t userId, uint32_t renderId, uint32_t channelId) {
          return c->StartRecvVideo(userId, renderId, channelId);
        },
        [c](uint32_t userId, uint32_t channelId) { c->StopRecvVideo(userId, channelId); });
  }
  {
    CConfDataContainer* c = container_;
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

}  // namespace host
