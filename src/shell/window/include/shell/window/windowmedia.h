#pragma once
// The room's media for the window, as a meeting screen sets it up: the
// media link watched, the local microphone and camera opened through the
// users service's room commands (the camera's pictures written into the
// room's video device), and the others' cameras received into the views of
// video widgets. Qt-free; everything on the main loop's thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace bridge {
class MediaLinkWatch;
class VideoRenderManagerAdaptor;
}  // namespace bridge

namespace host {
class LocalCamera;
}

namespace platform::video {
class NativeView;
}

namespace shell::window {

class WindowMedia {
 public:
  using Line = std::function<void(const std::string&)>;

  // screenShowsVideo: the meeting's screen receives the cameras and runs the
  // local one; the media only asks the room to open the local camera.
  explicit WindowMedia(Line line, bool screenShowsVideo = false);
  // Stop.
  ~WindowMedia();
  WindowMedia(const WindowMedia&) = delete;
  WindowMedia& operator=(const WindowMedia&) = delete;

  // As the room starts (the users and the audio and video services exist):
  // watches the media link and opens the local microphone and camera. A room
  // whose media did not start keeps both closed.
  void Start();
  // Receives a participant's camera into view; false when the room cannot.
  bool ShowCamera(uint32_t userId, uint32_t channel, const std::shared_ptr<platform::video::NativeView>& view);
  void HideCamera(uint32_t userId, uint32_t channel);
  // Pictures the local camera handed to the room so far.
  uint64_t LocalPicturesWritten() const;
  // Ends the receiving and the local camera; idempotent.
  void Stop();

 private:
  struct Shown;
  void OpenLocalAudio();
  void OpenLocalVideo();
  void OnMediaLink(bool back);

  Line line_;
  std::unique_ptr<bridge::MediaLinkWatch> mediaLink_;
  std::shared_ptr<bool> alive_;
  bool linkLost_ = false;
  bool screenShowsVideo_ = false;
  std::unique_ptr<host::LocalCamera> camera_;
  std::unique_ptr<bridge::VideoRenderManagerAdaptor> renders_;
  std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Shown>> shown_;
};

}  // namespace shell::window
