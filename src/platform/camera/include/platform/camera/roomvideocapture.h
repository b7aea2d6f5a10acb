#pragma once
// The room screen's camera: the capture object of the local camera view,
// over this layer's VideoCaptureEx (which opens the camera, limits the rate
// to the prepared frame rate in each one-second window and hands B,G,R,A
// pictures on its frame queue "com.videoToolBox.videocapture").
//
// A desktop never turns, so the device orientation stays portrait: the
// largest size is reported in portrait order (width the smaller side), the
// room's sizes come in that order too, and every frame handed to the
// delegate is exactly the prepared size. The cameras give landscape
// pictures, so the camera is opened at the smallest preset whose picture
// covers the prepared size and the picture's centre is handed over: a window
// of the camera's buffer, its rows at the camera picture's stride
// (bytesPerRow), not a copy. When no preset the camera offers covers the
// prepared size (720 x 1280 from a landscape camera), the largest centred
// window of the prepared shape is scaled to the prepared size instead of
// every frame being dropped.
//
// A prepare with the size, rate and camera of the last one leaves the camera
// as it runs. Main thread, except the frame calls.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/videocapture.h"

namespace platform::camera {

class RoomVideoCapture : private VideoCaptureDelegate {
 public:
  explicit RoomVideoCapture(CameraConfig config = CameraConfigFromEnvironment());
  // Stops the camera and joins its threads. Not from inside a frame call.
  ~RoomVideoCapture() override;
  RoomVideoCapture(const RoomVideoCapture&) = delete;
  RoomVideoCapture& operator=(const RoomVideoCapture&) = delete;

  // Frames go to the delegate (null: nowhere); the sender is the camera's
  // VideoCaptureEx. After this returns, a frame call to the previous
  // delegate has finished.
  virtual void setDelegate(VideoCaptureDelegate* delegate);
  // Remembers the camera (true front, false back) and makes the session and
  // the preview layer when missing.
  virtual void start(bool front);
  // Stores the size and rate and runs the camera with them;
  // a size or rate of 0 or less is refused with a log line.
  virtual void prepareWithWidth(int width, int height, int fps);
  // Keeps the view as the preview host; not null starts the preview in it.
  virtual void setPreview(CameraPreview* view);
  // Switches to the front (true) or back camera, on the session queue.
  virtual void toggleCamera(bool front);
  // The largest size the current camera offers, in portrait order: 720 x
  // 1280, 480 x 640 or 288 x 352 (also before any camera was found).
  virtual void getRoomMaxVideoWidth(uint64_t* width, uint64_t* height);
  // The name of that preset: "1280x720", "640x480" or "352x288".
  virtual std::string getVideoCaptureSupportsSize();
  // Stops capturing; a stopped object does not capture again.
  virtual void stop();
  // Start and stop the running session on the session queue (nothing
  // without a session).
  virtual void startSessionRunning();
  virtual void stopSessionRunning();

  SerialQueue* videoCaptureQueue() { return capture_->videoCaptureQueue(); }
  CaptureSession* mCaptureSession() { return capture_->mCaptureSession(); }
  VideoCaptureEx& capture() { return *capture_; }
  // The device orientation the capture follows: always portrait here.
  int64_t orientation() const { return kOrientationPortrait; }
  // Times the camera was asked to run with new values (size, rate or
  // camera); repeated prepares with the same values do not count.
  uint64_t cameraPreparations() const { return preparations_.load(); }
  // The preset the camera was last prepared at (landscape).
  CapturePreset preparedPreset() const;

 private:
  void captureOutput(VideoCapture* sender, const PixelBuffer& picture) override;
  std::shared_ptr<CameraDevice> Camera(bool front);
  CapturePreset LargestPreset(bool front);
  CapturePreset PresetFor(int width, int height, bool front);
  void PrepareCamera();

  const CameraConfig config_;
  std::unique_ptr<VideoCaptureEx> capture_;
  std::atomic<VideoCaptureDelegate*> delegate_{nullptr};
  // Main thread: the cameras found so far (front, back) and the choices.
  std::shared_ptr<CameraDevice> cameras_[2];
  bool probed_[2] = {false, false};
  bool front_ = true;
  bool prepared_ = false;
  bool preparedFront_ = true;
  int fps_ = 0;
  // The prepared size, read by the frame queue.
  mutable std::mutex sizeMu_;
  int width_ = 0;
  int height_ = 0;
  CapturePreset preset_ = kPreset352x288;
  // The frame queue's scaled picture, kept between frames.
  std::vector<uint8_t> scaled_;
  std::atomic<uint64_t> preparations_{0};
};

}  // namespace platform::camera
