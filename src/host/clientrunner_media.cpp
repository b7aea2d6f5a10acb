#include "clientrunner_internal.h"

#include <cstdlib>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/mediaprocessoradaptor.h"
#include "bridge/medialinkwatch.h"
#include "host/devicelines.h"
#include "platform/audio/audiodevicefactory.h"
#include "platform/camera/videocapture.h"
#include "platform/documents.h"

namespace host {

namespace {

const char* Environment(const char* name) { return std::getenv(name); }

bridge::ConfDataContainerAdaptor* Engine() { return bridge::ConfDataContainerAdaptor::getInstance(); }

// The audio section of the settings; false when there are none.
bool ReadAudioSettings(bridge::AudioParamObj* audio) {
  const std::shared_ptr<bridge::ConfConfigAdaptor>& settings = Engine()->config;
  return settings != nullptr && settings->ReadAudioParam(audio);
}

// The local user as the room knows it; false before the room knows it.
bool LocalUser(bridge::RoomUserInfoObj* user) {
  const std::shared_ptr<bridge::UserMgrAdaptor>& users = Engine()->userMgr;
  return users != nullptr && users->getLocalUser(user);
}

}  // namespace

// ---- the room's media: local devices, the others' video, the media link

// The media link is watched, and the others' video and screens get their
// views, as the room starts.
void ClientRunner::StartRoomMedia() {
  WatchMediaLink();
  if (VideoWanted()) {
    remoteVideo_ = std::make_unique<RemoteVideo>(
        [](uint32_t userId, uint32_t renderId, uint32_t channelId) {
          return Engine()->startRecvVideo(userId, renderId, channelId);
        },
        [](uint32_t userId, uint32_t channelId) { Engine()->stopRecvVideo(userId, channelId); });
    if (!remoteVideo_->HasRenders()) remoteVideo_.reset();
  }
  // The viewer reports to the room's hub, so that the room restarts it
  // when its stream breaks; the reports' kinds come back through
  // WatchViewerEvents.
  auto viewer = std::make_shared<bridge::VncViewMPAdaptor>();
  remoteScreen_ = std::make_unique<RemoteScreen>(
      [viewer](uint32_t userId, const bridge::VNCViewConfigObj& config) {
        return viewer->startViewReportingToRoom(userId, &config);
      },
      [viewer] { viewer->stopView(); },
      [viewer](bridge::VNCViewConfigObj* config) { return viewer->getConfig(config); });
}

void ClientRunner::NameMissingDevices() {
  bridge::AudioParamObj audio;
  if (!ReadAudioSettings(&audio)) return;
  if (!options_.microphone.empty() && audio.strLastCapDevName != options_.microphone)
    PrintError("no microphone \"" + OneLine(options_.microphone) + "\"; using \"" + OneLine(audio.strLastCapDevName) +
               "\"");
  if (!options_.speaker.empty() && audio.strLastPlayDevName != options_.speaker)
    PrintError("no speaker \"" + OneLine(options_.speaker) + "\"; using \"" + OneLine(audio.strLastPlayDevName) +
               "\"");
}

void ClientRunner::NameStandInAudio() {
  bridge::AudioParamObj audio;
  if (!RoomHasMedia() || !ReadAudioSettings(&audio)) return;
  if (!IsVirtualMicrophone(audio.strLastCapDevName)) return;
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
  return bridge::MultiAVMPAdaptor().multiAVMP() != nullptr;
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
  // module failed has nobody to hear it. A demo without its media (as the
  // idle benchmark runs it) keeps its microphone to itself, as it keeps its
  // camera closed.
  if (!RoomHasMedia() || (server_ && !options_.demoMedia)) return;
  bridge::RoomUserInfoObj local;
  if (!LocalUser(&local) || local.audioChannel.bHasAudio == 0) return;
  SendLocalStreamState(false, local.audioChannel.bID);
}

void ClientRunner::OpenLocalVideo() {
  // The room start-up made a video device per camera and gave each its
  // parameters; the media processor publishes camera 0's encoded frames.
  // The camera's pictures go into that device, and asking the room for the
  // open video state tells the others to view it.
  if (!VideoWanted() || camera_) return;
  bridge::RoomUserInfoObj local;
  bridge::VideoChannelObj channel;
  if (!LocalUser(&local) || !local.vclMgr.getChannel(0, &channel) || channel.bHasVideo == 0 ||
      channel.nCapDevIndex < 0)
    return;
  std::unique_ptr<bridge::CameraFrameWriter> device =
      bridge::CameraFrameWriter::forDeviceIndex(static_cast<uint64_t>(channel.nCapDevIndex));
  if (device == nullptr) return;
  const platform::camera::CameraConfig cameraConfig = platform::camera::CameraConfigFromEnvironment();
  // The user keeps the camera closed: the others see no video of ours.
  if (cameraConfig.mode == platform::camera::CameraConfig::Mode::kOff) return;
  std::vector<std::string> errors;
  const CameraWriteSettings settings = CameraWriteSettingsFrom(&Environment, &errors);
  for (const std::string& e : errors) PrintError(OneLine(e));
  camera_ = std::make_unique<LocalCamera>(std::move(device), settings, cameraConfig);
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
  SendLocalStreamState(true, channel.bID);
}

void ClientRunner::SendLocalStreamState(bool video, uint8_t mediaId) {
  // A request that cannot be sent means the connection is going: its loss
  // is reported by itself.
  bridge::MeetingRoomStateAdaptor* room = RoomAdaptor();
  if (room == nullptr) return;
  if (video) {
    room->UserVideoState(localUserId_, mediaId, kVideoStateOpen);
  } else {
    room->UserAudioState(localUserId_, mediaId, kAudioStateOpen);
  }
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
  if (mediaLink_ && mediaLink_->running()) return;
  auto watch = std::make_unique<bridge::MediaLinkWatch>();
  if (watch->start([this](bool back) { OnMediaLink(back); })) mediaLink_ = std::move(watch);
}

void ClientRunner::StopWatchingMediaLink() {
  // Once this returns the processor calls no more, and lines already on
  // their way are dropped.
  mediaLink_.reset();
}

void ClientRunner::OnMediaLink(bool back) {
  if (phase_ != Phase::kInRoom || !mediaLink_ || mediaLinkLost_ == !back) return;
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
