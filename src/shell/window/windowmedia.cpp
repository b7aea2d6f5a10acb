#include "shell/window/windowmedia.h"

#include <cstdlib>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/medialinkwatch.h"
#include "bridge/mediaprocessoradaptor.h"
#include "bridge/videorenderadaptor.h"
#include "host/localcamera.h"
#include "platform/camera/videocapture.h"
#include "platform/mainloop.h"
#include "platform/video/nativeview.h"
#include "services/usersservice.h"

namespace shell::window {

namespace {

bridge::ConfDataContainerAdaptor* WindowMediaEngine() { return bridge::ConfDataContainerAdaptor::getInstance(); }

// The users service's record of the local user; null before the room
// lists it.
std::shared_ptr<services::BaseUser> WindowMediaLocalUser() {
  const std::shared_ptr<services::UsersService> users = services::UsersService::existing();
  const auto& userMgr = WindowMediaEngine()->userMgr;
  if (!users || !userMgr) return nullptr;
  return users->queryUserByUserId(userMgr->getLocalUserID());
}

// The room's media processor runs (its module may have failed to start;
// the room then works without media).
bool WindowMediaRoomHasMedia() { return bridge::MultiAVMPAdaptor().multiAVMP() != nullptr; }

}  // namespace

// One camera received: the render draws into a view it makes inside the
// video widget's view, which the widget paints.
struct WindowMedia::Shown {
  uint64_t renderId = 0;
  std::shared_ptr<platform::video::NativeView> view;
};

WindowMedia::WindowMedia(Line line, bool screenShowsVideo)
    : line_(std::move(line)), alive_(std::make_shared<bool>(true)), screenShowsVideo_(screenShowsVideo) {}

WindowMedia::~WindowMedia() { Stop(); }

void WindowMedia::Start() {
  if (!mediaLink_) {
    // The processor tells on a thread of its own; the news is the main
    // loop's, and none arrives once this media has stopped.
    auto watch = std::make_unique<bridge::MediaLinkWatch>();
    std::weak_ptr<bool> alive = alive_;
    if (watch->start([this, alive](bool back) {
          platform::MainLoop::Main().Post([this, alive, back] {
            if (alive.lock()) OnMediaLink(back);
          });
        }))
      mediaLink_ = std::move(watch);
  }
  if (!WindowMediaRoomHasMedia()) {
    if (line_) line_("media unavailable; chat still works");
    return;
  }
  OpenLocalAudio();
  OpenLocalVideo();
}

void WindowMedia::OnMediaLink(bool back) {
  if (!mediaLink_ || linkLost_ == !back) return;
  linkLost_ = !back;
  if (line_) line_(back ? "media connection is back" : "media connection lost, reconnecting");
}

void WindowMedia::OpenLocalAudio() {
  // The room start-up captured the microphone; the open audio state, asked
  // of the room for the local user, has the others hear it.
  const std::shared_ptr<services::BaseUser> local = WindowMediaLocalUser();
  if (!local || local->userInfo.audioChannel.bHasAudio == 0) return;
  local->openUserAudio();
}

void WindowMedia::OpenLocalVideo() {
  // The room start-up made a video device for camera 0; the camera's
  // pictures go into it, and the open video state tells the others to view
  // it.
  if (camera_) return;
  const std::shared_ptr<services::BaseUser> local = WindowMediaLocalUser();
  bridge::VideoChannelObj channel;
  if (!local || !local->userInfo.vclMgr.getChannel(0, &channel) || channel.bHasVideo == 0 || channel.nCapDevIndex < 0)
    return;
  const platform::camera::CameraConfig config = platform::camera::CameraConfigFromEnvironment();
  // The user keeps the camera closed: the others see no video of ours.
  if (config.mode == platform::camera::CameraConfig::Mode::kOff) return;
  // The screen's local tile captures once the room says the camera is open.
  if (screenShowsVideo_) {
    local->openUserVideo();
    return;
  }
  std::unique_ptr<bridge::CameraFrameWriter> device =
      bridge::CameraFrameWriter::forDeviceIndex(static_cast<uint64_t>(channel.nCapDevIndex));
  if (!device) return;
  std::vector<std::string> errors;
  const host::CameraWriteSettings settings =
      host::CameraWriteSettingsFrom([](const char* name) { return std::getenv(name); }, &errors);
  for (const std::string& e : errors)
    if (line_) line_(e);
  camera_ = std::make_unique<host::LocalCamera>(std::move(device), settings, config);
  if (!camera_->Start()) {
    if (line_) line_("the camera did not start");
    camera_.reset();
    return;
  }
  local->openUserVideo();
}

uint64_t WindowMedia::LocalPicturesWritten() const { return camera_ ? camera_->PicturesWritten() : 0; }

bool WindowMedia::ShowCamera(uint32_t userId, uint32_t channel,
                             const std::shared_ptr<platform::video::NativeView>& view) {
  if (!view || screenShowsVideo_) return false;
  const auto key = std::make_pair(userId, channel);
  if (shown_.count(key)) return true;
  if (!renders_) {
    renders_ = std::make_unique<bridge::VideoRenderManagerAdaptor>();
    renders_->setForRemoteRenderManager();
  }
  auto s = std::make_unique<Shown>();
  s->view = view;
  s->renderId = renders_->addRender(view.get(), {});
  if (s->renderId == 0) return false;
  if (!WindowMediaEngine()->startRecvVideo(userId, s->renderId, channel)) {
    renders_->removeRender(s->renderId);
    return false;
  }
  shown_.emplace(key, std::move(s));
  return true;
}

void WindowMedia::HideCamera(uint32_t userId, uint32_t channel) {
  auto it = shown_.find({userId, channel});
  if (it == shown_.end()) return;
  Shown& s = *it->second;
  WindowMediaEngine()->stopRecvVideo(userId, channel);
  // The render's thread ends here, before the view it drew into goes.
  renders_->removeRender(s.renderId);
  shown_.erase(it);
}

void WindowMedia::Stop() {
  alive_ = std::make_shared<bool>(true);
  // Once this returns the processor calls no more.
  mediaLink_.reset();
  linkLost_ = false;
  if (camera_) {
    camera_->Stop();
    camera_.reset();
  }
  while (!shown_.empty()) HideCamera(shown_.begin()->first.first, shown_.begin()->first.second);
  renders_.reset();
}

}  // namespace shell::window
